// The scan's trigram lists for the path search must never change what it finds: every query
// gives the same answer, in the same order, with the lists as with the full pass; the lists
// follow rescans and rebuilds, and stale or missing lists are ignored.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "search_index/path_filter.hpp"
#include "search_index/search.hpp"

using namespace search_index;
using search_kernel_test::scanned_index;
using testing_support::TempDir;

namespace {

std::string describe(const std::vector<IndexedPathSuggestion>& hits) {
  std::string out;
  for (const auto& h : hits) out += h.display_path + "/" + h.name + (h.is_dir ? "/" : "") + "\n";
  return out;
}

// Names that tie on the sort (same lower-cased name in several folders), ASCII and other case,
// LIKE's own wildcard characters, and a folder whose name is only in the path of its files.
void fill_paths(const TempDir& dir) {
  for (const char* folder : {"alpha", "Beta", "gamma/deep", "Gamma-Ray"}) {
    dir.write(std::string(folder) + "/README.md", "x\n");
    dir.write(std::string(folder) + "/readme.MD", "x\n");
    dir.write(std::string(folder) + "/notes-2024.md", "x\n");
  }
  dir.mkdir("alpha/readme");
  dir.write("Beta/100%_done.md", "x\n");
  dir.write("Beta/100x-done.md", "x\n");
  dir.write("\xC3\x84rger.md", "x\n");        // Ärger
  dir.write("\xC3\xA4rger-klein.md", "x\n");  // ärger-klein
  dir.write(
      "stra\xC3\x9F"
      "e.txt",
      "x\n");  // straße
  dir.write("plan.txt", "x\n");
}

const std::vector<std::string> kPathQueries = {
    "readme",   "README.MD",    "read", "me.md",    "alpha",    "gamma",    "amma-r",
    "deep/rea", "notes-20",     "2024", "100%",     "100%_",    "0x-",      "%_d",
    "ärger",    "\xC3\x84rger", "rger", "straße",   "aße",      "plan",     "an.",
    "zzz",      "md",           "e",    " readme ", "a/readme", "beta/100", "/",
};

std::vector<std::string> answers(const SearchIndex& index) {
  std::vector<std::string> out;
  for (const std::string& q : kPathQueries)
    for (std::uint64_t limit : {3, 50}) {
      auto hits = index.search_paths(q, limit);
      EXPECT_TRUE(hits.has_value()) << hits.error();
      out.push_back(describe(hits.value_or(std::vector<IndexedPathSuggestion>{})));
    }
  return out;
}

std::int64_t id_of(const SearchIndex& index, const char* rel) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(index.connection(), "SELECT id FROM files WHERE relative_path = ?1", -1, &stmt,
                     nullptr);
  sqlite3_bind_text(stmt, 1, rel, -1, SQLITE_TRANSIENT);
  sqlite3_step(stmt);
  const std::int64_t id = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  return id;
}

// The same queries with the lists set aside for the moment.
std::vector<std::string> answers_without_lists(const SearchIndex& index) {
  sqlite3_exec(index.connection(), "SAVEPOINT t; DELETE FROM file_gram_meta", 0, 0, 0);
  EXPECT_EQ(*path_candidates(index.connection(), "readme"), std::nullopt);
  auto out = answers(index);
  sqlite3_exec(index.connection(), "ROLLBACK TO t; RELEASE t", 0, 0, 0);
  return out;
}

}  // namespace

TEST(PathFilter, SameAnswersWithAndWithoutTheLists) {
  TempDir dir;
  fill_paths(dir);
  auto index = scanned_index(dir);
  ASSERT_NE(*path_candidates(index.connection(), "readme"), std::nullopt);
  const auto with = answers(index);
  EXPECT_EQ(answers_without_lists(index), with);
  // Spot checks that the cases are what they claim: ties on the name, case folded in full.
  EXPECT_EQ(with[1].substr(0, with[1].find('\n')), "alpha/readme/");
  EXPECT_EQ(std::count(with[1].begin(), with[1].end(), '\n'), 9);
  EXPECT_EQ(describe(*index.search_paths("ärger", 50)), "./ärger-klein.md\n./Ärger.md\n");

  // Lists that no longer describe the rows are ignored...
  sqlite3_exec(index.connection(), "UPDATE file_gram_meta SET scan_time = scan_time - 1", 0, 0, 0);
  EXPECT_EQ(*path_candidates(index.connection(), "readme"), std::nullopt);
  EXPECT_EQ(answers(index), with);
  // ...and so is a database without them...
  sqlite3_exec(index.connection(), "DROP TABLE file_gram_meta; DROP TABLE file_grams", 0, 0, 0);
  EXPECT_EQ(answers(index), with);
  // ...or with lists from before names were folded in full (ASCII letters only), which would
  // miss "Ärger" for "ärger". Here their meta row is current and their lists empty, so if they
  // were read every query of three bytes or more would find nothing.
  ASSERT_EQ(sqlite3_exec(index.connection(),
                         "CREATE TABLE file_gram_meta (id INTEGER PRIMARY KEY CHECK (id = 1), "
                         "scan_time INTEGER NOT NULL, max_file_id INTEGER NOT NULL);"
                         "CREATE TABLE file_grams (gram INTEGER PRIMARY KEY, ids BLOB NOT NULL);"
                         "INSERT INTO file_gram_meta VALUES (1, "
                         "(SELECT last_scan_time FROM workspaces), (SELECT max(id) FROM files))",
                         0, 0, 0),
            SQLITE_OK);
  EXPECT_EQ(*path_candidates(index.connection(), "readme"), std::nullopt);
  EXPECT_EQ(answers(index), with);
  // The next scan replaces them with lists of its own.
  ASSERT_TRUE(index.scan_workspace());
  ASSERT_NE(*path_candidates(index.connection(), "readme"), std::nullopt);
  EXPECT_EQ(answers(index), with);
}

TEST(PathFilter, NarrowsToTheRowsThatCanMatch) {
  TempDir dir;
  fill_paths(dir);
  auto index = scanned_index(dir);
  sqlite3* db = index.connection();
  auto ids_of = [&](const char* q) {
    auto ids = path_candidates(db, q);
    EXPECT_TRUE(ids.has_value());
    return ids->value_or(std::vector<std::int64_t>{-1});
  };
  auto id_of = [&](const char* rel) { return ::id_of(index, rel); };
  EXPECT_EQ(ids_of("plan"), std::vector<std::int64_t>{id_of("plan.txt")});
  // Folded in full: the name's capitals count, "Ä" becomes "ä" as "R" becomes "r".
  std::vector<std::int64_t> ray = {id_of("Gamma-Ray"), id_of("Gamma-Ray/README.md"),
                                   id_of("Gamma-Ray/readme.MD"), id_of("Gamma-Ray/notes-2024.md")};
  std::sort(ray.begin(), ray.end());
  EXPECT_EQ(ids_of("ray"), ray);
  std::vector<std::int64_t> aerger = {id_of("\xC3\x84rger.md"), id_of("\xC3\xA4rger-klein.md")};
  std::sort(aerger.begin(), aerger.end());
  EXPECT_EQ(ids_of("ärger"), aerger);
  EXPECT_TRUE(ids_of("zzz").empty());
  // Queries shorter than three bytes cannot narrow anything.
  EXPECT_EQ(*path_candidates(db, "md"), std::nullopt);
}

TEST(PathFilter, FollowsRescansAndRebuilds) {
  TempDir dir;
  fill_paths(dir);
  {
    auto index = scanned_index(dir);
    EXPECT_TRUE(index.search_paths("quarterly", 10)->empty());
  }
  // A document added, one removed and one that comes back: the lists of the next scan hold
  // the new one, and the search finds exactly what is on disk.
  dir.write("reports/quarterly.md", "x\n");
  std::filesystem::remove(dir.path() / "plan.txt");
  auto index = scanned_index(dir);
  EXPECT_EQ(path_candidates(index.connection(), "quarterly")->value_or(std::vector<std::int64_t>{}),
            std::vector<std::int64_t>{id_of(index, "reports/quarterly.md")});
  EXPECT_EQ(describe(*index.search_paths("quarterly", 10)), "reports/quarterly.md\n");
  EXPECT_TRUE(index.search_paths("plan", 10)->empty());
  dir.write("plan.txt", "back\n");
  ASSERT_TRUE(index.scan_workspace().has_value());
  EXPECT_EQ(describe(*index.search_paths("plan", 10)), "./plan.txt\n");

  // A rebuild numbers the rows anew; its lists follow the new numbers.
  ASSERT_TRUE(index.rebuild_index().has_value());
  ASSERT_NE(*path_candidates(index.connection(), "quarterly"), std::nullopt);
  EXPECT_EQ(describe(*index.search_paths("quarterly", 10)), "reports/quarterly.md\n");
  EXPECT_EQ(describe(*index.search_paths("plan", 10)), "./plan.txt\n");
  EXPECT_EQ(answers(index), answers_without_lists(index));
}
