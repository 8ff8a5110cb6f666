// The index side of a context pack: the chunks an agent should read for a query, within a
// token budget and a maximum number of items, ranked full-text matches first and topped up by
// the substring pass. Never scans and never clamps: the kernel and the desktop command clamp
// the budget and the limit, and render or wrap the list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"

struct sqlite3;

namespace search_index {

// One item of a pack.
struct ContextPackChunk {
  std::string path;  // absolute path of the document
  std::optional<std::string> heading_path;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
  std::uint64_t modified_time = 0;
  std::string score_reason;  // "lexical body match: <snippet>" or "substring body match: <preview>"
  std::string text;          // the chunk text, or its beginning when cut to the budget
};

using common::json::to_json;

// Characters / 4, rounded down, at least 1.
std::uint64_t estimate_tokens(std::string_view text);

namespace detail {
// SearchIndex::context_pack runs this on the handle's own connection. A chunk qualifies only
// when its relative path starts, byte for byte, with one of `path_filters` (none: every chunk).
// A chunk whose text equals that of one already in the pack is skipped, in either phase.
common::Result<std::vector<ContextPackChunk>> context_pack(
    sqlite3* db, std::string_view query, std::uint64_t budget, std::uint64_t limit,
    const std::vector<std::string>& path_filters);
}  // namespace detail

}  // namespace search_index

template <>
struct common::json::RecordTraits<search_index::ContextPackChunk> {
  using R = search_index::ContextPackChunk;
  static constexpr std::string_view name = "ContextPackChunk";
  static constexpr auto fields =
      std::make_tuple(field("path", &R::path), field("heading_path", &R::heading_path),
                      field("line_start", &R::line_start), field("line_end", &R::line_end),
                      field("modified_time", &R::modified_time),
                      field("score_reason", &R::score_reason), field("text", &R::text));
};
