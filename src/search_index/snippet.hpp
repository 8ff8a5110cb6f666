// The full-text preview of a chunk: the text that FTS5's built-in
// snippet(chunk_search, 0, '', '', '...', 18) gives, computed in time linear in the chunk.
//
// The built-in scores a window of 18 tokens at every match of the query in the chunk (and at
// the start of the sentence around it) by testing every match of the row against it, so a
// chunk with n matches costs n² steps: a one-line document of a megabyte, which the chunker
// keeps as one chunk, took seconds per search. Here the windows slide over the matches in
// order, each match entering and leaving each window once, and the same window wins: the
// highest score, the first one met on a tie, with the same adjustment and the same cut.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "search_index/sqlite.hpp"

struct sqlite3;

namespace search_index::detail {

// The full-text table's tokenizer: the default one, without arguments.
class FullTextTokenizer {
 public:
  using TokenCallback = int (*)(void*, int, const char*, int, int, int);
  static common::Result<std::unique_ptr<FullTextTokenizer>> make(sqlite3* db);
  ~FullTextTokenizer();
  int run(int flags, std::string_view text, void* context, TokenCallback callback) const;
  // The terms FTS5 looks up for one query token, colocated ones left out.
  common::Result<std::vector<std::string>> query_terms(std::string_view token) const;

 private:
  FullTextTokenizer() = default;
  fts5_tokenizer calls_{};
  Fts5Tokenizer* instance_ = nullptr;
};

// Registers the auxiliary function chunk_snippet(chunk_search) on a connection; it takes no
// further arguments and returns what the built-in call above returns for the same row.
common::Result<void> register_chunk_snippet(fts5_api* api);

// chunk_snippet of the rows of one full-text query (`fts_query(query)`), from their texts.
// Positioning a full-text cursor on one row of a common term steps through the term's list in
// every segment (50 us a row at 24,000 documents); here the text is run through the table's
// tokenizer and the query's phrases are found in it, the matches FTS5 would list. A query
// whose phrases cannot be matched so (a phrase without tokens, or of more than 64) is
// answered by the cursor on the row.
class ChunkPreviews {
 public:
  // With `tokenizer` (the full-text table's, as FullTextTokenizer::make gives it), no second
  // one is made.
  static common::Result<ChunkPreviews> make(sqlite3* db, std::string_view query,
                                            std::unique_ptr<FullTextTokenizer> tokenizer = nullptr);
  ChunkPreviews(ChunkPreviews&&) noexcept;
  ~ChunkPreviews();

  // The preview of the chunk `rowid` whose text is `text` (absent: the text is NULL).
  common::Result<std::string> of(std::int64_t rowid, std::optional<std::string_view> text);

 private:
  ChunkPreviews() = default;
  sqlite3* db_ = nullptr;
  std::string match_;
  std::unique_ptr<FullTextTokenizer> tokenizer_;  // null: the cursor answers
  std::vector<std::vector<std::string>> phrases_;
  std::optional<sql::Statement> by_cursor_;
};

}  // namespace search_index::detail
