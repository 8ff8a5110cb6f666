/*
 * Runs two directory walks over real temporary trees: one gathers files, the other gathers path
 * suggestions that match a query. The caller owns the output vector and the EntryBudget; a walk
 * appends to the first and counts entries in the second, stopping at 4000. The count stays in the
 * budget after the walk, so separate walks here get separate budgets. Listing order is the
 * system's, so results are sorted, searched or bounded unless the tree allows just one order.
 */
#include "files/walks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "desktop_support.hpp"
#include "support/temp_dir.hpp"

using namespace desktop;
using namespace files;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Creates a one-byte file; the parent folder must exist already, as ofstream does not make it.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

std::vector<std::string> names_of(const std::vector<FileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(VisitDirsBounded, BudgetOf4000EndsTheWalk) {
  TempDir dir;
  // One file more than the budget allows. Running out is not an error: the walk reports success
  // with the first 4000 files it met.
  for (int i = 0; i < 4001; ++i) touch(dir / ("f" + std::to_string(i) + ".txt"));
  std::vector<FileEntry> files;
  EntryBudget budget;
  ASSERT_TRUE(visit_dirs_bounded(dir.path(), files, budget));
  EXPECT_EQ(files.size(), 4000u);
  EXPECT_EQ(budget.count, 4000u);
}

TEST(VisitDirsBounded, SkippedNamesUseTheBudgetToo) {
  TempDir dir;
  for (int i = 0; i < 3999; ++i) touch(dir / ("." + std::to_string(i)));
  for (int i = 0; i < 5; ++i) touch(dir / ("f" + std::to_string(i)));
  std::vector<FileEntry> files;
  EntryBudget budget;
  (void)visit_dirs_bounded(dir.path(), files, budget);
  // 3999 + 5 makes 4004 entries, so four go unread. Depending on which ones, between one and five
  // regular files are found.
  EXPECT_LE(files.size(), 5u);
  EXPECT_EQ(budget.count, 4000u);
  // Listing order is the system's, so all that is certain is the budget: at most one of the
  // five regular files can have been read when the dot files came first.
}

TEST(VisitDirsBounded, LinkCycleEndsAndLinksToFoldersAreWalked) {
  TempDir dir;
  dir.write("a/doc.md", "x");
  // The link leads back to the root, so a/loop/a/loop and so on never reaches a leaf by itself.
  fs::create_directory_symlink(dir.path(), dir / "a" / "loop");
  TempDir other;
  other.write("outside.md", "x");
  fs::create_directory_symlink(other.path(), dir / "linked");
  std::vector<FileEntry> files;
  EntryBudget budget;
  (void)visit_dirs_bounded(dir.path(), files, budget);
  // A lower bound, because going round the loop can meet doc.md more than once.
  EXPECT_GE(files.size(), 2u);
  EXPECT_TRUE(std::any_of(files.begin(), files.end(),
                          [](const FileEntry& e) { return e.name == "outside.md"; }));
}

TEST(VisitDirsBounded, SkipListHidesBuildFoldersButNotKeyFiles) {
  TempDir dir;
  for (const char* folder : {".git", "node_modules", "build", "dist", "target", "venv", "Pods",
                             "build_dir", "DerivedData"})
    dir.write(std::string(folder) + "/hidden.md", "x");
  dir.write(".env", "x");
  dir.write("id_rsa", "x");
  // Differs from the skipped "build" by its capital alone: the skip list is case-sensitive. The
  // test needs a file system that is too, or both names would be one folder.
  dir.write("Build/shown.md", "x");
  std::vector<FileEntry> files;
  EntryBudget budget;
  ASSERT_TRUE(visit_dirs_bounded(dir.path(), files, budget));
  EXPECT_EQ(names_of(files), (std::vector<std::string>{"id_rsa", "shown.md"}));
  for (const auto& f : files) {
    EXPECT_FALSE(f.is_dir);
    EXPECT_EQ(f.size, 1u);
    EXPECT_GT(f.modified, 0u);
  }
}

TEST(VisitDirsBounded, UnlistableFolders) {
  TempDir dir;
  desktop_testing::open_to_everyone(dir.path());
  dir.write("open/a.md", "x");
  dir.write("closed/b.md", "x");
  // Leaves the folder to its owner alone, so the unprivileged walk below cannot list it. Root
  // would pass regardless of the permission bits.
  fs::permissions(dir / "closed", fs::perms::owner_all);
  fs::permissions(dir / "open", fs::perms::all);
  const std::string root = dir.path();
  const std::string seen = desktop_testing::as_unprivileged([&] {
    std::vector<FileEntry> files;
    EntryBudget budget;
    auto walked = visit_dirs_bounded(root, files, budget);
    std::string out = walked ? "ok" : walked.error();
    for (const auto& f : files) out += " " + f.name;
    std::vector<FileEntry> none;
    EntryBudget fresh;
    // The same closed folder, now as the starting point. Below the root it is passed over and the
    // walk still succeeds; as the root itself it makes the walk fail, with nothing gathered.
    auto top = visit_dirs_bounded(root + "/closed", none, fresh);
    out += top ? " |listed" : " |" + top.error() + " " + std::to_string(none.size());
    return out;
  });
  EXPECT_EQ(seen, "ok a.md |Permission denied (os error 13) 0");
}

TEST(VisitMatchingEntries, QueryLimitAndDocumentsOnly) {
  TempDir dir;
  dir.write("notes/a.md", "x");
  // Found by the query ".md", so matching ignores case.
  dir.write("notes/b.MD", "x");
  dir.write("notes/c.json", "x");
  dir.write("x.md-folder/readme.txt", "x");
  // Matches the query but is absent from the expected names: the skip list applies to this walk
  // too.
  dir.write("node_modules/x.md", "x");
  std::vector<PathSuggestion> hits;
  EntryBudget budget;
  // The full path is matched, temporary folder included: ".md" cannot occur in its random name.
  ASSERT_TRUE(visit_matching_entries(dir.path(), dir.path(), ".md", hits, 24, budget));
  std::vector<std::string> names;
  for (const auto& h : hits) {
    names.push_back(h.name);
    EXPECT_EQ(h.source, "filesystem");
    EXPECT_TRUE(h.display_path.starts_with("./")) << h.display_path;
  }
  std::sort(names.begin(), names.end());
  // "readme.txt" matches through its folder's name in the path; "c.json" never can.
  EXPECT_EQ(names, (std::vector<std::string>{"a.md", "b.MD", "readme.txt", "x.md-folder"}));

  std::vector<PathSuggestion> first;
  EntryBudget again;
  // An empty query matches everything, so the limit of 2 is what ends this walk, and it still
  // reports success.
  ASSERT_TRUE(visit_matching_entries(dir.path(), dir.path(), "", first, 2, again));
  EXPECT_EQ(first.size(), 2u);
}

TEST(VisitMatchingEntries, FolderComesBeforeItsContents) {
  TempDir dir;
  dir.write("reading/list.md", "x");
  std::vector<PathSuggestion> hits;
  EntryBudget budget;
  ASSERT_TRUE(visit_matching_entries(dir.path(), dir.path(), "", hits, 24, budget));
  // Left unsorted, as the order is what is tested. With one folder holding one file, the system's
  // listing order cannot affect it.
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].display_path, "./reading");
  EXPECT_TRUE(hits[0].is_dir);
  EXPECT_EQ(hits[1].display_path, "./reading/list.md");
}

}  // namespace
