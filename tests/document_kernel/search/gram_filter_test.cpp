// The scan's trigram pre-filter must never change what the substring pass finds: every query
// gives the same answer with the filter as with the full pass, and a stale or missing filter
// is ignored.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/fnv.hpp"
#include "fixture.hpp"
#include "search_index/gram_filter.hpp"
#include "search_index/search.hpp"
#include "search_index/sql_rows.hpp"

using namespace search_index;
using search_kernel_test::scanned_index;
using testing_support::TempDir;

namespace {

std::string describe(const std::vector<ContentSearchResult>& hits) {
  std::string out;
  for (const auto& h : hits)
    out +=
        h.name + ":" + std::to_string(h.line_start) + ":" + h.score_reason + ":" + h.preview + "\n";
  return out;
}

std::string describe(const std::vector<ContextPackChunk>& items) {
  std::string out;
  for (const auto& i : items)
    out += i.path + ":" + std::to_string(i.line_start) + ":" + i.text + "\n";
  return out;
}

void fill(const TempDir& dir) {
  dir.write("alpha/notes.md", "# Kitchen\nThe RECIPE for soup.\n# Garden\nroses and tulips\n");
  dir.write("alpha/recipes-old.md", "nothing to see\n");
  dir.write("beta/STRASSE.md", "# Weg\nDie Straße ist lang.\n");
  dir.write("beta/japan.md", "# 旅行\n東京タワーへ行きました。議事録を読む。\n");
  dir.write("beta/kelvin.md", "Temperature in \xE2\x84\xAA (kelvin sign)\n");  // KELVIN SIGN
  dir.write("beta/turkish.md", "\xC4\xB0stanbul is large\n");                  // İstanbul
  dir.write("gamma.txt", "plain text with recipe words and more recipes\n");
  dir.write("greek.md", "ΟΔΟΣ και ΣΟΦΙΑ\n");
}

const std::vector<std::string> kQueries = {
    "recipe",
    "RECIPES",
    "soup kitchen",
    "tulip garden",
    "straße",
    "東京",
    "タワー 議事録",
    "k",
    "kelvin",
    "\xE2\x84\xAA",
    "i\xCC\x87stanbul",
    "recipes-old",
    "alpha soup",
    "οδος",
    "σοφια",
    "zzznotthere",
    "ip",
    "to",
    "beta japan",
    "e",
};

}  // namespace

TEST(GramFilter, SameAnswersWithAndWithoutTheFilter) {
  TempDir dir;
  fill(dir);
  auto index = scanned_index(dir);
  std::vector<std::string> filtered, packed;
  for (const std::string& q : kQueries) {
    filtered.push_back(describe(*index.search_content(q, 20)));
    packed.push_back(describe(*index.context_pack(q, 5000, 20, {})));
  }
  // A filter that no longer matches the chunks is ignored...
  sqlite3_exec(index.connection(), "UPDATE gram_meta SET scan_time = scan_time - 1", 0, 0, 0);
  EXPECT_EQ(*gram_candidates(index.connection(), {"recipe"}), std::nullopt);
  for (std::size_t i = 0; i < kQueries.size(); ++i)
    EXPECT_EQ(describe(*index.search_content(kQueries[i], 20)), filtered[i]) << kQueries[i];
  // ...and so is a database without one.
  sqlite3_exec(index.connection(),
               "DROP TABLE gram_meta; DROP TABLE gram_bits; DROP TABLE gram_slots", 0, 0, 0);
  for (std::size_t i = 0; i < kQueries.size(); ++i) {
    EXPECT_EQ(describe(*index.search_content(kQueries[i], 20)), filtered[i]) << kQueries[i];
    EXPECT_EQ(describe(*index.context_pack(kQueries[i], 5000, 20, {})), packed[i]) << kQueries[i];
  }
  // The next scan writes it again, although no document changed.
  index = scanned_index(dir);
  EXPECT_NE(*gram_candidates(index.connection(), {"recipe"}), std::nullopt);
}

TEST(GramFilter, NarrowsToTheDocumentsThatCanMatch) {
  TempDir dir;
  fill(dir);
  auto index = scanned_index(dir);
  sqlite3* db = index.connection();
  auto ids_of = [&](std::vector<std::string> terms) {
    auto blocks = gram_candidates(db, terms);
    EXPECT_TRUE(blocks.has_value());
    if (!*blocks) return std::vector<std::int64_t>{-1};
    std::vector<std::int64_t> ids;
    for (const GramBlock& block : **blocks) ids.push_back(block.file_id);
    return ids;
  };
  auto file_id = [&](const char* rel) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM files WHERE relative_path = ?1", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, rel, -1, SQLITE_TRANSIENT);
    sqlite3_step(stmt);
    std::int64_t id = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return id;
  };
  EXPECT_EQ(ids_of({"tulips"}), std::vector<std::int64_t>{file_id("alpha/notes.md")});
  // Path order: alpha/notes.md before gamma.txt; the path itself counts (recipes-old).
  EXPECT_EQ(ids_of({"recipe"}),
            (std::vector<std::int64_t>{file_id("alpha/notes.md"), file_id("alpha/recipes-old.md"),
                                       file_id("gamma.txt")}));
  EXPECT_EQ(ids_of({"議事録"}), std::vector<std::int64_t>{file_id("beta/japan.md")});
  EXPECT_TRUE(ids_of({"zzznotthere"}).empty());
  // Terms shorter than three bytes cannot narrow anything.
  EXPECT_EQ(*gram_candidates(db, {"to", "k"}), std::nullopt);
}

// A scan folds each document's blocks apart from the writer (on another thread); a filter
// built anew from the stored chunks, one by one, must come out the same, slot for slot. The
// documents hold more text than the scan reads ahead, some of it in blocks of many chunks.
TEST(GramFilter, ScannedFilterEqualsOneBuiltFromTheStoredChunks) {
  TempDir dir;
  fill(dir);
  for (int i = 0; i < 60; ++i) {
    std::string text = "# Part " + std::to_string(i) + "\n";
    // From one chunk to a dozen, so blocks close inside documents and at their ends.
    for (int line = 0; line < (i % 13) * 90; ++line)
      text += "word" + std::to_string(i * 1000 + line) + " and some filler text\n";
    if (i % 7 == 0) text += "# Tail\nonly here: marker" + std::to_string(i) + "\n";
    dir.write("many/doc" + std::to_string(i) + ".md", text);
  }
  // Chunks of 4096 bytes: a block is full with exactly two.
  dir.write("many/exact.md", search_kernel_test::repeat(std::string(4096, 'e') + "\n", 3));
  auto filter = [](sqlite3* db) {
    const std::string slots = search_index_test::query_rows(
        db, "SELECT slot, file_id, first_chunk, last_chunk FROM gram_slots ORDER BY slot");
    const std::string bits =
        search_index_test::query_rows(db, "SELECT key, hex(bits) FROM gram_bits ORDER BY key");
    return std::make_pair(slots, common::fnv1a64(bits));
  };
  auto index = scanned_index(dir);
  const auto scanned = filter(index.connection());
  EXPECT_GT(std::count(scanned.first.begin(), scanned.first.end(), ';'), 70) << scanned.first;
  // Marked stale, the filter is built again by the next scan from every stored chunk.
  sqlite3_exec(index.connection(), "UPDATE gram_meta SET scan_time = scan_time - 1", 0, 0, 0);
  index = scanned_index(dir);
  EXPECT_EQ(filter(index.connection()), scanned);
}

// Each slot's bit is set in exactly the buckets its block folds to, read back from the stored
// rows: over more than one segment of slots, and after a later scan adds blocks to a segment
// that earlier slots already fill in part.
TEST(GramFilter, StoredBitsAreEachBlocksBuckets) {
  TempDir dir;
  // One small chunk per document, so each document is one block.
  auto text_of = [](int i) {
    return "note " + std::to_string(i * 7919) + " on topic" + std::to_string(i % 37) + "\n";
  };
  auto name_of = [](int i) {
    const std::string n = std::to_string(10000 + i);
    return "d" + n.substr(0, 3) + "/n" + n + ".md";
  };
  for (int i = 0; i < 1100; ++i) dir.write(name_of(i), text_of(i));
  auto check = [&](sqlite3* db, int documents) {
    std::map<std::int64_t, std::string> rows;  // key -> bits
    {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, "SELECT key, bits FROM gram_bits", -1, &stmt, nullptr);
      while (sqlite3_step(stmt) == SQLITE_ROW)
        rows[sqlite3_column_int64(stmt, 0)] =
            std::string(static_cast<const char*>(sqlite3_column_blob(stmt, 1)),
                        static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)));
      sqlite3_finalize(stmt);
    }
    sqlite3_stmt* slots = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT s.slot, f.relative_path FROM gram_slots s "
                       "JOIN files f ON f.id = s.file_id ORDER BY s.slot",
                       -1, &slots, nullptr);
    std::map<std::string, int> index_of;
    for (int i = 0; i < documents; ++i) index_of[name_of(i)] = i;
    int seen = 0, wrong = 0;
    while (sqlite3_step(slots) == SQLITE_ROW) {
      const std::int64_t slot = sqlite3_column_int64(slots, 0);
      const std::string path = reinterpret_cast<const char*>(sqlite3_column_text(slots, 1));
      const auto grams = fold_document_grams(path, chunk_markdown(text_of(index_of.at(path))));
      ++seen;
      if (grams.blocks.size() != 1) {
        ADD_FAILURE() << path << " folds to " << grams.blocks.size() << " blocks";
        continue;
      }
      const auto& buckets = grams.blocks[0].buckets;
      for (std::int64_t b = 0; b < 8192; ++b) {
        const bool want = (buckets[b / 64] >> (b % 64)) & 1;
        const auto row = rows.find(slot / 1024 * 8192 + b);
        const std::size_t byte = static_cast<std::size_t>(slot % 1024) / 8;
        const bool have = row != rows.end() && byte < row->second.size() &&
                          ((static_cast<unsigned char>(row->second[byte]) >> (slot % 8)) & 1);
        wrong += want != have;
      }
    }
    sqlite3_finalize(slots);
    EXPECT_EQ(seen, documents);
    EXPECT_EQ(wrong, 0);
  };
  auto index = scanned_index(dir);
  check(index.connection(), 1100);
  for (int i = 1100; i < 1200; ++i) dir.write(name_of(i), text_of(i));
  index = scanned_index(dir);
  check(index.connection(), 1200);
}
