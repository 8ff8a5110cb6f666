// The real `velmora serve` on a loopback port, driven with curl over HTTP/1.1 and HTTP/2.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "support/build_paths.hpp"
#include "support/curl.hpp"
#include "support/loopback.hpp"

namespace gateway_testing {

using namespace std::chrono_literals;
using common::process::Child;
using common::process::Clock;
using common::process::Command;
using common::process::Stdio;
using testing_support::accepts_connections;

// Everything readable on a descriptor until end of file or the deadline.
// Reads until end of file, or with `line_only` until a whole line has come, or the deadline.
inline std::string drain(int fd, Clock::time_point deadline, bool line_only = false) {
  std::string out;
  char buf[4096];
  while (Clock::now() < deadline && !(line_only && out.find('\n') != std::string::npos)) {
    pollfd p{fd, POLLIN, 0};
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (::poll(&p, 1, ms < 0 ? 0 : ms) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

using Reply = testing_support::CurlReply;

enum class Protocol { Http1, Http2 };

inline const char* protocol_name(Protocol p) {
  return p == Protocol::Http1 ? "HTTP/1.1" : "HTTP/2";
}

// One request with curl. `body` (when given) is sent with the content type application/json.
inline Reply curl_request(std::uint16_t port, Protocol protocol, const std::string& method,
                          const std::string& target, const std::optional<std::string>& token,
                          const std::optional<std::string>& body = std::nullopt,
                          std::vector<std::string> extra_headers = {}) {
  return testing_support::curl(port, {.method = method,
                                      .target = target,
                                      .token = token,
                                      .body = body,
                                      .extra_headers = std::move(extra_headers),
                                      .http2 = protocol == Protocol::Http2,
                                      .with_headers = true,
                                      .max_time_seconds = 20});
}

// One `velmora serve` process. Its standard streams are collected when it is stopped.
class Gateway {
 public:
  // Starts serve with `args` after the command word and --port 0 (in `working_dir` when
  // given), and waits until it listens (its port is then `port()`) or ends.
  static std::optional<Gateway> start(
      std::vector<std::string> args,
      std::optional<std::filesystem::path> working_dir = std::nullopt) {
    args.insert(args.end(), {"--port", "0"});
    auto child = spawn(std::move(args), std::move(working_dir));
    if (!child) return std::nullopt;
    Gateway g(std::move(*child));
    if (auto port = testing_support::await_listening(g.child_)) {
      g.port_ = *port;
      // The start lines follow the bind: a test that stops serve at once still reads them.
      const auto deadline = Clock::now() + 20s;
      if (g.child_.stdout_pipe()) g.out_ += drain(g.child_.stdout_pipe().get(), deadline, true);
      if (g.child_.stderr_pipe()) g.err_ += drain(g.child_.stderr_pipe().get(), deadline, true);
    } else if (!g.child_.reaped()) {
      ADD_FAILURE() << "serve did not start listening";
    }
    return g;  // one that ended early is left to the caller to look at
  }

  Gateway(Gateway&&) = default;
  Gateway& operator=(Gateway&&) = default;

  std::uint16_t port() const { return port_; }
  Child& child() { return child_; }

  // Waits (bounded) for the process to end by itself; its exit code, or nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 10s) {
    auto status = child_.wait_until(Clock::now() + limit);
    collect();
    if (!status || !*status) return std::nullopt;
    return (*status)->code();
  }

  // Ends the process (it installs no handler: SIGTERM takes it down) and collects its output.
  void stop() {
    if (!child_.reaped()) {
      (void)child_.kill(SIGTERM);
      (void)child_.wait_until(Clock::now() + 10s);
      if (!child_.reaped()) child_.kill_and_reap();
    }
    collect();
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  Reply request(Protocol protocol, const std::string& method, const std::string& target,
                const std::optional<std::string>& token,
                const std::optional<std::string>& body = std::nullopt,
                std::vector<std::string> extra_headers = {}) const {
    return curl_request(port_, protocol, method, target, token, body, std::move(extra_headers));
  }

 private:
  explicit Gateway(Child child) : child_(std::move(child)) {}

  static std::optional<Child> spawn(std::vector<std::string> args,
                                    std::optional<std::filesystem::path> working_dir) {
    Command cmd;
    cmd.program = testing_support::velmora_binary();
    cmd.working_dir = std::move(working_dir);
    cmd.args = {"serve"};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.stdin_mode = Stdio::Null;
    cmd.stdout_mode = Stdio::Pipe;
    cmd.stderr_mode = Stdio::Pipe;
    cmd.own_process_group = true;
    auto child = Child::spawn(cmd);
    if (!child) {
      ADD_FAILURE() << child.error();
      return std::nullopt;
    }
    return std::move(*child);
  }

  void collect() {
    const auto deadline = Clock::now() + 2s;
    if (child_.stdout_pipe()) {
      out_ += drain(child_.stdout_pipe().get(), deadline);
      child_.stdout_pipe().reset();
    }
    if (child_.stderr_pipe()) {
      err_ += drain(child_.stderr_pipe().get(), deadline);
      child_.stderr_pipe().reset();
    }
  }

  Child child_;
  std::uint16_t port_ = 0;
  std::string out_, err_;
};

}  // namespace gateway_testing
