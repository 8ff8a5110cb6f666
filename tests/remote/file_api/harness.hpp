// The file API end to end: the remote server started in this process as the desktop starts it
// (so all-files mode and the window's events can be tested), driven with curl on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/json_fwd.hpp"
#include "common/process.hpp"
#include "common/runtime.hpp"
#include "desktop/platform.hpp"
#include "remote/state.hpp"
#include "support/curl.hpp"
#include "support/loopback.hpp"
#include "support/percent_encode.hpp"

namespace fileapi_testing {

inline constexpr const char* kToken = "test-token-4711";

using Reply = testing_support::CurlReply;

// Percent-encodes a query value.
inline std::string encode(std::string_view text) { return testing_support::percent_encode(text); }

// One request with curl over HTTP/1.1; a body goes with the JSON content type.
inline Reply curl_request(std::uint16_t port, const std::string& method, const std::string& target,
                          const std::optional<std::string>& body,
                          const std::optional<std::string>& token) {
  return testing_support::curl(port,
                               {.method = method, .target = target, .token = token, .body = body});
}

// The remote server as the desktop starts it, on a loopback port of this process, reached
// with curl. The first start binds; later starts change the served workspace live.
class Server {
 public:
  Server() : runtime_(2, 4) {}
  ~Server() {
    resume();
    remote::stop_remote_server();
  }

  void start(std::string workspace, bool allow_all_files = false) {
    resume();
    if (port_ == 0) {
      auto started =
          remote::start_remote_server(runtime_, 0, kToken, std::move(workspace), allow_all_files,
                                      false, desktop::notify_file_changed);
      if (!started) ADD_FAILURE() << started.error();
      port_ = remote::bound_remote_port().value_or(0);
    } else {
      remote::update_remote_workspace(std::move(workspace), allow_all_files);
    }
  }

  // Takes the state away (its listener stays open), so requests meet a server without state.
  void stop() {
    std::lock_guard lock(remote::server_state().mutex);
    if (!remote::server_state().state) return;
    held_ = std::move(remote::server_state().state);
    remote::server_state().state.reset();
  }

  std::uint16_t port() const { return port_; }
  common::Runtime& runtime() { return runtime_; }

  Reply get(const std::string& target, std::optional<std::string> token = kToken) {
    return send("GET", target, std::nullopt, token);
  }
  Reply post(const std::string& target, const common::json::Value& body,
             std::optional<std::string> token = kToken) {
    return send("POST", target, common::json::compact(body), token);
  }

  Reply send(const std::string& method, const std::string& target,
             const std::optional<std::string>& body, const std::optional<std::string>& token) {
    return curl_request(port_, method, target, body, token);
  }

 private:
  void resume() {
    std::lock_guard lock(remote::server_state().mutex);
    if (held_) remote::server_state().state = std::move(held_);
    held_.reset();
  }

  common::Runtime runtime_;
  std::uint16_t port_ = 0;
  std::optional<remote::ServerState> held_;
};

}  // namespace fileapi_testing
