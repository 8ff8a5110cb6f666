/*
 * Builds the responses handlers give back and looks up request headers by a linear scan that
 * ignores ASCII case.
 */
#include "remote/http_types.hpp"

#include "common/text.hpp"
#include "search_index/index_keeper.hpp"

namespace remote {

// The pointer aims into the map's own vector, so a later add may leave it dangling.
const std::string* HeaderMap::find(std::string_view name) const {
  for (const auto& h : headers_)
    if (common::equals_ignoring_ascii_case(h.name, name)) return &h.value;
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

void warn_read_only_index(Response& response) {
  // Appends without looking for an existing Warning, so a second call adds a second header.
  response.headers.push_back(
      {"Warning", std::string("299 velmora \"") + search_index::kReadOnlyIndexText + "\""});
}

}  // namespace remote
