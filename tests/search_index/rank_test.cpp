// The ranking of full-text matches draws the same rowids in the same order as
// `ORDER BY bm25(chunk_search)`, ties included, over many random queries: with the column sizes
// asked of FTS5 per match, and with the sizes kept in memory across edits and a rebuild.
#include "search_index/rank.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "head_sizes.hpp"
#include "search_index/chunk_scan.hpp"
#include "search_index/search.hpp"
#include "search_index/search_index.hpp"
#include "search_index/sqlite.hpp"
#include "sql_rows.hpp"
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

// The first `rows` rows drawn as a search draws them (in one read snapshot, which lets a common
// term leave its head), and whether they came from a head.
std::pair<std::vector<std::int64_t>, bool> drawn(sqlite3* db, const std::string& match,
                                                 std::size_t rows) {
  search_index::detail::ReadSnapshot snapshot(db);
  auto matches = search_index::detail::RankedMatches::rank(db, match);
  EXPECT_TRUE(matches) << matches.error();
  std::vector<std::int64_t> out;
  if (!matches) return {out, false};
  while (out.size() < rows) {
    auto rowid = matches->next();
    EXPECT_TRUE(rowid) << rowid.error();
    if (!rowid || !*rowid) break;
    out.push_back(**rowid);
  }
  return {out, matches->answered_from_head()};
}

// The names of the live documents of the first `rows` of `rowids`, as a search lists them.
std::vector<std::string> live_names(sqlite3* db, const std::vector<std::int64_t>& rowids,
                                    std::size_t rows) {
  std::vector<std::string> names;
  for (std::int64_t id : rowids) {
    const std::string name = query_rows(
        db, "SELECT f.name FROM chunks c JOIN files f ON f.id = c.file_id WHERE c.id = " +
                std::to_string(id) + " AND f.deleted = 0");
    if (!name.empty() && names.size() < rows) names.push_back(name);
  }
  return names;
}

// A head of 4 rows for terms of 8 matches or more. Every case starts from documents d1..d12
// holding "lantern" 1..12 times in 12 words (the head is d12..d11..d10..d9) and x without it,
// and a first query leaves the head. After the case's change, a first page, a second one, then
// every match are drawn and compared with ORDER BY bm25, and a search lists the same live
// documents. A scan that writes or deletes a row holding the term drops its head until a query
// writes it again.
TEST(Rank, HeadsOfCommonTermsAnswerAsEveryMatchWould) {
  const search_index_test::SmallHeads sizes(4, 8);
  const auto document = [](int instances, int words) {
    std::string text;
    for (int w = 0; w < words; ++w) text += w < instances ? "lantern " : "harbor ";
    return text + "\n";
  };
  const struct {
    const char* name;
    std::function<void(const TempDir&)> change;
    bool first_from_head, again_from_head;  // the two pages after the change
    bool state_written = true;              // by the scan: it wrote a full-text row
  } cases[] = {
      {"nothing changed", [](const TempDir&) {}, true, true, false},
      {"a document added that beats the head",
       [&](const TempDir& tmp) { tmp.write("ws/best.md", document(13, 13)); }, false, true},
      // Its chunk stays in the full-text table: the search passes over it.
      {"the best document deleted",
       [](const TempDir& tmp) { std::filesystem::remove(tmp / "ws/d12.md"); }, true, true, false},
      // The head is kept, and scored with the new row count and average size.
      {"a document of the head losing its instances",
       [&](const TempDir& tmp) { tmp.write("ws/d11.md", document(0, 12)); }, false, true},
      {"documents without the term added",
       [&](const TempDir& tmp) {
         for (int i = 0; i < 20; ++i) tmp.write("ws/o" + std::to_string(i) + ".md", "ember\n");
       },
       true, true},
      {"a document without the term rewritten",
       [](const TempDir& tmp) { tmp.write("ws/x.md", "lanterns harbor\n"); }, true, true},
      {"the term falling below the threshold",
       [&](const TempDir& tmp) {
         for (int i = 1; i <= 6; ++i)
           tmp.write("ws/d" + std::to_string(i) + ".md", document(0, 12));
       },
       false, false},
      // Equal scores are drawn by rowid: the head cannot tell whether a copy outside it ranks
      // before its last row, so that row is found by walking every match.
      {"copies tying with the head's last row",
       [&](const TempDir& tmp) {
         for (int i = 0; i < 6; ++i) tmp.write("ws/e" + std::to_string(i) + ".md", document(9, 12));
       },
       false, false},
  };
  const std::string match = search_index::fts_query("Lantern");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    for (int i = 1; i <= 12; ++i) tmp.write("ws/d" + std::to_string(i) + ".md", document(i, 12));
    tmp.write("ws/x.md", "ember\n");
    auto index = SearchIndex::open_workspace((tmp / "ws").string());
    ASSERT_TRUE(index) << index.error();
    ASSERT_TRUE(index->scan_workspace());
    sqlite3* db = index->connection();
    const auto before = reference(db, match);
    EXPECT_EQ(drawn(db, match, SIZE_MAX), std::make_pair(before, false));
    EXPECT_EQ(drawn(db, match, 4),
              std::make_pair(std::vector(before.begin(), before.begin() + 4), true));

    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TEMP TABLE state_writes (n); CREATE TEMP TRIGGER state_written "
                           "AFTER UPDATE ON main.chunk_heads_state "
                           "BEGIN INSERT INTO state_writes VALUES (1); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    c.change(tmp);
    ASSERT_TRUE(index->scan_workspace());
    EXPECT_EQ(query_rows(db, "SELECT count(*) FROM state_writes"), c.state_written ? "1" : "0");
    const auto after = reference(db, match);
    const std::vector page(after.begin(), after.begin() + std::min<std::size_t>(4, after.size()));
    EXPECT_EQ(drawn(db, match, 4), std::make_pair(page, c.first_from_head));
    EXPECT_EQ(drawn(db, match, 4), std::make_pair(page, c.again_from_head));
    EXPECT_EQ(drawn(db, match, SIZE_MAX).first, after);
    auto found = index->search_content("lantern", 3);
    ASSERT_TRUE(found) << found.error();
    std::vector<std::string> names;
    for (const auto& hit : *found) names.push_back(hit.name);
    EXPECT_EQ(names, live_names(db, after, 3));
  }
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
