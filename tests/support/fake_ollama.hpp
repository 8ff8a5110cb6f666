// A stand-in for a local Ollama server on 127.0.0.1:11434, where the engine sends its requests:
// each block into Japanese becomes kJapaneseAnswer, each block into English kEnglishAnswer, both
// followed by the request's number so that no two answers are alike. Requests are answered
// side by side, each after `stall`, as a busy local model would. Tests running at the same
// time take turns at the port: each waits up to a minute for the one before to finish.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "support/fake_http_server.hpp"

namespace testing_support {

inline constexpr const char* kJapaneseAnswer = "灯台守の段落";
inline constexpr const char* kEnglishAnswer = "Engine paragraph ";

class FakeOllama {
 public:
  explicit FakeOllama(std::chrono::milliseconds stall = std::chrono::milliseconds(0))
      : stall_(stall),
        server_(
            11434, [this](const std::string& raw) { return answer(raw); }, true,
            std::chrono::seconds(60)) {}
  bool listening() const { return server_.listening(); }
  std::vector<std::string> requests() { return server_.requests(); }

 private:
  ScriptedReply answer(const std::string& raw) {
    std::string prompt;
    const auto head_end = raw.find("\r\n\r\n");
    if (auto body = common::json::parse_value(
            head_end == std::string::npos ? std::string() : raw.substr(head_end + 4));
        body && body->is_object() && body->contains("prompt") && (*body)["prompt"].is_string())
      prompt = (*body)["prompt"];
    const bool into_japanese = prompt.find("into Japanese") != std::string::npos;
    const std::string n = std::to_string(++served_);
    const common::json::Value reply{
        {"response", std::string(into_japanese ? kJapaneseAnswer : kEnglishAnswer) + n},
        {"done", true}};
    return {http_reply(200, common::json::compact(reply)), stall_};
  }

  std::chrono::milliseconds stall_;
  std::atomic<int> served_{0};
  FakeHttpServer server_;  // last: it stops before what its answers use
};

}  // namespace testing_support
