// A one-thread HTTP server on 127.0.0.1 for engine tests: it records each raw request and
// answers with scripted bytes (or closes, or stalls).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

struct ScriptedReply {
  std::string raw;                     // bytes sent back; empty: close without answering
  std::chrono::milliseconds stall{0};  // wait before answering
};

// Content-Length counts the bytes of body, not its characters, and Connection: close matches
// serve(), which handles one request per connection.
inline std::string http_reply(int status, const std::string& body,
                              const std::string& type = "application/json") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

class FakeHttpServer {
 public:
  explicit FakeHttpServer(std::vector<ScriptedReply> replies) : replies_(std::move(replies)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    // The port was left at zero for bind, so the kernel picked a free one. It is read back here
    // for url(), which lets several servers run side by side.
    port_ = ntohs(addr.sin_port);
    ::listen(listener_, 8);
    // Started last, because serve() uses the listener and the other members at once.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listener down wakes a thread blocked in accept4, which then fails and ends
  // serve(), even if some replies were not used. The join still waits out a stall in progress.
  ~FakeHttpServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Takes one connection per scripted reply, in order, then ends.
  void serve() {
    for (const auto& reply : replies_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string raw = read_request(fd);
      {
        // The request is stored before the reply goes out, so a client that has its answer will
        // find its request in requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(raw));
      }
      std::this_thread::sleep_for(reply.stall);
      std::size_t sent = 0;
      while (sent < reply.raw.size()) {
        // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
        // hung up into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, reply.raw.data() + sent, reply.raw.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }

  // Reads until the head and the announced body are in, or the peer closes, in which case the
  // partial bytes are returned.
  static std::string read_request(int fd) {
    std::string raw;
    char buf[4096];
    std::size_t need = std::string::npos;
    while (need == std::string::npos || raw.size() < need) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      raw.append(buf, static_cast<std::size_t>(n));
      const std::size_t head_end = raw.find("\r\n\r\n");
      // The total is worked out once. With the blank line found at 96 and a Content-Length of 20,
      // need is 96 + 4 + 20 = 120. Without that header the body counts as empty.
      if (need == std::string::npos && head_end != std::string::npos) {
        std::size_t length = 0;
        const std::size_t at = raw.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) length = std::stoul(raw.substr(at + 16));
        need = head_end + 4 + length;
      }
    }
    return raw;
  }

  std::vector<ScriptedReply> replies_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace testing_support
