// The remote route table with stand-in handlers: every path, method and input record of the
// real table, in table order; each handler answers 200 with what it was given and counts its
// calls, so tests can tell framework answers from handler answers.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "document_kernel/context_pack.hpp"
#include "document_kernel/patch.hpp"
#include "remote/request_records.hpp"
#include "remote/router.hpp"

namespace remote_testing {

// Being inline, this is one counter shared by all the sources that include the header, and atomic
// so that handlers on other threads can raise it. Nothing here resets it, so a test has to reset
// it or compare the values before and after a request.
inline std::atomic<int> handler_calls{0};

// Tells where a route's record is read from: the query string, the JSON body or the part of the
// path matched by the wildcard. None marks routes whose handler gets the headers alone.
enum class Input { None, Query, Json, Remainder };

struct RouteRow {
  std::string method;
  std::string path;
  Input input;
  std::string valid;  // a query string or JSON body the record accepts
};

// The 23 method and path pairs, in table order.
inline const std::vector<RouteRow>& route_rows() {
  // Built once, on the first call, and kept until the program ends, so references to the rows stay
  // valid. An empty string in the last column means the route takes no record or accepts a query
  // with no fields. A route added here needs its counterpart in test_router, at the same position.
  static const std::vector<RouteRow> rows = {
      {"GET", "/api/status", Input::None, ""},
      {"GET", "/api/tree", Input::Query, ""},
      {"GET", "/api/file", Input::Query, "path=/a"},
      {"POST", "/api/file", Input::Json, R"({"path":"/a","content":"x"})"},
      {"GET", "/api/file/bilingual", Input::Query, "path=/a"},
      {"POST", "/api/file/bilingual", Input::Json, R"({"path":"/a","content":"x"})"},
      {"POST", "/api/create", Input::Json, R"({"parent_dir":"/","name":"n","is_dir":false})"},
      {"POST", "/api/rename", Input::Json, R"({"old_path":"/a","new_path":"/b"})"},
      {"POST", "/api/delete", Input::Json, R"({"path":"/a"})"},
      {"GET", "/api/search", Input::Query, "query=a"},
      {"GET", "/api/context-pack", Input::Query, "query=a"},
      {"GET", "/api/recent", Input::Query, ""},
      {"GET", "/api/v1/status", Input::None, ""},
      {"GET", "/api/v1/tree", Input::Query, ""},
      {"GET", "/api/v1/docs", Input::Query, "path=a.md"},
      {"POST", "/api/v1/docs", Input::Json, R"({"operation":"create","path":"a.md"})"},
      {"GET", "/api/v1/docs/*path", Input::Remainder, ""},
      {"GET", "/api/v1/search", Input::Query, "q=a"},
      {"POST", "/api/v1/context-pack", Input::Json, R"({"query":"a"})"},
      {"GET", "/api/v1/recent", Input::Query, ""},
      {"POST", "/api/v1/patches", Input::Json, R"({"operation":"create","path":"a.md"})"},
      {"POST", "/api/v1/approve", Input::Json, R"({"patch_id":"p","approve":true})"},
      {"GET", "/api/v1/audit", Input::Query, ""},
  };
  return rows;
}

// The count rises only when a handler really runs; a request turned away before that leaves it
// unchanged. For GET /api/file?path=/a the body holds "api_get_file" as handler and "/a" as input.
// Handlers that report no detail leave the input empty.
inline remote::Response answered(const std::string& name, const std::string& detail = "") {
  ++handler_calls;
  return remote::json_response(200, common::json::Value{{"handler", name}, {"input", detail}});
}

// Pairs each route with the record type that its request must parse into. Most handlers give back
// just their name; a few also echo a field, which lets a test see that the value came through
// parsing intact.
inline remote::Router test_router() {
  using namespace remote;
  using document_kernel::patch::PatchApprovalRequest;
  using document_kernel::patch::PatchProposalRequest;
  // The inner lambda takes its record as auto, so one helper fits every record type. It captures
  // the name as a bare pointer, which stays valid because the callers pass string literals.
  auto q = [](const char* name) {
    return [name](const HeaderMap&, auto record) {
      (void)record;
      return answered(name);
    };
  };
  // Separate from q because plain endpoints call their handler with the headers alone, without a
  // record.
  auto plain = [](const char* name) { return [name](const HeaderMap&) { return answered(name); }; };
  Router r;
  r.get("/api/status", plain_endpoint(plain("api_status")));
  // The two texts keep a missing path apart from an empty one: no field gives "no path", while an
  // empty value would give "path=".
  r.get("/api/tree", query_endpoint<PathQuery>([](const HeaderMap&, PathQuery pq) {
          return answered("api_get_tree", pq.path ? "path=" + *pq.path : "no path");
        }));
  r.get("/api/file", query_endpoint<FileQuery>([](const HeaderMap&, FileQuery fq) {
          return answered("api_get_file", fq.path);
        }));
  // Answers with the byte count of the content instead of the content itself, so the body "x"
  // gives "1" and a large upload still gets a short answer.
  r.post("/api/file", json_endpoint<SaveFileRequest>([](const HeaderMap&, SaveFileRequest s) {
           return answered("api_save_file", std::to_string(s.content.size()));
         }));
  r.get("/api/file/bilingual", query_endpoint<BilingualFileQuery>(q("api_get_bilingual_file")));
  r.post("/api/file/bilingual",
         json_endpoint<SaveBilingualFileRequest>(q("api_save_bilingual_file")));
  r.post("/api/create", json_endpoint<CreateRequest>(q("api_create_item")));
  r.post("/api/rename", json_endpoint<RenameRequest>(q("api_rename_item")));
  r.post("/api/delete", json_endpoint<DeleteRequest>(q("api_delete_item")));
  r.get("/api/search", query_endpoint<SearchQuery>(q("api_search")));
  r.get("/api/context-pack", query_endpoint<ContextPackQuery>(q("api_context_pack")));
  r.get("/api/recent", query_endpoint<RecentQuery>(q("api_recent")));
  r.get("/api/v1/status", plain_endpoint(plain("api_v1_status")));
  r.get("/api/v1/tree", query_endpoint<PathQuery>(q("api_v1_tree")));
  r.get("/api/v1/docs", query_endpoint<FileQuery>(q("api_v1_get_doc")));
  // Shares its handler name and record type with /api/v1/patches below, so the answer alone does
  // not tell which of the two paths was called.
  r.post("/api/v1/docs", json_endpoint<PatchProposalRequest>(q("api_v1_propose_patch")));
  // The bare /api/v1/docs above has its own handler; this one echoes the captured tail so that
  // tests can see what the router cut out of the path.
  r.get("/api/v1/docs/*path", remainder_endpoint([](const HeaderMap&, std::string path) {
          return answered("api_v1_get_doc_by_path", path);
        }));
  r.get("/api/v1/search", query_endpoint<V1SearchQuery>(q("api_v1_search")));
  r.post("/api/v1/context-pack",
         json_endpoint<document_kernel::context_pack::ContextPackBuildRequest>(
             q("api_v1_context_pack")));
  r.get("/api/v1/recent", query_endpoint<RecentQuery>(q("api_v1_recent")));
  r.post("/api/v1/patches", json_endpoint<PatchProposalRequest>(q("api_v1_propose_patch")));
  r.post("/api/v1/approve", json_endpoint<PatchApprovalRequest>(q("api_v1_approve_patch")));
  // An absent limit answers "none", which keeps it distinct from any number, 0 included.
  r.get("/api/v1/audit", query_endpoint<V1AuditQuery>([](const HeaderMap&, V1AuditQuery a) {
          return answered("api_v1_audit", a.limit ? std::to_string(*a.limit) : "none");
        }));
  return r;
}

}  // namespace remote_testing
