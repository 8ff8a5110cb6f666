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
//
// Heads of common terms: a query of one term matched by many rows (kHeadMinMatches) leaves a
// head of it in `chunk_heads`: the rows it ranked best, each with its instance and token
// counts, the number of matches, and for the other rows, per instance count, the fewest tokens
// one of them has. bm25 of one term grows with its instances and falls with the row's tokens,
// so those bound the score of every row outside the head, whatever the row count and average
// size. A query of that term scores the head with the current figures and answers from it
// while its next row scores strictly better than that bound; past it, every match is walked as
// before. Heads belong to one state of the full-text index (`chunk_heads_state`). A scan drops
// the heads of the terms of every full-text row it deletes or inserts and moves the others to
// the state it leaves (HeadKeeper); any other write to the table (an older program's scan, a
// rebuild) leaves every head unused until a query of its term walks the matches again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "search_index/snippet.hpp"

struct sqlite3;

namespace search_index::detail {

// Registers chunk_rank(chunk_search) on a connection (through its FTS5 interface):
// bm25(chunk_search), to the last bit.
common::Result<void> register_chunk_rank(fts5_api* api);

// From now on column sizes are kept in memory between searches (for processes that live on).
void keep_column_sizes();

// The positions in the bytes of an FTS5 position list: its varints, less each column switch (a
// varint of 1 followed by the column number). Counting them so, rather than a call per
// position, was a fifth of a common term's ranking.
int positions_in(const unsigned char* from, const unsigned char* to);

// Rows a head keeps: a page of results or a pack's candidates, with room for rows of deleted
// documents the callers pass over. A term gets a head once its matches are many times that.
constexpr std::size_t kHeadRows = 256;
constexpr std::size_t kHeadMinMatches = 1024;
// Other sizes, for tests and benchmarks.
void set_head_sizes(std::size_t rows, std::size_t min_matches);

// Within a scan's transaction: drops the heads of the terms of the full-text rows the scan
// deletes or inserts, and marks the others as heads of the state the scan leaves. A scan that
// changes many rows drops them all instead (by leaving them in the state before).
class HeadKeeper {
 public:
  // Heads are kept only when they belong to the state the scan starts from.
  static common::Result<HeadKeeper> begin(sqlite3* db);
  bool active() const { return active_; }
  // A full-text row deleted or inserted, with the columns the table indexes.
  common::Result<void> row_changed(std::string_view text, std::optional<std::string_view> heading,
                                   std::string_view path);
  // After the scan's last write to the full-text table.
  common::Result<void> finish();

 private:
  sqlite3* db_ = nullptr;
  bool active_ = false;
  std::string state_;      // as the scan began
  std::size_t bytes_ = 0;  // of the rows tokenized
  std::set<std::string, std::less<>> untouched_;
  std::vector<std::string> touched_;
  std::unique_ptr<FullTextTokenizer> tokenizer_;
};

struct ColumnSizes;

// The rowids of the chunks that match an FTS5 query, best first. The caller keeps one read
// snapshot while it draws: rows past a head are found by walking the matches then.
class RankedMatches {
 public:
  // With `tokenizer`, the one it holds is used, or the one made is left there for the
  // previews of the same query.
  static common::Result<RankedMatches> rank(
      sqlite3* db, std::string_view match, std::unique_ptr<FullTextTokenizer>* tokenizer = nullptr);
  // The next best rowid; nothing once every match was drawn.
  common::Result<std::optional<std::int64_t>> next();
  // Whether the rows drawn so far came from a head, without walking the matches.
  bool answered_from_head() const { return head_; }

  struct Head;

 private:
  // Scores the head with the index's current figures; false when they cannot be read.
  common::Result<bool> answer_from(const Head& head);
  // Scores every match; with `make_head`, leaves a head of a common term for later queries.
  common::Result<void> walk_all(bool make_head);

  sqlite3* db_ = nullptr;
  std::string match_;
  std::string term_;   // the query's single term, if it has one
  std::string state_;  // of the full-text index, when heads or sizes asked for it
  std::shared_ptr<const ColumnSizes> sizes_;
  bool head_ = false;   // matches_ holds the head only, in order
  double bound_ = 0.0;  // no row outside the head scores below this
  // (score, rowid), lowest first. Callers mostly take a page of results from thousands of
  // matches: the first few are picked in one pass, a heap of the rest is made only if asked.
  std::vector<std::pair<double, std::int64_t>> matches_;
  std::size_t sorted_ = 0;  // matches_[0, sorted_) are the best, in order
  std::size_t drawn_ = 0;
  bool heaped_ = false;  // matches_[sorted_, end) is a heap, lowest on top
};

}  // namespace search_index::detail
