#include "remote/http_types.hpp"

namespace remote {

namespace {
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}
}  // namespace

const std::string* HeaderMap::find(std::string_view name) const {
  for (const auto& h : headers_)
    if (equal_ignoring_ascii_case(h.name, name)) return &h.value;
  return nullptr;
}

Response text_response(unsigned status, std::string text) {
  return Response{status, kTextContentType, std::move(text), {}};
}

Response json_response(unsigned status, const common::json::OrderedValue& value) {
  return Response{status, kJsonContentType, common::json::compact(value), {}};
}

Response json_response(unsigned status, const common::json::Value& value) {
  return Response{status, kJsonContentType, common::json::compact(value), {}};
}

Response empty_response(unsigned status) { return Response{status, {}, {}, {}}; }

}  // namespace remote
