/*
 * Drives the Gemini and Ollama clients over real sockets against FakeHttpServer. A test scripts
 * the reply, points the options at the local server, calls the engine, and then checks the
 * returned text or error and, where it matters, the raw request bytes. Both clients share a
 * pattern: build a prompt, post it as JSON, pick one string out of the answer and trim it, with
 * failures sorted into connection, parse and format errors. The last test joins these clients to
 * translate_text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/fake_http_server.hpp"
#include "translation/http_engines.hpp"

namespace translation {
namespace {

using testing_support::FakeHttpServer;
using testing_support::http_reply;
using testing_support::ScriptedReply;

class HttpEngines : public testing::Test {
 protected:
  void SetUp() override {
    // A proxy from the environment must not swallow requests to the local fakes.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
  }

  // The short time-outs keep a hung request from blocking the run for more than about five
  // seconds. The server must outlive the calls made with these options, since they hold nothing
  // but its address.
  static HttpEngineOptions at(const FakeHttpServer& server, const std::string& path) {
    HttpEngineOptions options;
    options.endpoint = server.url(path);
    options.connect_timeout_ms = 2000;
    options.total_timeout_ms = 5000;
    return options;
  }

  // The body starts four bytes after the start of the blank line that ends the head, so the
  // request must contain a complete head.
  static std::string body_of(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
  }
};

constexpr const char* kGeminiPath = "/v1beta/models/gemini-2.0-flash:generateContent";

// The lengths catch a changed prefix without repeating it in full. Into Japanese is one byte
// longer because the prompt names the source language once and the target twice: 7 + 8 + 8 against
// 8 + 7 + 7. Ollama's opening sentence and its space add 35 bytes to each, so 240 becomes 275.
TEST_F(HttpEngines, PromptsHaveTheirFixedPrefixes) {
  EXPECT_EQ(gemini_prompt(Direction::IntoJapanese, "").size(), 240u);
  EXPECT_EQ(gemini_prompt(Direction::IntoEnglish, "").size(), 239u);
  EXPECT_EQ(ollama_prompt(Direction::IntoJapanese, "").size(), 275u);
  EXPECT_EQ(ollama_prompt(Direction::IntoEnglish, "").size(), 274u);
  EXPECT_TRUE(ollama_prompt(Direction::IntoEnglish, "\nx \n")
                  .starts_with("You are a professional translator. Translate the following "
                               "Japanese markdown block into English."));
  // The block is appended as it is: its own leading line feed follows the one after "Markdown:",
  // and its trailing white space stays.
  EXPECT_TRUE(gemini_prompt(Direction::IntoJapanese, "\nx \n").ends_with("\n\nMarkdown:\n\nx \n"));
  EXPECT_EQ(kOllamaEndpoint, "http://localhost:11434/api/generate");
  EXPECT_TRUE(kGeminiEndpoint.starts_with("https://"));
  EXPECT_TRUE(kGeminiEndpoint.ends_with(kGeminiPath));
}

TEST_F(HttpEngines, GeminiRequestBytesAndKeyInHeaderOnly) {
  // A second part and a second candidate are present to show that the first part of the first
  // candidate is the one used, and that white space around it is trimmed.
  const std::string answer =
      R"({"candidates":[{"content":{"parts":[{"text":"\n\n  こんにちは\n"},{"text":"no"}]}},{"x":1}]})";
  FakeHttpServer server({{http_reply(200, answer)}});
  // These characters have a meaning inside a URL, so a key placed in the query string would be cut
  // or split. In a header it has to arrive unchanged.
  const std::string key = "AIza&key=#frag?x";
  auto out =
      gemini_translate(Direction::IntoJapanese, "\nHello \"you\"\n", key, at(server, kGeminiPath));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, "こんにちは");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& raw = requests[0];
  EXPECT_TRUE(raw.starts_with(std::string("POST ") + kGeminiPath + " HTTP/1.1\r\n")) << raw;
  EXPECT_NE(raw.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(raw.find("\r\nx-goog-api-key: " + key + "\r\n"), std::string::npos);
  EXPECT_EQ(raw.find("Expect:"), std::string::npos);
  // The first occurrence of the key lies right after the 16 bytes of the header name, colon and
  // space. That rules out the request line above it, and the exact body comparison below rules out
  // the body.
  EXPECT_EQ(raw.find(key), raw.find("x-goog-api-key: ") + 16);  // nowhere but its header
  const std::string prompt = gemini_prompt(Direction::IntoJapanese, "\nHello \"you\"\n");
  // This is a raw literal, so \n and \" are the JSON escapes as sent. The two \n before Hello are
  // the prompt's own and the block's first line feed.
  EXPECT_EQ(
      body_of(raw),
      R"({"contents":[{"parts":[{"text":"Translate the following English markdown block into Japanese. Maintain all markdown formatting like headings, bold, or lists exactly. Output ONLY the translated Japanese text, without any explanations or conversational prefaces.\n\nMarkdown:\n\nHello \"you\"\n"}]}]})");
  (void)prompt;
}

TEST_F(HttpEngines, OllamaRequestBytes) {
  FakeHttpServer server(
      {{http_reply(200, R"({"model":"gemma2:2b","response":"  Hello  \n","done":true})")}});
  auto out = ollama_translate(Direction::IntoEnglish, "こんにちは", at(server, "/api/generate"));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, "Hello");
  const std::string raw = server.requests().at(0);
  EXPECT_TRUE(raw.starts_with("POST /api/generate HTTP/1.1\r\n"));
  EXPECT_EQ(raw.find("x-goog-api-key"), std::string::npos);
  // An Expect header could make a client hold its body back for an interim reply, which the fake
  // server does not send.
  EXPECT_EQ(raw.find("Expect:"), std::string::npos);
  EXPECT_EQ(
      body_of(raw),
      R"({"model":"gemma2:2b","prompt":"You are a professional translator. Translate the following Japanese markdown block into English. Maintain all markdown formatting like headings, bold, or lists exactly. Output ONLY the translated English text, without any explanations or conversational prefaces.\n\nMarkdown:\nこんにちは","stream":false})");
}

// Three MiB, or 3145728 bytes, is far more than one read or write is likely to carry. Finding the
// block together with the JSON that closes the body shows that nothing was cut off.
TEST_F(HttpEngines, LargeBlockIsSentWhole) {
  FakeHttpServer server({{http_reply(200, R"({"response":"ok"})")}});
  const std::string block(3 << 20, 'a');
  auto out = ollama_translate(Direction::IntoJapanese, block, at(server, "/api/generate"));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_NE(server.requests().at(0).find(block + "\",\"stream\":false}"), std::string::npos);
}

// An empty key is not stopped locally. The header still goes out, and the service's own refusal
// reaches the caller inside the format error.
TEST_F(HttpEngines, EmptyKeyIsSentAsAnEmptyHeader) {
  FakeHttpServer server(
      {{http_reply(400, R"({"error":{"code":400,"message":"API key not valid."}})")}});
  auto out = gemini_translate(Direction::IntoJapanese, "Hi", "", at(server, kGeminiPath));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(
      out.error(),
      R"(Gemini response format invalid. Response: {"error":{"code":400,"message":"API key not valid."}})");
  EXPECT_NE(server.requests().at(0).find("\r\nx-goog-api-key:"), std::string::npos);
}

// The error depends on the body and not on the HTTP status: an empty 500 is a parse error, while a
// 404 with valid JSON is reported as a missing key.
TEST_F(HttpEngines, ErrorTexts) {
  // Well-formed JSON, but nested deeply enough to exhaust the stack of a parser that recurses
  // without a limit. It has to come back as an ordinary parse error.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  struct Case {
    const char* name;
    bool gemini;
    ScriptedReply reply;
    std::string prefix;  // the error text starts with this
    bool exact = false;
  };
  // An empty raw reply makes the server close the connection without a response head. In the row
  // with "b", the expected text lists "b" before "candidates" although the reply has them the
  // other way round, so the error quotes the parsed JSON written out again, not the bytes
  // received.
  const std::vector<Case> cases = {
      {"gemini no response head", true, {""}, "Gemini connection error: "},
      {"ollama no response head", false, {""}, "Ollama connection error: "},
      {"gemini not JSON",
       true,
       {http_reply(200, "<html>busy</html>", "text/html")},
       "Gemini response parse error: "},
      {"ollama empty body", false, {http_reply(500, "")}, "Ollama response parse error: "},
      {"ollama trailing bytes",
       false,
       {http_reply(200, R"({"response":"x"} extra)")},
       "Ollama response parse error: "},
      {"gemini nested 10000 deep", true, {http_reply(200, deep)}, "Gemini response parse error: "},
      {"ollama nested 10000 deep", false, {http_reply(200, deep)}, "Ollama response parse error: "},
      {"gemini empty candidates",
       true,
       {http_reply(200, R"({"candidates":[]})")},
       R"(Gemini response format invalid. Response: {"candidates":[]})",
       true},
      {"gemini part without text",
       true,
       {http_reply(200, R"({"candidates":[{"content":{"parts":[{"t":1}]}}],"b":0})")},
       R"(Gemini response format invalid. Response: {"b":0,"candidates":[{"content":{"parts":[{"t":1}]}}]})",
       true},
      {"gemini text not a string",
       true,
       {http_reply(200, R"({"candidates":[{"content":{"parts":[{"text":5}]}}]})")},
       "Gemini response format invalid. Response: ",
       false},
      {"ollama without response",
       false,
       {http_reply(404, R"({"error":"model not found"})")},
       "Ollama response key 'response' not found",
       true},
      {"ollama array",
       false,
       {http_reply(200, R"(["response"])")},
       "Ollama response key 'response' not found",
       true},
      {"ollama response null",
       false,
       {http_reply(200, R"({"response":null})")},
       "Ollama response key 'response' not found",
       true},
      {"ollama response number",
       false,
       {http_reply(200, R"({"response":3})")},
       "Ollama response key 'response' not found",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server({c.reply});
    auto out = c.gemini
                   ? gemini_translate(Direction::IntoJapanese, "Hi", "secret-key-123456",
                                      at(server, kGeminiPath))
                   : ollama_translate(Direction::IntoJapanese, "Hi", at(server, "/api/generate"));
    ASSERT_FALSE(out.has_value());
    // Exact rows fix the whole message. The others end in wording from a library or in quoted
    // JSON, so they need the prefix and at least one more character.
    if (c.exact) {
      EXPECT_EQ(out.error(), c.prefix);
    } else {
      EXPECT_TRUE(out.error().starts_with(c.prefix)) << out.error();
      EXPECT_GT(out.error().size(), c.prefix.size()) << "the client's description follows";
    }
    // The key was sent in the Gemini rows, and no error text may carry it, whatever the cause of
    // the failure.
    EXPECT_EQ(out.error().find("secret-key-123456"), std::string::npos);
  }
}

TEST_F(HttpEngines, RefusedConnectionAndLimits) {
  // A port nobody listens on: bind one, then close it.
  int port;
  {
    // With no replies scripted, the server thread ends at once, and leaving the block closes the
    // listener, so the port is free again.
    FakeHttpServer probe({});
    port = std::stoi(probe.url("").substr(17));
  }
  HttpEngineOptions refused;
  refused.endpoint = "http://127.0.0.1:" + std::to_string(port) + "/api/generate";
  auto out = ollama_translate(Direction::IntoJapanese, "Hi", refused);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().starts_with("Ollama connection error: ")) << out.error();

  // A service that never answers runs into the total time-out: a connection error.
  FakeHttpServer stalled(
      {{http_reply(200, R"({"response":"late"})"), std::chrono::milliseconds(1500)}});
  auto options = at(stalled, kGeminiPath);
  // 300 ms is well below the 1500 ms stall. The connection itself succeeds, so the total limit is
  // the one that ends the request, and it still counts as a connection error.
  options.total_timeout_ms = 300;
  out = gemini_translate(Direction::IntoJapanese, "Hi", "k", options);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().starts_with("Gemini connection error: ")) << out.error();

  // An answer beyond the size cap is refused as unreadable.
  FakeHttpServer big({{http_reply(200, R"({"response":")" + std::string(4096, 'x') + "\"}")}});
  options = at(big, "/api/generate");
  // The reply body is 13 + 4096 + 2 = 4111 bytes, about four times this cap. It is valid JSON with
  // a usable answer, so size alone is the reason for the error.
  options.max_reply_bytes = 1024;
  out = ollama_translate(Direction::IntoJapanese, "Hi", options);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "Ollama response parse error: response body is larger than 1024 bytes");
}

// A CR LF inside a header value would end that header and begin another one. The error must not
// repeat the key's text either, so the part after the break is searched for.
TEST_F(HttpEngines, KeyThatWouldBreakTheHeaderIsRefused) {
  auto out = gemini_translate(Direction::IntoJapanese, "Hi", "abc\r\nX-Evil: 1",
                              HttpEngineOptions{"http://127.0.0.1:9/"});
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().starts_with("Gemini connection error: "));
  EXPECT_EQ(out.error().find("X-Evil"), std::string::npos);
}

// The reply is valid JSON without candidates, so the error quotes it, and the key inside it has to
// be replaced before the text is returned.
TEST_F(HttpEngines, ReflectedKeyIsRedacted) {
  const std::string key = "AIzaSyReflected1234";
  FakeHttpServer server({{http_reply(200, R"({"echo":")" + key + "\"}")}});
  auto out = gemini_translate(Direction::IntoJapanese, "Hi", key, at(server, kGeminiPath));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), R"(Gemini response format invalid. Response: {"echo":"[redacted]"})");
}

TEST_F(HttpEngines, TranslateTextReachesTheEngines) {
  FakeHttpServer gemini(
      {{http_reply(200, R"({"candidates":[{"content":{"parts":[{"text":" 訳 "}]}}]})")}});
  FakeHttpServer ollama({{http_reply(200, R"({"response":" Translated "})")}});
  // Starts from the real engines and swaps in two that call the same client functions with local
  // endpoints. The options are captured by value, so the lambdas do not depend on g and o staying
  // alive.
  Engines engines = default_engines();
  const auto g = at(gemini, kGeminiPath);
  const auto o = at(ollama, "/api/generate");
  engines.gemini = [g](Direction d, std::string_view b, std::string_view k) {
    return gemini_translate(d, b, k, g);
  };
  engines.ollama = [o](Direction d, std::string_view b) { return ollama_translate(d, b, o); };
  // The text passes the skip rules, goes through the lambda and the HTTP client, and comes back
  // trimmed: " 訳 " becomes "訳".
  EXPECT_EQ(translate_text("Hello", "jp", "gemini", "k", engines), "訳");
  EXPECT_EQ(translate_text("訳す", "en", "ollama", "", engines), "Translated");
  // Shows that the target "en" was turned into the right Direction on its way to the prompt.
  EXPECT_NE(ollama.requests().at(0).find("into English"), std::string::npos);
}

}  // namespace
}  // namespace translation
