// The substring pass must find exactly what testing every live chunk in path and line order
// finds: generated documents and queries, the pass through the trigram filter, without it, and
// stopped early, against that plain reading of the tables.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "search_index/chunk_scan.hpp"
#include "search_index/gram_filter.hpp"
#include "search_index/search.hpp"

using namespace search_index;
using search_kernel_test::scanned_index;
using testing_support::TempDir;

namespace {

// The words mix letter case and scripts, and some contain others (idem and potent in idempotent,
// rus in walrus), so a piece cut from one word can also turn up inside another.
const std::vector<std::string> kWords = {"alpha",      "Beta",  "gamma",  "DELTA",  "straße",
                                         "Ärger",      "東京",  "タワー", "kelvin", "İstanbul",
                                         "idempotent", "idem",  "potent", "walrus", "rus",
                                         "ΣΟΦΙΑ",      "σοφια", "x",      "yz",     "quokka"};

// Every match in the order the pass must give: chunks of live documents by relative path, then
// line, each term in the folded text, heading or path.
std::vector<std::string> plain_pass(sqlite3* db, const std::vector<std::string>& terms) {
  std::vector<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT f.relative_path, c.line_start, c.heading_path, c.chunk_text FROM "
                     "chunks c JOIN files f ON f.id = c.file_id WHERE f.deleted = 0 "
                     "ORDER BY f.relative_path, c.line_start",
                     -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // A NULL column reads as empty text, because a std::string must not be built from a null
    // pointer.
    auto text = [&](int i) {
      const auto* p = sqlite3_column_text(stmt, i);
      return std::string(p ? reinterpret_cast<const char*>(p) : "");
    };
    bool all = true;
    // Each term may match in a different column: one found in the text and another only in the
    // path still make the row a match.
    for (const std::string& term : terms)
      all = all && (contains_folded(text(3), term) || contains_folded(text(2), term) ||
                    contains_folded(text(0), term));
    if (all) out.push_back(text(0) + ":" + std::to_string(sqlite3_column_int64(stmt, 1)));
  }
  sqlite3_finalize(stmt);
  return out;
}

std::vector<std::string> pass(sqlite3* db, const std::vector<std::string>& terms,
                              std::size_t stop_after) {
  std::vector<std::string> out;
  // The first callback accepts every chunk. The second adds the row before it compares counts, so
  // a stop_after of 2 returns true after the first row, false after the second, and leaves exactly
  // two entries.
  auto done = detail::for_each_substring_match(
      db, terms, [](const detail::ChunkRow&) { return true; },
      [&](const detail::ChunkRow& row) {
        out.push_back(std::string(row.relative_path) + ":" + std::to_string(row.line_start));
        return out.size() < stop_after;
      });
  EXPECT_TRUE(done) << done.error();
  return out;
}

}  // namespace

TEST(SubstringPass, SameMatchesAsReadingEveryChunkInOrder) {
  // The fixed seed gives the same documents and queries on every run, so a failure can be
  // repeated.
  std::mt19937 random(20261217);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  TempDir dir;
  for (int d = 0; d < 40; ++d) {
    std::string text;
    const int lines = 5 + static_cast<int>(pick(400));
    for (int l = 0; l < lines; ++l) {
      if (pick(12) == 0) text += "# " + kWords[pick(kWords.size())] + "\n";
      // About one word in three is joined to the next without a blank, so terms can also match
      // across word borders.
      for (int w = 0, n = 1 + static_cast<int>(pick(12)); w < n; ++w)
        text += kWords[pick(kWords.size())] + (pick(3) ? " " : "");
      text += "\n";
    }
    // The running number d keeps the names distinct, so no document overwrites another, while the
    // random folder makes path order differ from writing order.
    dir.write("f" + std::to_string(pick(5)) + "/" + kWords[pick(kWords.size())] +
                  std::to_string(d) + ".md",
              text);
  }
  auto index = scanned_index(dir);
  sqlite3* db = index.connection();

  std::vector<std::vector<std::string>> queries;
  for (int q = 0; q < 150; ++q) {
    std::vector<std::string> terms;
    for (int t = 0, n = 1 + static_cast<int>(pick(2)); t < n; ++t) {
      const std::string word = substring_terms(kWords[pick(kWords.size())]).at(0);
      // The cut counts bytes, not characters, and is neither empty nor past the end: with 6 bytes
      // and from = 2 the length is 1 to 4. It may split a multi-byte character.
      const std::size_t from = pick(word.size());
      terms.push_back(word.substr(from, 1 + pick(word.size() - from)));
    }
    if (pick(10) == 0) terms.push_back("zzzabsent");
    queries.push_back(substring_terms([&] {
      std::string joined;
      for (const auto& t : terms) joined += t + " ";
      return joined;
    }()));
  }
  int with_filter = 0;
  // Round 0 runs with the filter's data in place. Its last step empties gram_meta, so round 1
  // repeats the same queries without the filter and must find the same rows.
  for (int round = 0; round < 2; ++round) {
    for (const auto& terms : queries) {
      if (terms.empty()) continue;
      const auto expected = plain_pass(db, terms);
      EXPECT_EQ(pass(db, terms, SIZE_MAX), expected) << terms[0];
      const std::size_t stop = 1 + pick(3);
      auto first = expected;
      // Only shrink: resizing a shorter list up to stop would add empty strings that the pass
      // never returns.
      if (first.size() > stop) first.resize(stop);
      EXPECT_EQ(pass(db, terms, stop), first) << terms[0];
      if (round == 0 && gram_candidates(db, terms).value()) ++with_filter;
    }
    // The same without the filter.
    sqlite3_exec(db, "DELETE FROM gram_meta", nullptr, nullptr, nullptr);
  }
  // Without this count the test could pass even if the filter had never given candidates for a
  // query.
  EXPECT_GT(with_filter, 50);
}
