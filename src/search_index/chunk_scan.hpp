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
#include "search_index/sqlite.hpp"

namespace search_index::detail {

// Column texts without a copy; valid until the statement steps again.
inline std::string_view column_view(const sql::Statement& stmt, int column) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), column));
  const int n = sqlite3_column_bytes(stmt.handle(), column);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}
inline std::optional<std::string_view> column_optional_view(const sql::Statement& stmt,
                                                            int column) {
  if (stmt.column_type(column) == SQLITE_NULL) return std::nullopt;
  return column_view(stmt, column);
}
inline std::uint64_t column_unsigned(const sql::Statement& stmt, int column) {
  const std::int64_t v = stmt.column_int64(column);
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}
inline std::optional<std::string> to_optional_string(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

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

// Holds one read snapshot over several statements (a savepoint), so a scan committed by
// another connection meanwhile cannot mix two states of the index into one answer.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(sqlite3* db);
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  ~ReadSnapshot();

 private:
  sqlite3* db_;
  bool active_ = false;
};

// Calls `visit` for each chunk that `admit` accepts (tested first, it is cheap) and in which
// every term is contained, each in the chunk text, the heading or the relative path, in
// relative-path then line order. `visit` returns false to stop the pass. The scan's trigram
// filter (gram_filter.hpp), when present and current, limits the chunks read.
common::Result<void> for_each_substring_match(sqlite3* db, const std::vector<std::string>& terms,
                                              const std::function<bool(const ChunkRow&)>& admit,
                                              const std::function<bool(const ChunkRow&)>& visit);

}  // namespace search_index::detail
