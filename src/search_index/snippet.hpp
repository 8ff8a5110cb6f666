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

#include "common/result.hpp"

struct sqlite3;

namespace search_index::detail {

// Registers the auxiliary function chunk_snippet(chunk_search) on a connection; it takes no
// further arguments and returns what the built-in call above returns for the same row.
common::Result<void> register_chunk_snippet(sqlite3* db);

}  // namespace search_index::detail
