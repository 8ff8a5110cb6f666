// The ranking of full-text matches draws the same rowids in the same order as
// `ORDER BY bm25(chunk_search)`, ties included, over many random queries: with the column sizes
// asked of FTS5 per match, and with the sizes kept in memory across edits and a rebuild.
#include "search_index/rank.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "search_index/search.hpp"
#include "search_index/search_index.hpp"
#include "search_index/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace {

using search_index::SearchIndex;
using testing_support::TempDir;

const std::vector<std::string> kWords = {"lantern", "harbor", "copper", "meadow", "signal",
                                         "quartz",  "ember",  "willow", "cinder", "orbit"};

// Documents of few words from a small vocabulary, many of them copied into other folders (so
// many matches score exactly alike), some with the words in their paths and headings.
void write_corpus(const TempDir& tmp, std::mt19937& random, int documents) {
  auto word = [&] { return kWords[random() % kWords.size()]; };
  for (int i = 0; i < documents; ++i) {
    std::string text;
    const int sections = 1 + static_cast<int>(random() % 3);
    for (int s = 0; s < sections; ++s) {
      if (random() % 2) text += "# " + word() + "\n";
      const int words = 1 + static_cast<int>(random() % 12);
      for (int w = 0; w < words; ++w) text += word() + (w % 5 == 4 ? "\n" : " ");
      text += "\n";
    }
    const std::string name = (random() % 4 ? "doc" : word()) + std::to_string(i) + ".md";
    for (int copy = 0; copy < 1 + static_cast<int>(random() % 3); ++copy)
      tmp.write("ws/copy" + std::to_string(copy) + "/" + name, text);
  }
}

std::vector<std::int64_t> reference(sqlite3* db, const std::string& match) {
  auto stmt = search_index::sql::Statement::prepare(
      db, "SELECT rowid FROM chunk_search WHERE chunk_search MATCH ?1 ORDER BY bm25(chunk_search)");
  EXPECT_TRUE(stmt) << stmt.error();
  std::vector<std::int64_t> out;
  if (!stmt) return out;
  stmt->bind(1, std::string_view(match));
  while (stmt->step().value_or(false)) out.push_back(stmt->column_int64(0));
  return out;
}

std::vector<std::int64_t> ranked(sqlite3* db, const std::string& match) {
  auto matches = search_index::detail::RankedMatches::rank(db, match);
  EXPECT_TRUE(matches) << matches.error();
  std::vector<std::int64_t> out;
  if (!matches) return out;
  while (true) {
    auto rowid = matches->next();
    EXPECT_TRUE(rowid) << rowid.error();
    if (!rowid || !*rowid) break;
    out.push_back(**rowid);
  }
  return out;
}

// Random queries of one to three words; returns how many of them had matches.
int compare_queries(SearchIndex& index, std::mt19937& random, int queries) {
  int with_matches = 0;
  for (int q = 0; q < queries; ++q) {
    std::string query;
    const int words = 1 + static_cast<int>(random() % 3);
    for (int w = 0; w < words; ++w) query += kWords[random() % kWords.size()] + " ";
    if (random() % 5 == 0) query += "copy" + std::to_string(random() % 3);
    const std::string match = search_index::fts_query(query);
    const auto expected = reference(index.connection(), match);
    EXPECT_EQ(ranked(index.connection(), match), expected) << query;
    if (!expected.empty()) ++with_matches;
  }
  return with_matches;
}

TEST(Rank, SameOrderAsBm25ForRandomQueries) {
  TempDir tmp;
  std::mt19937 random(20240611);
  write_corpus(tmp, random, 150);
  auto index = SearchIndex::open_workspace((tmp / "ws").string());
  ASSERT_TRUE(index) << index.error();
  ASSERT_TRUE(index->scan_workspace());
  EXPECT_GT(compare_queries(*index, random, 60), 40);

  // Sizes kept in memory: read once, then read again after each change of the index.
  search_index::detail::keep_column_sizes();
  EXPECT_GT(compare_queries(*index, random, 60), 40);
  write_corpus(tmp, random, 40);  // rewrites some documents, adds others
  std::filesystem::remove_all(tmp / "ws/copy2");
  ASSERT_TRUE(index->scan_workspace());
  EXPECT_GT(compare_queries(*index, random, 60), 40);
  ASSERT_TRUE(index->rebuild_index());
  EXPECT_GT(compare_queries(*index, random, 60), 40);

  // Kept sizes of chunks whose ids leave wide gaps: a rewritten document's chunks get ids above
  // the highest one, so rewriting two folders in turn leaves a gap each time.
  for (int round = 0; round < 14; ++round) {
    for (int i = 0; i < 600; ++i)
      tmp.write("ws/m" + std::to_string(round % 2) + "/" + std::to_string(i) + ".md",
                kWords[(i + round) % kWords.size()] + " " + std::to_string(round) + "\n");
    ASSERT_TRUE(index->scan_workspace());
  }
  EXPECT_GT(compare_queries(*index, random, 60), 40);
}

// Position lists as FTS5 writes them after the first position was read: each position a
// varint of its distance + 2, a column switch the varint 1 and then the column number.
TEST(Rank, PositionsCountedFromTheListBytes) {
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    int positions;
  } cases[] = {
      {"nothing left", {}, 0},
      {"two more in the column", {0x03, 0x04}, 2},
      {"a switch to column 2", {0x01, 0x02, 0x05}, 1},
      {"a switch to column 1 is not a second switch", {0x01, 0x01, 0x02, 0x03}, 2},
      {"a long distance ending in byte 1", {0x81, 0x01, 0x02}, 2},
      {"long distances around a switch", {0x85, 0x03, 0x01, 0x02, 0x90, 0x01}, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(search_index::detail::positions_in(c.bytes.data(), c.bytes.data() + c.bytes.size()),
              c.positions)
        << c.name;
}

}  // namespace
