/*
 * Sends one block to an HTTP translation engine and returns the text dug out of its JSON answer.
 * Each translate function puts the prompt into a JSON body, passes it to the shared POST helper,
 * parses the reply body and walks down to a single string. A failed step ends the call with an
 * error text of its own, and there is no retry. The functions keep no state between calls, so
 * limits and endpoint come entirely from the options given. On the Gemini path, errors built from
 * a transport failure or from the answer go through key redaction before they are returned.
 */
#include "translation/http_engines.hpp"

#include <expected>
#include <optional>
#include <string>

#include "common/http_client.hpp"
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

// Joins role, instruction, joint and block in that order, with the block last and unescaped. Any
// direction other than IntoEnglish selects the Japanese instruction. The sum of the four sizes is
// reserved first, so the appends need no further allocation.
std::string prompt(std::string_view role, Direction direction, std::string_view block) {
  const std::string_view instruction =
      direction == Direction::IntoEnglish ? kIntoEnglish : kIntoJapanese;
  std::string out;
  out.reserve(role.size() + instruction.size() + kPromptJoint.size() + block.size());
  out.append(role).append(instruction).append(kPromptJoint).append(block);
  return out;
}

using common::http::FailureKind;

// One POST of a JSON body.
std::expected<common::http::Reply, common::http::Failure> post_json(
    const HttpEngineOptions& options, const std::string& body,
    std::optional<std::string_view> api_key) {
  common::http::Request request;
  request.method = "POST";
  request.url = options.endpoint;
  request.body = body;
  request.headers.push_back("Content-Type: application/json");
  // libcurl would otherwise hold large bodies back for a "100 Continue" that some servers
  // never send.
  request.headers.push_back("Expect:");
  // No value and an empty value differ: nullopt, as the Ollama call passes, sends no key header at
  // all, while an empty key still sends the header without a value.
  if (api_key) {
    // "Name;" is libcurl's way to send a header with an empty value.
    request.headers.push_back(api_key->empty() ? std::string("x-goog-api-key;")
                                               : "x-goog-api-key: " + std::string(*api_key));
  }
  request.connect_timeout_ms = options.connect_timeout_ms;
  request.total_timeout_ms = options.total_timeout_ms;
  request.max_reply_bytes = options.max_reply_bytes;
  return common::http::perform(request);
}

// Refuses control bytes, because a CR or LF inside a value would end the header line and let the
// rest be read as another header. Tab is refused too, and an empty value passes. The loop variable
// must be unsigned: as a signed char, a UTF-8 byte such as 0xE3 would be negative and fail the
// test against 0x20.
bool fits_in_header(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Returns an owning copy, since the trimmed view points into the parsed answer, which is destroyed
// when the translate function returns.
std::string trimmed(std::string_view s) { return std::string(common::trim_white_space(s)); }

// A service that reflects the request could hand the key back inside its answer.
std::string without_key(std::string text, std::string_view api_key) {
  if (api_key.size() < 8) return text;
  std::size_t pos = 0;
  while ((pos = text.find(api_key, pos)) != std::string::npos) {
    text.replace(pos, api_key.size(), "[redacted]");
    // Ten is the length of "[redacted]". Resuming behind the replacement keeps the search from
    // matching inside text just inserted, so the loop ends for any key. Keep the two in step if
    // the replacement changes.
    pos += 10;
  }
  return text;
}

}  // namespace

// Only the endpoint is given; the remaining members keep their default initializers, which are 10
// s to connect, 300 s in total and 16 MiB of reply.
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
  // Checked before the body is built, so a key that cannot be sent costs no request. The message
  // describes the problem without quoting the key.
  if (!fits_in_header(api_key)) {
    return common::fail(
        "Gemini connection error: the API key holds characters that cannot be "
        "sent in a request header");
  }
  // Built from the inside out, because each level is copied into the next: the result is
  // {"contents":[{"parts":[{"text":"..."}]}]}. A change to part after content has taken it would
  // not reach the body.
  Value part = Value::object();
  part["text"] = gemini_prompt(direction, block);
  Value content = Value::object();
  content["parts"] = Value::array({part});
  Value body = Value::object();
  body["contents"] = Value::array({content});

  auto reply = post_json(options, common::json::compact(body), api_key);
  if (!reply) {
    // Every failure kind other than Connection gets the parse prefix, so an oversized or
    // unreadable body is reported like malformed JSON.
    const char* head = reply.error().kind == FailureKind::Connection
                           ? "Gemini connection error: "
                           : "Gemini response parse error: ";
    return common::fail(without_key(head + reply.error().description, api_key));
  }
  std::string parse_error;
  auto answer = common::json::parse_single_value(reply->body, &parse_error);
  if (!answer)
    return common::fail(without_key("Gemini response parse error: " + parse_error, api_key));

  // Points into answer, so it stays valid only while answer is alive and unchanged. It remains
  // null unless every level below has the expected type.
  const Value* text = nullptr;
  const Value& a = *answer;
  if (a.is_object()) {
    auto candidates = a.find("candidates");
    // The emptiness test has to come before front(), which is undefined on an empty array. Only
    // the first candidate and its first part are read; further ones are ignored.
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
  // Valid JSON of another shape ends here, for example {"error":{...}}, which has no candidates.
  // The whole answer goes into the message, so it is redacted as well.
  if (!text) {
    return common::fail(without_key(
        "Gemini response format invalid. Response: " + common::json::compact(a), api_key));
  }
  return trimmed(text->get_ref<const std::string&>());
}

common::Result<std::string> ollama_translate(Direction direction, std::string_view block,
                                             const HttpEngineOptions& options) {
  // The ordered type writes the members in the order they are assigned: model, prompt, stream.
  common::json::OrderedValue body = common::json::OrderedValue::object();
  body["model"] = kOllamaModel;
  body["prompt"] = ollama_prompt(direction, block);
  // Ollama streams a series of JSON objects by default. With false it sends one object, which the
  // single-value parse below depends on.
  body["stream"] = false;

  auto reply = post_json(options, common::json::compact(body), std::nullopt);
  if (!reply) {
    const char* head = reply.error().kind == FailureKind::Connection
                           ? "Ollama connection error: "
                           : "Ollama response parse error: ";
    return common::fail(head + reply.error().description);
  }
  std::string parse_error;
  auto answer = common::json::parse_single_value(reply->body, &parse_error);
  if (!answer) return common::fail("Ollama response parse error: " + parse_error);
  if (answer->is_object()) {
    auto it = answer->find("response");
    // An empty or all-blank response string still counts as success and yields an empty
    // translation; only a missing or non-string member reaches the failure below.
    if (it != answer->end() && it->is_string()) return trimmed(it->get_ref<const std::string&>());
  }
  return common::fail("Ollama response key 'response' not found");
}

}  // namespace translation
