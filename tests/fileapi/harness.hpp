// The file API end to end: the remote server started in this process as the desktop starts it
// (so all-files mode and the window's events can be tested), driven with curl on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/process.hpp"
#include "common/runtime.hpp"
#include "remote/state.hpp"
#include "support/loopback.hpp"

namespace fileapi_testing {

using testing_support::accepts_connections;
using testing_support::free_port;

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

// One request with curl over HTTP/1.1; a body goes with the JSON content type.
inline Reply curl_request(std::uint16_t port, const std::string& method, const std::string& target,
                          const std::optional<std::string>& body,
                          const std::optional<std::string>& token) {
  using namespace common::process;
  Command cmd;
  cmd.program = "curl";
  cmd.args = {"-sS", "--http1.1", "--max-time", "60", "-X", method, "-o", "-",
              "-w", "\n@@@%{http_code}@@@%{content_type}", "--path-as-is"};
  if (token) {
    cmd.args.push_back("-H");
    cmd.args.push_back("Authorization: Bearer " + *token);
  }
  std::string input;
  if (body) {
    cmd.args.insert(cmd.args.end(), {"-H", "Content-Type: application/json", "--data-binary", "@-"});
    input = *body;
    cmd.stdin_mode = Stdio::Pipe;
  } else {
    cmd.stdin_mode = Stdio::Null;
  }
  cmd.args.push_back("http://127.0.0.1:" + std::to_string(port) + target);
  cmd.stdout_mode = Stdio::Pipe;
  cmd.stderr_mode = Stdio::Pipe;
  Reply reply;
  auto ran = run(cmd, input, Clock::now() + std::chrono::seconds(90));
  if (!ran || !ran->status.success()) {
    ADD_FAILURE() << "curl failed: " << (ran ? ran->stderr_bytes : ran.error());
    return reply;
  }
  std::string text = ran->stdout_bytes;
  const auto tail = text.rfind("\n@@@");
  if (tail == std::string::npos) {
    ADD_FAILURE() << "no curl trailer";
    return reply;
  }
  const std::string trailer = text.substr(tail + 4);
  text.resize(tail);
  const auto sep = trailer.find("@@@");
  reply.status = std::stoi(trailer.substr(0, sep));
  reply.content_type = trailer.substr(sep + 3);
  reply.body = std::move(text);
  return reply;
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
      port_ = free_port();
      auto started = remote::start_remote_server(runtime_, port_, kToken, std::move(workspace),
                                                 allow_all_files, false);
      if (!started) ADD_FAILURE() << started.error();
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
