// The inputs of the remote routes and their readers: query-string records, JSON body records
// and the captured URL remainder. A reader's refusal is the whole answer (status and plain
// text); the handler never runs for it, so nothing is authenticated or audited.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json_reader.hpp"
#include "remote/http_types.hpp"

namespace remote {

// 2,097,152 bytes. read_json_body does not compare its input with this, so the limit has to be
// applied while the body is being read.
inline constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;

// ---------------------------------------------------------------------------------------------
// Query records

struct PathQuery {
  // An absent key leaves nullopt, while `path=` gives an empty string, so the two cases stay
  // distinguishable.
  std::optional<std::string> path;
};
struct FileQuery {
  std::string path;
};
struct BilingualFileQuery {
  std::string path;
  std::optional<std::string> engine;
  std::optional<std::string> api_key;
};
struct SearchQuery {
  std::string query;
  // read_query sets no upper bound on this number. `limit=-1` is refused as an invalid digit, and
  // `limit=` is refused as an empty integer rather than taken as absent.
  std::optional<std::uint64_t> limit;
  std::optional<std::string> root_dir;
};
struct ContextPackQuery {
  std::string query;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> root_dir;
  std::optional<std::uint64_t> token_budget;
};
struct RecentQuery {
  std::optional<std::uint64_t> limit;
  std::optional<std::string> root_dir;
};
struct V1SearchQuery {
  // Read under the key `q`, unlike SearchQuery, which expects `query`; sending `query` here ends
  // in "missing field `q`".
  std::string q;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> mode;
};
struct V1AuditQuery {
  // With no required field, an empty query string reads successfully and leaves this unset.
  std::optional<std::uint64_t> limit;
};

// ---------------------------------------------------------------------------------------------
// JSON body records of the file API (the document API's records live with the kernel)

struct SaveFileRequest {
  std::string path;
  std::string content;
};
struct SaveBilingualFileRequest {
  std::string path;
  std::string content;
  std::optional<std::string> engine;
  std::optional<std::string> api_key;
};
struct CreateRequest {
  std::string parent_dir;
  std::string name;
  bool is_dir = false;
};
struct RenameRequest {
  std::string old_path;
  std::string new_path;
};
struct DeleteRequest {
  std::string path;
};

// ---------------------------------------------------------------------------------------------
// Readers

// application/x-www-form-urlencoded pairs: "+" is a space, percent escapes decoded, bytes
// that are not UTF-8 replaced by U+FFFD; empty pieces skipped.
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query);

// Decimal reading of a query integer; the detail text on failure.
std::expected<std::uint64_t, std::string> parse_query_integer(std::string_view value);

namespace detail {
// Strips one std::optional layer so that assign_query_value can choose the conversion by value
// type: a plain and an optional std::uint64_t both yield std::uint64_t.
template <class M>
struct unwrap_optional {
  using type = M;
};
template <class M>
struct unwrap_optional<std::optional<M>> {
  using type = M;
};

// The result is the error detail, so nullopt means success. The member is written only once its
// value has been converted; a failed number leaves it as it was.
template <class M>
std::optional<std::string> assign_query_value(M& member, const std::string& value) {
  using V = typename unwrap_optional<M>::type;
  if constexpr (std::is_same_v<V, std::string>) {
    member = value;
  } else {
    // Stops the build when a query record gains a field of another type, such as bool, which would
    // need its own conversion here.
    static_assert(std::is_same_v<V, std::uint64_t>, "query fields are texts or u64");
    auto n = parse_query_integer(value);
    if (!n) return n.error();
    member = *n;
  }
  return std::nullopt;
}
}  // namespace detail

// Reads a query record; the refusal is 400 "Failed to deserialize query string: {detail}".
template <common::json::Record Q>
std::expected<Q, Refusal> read_query(std::string_view query) {
  // Works in two passes over the field list from RecordTraits: the first assigns each pair to the
  // field of the same name, the second looks for required fields that no pair filled. The list is
  // a compile-time tuple, so both passes use std::apply with a fold that runs one lambda per
  // field.
  constexpr auto& fields = common::json::RecordTraits<Q>::fields;
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  Q out{};
  // One flag per field, in tuple order. Both passes count `index` up for every field, matched or
  // not; skipping an increment would tie a flag to the wrong field.
  bool seen[n] = {};
  auto refuse = [](std::string detail) {
    return std::unexpected(Refusal{400, "Failed to deserialize query string: " + detail});
  };
  for (const auto& [name, value] : parse_form_pairs(query)) {
    std::optional<std::string> failure;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                // A name that matches no field is ignored: `limit=5&x=1` read as a RecentQuery
                // sets limit to 5 and drops x.
                if (!failure && f.name == name) {
                  // A repeated key is refused even when both values are equal, instead of letting
                  // the first or last one win.
                  if (seen[index])
                    failure = "duplicate field `" + std::string(f.name) + "`";
                  else
                    failure = detail::assign_query_value(out.*(f.member), value);
                  seen[index] = true;
                }
                ++index;
              }(),
              ...);
        },
        fields);
    // Returns at the first bad pair in query order, before missing fields are looked for. For a
    // SearchQuery, `limit=x` therefore reports the invalid digit although `query` is absent too.
    if (failure) return refuse(*failure);
  }
  std::optional<std::string> missing;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using M = std::remove_cvref_t<decltype(out.*(f.member))>;
              // Only the first missing field, in registration order, is named. Optional fields may
              // stay unseen and keep the empty value from `Q out{}`.
              if (!missing && !seen[index] && !common::json::is_optional<M>::value)
                missing = "missing field `" + std::string(f.name) + "`";
              ++index;
            }(),
            ...);
      },
      fields);
  if (missing) return refuse(*missing);
  return out;
}

// True when the first Content-Type names application/json or an application/*+json type.
bool is_json_content_type(const std::string* value);

inline constexpr const char* kUnsupportedMediaText =
    "Expected request with `Content-Type: application/json`";
inline constexpr const char* kBodyTooLargeText =
    "Failed to buffer the request body: length limit exceeded";

// Reads a JSON body record: 422 for data failures, 400 for syntax failures.
template <common::json::Record T>
std::expected<T, Refusal> read_json_body(std::string_view body) {
  auto record = common::json::read_record<T>(body);
  if (record) return std::move(*record);
  // Every error kind other than Data falls through to the 400 below, so a kind added to the JSON
  // reader would be answered as a syntax failure until it gets its own branch.
  if (record.error().kind == common::json::ErrorKind::Data)
    return std::unexpected(Refusal{
        422,
        "Failed to deserialize the JSON body into the target type: " + record.error().message});
  return std::unexpected(
      Refusal{400, "Failed to parse the request body as JSON: " + record.error().message});
}

// The captured URL remainder, percent-decoded ("+" stays "+"); 400 when not UTF-8.
std::expected<std::string, Refusal> read_url_remainder(std::string_view raw);

}  // namespace remote

// Specialises RecordTraits for one record. It is used after namespace remote is closed because a
// specialisation of a common::json template must be declared in a namespace that encloses it.
#define VELMORA_REMOTE_RECORD(Type, ...)                         \
  template <>                                                    \
  struct common::json::RecordTraits<remote::Type> {              \
    static constexpr std::string_view name = #Type;              \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  };

// The member's C++ name is turned into the key text, so renaming a member also changes the key
// that clients must send.
#define VELMORA_F(Type, member) common::json::field(#member, &remote::Type::member)

// read_query knows only the fields listed here: a member left out is neither filled nor reported
// missing. The order of the list decides which missing field is named first.
VELMORA_REMOTE_RECORD(PathQuery, VELMORA_F(PathQuery, path))
VELMORA_REMOTE_RECORD(FileQuery, VELMORA_F(FileQuery, path))
VELMORA_REMOTE_RECORD(BilingualFileQuery, VELMORA_F(BilingualFileQuery, path),
                      VELMORA_F(BilingualFileQuery, engine), VELMORA_F(BilingualFileQuery, api_key))
VELMORA_REMOTE_RECORD(SearchQuery, VELMORA_F(SearchQuery, query), VELMORA_F(SearchQuery, limit),
                      VELMORA_F(SearchQuery, root_dir))
VELMORA_REMOTE_RECORD(ContextPackQuery, VELMORA_F(ContextPackQuery, query),
                      VELMORA_F(ContextPackQuery, limit), VELMORA_F(ContextPackQuery, root_dir),
                      VELMORA_F(ContextPackQuery, token_budget))
VELMORA_REMOTE_RECORD(RecentQuery, VELMORA_F(RecentQuery, limit), VELMORA_F(RecentQuery, root_dir))
VELMORA_REMOTE_RECORD(V1SearchQuery, VELMORA_F(V1SearchQuery, q), VELMORA_F(V1SearchQuery, limit),
                      VELMORA_F(V1SearchQuery, mode))
VELMORA_REMOTE_RECORD(V1AuditQuery, VELMORA_F(V1AuditQuery, limit))
VELMORA_REMOTE_RECORD(SaveFileRequest, VELMORA_F(SaveFileRequest, path),
                      VELMORA_F(SaveFileRequest, content))
VELMORA_REMOTE_RECORD(SaveBilingualFileRequest, VELMORA_F(SaveBilingualFileRequest, path),
                      VELMORA_F(SaveBilingualFileRequest, content),
                      VELMORA_F(SaveBilingualFileRequest, engine),
                      VELMORA_F(SaveBilingualFileRequest, api_key))
VELMORA_REMOTE_RECORD(CreateRequest, VELMORA_F(CreateRequest, parent_dir),
                      VELMORA_F(CreateRequest, name), VELMORA_F(CreateRequest, is_dir))
VELMORA_REMOTE_RECORD(RenameRequest, VELMORA_F(RenameRequest, old_path),
                      VELMORA_F(RenameRequest, new_path))
VELMORA_REMOTE_RECORD(DeleteRequest, VELMORA_F(DeleteRequest, path))

#undef VELMORA_F
#undef VELMORA_REMOTE_RECORD
