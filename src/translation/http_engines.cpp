#include "translation/http_engines.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "common/json.hpp"
#include "common/text.hpp"

namespace translation {
namespace {

constexpr std::string_view kIntoJapanese =
    "Translate the following English markdown block into Japanese. Maintain all markdown "
    "formatting like headings, bold, or lists exactly. Output ONLY the translated Japanese text, "
    "without any explanations or conversational prefaces.";
constexpr std::string_view kIntoEnglish =
    "Translate the following Japanese markdown block into English. Maintain all markdown "
    "formatting like headings, bold, or lists exactly. Output ONLY the translated English text, "
    "without any explanations or conversational prefaces.";
constexpr std::string_view kTranslatorRole = "You are a professional translator. ";
constexpr std::string_view kPromptJoint = "\n\nMarkdown:\n";

std::string prompt(std::string_view role, Direction direction, std::string_view block) {
  const std::string_view instruction =
      direction == Direction::IntoEnglish ? kIntoEnglish : kIntoJapanese;
  std::string out;
  out.reserve(role.size() + instruction.size() + kPromptJoint.size() + block.size());
  out.append(role).append(instruction).append(kPromptJoint).append(block);
  return out;
}

struct HttpReply {
  std::string body;
};

enum class HttpFailureKind { Connection, Body };

struct HttpFailure {
  HttpFailureKind kind;
  std::string description;
};

struct Transfer {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (transfer->body.size() + n > transfer->limit) {
    transfer->too_large = true;
    return 0;  // aborts the transfer
  }
  transfer->body.append(data, n);
  return n;
}

// libcurl and the TLS, Kerberos and LDAP libraries behind it cost every `velmora` process
// several milliseconds at start when linked; only a translation needs them, so the library is
// opened on first use.
struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// The loaded library, or why it could not be loaded. Opened once, never closed.
const std::expected<Curl, std::string>& curl_library() {
  static const std::expected<Curl, std::string> library = []() -> std::expected<Curl, std::string> {
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::unexpected(std::string("could not load libcurl: ") + ::dlerror());
    Curl c{};
    bool complete = true;
    const auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
      complete = complete && fn;
    };
    bind(c.global_init, "curl_global_init");
    bind(c.easy_init, "curl_easy_init");
    bind(c.easy_cleanup, "curl_easy_cleanup");
    bind(c.easy_setopt, "curl_easy_setopt");
    bind(c.easy_perform, "curl_easy_perform");
    bind(c.easy_getinfo, "curl_easy_getinfo");
    bind(c.easy_strerror, "curl_easy_strerror");
    bind(c.slist_append, "curl_slist_append");
    bind(c.slist_free_all, "curl_slist_free_all");
    if (!complete) return std::unexpected(std::string("could not load libcurl: missing symbols"));
    c.global_init(CURL_GLOBAL_DEFAULT);
    return c;
  }();
  return library;
}

// One POST of a JSON body with a fresh handle (no state survives a request).
std::expected<HttpReply, HttpFailure> post_json(const HttpEngineOptions& options,
                                                const std::string& body,
                                                std::optional<std::string_view> api_key) {
  const auto& library = curl_library();
  if (!library) return std::unexpected(HttpFailure{HttpFailureKind::Connection, library.error()});
  const Curl& lib = *library;
  const auto cleanup = [&lib](CURL* c) { lib.easy_cleanup(c); };
  std::unique_ptr<CURL, decltype(cleanup)> curl(lib.easy_init(), cleanup);
  if (!curl) return std::unexpected(HttpFailure{HttpFailureKind::Connection, "could not create an HTTP client"});

  curl_slist* raw = nullptr;
  raw = lib.slist_append(raw, "Content-Type: application/json");
  // libcurl would otherwise hold large bodies back for a "100 Continue" that some servers
  // never send.
  raw = lib.slist_append(raw, "Expect:");
  if (api_key) {
    // "Name;" is libcurl's way to send a header with an empty value.
    const std::string header = api_key->empty() ? std::string("x-goog-api-key;")
                                                : "x-goog-api-key: " + std::string(*api_key);
    raw = lib.slist_append(raw, header.c_str());
  }
  const auto free_list = [&lib](curl_slist* l) { lib.slist_free_all(l); };
  std::unique_ptr<curl_slist, decltype(free_list)> headers(raw, free_list);

  Transfer transfer;
  transfer.limit = options.max_reply_bytes;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  lib.easy_setopt(c, CURLOPT_URL, options.endpoint.c_str());
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(c, CURLOPT_POST, 1L);
  lib.easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  lib.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, options.total_timeout_ms);

  const CURLcode rc = lib.easy_perform(c);
  if (rc == CURLE_OK) return HttpReply{std::move(transfer.body)};

  if (transfer.too_large) {
    return std::unexpected(HttpFailure{
        HttpFailureKind::Body,
        "response body is larger than " + std::to_string(options.max_reply_bytes) + " bytes"});
  }
  std::string description = error[0] ? std::string(error) : lib.easy_strerror(rc);
  long status = 0;
  lib.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  const bool got_head = status != 0;
  if (rc == CURLE_OPERATION_TIMEDOUT || !got_head) {
    return std::unexpected(HttpFailure{HttpFailureKind::Connection, std::move(description)});
  }
  return std::unexpected(
      HttpFailure{HttpFailureKind::Body, "error reading response body: " + description});
}

bool fits_in_header(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string trimmed(std::string_view s) { return std::string(common::trim_white_space(s)); }

// A service that reflects the request could hand the key back inside its answer.
std::string without_key(std::string text, std::string_view api_key) {
  if (api_key.size() < 8) return text;
  std::size_t pos = 0;
  while ((pos = text.find(api_key, pos)) != std::string::npos) {
    text.replace(pos, api_key.size(), "[redacted]");
    pos += 10;
  }
  return text;
}

}  // namespace

HttpEngineOptions gemini_options() { return HttpEngineOptions{std::string(kGeminiEndpoint)}; }
HttpEngineOptions ollama_options() { return HttpEngineOptions{std::string(kOllamaEndpoint)}; }

std::string gemini_prompt(Direction direction, std::string_view block) {
  return prompt("", direction, block);
}

std::string ollama_prompt(Direction direction, std::string_view block) {
  return prompt(kTranslatorRole, direction, block);
}

common::Result<std::string> gemini_translate(Direction direction, std::string_view block,
                                             std::string_view api_key,
                                             const HttpEngineOptions& options) {
  using common::json::Value;
  if (!fits_in_header(api_key)) {
    return common::fail("Gemini connection error: the API key holds characters that cannot be "
                        "sent in a request header");
  }
  Value part = Value::object();
  part["text"] = gemini_prompt(direction, block);
  Value content = Value::object();
  content["parts"] = Value::array({part});
  Value body = Value::object();
  body["contents"] = Value::array({content});

  auto reply = post_json(options, common::json::compact(body), api_key);
  if (!reply) {
    const char* head = reply.error().kind == HttpFailureKind::Connection
                           ? "Gemini connection error: "
                           : "Gemini response parse error: ";
    return common::fail(without_key(head + reply.error().description, api_key));
  }
  std::string parse_error;
  auto answer = common::json::parse_single_value(reply->body, &parse_error);
  if (!answer) return common::fail(without_key("Gemini response parse error: " + parse_error, api_key));

  const Value* text = nullptr;
  const Value& a = *answer;
  if (a.is_object()) {
    auto candidates = a.find("candidates");
    if (candidates != a.end() && candidates->is_array() && !candidates->empty()) {
      const Value& first = candidates->front();
      if (first.is_object()) {
        auto content_it = first.find("content");
        if (content_it != first.end() && content_it->is_object()) {
          auto parts = content_it->find("parts");
          if (parts != content_it->end() && parts->is_array() && !parts->empty() &&
              parts->front().is_object()) {
            auto t = parts->front().find("text");
            if (t != parts->front().end() && t->is_string()) text = &*t;
          }
        }
      }
    }
  }
  if (!text) {
    return common::fail(
        without_key("Gemini response format invalid. Response: " + common::json::compact(a), api_key));
  }
  return trimmed(text->get_ref<const std::string&>());
}

common::Result<std::string> ollama_translate(Direction direction, std::string_view block,
                                             const HttpEngineOptions& options) {
  common::json::OrderedValue body = common::json::OrderedValue::object();
  body["model"] = kOllamaModel;
  body["prompt"] = ollama_prompt(direction, block);
  body["stream"] = false;

  auto reply = post_json(options, common::json::compact(body), std::nullopt);
  if (!reply) {
    const char* head = reply.error().kind == HttpFailureKind::Connection
                           ? "Ollama connection error: "
                           : "Ollama response parse error: ";
    return common::fail(head + reply.error().description);
  }
  std::string parse_error;
  auto answer = common::json::parse_single_value(reply->body, &parse_error);
  if (!answer) return common::fail("Ollama response parse error: " + parse_error);
  if (answer->is_object()) {
    auto it = answer->find("response");
    if (it != answer->end() && it->is_string()) return trimmed(it->get_ref<const std::string&>());
  }
  return common::fail("Ollama response key 'response' not found");
}

}  // namespace translation
