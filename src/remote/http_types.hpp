// What a remote handler sees of a request and gives back: the header map and one response,
// free of the HTTP framework so handlers and their tests stay light.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json_fwd.hpp"

namespace remote {

struct Header {
  std::string name;
  std::string value;
};

// Headers in arrival order; names compare without regard to ASCII case.
class HeaderMap {
 public:
  void add(std::string name, std::string value) {
    headers_.push_back({std::move(name), std::move(value)});
  }
  // The first value of the header, or nullptr.
  const std::string* find(std::string_view name) const;
  const std::vector<Header>& all() const { return headers_; }

 private:
  std::vector<Header> headers_;
};

struct Response {
  unsigned status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
  std::vector<Header> headers;  // further headers (Allow)
};

inline constexpr const char* kTextContentType = "text/plain; charset=utf-8";
inline constexpr const char* kJsonContentType = "application/json";

// A refusal or failure: the message alone as plain text.
Response text_response(unsigned status, std::string text);
// A success: compact JSON.
Response json_response(unsigned status, const common::json::OrderedValue& value);
Response json_response(unsigned status, const common::json::Value& value);
Response empty_response(unsigned status);

// Marks an answer that came from a search index that could not be refreshed (its data folder
// is read-only) with a Warning header (299: a lasting condition); the body keeps its shape.
void warn_read_only_index(Response& response);

// A handler's refusal (status and message), turned into its plain-text answer by to_response.
struct Refusal {
  unsigned status;
  std::string message;
  bool operator==(const Refusal&) const = default;
};
inline Response to_response(const Refusal& r) { return text_response(r.status, r.message); }

}  // namespace remote
