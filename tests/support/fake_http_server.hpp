// An HTTP server on 127.0.0.1 for tests of HTTP clients: it records each raw request and answers
// each with bytes of the test's choosing (or closes, or stalls). Connections are answered one
// after another on one thread, or each on a thread of its own when stalls should overlap.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace testing_support {

struct ScriptedReply {
  std::string raw;                     // bytes sent back; empty: close without answering
  std::chrono::milliseconds stall{0};  // wait before answering
};

inline std::string http_reply(int status, const std::string& body,
                              const std::string& type = "application/json") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

class FakeHttpServer {
 public:
  using Responder = std::function<ScriptedReply(const std::string& request)>;

  // On a free port: one connection for each scripted reply, in order, then no more.
  explicit FakeHttpServer(std::vector<ScriptedReply> replies)
      : limit_(replies.size()),
        responder_([replies = std::move(replies), next = std::size_t{0}](
                       const std::string&) mutable { return replies[next++]; }) {
    open(0);
  }

  // On a given port, answering every request with `responder` until destroyed. A port that is
  // taken is tried again for up to `wait_for_port` (another test may hold it for a while);
  // after that nothing listens (see `listening`). `concurrent` answers each connection on a
  // thread of its own; the responder must then be safe to call from several threads.
  FakeHttpServer(std::uint16_t port, Responder responder, bool concurrent = false,
                 std::chrono::milliseconds wait_for_port = std::chrono::milliseconds(0))
      : responder_(std::move(responder)), concurrent_(concurrent) {
    open(port);
    if (listener_ < 0 && wait_for_port.count() > 0)
      eventually(
          [&] {
            open(port);
            return listener_ >= 0;
          },
          wait_for_port);
  }

  ~FakeHttpServer() {
    if (listener_ < 0) return;
    ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
    if (thread_.joinable()) thread_.join();
    for (auto& answering : answering_) answering.join();
    ::close(listener_);
  }

  bool listening() const { return listener_ >= 0; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void open(std::uint16_t port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0) {
      if (port == 0) std::abort();
      ::close(listener_);
      listener_ = -1;
      return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  void serve() {
    for (std::size_t served = 0; !limit_ || served < *limit_; ++served) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      if (concurrent_) {
        answering_.emplace_back([this, fd] { answer(fd); });  // joined by the destructor
      } else {
        answer(fd);
      }
    }
  }

  void answer(int fd) {
    std::string raw = read_request(fd);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(raw);
    }
    const ScriptedReply reply = responder_(raw);
    std::this_thread::sleep_for(reply.stall);
    std::size_t sent = 0;
    while (sent < reply.raw.size()) {
      const ssize_t n = ::send(fd, reply.raw.data() + sent, reply.raw.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  // The request head and as much body as its Content-Length announces (5 s at most per read).
  static std::string read_request(int fd) {
    std::string raw;
    char buf[4096];
    std::size_t need = std::string::npos;
    while (need == std::string::npos || raw.size() < need) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      raw.append(buf, static_cast<std::size_t>(n));
      const std::size_t head_end = raw.find("\r\n\r\n");
      if (need == std::string::npos && head_end != std::string::npos) {
        std::size_t length = 0;
        for (const char* name : {"Content-Length: ", "content-length: "}) {
          const std::size_t at = raw.find(name);
          if (at != std::string::npos && at < head_end) length = std::stoul(raw.substr(at + 16));
        }
        need = head_end + 4 + length;
      }
    }
    return raw;
  }

  std::optional<std::size_t> limit_;
  Responder responder_;
  bool concurrent_ = false;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<std::thread> answering_;  // touched by the accepting thread, then the destructor
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace testing_support
