// A stand-in for a local Ollama server on 127.0.0.1:11434, where the engine sends its requests:
// each block into Japanese becomes kJapaneseAnswer, each block into English kEnglishAnswer, both
// followed by the request's number so that no two answers are alike.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"

namespace fileapi_testing {

// The request number is appended directly, so the first answer into Japanese is "灯台守の段落1"; the
// English text ends in a blank for the same reason.
inline constexpr const char* kJapaneseAnswer = "灯台守の段落";
inline constexpr const char* kEnglishAnswer = "Engine paragraph ";

class FakeOllama {
 public:
  FakeOllama() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(11434);
    // Binding fails when something else already holds the port. The object then stays without a
    // thread and listening() is false, which a test should check before it relies on the answers.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0) {
      ::close(listener_);
      listener_ = -1;
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the thread must have ended before its socket is closed. It sees stop_
  // within about 50 ms when idle, later if it is still reading a request.
  ~FakeOllama() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  bool listening() const { return listener_ >= 0; }
  // Returns a copy made under the lock, because the serving thread may be appending.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Handles one connection at a time, so the numbers in the answers follow the order of
  // requests().
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const std::string raw = read_request(fd);
      {
        std::lock_guard lock(mutex_);
        // Stored before the reply is sent, so a client that has its answer will find its request
        // in the list.
        requests_.push_back(raw);
      }
      std::string prompt;
      // A body that is not JSON or has no prompt leaves prompt empty and gets the English answer.
      if (auto body = common::json::parse_value(raw.substr(raw.find("\r\n\r\n") + 4));
          body && body->contains("prompt"))
        prompt = (*body)["prompt"];
      const bool into_japanese = prompt.find("into Japanese") != std::string::npos;
      const std::string n = std::to_string(++served_);
      common::json::Value answer{
          {"response", std::string(into_japanese ? kJapaneseAnswer : kEnglishAnswer) + n},
          {"done", true}};
      const std::string body = common::json::compact(answer);
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }

  static std::string read_request(int fd) {
    std::string raw;
    char buf[4096];
    // npos means the end of the head has not been seen. After that, need is the full size: a head
    // ending at 100 with a length of 50 gives 100 + 4 + 50 = 154.
    std::size_t need = std::string::npos;
    while (need == std::string::npos || raw.size() < need) {
      pollfd p{fd, POLLIN, 0};
      // Five seconds of silence end the read, and what has arrived so far is returned.
      if (::poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      raw.append(buf, static_cast<std::size_t>(n));
      const std::size_t head_end = raw.find("\r\n\r\n");
      if (need == std::string::npos && head_end != std::string::npos) {
        std::size_t length = 0;
        for (const char* name : {"Content-Length: ", "content-length: "}) {
          const std::size_t at = raw.find(name);
          // Both spellings are 16 characters long with colon and blank. A match after the head is
          // body text and is ignored.
          if (at != std::string::npos && at < head_end) length = std::stoul(raw.substr(at + 16));
        }
        need = head_end + 4 + length;
      }
    }
    return raw;
  }

  int listener_ = -1;
  // Atomic because the destructor sets it while the serving thread reads it; served_ is used by
  // that thread alone.
  std::atomic<bool> stop_{false};
  int served_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace fileapi_testing
