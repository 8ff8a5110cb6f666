// Lending an index to many requests at once: scans of one workspace take turns (within the
// process on the keeper, across connections on the database lock), every request answers from
// a whole scan, and once the edits stop the next request answers from the folder as it is.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "search_index/index_keeper.hpp"
#include "search_index/search_index.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using search_index::Freshness;
using testing_support::TempDir;

namespace {

std::set<std::string> content_hits(search_index::SearchIndex& index, const std::string& query,
                                   const fs::path& root) {
  std::set<std::string> out;
  auto hits = index.search_content(query, 100);
  EXPECT_TRUE(hits) << hits.error();
  if (!hits) return out;
  for (const auto& hit : *hits) out.insert(fs::path(hit.path).lexically_relative(root).string());
  return out;
}

}  // namespace

TEST(IndexKeeper, RequestsDuringEditsAnswerAndEndInLineWithTheFolder) {
  TempDir dir;
  const fs::path root = dir.mkdir("ws");
  for (int i = 0; i < 20; ++i)
    dir.write("ws/d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".md",
              "# F\nlantern " + std::to_string(i) + "\n");

  std::atomic<bool> editing{true};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&, t] {
      while (editing.load()) {
        auto lease = search_index::lend_index(root.string(), Freshness::current);
        if (!lease) {
          ++failures;
          ADD_FAILURE() << lease.error();
          return;
        }
        // Another connection scanning beside the lent ones: the database lock orders it.
        if (t == 0) {
          auto other = search_index::SearchIndex::open_workspace(root.string());
          if (!other || !other->scan_workspace()) ++failures;
        }
        auto hits = (*lease)->search_content("lantern", 100);
        if (!hits) {
          ++failures;
          ADD_FAILURE() << hits.error();
          return;
        }
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    const std::string rel = "ws/d" + std::to_string(i % 4) + "/f" + std::to_string(i % 30) + ".md";
    if (i % 7 == 3)
      fs::remove(dir / rel);
    else
      dir.write(rel, "# F\nlantern " + std::to_string(i % 30) + " edit" + std::to_string(i) + "\n");
  }
  editing = false;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(failures.load(), 0);

  std::set<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) expected.insert(entry.path().lexically_relative(root).string());
  auto lease = search_index::lend_index(root.string(), Freshness::current);
  ASSERT_TRUE(lease) << lease.error();
  EXPECT_EQ(content_hits(**lease, "lantern", root), expected);
  // The same as a scan that reads every document again.
  auto full = search_index::SearchIndex::open_workspace(root.string() + "/");
  ASSERT_TRUE(full && full->scan_workspace(search_index::ScanMode::full));
  for (const char* query : {"lantern", "edit198", "edit197", "edit3"})
    EXPECT_EQ(content_hits(**lease, query, root), content_hits(*full, query, root)) << query;
}
