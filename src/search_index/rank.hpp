// The order of full-text matches: by FTS5's bm25 (every column weighted 1), best first, and by
// rowid among equal scores, which is the order `ORDER BY bm25(chunk_search)` gives.
//
// `ORDER BY bm25` scores every match, reading each one's column sizes with a statement of its
// own, and sorts them all before the first is taken. Here the same score is computed by
// chunk_rank(chunk_search) (the same arithmetic on the same counts), the matches are heaped and
// only as many are drawn as the caller takes. A process that lives on keeps every chunk's
// column sizes in memory, read once per state of the full-text index (its structure record
// changes with every write), so scoring a match costs no lookup. A query of one phrase is
// scored in one pass of FTS5's phrase query (chunk_rank_all), without a statement step and a
// function call per match.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

struct sqlite3;

namespace search_index::detail {

// Registers chunk_rank(chunk_search) on a connection: bm25(chunk_search), to the last bit.
common::Result<void> register_chunk_rank(sqlite3* db);

// From now on column sizes are kept in memory between searches (for processes that live on).
void keep_column_sizes();

// The positions in the bytes of an FTS5 position list: its varints, less each column switch (a
// varint of 1 followed by the column number). Counting them so, rather than a call per
// position, was a fifth of a common term's ranking.
int positions_in(const unsigned char* from, const unsigned char* to);

// The rowids of the chunks that match an FTS5 query, best first.
class RankedMatches {
 public:
  static common::Result<RankedMatches> rank(sqlite3* db, std::string_view match);
  // The next best rowid; nothing once every match was drawn.
  std::optional<std::int64_t> next();

 private:
  // (score, rowid), lowest first. Callers mostly take a page of results from thousands of
  // matches: the first few are picked in one pass, a heap of the rest is made only if asked.
  std::vector<std::pair<double, std::int64_t>> matches_;
  std::size_t sorted_ = 0;  // matches_[0, sorted_) are the best, in order
  std::size_t drawn_ = 0;
  bool heaped_ = false;  // matches_[sorted_, end) is a heap, lowest on top
};

}  // namespace search_index::detail
