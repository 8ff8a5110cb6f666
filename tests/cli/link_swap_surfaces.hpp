// Every way an agent or a remote client reaches the files of a workspace, as one request each,
// for the link swap (support/link_swap.hpp): the remote file API and document API through the
// real route table in this process, and the MCP server's tools and resources.
#pragma once

#include <utility>  // before the Asio headers (Boost 1.74)

#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "cli/mcp_server.hpp"
#include "common/json.hpp"
#include "common/runtime.hpp"
#include "document_kernel/kernel.hpp"
#include "remote/routes.hpp"
#include "remote/state.hpp"
#include "support/link_swap.hpp"
#include "support/percent_encode.hpp"

namespace link_swap_testing {

using common::json::Value;
using testing_support::LinkSwap;
using testing_support::SwapSurface;

// Sets up the remote routes and an MCP server over the swap's workspace and offers each request as
// a named closure that returns its answer as text. The closures hold a pointer to this object, so
// it must outlive the list from all(). The server state the routes use is shared by the whole
// process: the constructor installs it and the destructor clears it, so two of these objects must
// not live at once.
class SwapSurfaces {
 public:
  explicit SwapSurfaces(LinkSwap& swap)
      : swap_(swap),
        runtime_(2, 2),
        router_(remote::remote_router(runtime_)),
        mcp_(document_kernel::DocumentKernel(
            *document_kernel::workspace::Workspace::create(swap.workspace().string(), false))) {
    remote::ServerState state;
    // The same token that http() sends as the bearer, so the requests pass authorization.
    state.token = kToken;
    state.workspace = swap.workspace().string();
    // All four scopes are granted, so no request here is refused for want of one of them.
    state.scopes = {remote::RemoteScope::Read, remote::RemoteScope::Write,
                    remote::RemoteScope::Delete, remote::RemoteScope::Admin};
    remote::install_server_state(std::move(state));
  }
  ~SwapSurfaces() {
    // The state is reached through a global accessor and guarded by its own mutex. Left in place,
    // it would stay installed for whatever runs next in the process.
    std::lock_guard lock(remote::server_state().mutex);
    remote::server_state().state.reset();
  }

  // The list order counts: the walked search must come before the indexed one with the same
  // target, since it is the earlier requests that fill the index. The closures run after this
  // function has returned, so they copy the strings they need and capture only the object by
  // pointer.
  std::vector<SwapSurface> all() {
    const std::string doc = swap_.doc(), sub = swap_.sub();
    // Encoded forms are for query strings; the JSON bodies below carry the paths as they are.
    const std::string q_doc = testing_support::percent_encode(doc);
    const std::string q_sub = testing_support::percent_encode(sub);
    // Taking a Value lets the nested brace lists at the calls become a JSON object before it is
    // dumped.
    auto body = [](Value v) { return v.dump(); };
    return {
        {"GET /api/file", [=, this] { return http("GET", "/api/file?path=" + q_doc); }},
        {"POST /api/file",
         [=, this] {
           return http("POST", "/api/file", body({{"path", doc}, {"content", "saved\n"}}));
         }},
        {"POST /api/create (file)",
         [=, this] {
           return http("POST", "/api/create",
                       body({{"parent_dir", sub}, {"name", "new.md"}, {"is_dir", false}}));
         }},
        {"POST /api/create (folder)",
         [=, this] {
           return http("POST", "/api/create",
                       body({{"parent_dir", sub}, {"name", "new"}, {"is_dir", true}}));
         }},
        {"POST /api/rename",
         [=, this] {
           return http("POST", "/api/rename",
                       body({{"old_path", doc}, {"new_path", sub + "/moved.md"}}));
         }},
        {"POST /api/delete",
         [=, this] {
           return http("POST", "/api/delete", body({{"path", doc}}));
         }},
        {"GET /api/tree", [=, this] { return http("GET", "/api/tree?path=" + q_sub); }},
        // The swapped folder as the root the request names: walked, then scanned into its own
        // index, which the second search answers from.
        {"GET /api/recent", [=, this] { return http("GET", "/api/recent?root_dir=" + q_sub); }},
        {"GET /api/search (walked)",
         [=, this] { return http("GET", "/api/search?query=outside&root_dir=" + q_sub); }},
        {"GET /api/context-pack",
         [=, this] { return http("GET", "/api/context-pack?query=sentinel&root_dir=" + q_sub); }},
        {"GET /api/search (indexed)",
         [=, this] { return http("GET", "/api/search?query=outside&root_dir=" + q_sub); }},
        {"GET /api/file/bilingual",
         [=, this] { return http("GET", "/api/file/bilingual?engine=none&path=" + q_doc); }},
        {"POST /api/file/bilingual",
         [=, this] {
           return http("POST", "/api/file/bilingual",
                       body({{"path", doc}, {"content", "saved\n"}, {"engine", "none"}}));
         }},
        {"GET /api/v1/docs", [=, this] { return http("GET", "/api/v1/docs?path=sub/doc.md"); }},
        {"GET /api/v1/docs/*path", [=, this] { return http("GET", "/api/v1/docs/sub/doc.md"); }},
        {"GET /api/v1/tree", [=, this] { return http("GET", "/api/v1/tree?path=sub"); }},
        {"GET /api/v1/recent", [=, this] { return http("GET", "/api/v1/recent"); }},
        {"POST /api/v1/patches", [=, this] { return propose_and_reject(update_proposal()); }},
        {"POST /api/v1/approve (update)", [=, this] { return approve(update_proposal()); }},
        {"POST /api/v1/approve (create)",
         [=, this] {
           return approve(
               {{"operation", "create"}, {"path", "sub/new.md"}, {"content", "created\n"}});
         }},
        {"POST /api/v1/approve (delete)",
         [=, this] {
           return approve({{"operation", "delete"}, {"path", "sub/doc.md"}});
         }},
        {"POST /api/v1/approve (rename)",
         [=, this] {
           return approve(
               {{"operation", "rename"}, {"path", "sub/doc.md"}, {"new_path", "sub/moved.md"}});
         }},
        // Answered from the index: what its scans read must come from inside.
        {"GET /api/v1/search", [=, this] { return http("GET", "/api/v1/search?q=sentinel"); }},
        {"POST /api/v1/context-pack",
         [=, this] {
           return http("POST", "/api/v1/context-pack", Value{{"query", "sentinel"}}.dump());
         }},
        {"MCP search_docs",
         [=, this] {
           return tool("search_docs", {{"query", "sentinel"}});
         }},
        {"MCP fetch_doc",
         [=, this] {
           return tool("fetch_doc", {{"path", "sub/doc.md"}});
         }},
        {"MCP fetch_chunk",
         [=, this] {
           return tool("fetch_chunk", {{"path", "sub/doc.md"}, {"line_start", 1}, {"line_end", 9}});
         }},
        {"MCP list_tree",
         [=, this] {
           return tool("list_tree", {{"path", "sub"}});
         }},
        {"MCP get_recent_docs", [=, this] { return tool("get_recent_docs", Value::object()); }},
        {"MCP resources/read doc",
         [=, this] {
           return mcp("resources/read", {{"uri", "velmora://doc/sub/doc.md"}});
         }},
    };
  }

 private:
  static constexpr const char* kToken = "swap-token";

  // One request through the route table, as the server runs it; "<status> <body>".
  std::string http(const std::string& method, const std::string& target,
                   const std::string& body = "") {
    // Splits at the first question mark: "/api/v1/tree?path=sub" is routed as "/api/v1/tree" and
    // leaves "path=sub" as the query. Without one, npos makes substr take the whole target as the
    // path.
    const auto q = target.find('?');
    const std::string path = target.substr(0, q);
    auto match = router_.match(method, path);
    // The text starts with no status number, so patch_id() takes it for a refused proposal.
    if (match.kind != remote::Router::Match::Found) return "no route " + path;
    remote::RequestInput input;
    input.headers.add("authorization", std::string("Bearer ") + kToken);
    input.headers.add("content-type", "application/json");
    if (q != std::string::npos) input.query = target.substr(q + 1);
    input.captured = match.captured;
    input.body = body;
    // The endpoint is a coroutine that runs on the runtime's executor while this thread waits in
    // get(). Calling http() from that executor's own threads could therefore block the work it
    // waits for. An exception from the endpoint comes out of get().
    auto answer = boost::asio::co_spawn(runtime_.executor(), match.endpoint->run(std::move(input)),
                                        boost::asio::use_future);
    const remote::Response response = answer.get();
    return std::to_string(response.status) + " " + response.body;
  }

  // A fresh value on each call; the path is relative to the workspace, as in the other document
  // API requests.
  static Value update_proposal() {
    return {{"operation", "update"}, {"path", "sub/doc.md"}, {"content", "patched\n"}};
  }

  // Only status 202 means the proposal was stored. The four characters of "202 " are cut off and
  // the rest parsed, so 202 {"id":"a"} gives "a"; another status or a body without an id gives the
  // empty string.
  static std::string patch_id(const std::string& answer) {
    if (!answer.starts_with("202 ")) return "";
    return Value::parse(answer.substr(4)).value("id", "");
  }

  // A proposal (its answer carries the text before), rejected at once so the store stays small.
  std::string propose_and_reject(const Value& proposal) {
    // This first answer is what gets returned and checked; the answer to the rejection is dropped.
    const std::string answer = http("POST", "/api/v1/patches", proposal.dump());
    if (const std::string id = patch_id(answer); !id.empty())
      http("POST", "/api/v1/approve", Value{{"patch_id", id}, {"approve", false}}.dump());
    return answer;
  }

  // Proposes until the proposal is taken (the swap refuses some), then approves it.
  std::string approve(const Value& proposal) {
    // The bound keeps a proposal that is refused each time from looping forever. A taken proposal
    // is approved once and that answer returned, whatever its status.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string id = patch_id(http("POST", "/api/v1/patches", proposal.dump()));
      if (id.empty()) continue;
      return http("POST", "/api/v1/approve", Value{{"patch_id", id}, {"approve", true}}.dump());
    }
    return "never proposed";
  }

  // Gives "failed" for both kinds of failure: a protocol error, which has only a message, and a
  // tool result marked isError, whose whole JSON follows. The mark counts by being present, not by
  // its value.
  std::string mcp(const char* method, const Value& params) {
    auto result = mcp_.handle(method, params);
    if (!result) return "failed " + result.error().message;
    return (result->contains("isError") ? "failed " : "ok ") + result->dump();
  }
  // Wraps the arguments in the tools/call envelope and goes through the same handler as the
  // resource requests.
  std::string tool(const char* name, const Value& arguments) {
    return mcp("tools/call", {{"name", name}, {"arguments", arguments}});
  }

  // Held by reference, so the swap must outlive this object.
  LinkSwap& swap_;
  // Declared before the router because the constructor builds the router from it. Members are
  // destroyed in reverse order, so the runtime also outlasts the router.
  common::Runtime runtime_;
  remote::Router router_;
  // Called directly on the requesting thread, with no route table or token in between.
  cli::McpServer mcp_;
};

}  // namespace link_swap_testing
