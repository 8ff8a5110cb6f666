// Remote requests open the index side by side on the blocking pool; SQLite's allocation
// statistics would put one process-wide lock around every allocation of every connection.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "search_index/search_index.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(SqliteStatistics, OpeningAnIndexLeavesAllocationStatisticsOff) {
  testing_support::TempDir dir;
  dir.write("ws/a.md", "# A\n\nalpha\n");
  auto index = search_index::SearchIndex::open_workspace((dir / "ws").string());
  ASSERT_TRUE(index.has_value()) << index.error();
  ASSERT_TRUE(index->status().has_value());
  // With statistics on, the open connection and its parsed schema would be counted here.
  EXPECT_EQ(sqlite3_memory_used(), 0);
}

}  // namespace
