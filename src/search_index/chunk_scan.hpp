// The substring pass shared by the content search and the context pack: every chunk of a live
// document, in relative-path then line order, tested for the case-folded query terms.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

struct sqlite3;

namespace search_index::detail {

// Views into the current row; valid only during the callback.
struct ChunkRow {
  std::string_view absolute_path;
  std::string_view name;
  std::string_view relative_path;
  std::optional<std::string_view> heading_path;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
  std::uint64_t modified_time = 0;
  std::string_view text;
};

// Calls `visit` for each chunk that `admit` accepts (tested first, it is cheap) and in which
// every term is contained, each in the chunk text, the heading or the relative path. `visit`
// returns false to stop the pass.
common::Result<void> for_each_substring_match(
    sqlite3* db, const std::vector<std::string>& terms,
    const std::function<bool(const ChunkRow&)>& admit,
    const std::function<bool(const ChunkRow&)>& visit);

}  // namespace search_index::detail
