// A real server on 127.0.0.1 (a free port chosen by the system) with a given route table, and
// a way to run the real HTTP clients against it.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "common/process.hpp"
#include "common/runtime.hpp"
#include "remote/http_server.hpp"

namespace remote_testing {

struct CommandOutput {
  int exit_code = -1;
  std::string out;
};

// Runs a shell command line (killed with its group after `timeout_seconds`), capturing standard
// output. The exit code, or -1 when the command was killed or could not start.
inline CommandOutput run_command(const std::string& line, int timeout_seconds = 20) {
  using namespace common::process;
  Command command;
  command.program = "sh";
  command.args = {"-c", line};
  command.stdout_mode = Stdio::Pipe;
  command.own_process_group = true;
  CommandOutput result;
  auto ran = run(command, "", Clock::now() + std::chrono::seconds(timeout_seconds));
  if (!ran) return result;
  result.out = std::move(ran->stdout_bytes);
  result.exit_code = ran->status.code().value_or(-1);
  return result;
}

class TestServer {
 public:
  explicit TestServer(remote::Router router, remote::ServerOptions options = {}) : runtime_(2, 2) {
    auto listener = remote::open_listener(runtime_.executor(), 0, "test", false);
    if (!listener) throw std::runtime_error(listener.error());
    port_ = listener->local_endpoint().port();
    auto [tx, rx] = remote::make_shutdown_channel();
    sender_.emplace(std::move(tx));
    done_ = boost::asio::co_spawn(
        boost::asio::make_strand(runtime_.executor()),
        remote::serve(std::move(*listener), std::move(router), std::move(rx), options),
        boost::asio::use_future);
  }
  ~TestServer() { stop(); }

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  common::Runtime& runtime() { return runtime_; }

  // Sends the signal; true when the server ended within the limit.
  bool stop(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    if (sender_) sender_->send();
    if (!done_.valid()) return true;
    if (done_.wait_for(limit) != std::future_status::ready) return false;
    done_.get();
    return true;
  }
  // Sends the signal and waits until the listener is closed, so a new connection is refused.
  bool signal(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (!sender_) return false;
    sender_->send();
    return sender_->wait_listener_closed(limit);
  }
  bool ended_within(std::chrono::milliseconds limit) {
    return done_.wait_for(limit) == std::future_status::ready;
  }

 private:
  common::Runtime runtime_;
  std::uint16_t port_ = 0;
  std::optional<remote::ShutdownSender> sender_;
  std::future<void> done_;
};

}  // namespace remote_testing
