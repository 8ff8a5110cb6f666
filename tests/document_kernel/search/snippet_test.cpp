// The chunk preview of the full-text phase must be exactly what SQLite's own
// snippet(chunk_search, 0, '', '', '...', 18) gives, for every row and query, while taking
// time linear in the chunk: a one-line document of megabytes is one chunk.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "document_kernel/kernel.hpp"
#include "fixture.hpp"
#include "search_index/search.hpp"
#include "search_index/snippet.hpp"

using search_kernel_test::repeat;
using testing_support::TempDir;

namespace {

// Rows written straight into the chunk and full-text tables of an open index (the full-text
// table reads its text from the chunk rows).
class Rows {
 public:
  Rows() : index_(search_index::SearchIndex::open_workspace(dir_.path().string()).value()) {}

  void add(const std::string& text, const std::string& heading = "",
           const std::string& path = "notes.md") {
    auto run = [&](const char* sql) {
      sqlite3_stmt* stmt = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(db(), sql, -1, &stmt, nullptr), SQLITE_OK)
          << sqlite3_errmsg(db());
      sqlite3_bind_text64(stmt, 1, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      sqlite3_bind_text64(stmt, 2, heading.data(), heading.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      sqlite3_bind_text64(stmt, 3, path.data(), path.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db());
      sqlite3_finalize(stmt);
    };
    run("INSERT OR IGNORE INTO files (relative_path, absolute_path, name, is_dir, size, "
        "modified_time, indexed_time) VALUES (?3, ?3, ?3, 0, 0, 0, 0)");
    run("INSERT INTO chunks (file_id, byte_start, byte_end, line_start, line_end, heading_path, "
        "chunk_text) SELECT id, 0, 0, 1, 1, ?2, ?1 FROM files WHERE relative_path = ?3");
    run("INSERT INTO chunk_search (rowid, chunk_text, heading, path_context) "
        "VALUES (last_insert_rowid(), ?1, ?2, ?3)");
  }

  // Compares the built-in preview of every row the query matches with chunk_snippet's and with
  // the one made from the row's text alone; returns how many rows it compared.
  int expect_same_previews(const std::string& query) {
    int compared = 0;
    for (const auto& [builtin, ours, from_text] : previews(query)) {
      EXPECT_EQ(ours, builtin) << query;
      EXPECT_EQ(from_text, builtin) << query;
      ++compared;
    }
    return compared;
  }

  sqlite3* db() { return index_.connection(); }

 private:
  // (built-in, chunk_snippet, from the text) for each row the query matches.
  std::vector<std::tuple<std::string, std::string, std::string>> previews(
      const std::string& query) {
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    auto from_text = search_index::detail::ChunkPreviews::make(db(), query);
    EXPECT_TRUE(from_text) << from_text.error();
    if (!from_text) return out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db(),
                                 "SELECT snippet(chunk_search, 0, '', '', '...', 18), "
                                 "chunk_snippet(chunk_search), rowid, chunk_text "
                                 "FROM chunk_search WHERE chunk_search MATCH ?1 ORDER BY rowid",
                                 -1, &stmt, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db());
    const std::string match = search_index::fts_query(query);
    sqlite3_bind_text(stmt, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt, 3)));
      auto made = from_text->of(sqlite3_column_int64(stmt, 2), text);
      EXPECT_TRUE(made) << made.error();
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                       reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                       made.value_or("(failed)"));
    }
    sqlite3_finalize(stmt);
    return out;
  }

  TempDir dir_;
  search_index::SearchIndex index_;
};

TEST(ChunkSnippet, SameAsTheBuiltInOnChosenRows) {
  Rows rows;
  std::string numbered;  // w0 .. w59
  for (int i = 0; i < 60; ++i) numbered += "w" + std::to_string(i) + " ";
  rows.add(numbered);  // windows at the start, middle, end
  rows.add("Intro words here. " + numbered + ". Closing: w30 and w31 again.");  // sentences
  rows.add("  leading blanks w1\n\n\tw2 tail  ");  // text around the first token
  rows.add(numbered, "w5 heading", "w6/path.md");  // also matched outside the text
  rows.add("short w1");
  rows.add("a.b.c w7 a.b.c " + numbered);  // phrases of several tokens
  rows.add(repeat("w1 w2 ", 40) + "w3");   // many matches of two phrases
  rows.add("x" + std::string(1, '\0') + "y w4 z" + std::string(1, '\0') + "q " + numbered);
  std::string long_phrase = "p0";  // more tokens than one phrase is matched in the text
  for (int i = 1; i < 70; ++i) long_phrase += ".p" + std::to_string(i);
  rows.add("before " + long_phrase + " after w9");
  std::string lead;  // matches of phrases of two lengths, far from the start
  for (int i = 0; i < 30; ++i) lead += "f" + std::to_string(i) + " ";
  rows.add(lead + "a.b.c w1 " + lead);
  const std::vector<std::string> queries = {"w0",     "w30",       "w59",     "w1 w2",    "w5",
                                            "w6",     "a.b.c",     "w3 w1",   "path",     "heading",
                                            "w4",     "intro w31", "w7 w50",  "a.b.c w7", "W1 w1",
                                            "b.c w2", "w9 after",  "a.b.c b", long_phrase};
  int compared = 0;
  for (const std::string& query : queries) compared += rows.expect_same_previews(query);
  EXPECT_GT(compared, 30);
}

// Random rows of a small vocabulary with sentence marks, blanks, line ends and NULs, and
// random queries of one to three tokens: thousands of comparisons.
TEST(ChunkSnippet, SameAsTheBuiltInOnRandomRows) {
  Rows rows;
  std::mt19937 random(20240607);
  const std::vector<std::string> words = {"alpha", "beta",  "gamma",  "delta",
                                          "ab.cd", "x-y-z", "Straße", "東京"};
  const std::vector<std::string> gaps = {" ",     "  ", ". ",  ": ",    "\n",
                                         ".\n\n", "\t", ", ",  " ... ", std::string(" \0 ", 3),
                                         ":",     ".",  ".\r", ":\r "};
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  for (int row = 0; row < 300; ++row) {
    std::string text = row % 7 == 0 ? " " : "";
    const int tokens = std::uniform_int_distribution<int>(0, 90)(random);
    for (int t = 0; t < tokens; ++t) text += pick(words) + pick(gaps);
    rows.add(text, row % 5 == 0 ? pick(words) : "", pick(words) + "/n.md");
  }
  int compared = 0;
  for (int q = 0; q < 60; ++q) {
    std::string query = pick(words);
    for (int more = std::uniform_int_distribution<int>(0, 2)(random); more > 0; --more)
      query += " " + pick(words);
    compared += rows.expect_same_previews(query);
  }
  EXPECT_GT(compared, 2000);
}

// A one-line document of 4 MB is one chunk with about 100000 matches; with the built-in
// preview this test took over five minutes. The search and the pack read it, score it and
// cut its preview.
TEST(ChunkSnippet, LongSingleLineDocumentIsSearchedInBoundedTime) {
  TempDir dir;
  std::mt19937 random(7);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "lantern", "river", "stone"};
  std::string line;
  while (line.size() < (4u << 20)) line += std::string(words[random() % 7]) + " ";
  dir.write("one.md", line);
  dir.write("other.md", "a lantern\n");
  auto workspace = document_kernel::Workspace::create(dir.path().string(), false);
  ASSERT_TRUE(workspace);
  const document_kernel::DocumentKernel kernel(std::move(*workspace));
  ASSERT_TRUE(kernel.status());
  {
    auto index = search_index::SearchIndex::open_workspace(dir.path().string());
    ASSERT_TRUE(index->scan_workspace());
  }
  const auto started = std::chrono::steady_clock::now();
  auto hits = kernel.search_docs("lantern", 10);
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 2u);
  for (const auto& hit : *hits) EXPECT_LT(hit.preview.size(), 400u) << hit.path;
  auto pack = kernel.context_pack({.query = "lantern river"});
  ASSERT_TRUE(pack) << pack.error();
  ASSERT_FALSE(pack->items.empty());
  EXPECT_LT(pack->items[0].score_reason.size(), 400u);
  // Substring pass and preview over the same chunk.
  auto substring = kernel.search_docs("antern", 10);
  ASSERT_TRUE(substring) << substring.error();
  EXPECT_EQ(substring->size(), 2u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
