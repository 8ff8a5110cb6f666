// A pre-filter for the substring pass, so a rare term does not make every query read and
// lower-case the whole workspace.
//
// For each of B buckets the scan stores a bitmap over the documents it chunked: a bit is set
// when the lower-cased text or heading of one of the document's chunks, or its relative path,
// holds a byte trigram that hashes to that bucket. A chunk whose folded fields contain a term
// contains all of the term's trigrams, so the AND of the term's buckets keeps every document
// that can match; the pass then tests the chunks of those documents only, exactly as it tests
// every chunk without the filter. Bit positions follow the relative paths, so the documents
// come out in the pass's own order and the pass still stops at its first rows. Terms shorter
// than three bytes add no constraint; a query whose terms are all that short gets the full pass.
//
// The filter describes the chunks of one scan. It is stored in the scan's own transaction, with
// that scan's time and highest chunk id; a reader that finds either changed, or no filter at
// all (a database from before it existed), ignores it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

struct sqlite3;

namespace search_index {

class GramFilterBuilder {
 public:
  // Records one chunk as the scan writes it; the chunks of one document come one after another.
  void add(std::int64_t file_id, std::string_view relative_path, std::string_view text,
           std::optional<std::string_view> heading);

  // Replaces the stored filter with the documents added so far. Runs inside the scan's
  // transaction, after the `workspaces` row got the scan's time.
  common::Result<void> store(sqlite3* db);

 private:
  void finish_document();

  struct Document {
    std::int64_t file_id;
    std::string relative_path;
    std::size_t first_gram, end_gram;  // its range of `grams_`
  };
  std::vector<Document> documents_;
  std::vector<std::uint16_t> grams_;  // each document's distinct buckets, one after another
  std::vector<std::uint64_t> seen_;   // the current document's buckets, as a bit set
  std::optional<std::int64_t> current_;
  std::string current_path_;
  std::string folded_;
};

// The `files` ids of the documents whose chunks may contain every term, in relative-path
// order, or nullopt when the filter cannot narrow the search (none stored, stale, or no term of
// three bytes or more).
common::Result<std::optional<std::vector<std::int64_t>>> gram_candidates(
    sqlite3* db, const std::vector<std::string>& terms);

}  // namespace search_index
