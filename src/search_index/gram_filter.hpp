// A pre-filter for the substring pass, so a rare term does not make every query read and
// lower-case the whole workspace.
//
// Chunks are grouped into blocks: consecutive chunks of one document, about kBlockBytes of text
// each. Every block has a slot, and for each of 8192 buckets the filter keeps a bitmap over the
// slots: a bit is set when the block's lower-cased chunk texts, headings or its document's
// relative path hold a byte trigram that hashes to that bucket. A chunk whose folded fields
// contain a term contains all of the term's trigrams, so the AND of the term's buckets keeps
// every block that can match; the pass then tests the chunks of those blocks only, exactly as
// it tests every chunk without the filter. Terms shorter than three bytes add no constraint; a
// query whose terms are all that short gets the full pass.
//
// The filter follows the `chunks` table row for row (deleted documents' chunks too): a scan
// drops the slots of the documents whose chunks it removed and gives the chunks it wrote new
// slots after the last one, so unchanged documents cost nothing. Bitmaps are stored in segments
// of 1024 slots, one row per segment and bucket, so new slots rewrite only the rows of the last
// segments. When dropped slots outnumber the live ones, or the stored filter does not describe
// the chunks (a database from before it, or written by a scan that did not keep it), the scan
// builds it anew. A reader that finds it stale ignores it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "search_index/chunker.hpp"

struct sqlite3;

namespace search_index {

// A run of consecutive chunks of one document.
struct GramBlock {
  std::int64_t file_id = 0;
  std::int64_t first_chunk = 0;
  std::int64_t last_chunk = 0;
};

// The filter's buckets of one document's chunks, folded apart from the writer (the scan folds
// them on another thread than the one writing): one entry per block, in order.
struct DocumentGrams {
  struct Block {
    std::size_t chunks = 0;  // how many of the document's chunks, from the previous block on
    std::size_t bytes = 0;   // of their texts
    std::array<std::uint64_t, 8192 / 64> buckets{};
  };
  std::vector<Block> blocks;
};
DocumentGrams fold_document_grams(std::string_view relative_path,
                                  const std::vector<MarkdownChunk>& chunks);

// Keeps the filter in line with one scan's changes to `chunks`. Made at the start of the scan's
// transaction, before any chunk is changed.
class GramFilterWriter {
 public:
  static common::Result<GramFilterWriter> begin(sqlite3* db);
  GramFilterWriter(GramFilterWriter&&) noexcept;
  GramFilterWriter& operator=(GramFilterWriter&&) noexcept;
  ~GramFilterWriter();

  // Every chunk of `file_id` is being removed.
  common::Result<void> remove_file(std::int64_t file_id);
  // One document's chunks as the scan wrote them (`chunk_ids` ascending, one per chunk folded
  // into `grams`); documents come one after another.
  common::Result<void> add_document(std::int64_t file_id,
                                    const std::vector<std::int64_t>& chunk_ids,
                                    const DocumentGrams& grams);
  // Stores what is pending and the filter's description of the chunks (scan time, highest
  // chunk id). Runs after the `workspaces` row got the scan's time.
  common::Result<void> finish();
  // Whether the stored filter did not hold and is being built from every chunk.
  bool building_anew() const;

  struct State;  // the scan's pending work (gram_filter.cpp)

 private:
  explicit GramFilterWriter(sqlite3* db);
  sqlite3* db_;
  std::unique_ptr<State> state_;
};

// The blocks whose chunks may contain every term, live documents only, in relative-path then
// chunk order, or nullopt when the filter cannot narrow the search (none stored, stale, no
// term of three bytes or more, or too many blocks left to be worth it).
common::Result<std::optional<std::vector<GramBlock>>> gram_candidates(
    sqlite3* db, const std::vector<std::string>& terms);

}  // namespace search_index
