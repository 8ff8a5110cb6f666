// Lending an index to many requests at once: scans of one workspace take turns (within the
// process on the keeper, across connections on the database lock), every request answers from
// a whole scan, and once the edits stop the next request answers from the folder as it is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "head_sizes.hpp"
#include "sandbox/root_folder.hpp"
#include "search_index/index_keeper.hpp"
#include "search_index/search_index.hpp"
#include "sql_rows.hpp"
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

// A folder named through a link resolves wherever the link leads when its index is opened. Lent
// within a boundary, an index whose folder lies outside it or through an excluded name is
// refused before anything is scanned, and its connection is not kept: the next request, once the
// name leads inside again, answers from the folder inside.
TEST(IndexKeeper, BoundaryRefusesAFolderResolvedOutsideIt) {
  search_index::watch_workspaces();  // connections are kept between requests
  TempDir dir;
  const fs::path ws = dir.mkdir("ws");
  dir.write("outside/secret.md", "# S\nlantern outside\n");
  dir.write("ws/.hidden/hidden.md", "# H\nlantern hidden\n");
  dir.write("ws/real/doc.md", "# D\nlantern inside\n");
  auto boundary = sandbox::RootFolder::open(fs::canonical(ws));
  ASSERT_TRUE(boundary) << boundary.error();
  const fs::path sub = ws / "sub";

  struct Case {
    fs::path target;
    std::string error;
  };
  const Case cases[] = {{dir / "outside", sandbox::kOutsideText},
                        {ws / ".hidden", sandbox::kExcludedText}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.string());
    fs::remove(sub);
    fs::create_directory_symlink(c.target, sub);
    for (const Freshness fresh : {Freshness::as_stored, Freshness::current}) {
      auto refused = search_index::lend_index(sub.string(), fresh, &*boundary);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), c.error);
    }
  }
  fs::remove(sub);
  fs::create_directory_symlink(ws / "real", sub);
  auto lent = search_index::lend_index(sub.string(), Freshness::current, &*boundary);
  ASSERT_TRUE(lent) << lent.error();
  EXPECT_EQ(content_hits(**lent, "lantern", fs::canonical(sub)), std::set<std::string>{"doc.md"});
}

// In a process that watches, the status last read is answered again without reading the
// database only while nothing was written to it since: a commit of any connection (another
// process alike) or one that may have been under way as it was read (another connection held
// the write lock) leaves nothing known until the status is read again.
TEST(IndexKeeper, KnownStatusLastsUntilTheDatabaseIsWritten) {
  search_index::watch_workspaces();
  TempDir dir;
  dir.write("ws/a.md", "a");
  const std::string root = (dir / "ws").string();
  auto other = search_index::SearchIndex::open_workspace(root);
  ASSERT_TRUE(other) << other.error();
  auto scan_elsewhere = [&] { ASSERT_TRUE(other->scan_workspace()); };
  auto scan_here = [&] { ASSERT_TRUE(search_index::lend_index(root, Freshness::current)); };
  auto hold_writes = [&] {
    ASSERT_EQ(sqlite3_exec(other->connection(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
              SQLITE_OK);
  };
  auto release_writes = [&] {
    ASSERT_EQ(sqlite3_exec(other->connection(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  };
  // What is known as the change is made, and after each reading of the status.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::int64_t files, stale;
    bool known_before, known_after;
  };
  const Step steps[] = {
      {"first scan elsewhere", scan_elsewhere, 1, 0, false, true},
      {"added, scanned elsewhere", [&] { dir.write("ws/b.md", "b"), scan_elsewhere(); }, 2, 0,
       false, true},
      {"folder added, scanned here", [&] { dir.write("ws/c/d.md", "d"), scan_here(); }, 4, 0, false,
       true},
      {"removed, scanned elsewhere", [&] { fs::remove(dir / "ws/a.md"), scan_elsewhere(); }, 3, 1,
       false, true},
      // Taking the lock writes nothing: what was known holds until it is read under the lock.
      {"write lock held elsewhere", hold_writes, 3, 1, true, false},
      {"write lock let go", release_writes, 3, 1, false, true},
      {"removed, scanned here", [&] { fs::remove(dir / "ws/b.md"), scan_here(); }, 2, 2, false,
       true},
      {"rebuilt elsewhere", [&] { ASSERT_TRUE(other->rebuild_index()); }, 2, 0, false, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(search_index::known_index_status(root).has_value(), step.known_before);
    for (int ask = 0; ask < 2; ++ask) {
      auto status = search_index::index_status(root);
      ASSERT_TRUE(status) << status.error();
      EXPECT_EQ(status->state, "ready");
      EXPECT_EQ(status->file_count, step.files);
      EXPECT_EQ(status->stale_count, step.stale);
      auto known = search_index::known_index_status(root);
      ASSERT_EQ(known.has_value(), step.known_after);
      if (!known) continue;
      EXPECT_EQ(known->state, status->state);
      EXPECT_EQ(known->file_count, status->file_count);
      EXPECT_EQ(known->stale_count, status->stale_count);
      EXPECT_EQ(known->last_scan_time, status->last_scan_time);
    }
  }
}

// Threads reading the status over and over, each read taking what is queued on the watch, while
// another connection commits short transactions: a read may take a commit's events after its
// log was written and before it showed, and what it then read must not be kept. After each
// commit, what is known is either nothing or the new state.
TEST(IndexKeeper, KnownStatusNeverMissesACommitWhileOthersReadIt) {
  search_index::watch_workspaces();
  TempDir dir;
  dir.write("ws/a.md", "a");
  const std::string root = (dir / "ws").string();
  auto other = search_index::SearchIndex::open_workspace(root);
  ASSERT_TRUE(other && other->scan_workspace());
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!done.load()) {
        if (auto status = search_index::index_status(root); !status)
          ADD_FAILURE() << status.error();
        // Answered from what is kept for a while, as requests between changes are.
        for (int ask = 0; ask < 20; ++ask) (void)search_index::known_index_status(root);
      }
    });
  int stale = 0;
  for (int i = 1; i <= 300; ++i) {
    const std::string commit =
        "UPDATE workspaces SET last_scan_time = " + std::to_string(i) + " WHERE id = 1";
    if (sqlite3_exec(other->connection(), commit.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(other->connection());
      break;
    }
    for (int ask = 0; ask < 100; ++ask) {
      const auto known = search_index::known_index_status(root);
      if (known && known->last_scan_time != static_cast<std::uint64_t>(i)) ++stale;
    }
  }
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(stale, 0);
}

// An answer read beside the freshness check is kept only while the disk is as stored; after a
// change it is read again from the scanned index. Among enough documents for the check's
// helper threads, so the answer is read while they walk.
TEST(IndexKeeper, AnAnswerReadBesideTheCheckIsReadAgainAfterAChange) {
  TempDir dir;
  const fs::path root = dir.mkdir("ws");
  for (int i = 0; i < 600; ++i)
    dir.write("ws/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".md", "filler\n");
  dir.write("ws/d1/a.md", "kiwi\n");
  std::set<std::string> hits;
  auto lend = [&](const std::string& query) {
    auto lease =
        search_index::lend_index(root.string(), Freshness::current, nullptr,
                                 [&](search_index::SearchIndex& index) -> common::Result<void> {
                                   hits = content_hits(index, query, root);
                                   return {};
                                 });
    EXPECT_TRUE(lease) << lease.error();
  };
  lend("kiwi");
  EXPECT_EQ(hits, std::set<std::string>{"d1/a.md"});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  lend("kiwi");  // stamps now trusted
  EXPECT_EQ(hits, std::set<std::string>{"d1/a.md"});
  dir.write("ws/d1/a.md", "lime\n");
  lend("kiwi");
  EXPECT_TRUE(hits.empty());
  dir.write("ws/d5/b.md", "kiwi\n");
  lend("kiwi");
  EXPECT_EQ(hits, std::set<std::string>{"d5/b.md"});

  // A failed answer fails the lend.
  auto failed = search_index::lend_index(
      root.string(), Freshness::current, nullptr,
      [](search_index::SearchIndex&) -> common::Result<void> { return common::fail("no"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no");
}

// A common term's head (rank.hpp), made by a query read beside the check, stays in the index
// when the disk is as stored: the next process answers from it instead of walking every match.
TEST(IndexKeeper, AHeadMadeBesideTheCheckIsKept) {
  const search_index_test::SmallHeads sizes(4, 8);
  TempDir dir;
  const fs::path root = dir.mkdir("ws");
  for (int i = 1; i <= 12; ++i)
    dir.write("ws/d" + std::to_string(i) + ".md", std::string(i, 'x') + " lantern\n");
  std::set<std::string> hits;
  auto lend = [&] {
    auto lease =
        search_index::lend_index(root.string(), Freshness::current, nullptr,
                                 [&](search_index::SearchIndex& index) -> common::Result<void> {
                                   hits = content_hits(index, "lantern", root);
                                   return {};
                                 });
    ASSERT_TRUE(lease) << lease.error();
  };
  lend();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  lend();  // stamps now trusted: the next check finds the disk as stored
  auto other = search_index::SearchIndex::open_workspace(root.string());
  ASSERT_TRUE(other) << other.error();
  const auto heads = [&] {
    return search_index_test::query_rows(other->connection(),
                                         "SELECT term, matches FROM chunk_heads");
  };
  ASSERT_EQ(sqlite3_exec(other->connection(), "DELETE FROM chunk_heads", nullptr, nullptr, nullptr),
            SQLITE_OK);
  lend();
  EXPECT_EQ(hits.size(), 12u);
  EXPECT_EQ(heads(), "lantern|12");
}
