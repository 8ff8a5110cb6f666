// Reading connections leave the write-ahead log alone when they close; a connection that
// scanned folds it into the database, so a scanned index is one file again once its
// connections are gone.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.hpp"

using search_kernel_test::scanned_index;
using testing_support::TempDir;

TEST(IndexConnection, ScanFoldsTheLogIntoTheDatabaseOnClose) {
  TempDir dir;
  dir.write("a/notes.md", "# Title\nsome words here\n");
  const auto database = search_index::SearchIndex::database_path(dir.path().string()).value();
  const std::filesystem::path log = database.string() + "-wal";
  for (int round = 0; round < 2; ++round) {  // the first scan, then a rescan with a new file
    {
      auto index = scanned_index(dir);
      EXPECT_TRUE(std::filesystem::exists(log));
    }
    EXPECT_FALSE(std::filesystem::exists(log)) << "round " << round;
    dir.write("b/more.md", "more words\n");
  }
  // Reading after that finds everything the scans wrote.
  auto index = search_index::SearchIndex::open_workspace(dir.path().string());
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->status()->file_count, 4);
  EXPECT_EQ(index->search_content("words", 10)->size(), 2u);
}

TEST(IndexConnection, ScanBesideAnOpenReaderLeavesAnEmptyLog) {
  TempDir dir;
  dir.write("a/notes.md", "# Title\nsome words here\n");
  { auto first = scanned_index(dir); }
  auto reader = search_index::SearchIndex::open_workspace(dir.path().string());
  ASSERT_TRUE(reader.has_value());
  dir.write("b/more.md", "more words\n");
  { auto writer = scanned_index(dir); }  // cannot checkpoint on close: the reader is open
  const auto database = search_index::SearchIndex::database_path(dir.path().string()).value();
  const std::filesystem::path log = database.string() + "-wal";
  EXPECT_EQ(std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0u, 0u);
  EXPECT_EQ(reader->search_content("words", 10)->size(), 2u);
}
