// A served workspace for the file API tests: the remote server state installed in this process,
// requests sent as method, target and body, replies read as status, content type and body.
#pragma once

#include <utility>  // before awaitable.hpp (Boost 1.74)

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "remote/file_api.hpp"
#include "remote/request_records.hpp"
#include "remote/state.hpp"
#include "support/temp_dir.hpp"

namespace fileapi_testing {

inline constexpr const char* kToken = "test-token-4711";

struct Reply {
  int status = 0;
  std::string content_type;
  std::string body;

  common::json::Value json() const {
    auto v = common::json::parse_value(body);
    EXPECT_TRUE(v.has_value()) << "not JSON: " << body;
    return v ? *v : common::json::Value();
  }
};

// Percent-encodes a query value.
inline std::string encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class Server {
 public:
  Server() : runtime_(2, 2) {}
  ~Server() { stop(); }

  void start(std::string workspace, bool allow_all_files = false) {
    remote::ServerState state;
    state.token = kToken;
    state.workspace = std::move(workspace);
    state.scopes = remote::all_scopes();
    state.port = 0;
    state.allow_all_files = allow_all_files;
    remote::install_server_state(std::move(state));
  }
  void stop() {
    std::lock_guard lock(remote::server_state().mutex);
    remote::server_state().state.reset();
  }

  Reply get(const std::string& target, std::optional<std::string> token = kToken) {
    return send("GET", target, std::nullopt, token);
  }
  Reply post(const std::string& target, const common::json::Value& body,
             std::optional<std::string> token = kToken) {
    return send("POST", target, common::json::compact(body), token);
  }

  Reply send(const std::string& method, const std::string& target,
             const std::optional<std::string>& body, const std::optional<std::string>& token) {
    using namespace remote;
    HeaderMap headers;
    if (token) headers.add("Authorization", "Bearer " + *token);
    const auto q = target.find('?');
    const std::string path = target.substr(0, q);
    const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    Response r;
    auto with_query = [&](auto handler, auto tag) {
      auto record = read_query<decltype(tag)>(query);
      return record ? handler(*record) : to_response(record.error());
    };
    auto with_body = [&](auto handler, auto tag) {
      auto record = read_json_body<decltype(tag)>(body.value_or(""));
      return record ? handler(*record) : to_response(record.error());
    };
    auto await = [&](auto handler, auto tag) {
      auto record = read_query<decltype(tag)>(query);
      if (!record) return to_response(record.error());
      return boost::asio::co_spawn(runtime_.executor(), handler(headers, std::move(*record)),
                                   boost::asio::use_future)
          .get();
    };
    const std::string key = method + " " + path;
    if (key == "GET /api/status") r = api_status(headers);
    else if (key == "GET /api/tree")
      r = with_query([&](auto& x) { return api_get_tree(headers, x); }, PathQuery{});
    else if (key == "GET /api/file")
      r = with_query([&](auto& x) { return api_get_file(headers, x); }, FileQuery{});
    else if (key == "POST /api/file")
      r = with_body([&](auto& x) { return api_save_file(headers, x); }, SaveFileRequest{});
    else if (key == "GET /api/file/bilingual")
      r = with_query([&](auto& x) { return api_get_bilingual_file(headers, x); },
                     BilingualFileQuery{});
    else if (key == "POST /api/file/bilingual")
      r = with_body([&](auto& x) { return api_save_bilingual_file(headers, x); },
                    SaveBilingualFileRequest{});
    else if (key == "POST /api/create")
      r = with_body([&](auto& x) { return api_create_item(headers, x); }, CreateRequest{});
    else if (key == "POST /api/rename")
      r = with_body([&](auto& x) { return api_rename_item(headers, x); }, RenameRequest{});
    else if (key == "POST /api/delete")
      r = with_body([&](auto& x) { return api_delete_item(headers, x); }, DeleteRequest{});
    else if (key == "GET /api/search")
      r = await([&](const HeaderMap& h, SearchQuery x) { return api_search(h, std::move(x), runtime_); },
                SearchQuery{});
    else if (key == "GET /api/context-pack")
      r = await([&](const HeaderMap& h, ContextPackQuery x) {
        return api_context_pack(h, std::move(x), runtime_);
      }, ContextPackQuery{});
    else if (key == "GET /api/recent")
      r = await([&](const HeaderMap& h, RecentQuery x) { return api_recent(h, std::move(x), runtime_); },
                RecentQuery{});
    else r = empty_response(404);
    return Reply{static_cast<int>(r.status), r.content_type, r.body};
  }

 private:
  common::Runtime runtime_;
};

}  // namespace fileapi_testing
