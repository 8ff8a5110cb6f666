// An incremental scan must leave the database as a scan that reads every document again:
// two indexes of one folder (its path with and without a trailing slash name two databases)
// follow the same edits, one scanned in full and one incrementally, and are compared table by
// table after each edit. Chunk ids are compared through the rows they join (kept chunks keep
// their ids), and the clock columns not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/root_folder.hpp"
#include "search_index/fresh_walk.hpp"
#include "search_index/search_index.hpp"
#include "sql_rows.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using search_index::ScanMode;
using search_index::SearchIndex;
using search_index_test::query_rows;
using testing_support::TempDir;

namespace {

SearchIndex open_index(const std::string& root) {
  auto index = SearchIndex::open_workspace(root);
  if (!index) throw std::runtime_error(index.error());
  return std::move(*index);
}

// Everything a scan decides, without ids of chunks and without clock columns.
std::string state(const SearchIndex& index) {
  sqlite3* db = index.connection();
  std::string out;
  out += query_rows(db, "SELECT root_path, schema_version FROM workspaces") + "\n";
  out += query_rows(db,
                    "SELECT id, relative_path, absolute_path, name, is_dir, size, modified_time, "
                    "content_hash, deleted FROM files ORDER BY id") +
         "\n";
  out += query_rows(db,
                    "SELECT file_id, byte_start, byte_end, line_start, line_end, heading_path, "
                    "chunk_text_hash, chunk_text FROM chunks ORDER BY file_id, id") +
         "\n";
  out +=
      query_rows(db,
                 "SELECT c.file_id, c.line_start, s.chunk_text, s.heading, s.path_context "
                 "FROM chunk_search s JOIN chunks c ON c.id = s.rowid ORDER BY c.file_id, c.id") +
      "\n";
  out += query_rows(db, "SELECT count(*) FROM chunk_search") + "\n";
  // Hits of the full-text index itself (not only of its stored content).
  for (const char* term : {"alpha", "beta", "gamma", "renamed", "fresh"})
    out += query_rows(db, std::string("SELECT c.file_id, c.line_start FROM chunk_search s JOIN "
                                      "chunks c ON c.id = s.rowid WHERE chunk_search MATCH '") +
                              term + "' ORDER BY c.file_id, c.id") +
           "\n";
  for (const char* query : {"alph", "eta", "amm", "ename", "x"}) {
    const auto hits = index.search_content(query, 50).value();
    for (const auto& hit : hits)
      out += hit.path + ":" + std::to_string(hit.line_start) + ":" + hit.score_reason + "|";
    out += "\n";
  }
  return out;
}

void set_times(const fs::path& path, const struct timespec& mtime) {
  struct timespec times[2] = {mtime, mtime};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct timespec mtime_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

}  // namespace

TEST(IncrementalScan, EqualsAFullScanAfterEachEdit) {
  TempDir tmp;
  const fs::path root = tmp.mkdir("ws");
  auto w = [&](const std::string& rel, const std::string& text) { tmp.write("ws/" + rel, text); };
  const std::vector<std::pair<std::string, std::function<void()>>> edits = {
      {"first documents",
       [&] {
         w("a.md", "# Alpha\nalpha one\n# Beta\nbeta two\n");
         w("b.md", "gamma\n");
         w("sub/c.md", "# C\nalpha in a folder\n");
         w("sub/deeper/d.txt", "beta deeper\n");
         tmp.mkdir("ws/empty");
       }},
      {"nothing changed", [] {}},
      {"a new document", [&] { w("sub/new.md", "fresh words\n"); }},
      {"the same size, the same modification time",
       [&] {
         const fs::path p = root / "b.md";
         const auto before = mtime_of(p);
         w("b.md", "gamme\n");
         set_times(p, before);
       }},
      {"a longer text", [&] { w("a.md", "# Alpha\nalpha one, longer now\n# Beta\nbeta two\n"); }},
      {"renamed", [&] { fs::rename(root / "sub/c.md", root / "sub/renamed.md"); }},
      {"deleted", [&] { fs::remove(root / "sub/deeper/d.txt"); }},
      {"back again", [&] { w("sub/deeper/d.txt", "beta is back\n"); }},
      {"a folder removed", [&] { fs::remove_all(root / "sub/deeper"); }},
      {"no longer UTF-8", [&] { w("b.md", "gam\xff\n"); }},
      {"emptied", [&] { w("a.md", ""); }},
      {"a document turned folder",
       [&] {
         fs::remove(root / "b.md");
         w("b.md/inner.md", "alpha inside\n");
       }},
      {"moved between folders", [&] { fs::rename(root / "sub/new.md", root / "empty/new.md"); }},
      {"touched only",
       [&] {
         struct timespec t {
           1'600'000'000, 5
         };
         set_times(root / "empty/new.md", t);
       }},
      {"hidden", [&] { fs::rename(root / "sub", root / ".sub"); }},
  };

  SearchIndex full = open_index(root.string());
  SearchIndex incremental = open_index(root.string() + "/");
  for (const auto& [what, edit] : edits) {
    edit();
    ASSERT_TRUE(full.scan_workspace(ScanMode::full)) << what;
    ASSERT_TRUE(incremental.scan_workspace()) << what;
    EXPECT_EQ(state(incremental), state(full)) << what;
    // Later edits then meet stamps that are old enough to be trusted.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A document whose stamp is as stored is not read again: here its text changed behind the
// stamp's back (times and size put back), which only a full scan notices.
TEST(IncrementalScan, TrustsAnUnchangedStampOnceItIsOldEnough) {
  TempDir tmp;
  const fs::path doc = tmp.write("ws/a.md", "kiwi\n");
  auto index = open_index((tmp / "ws").string());
  // Changed within the file clock's tick of the scan: not trusted, so read again.
  ASSERT_TRUE(index.scan_workspace());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(index.scan_workspace());
  const std::string sure = query_rows(index.connection(), "SELECT sure FROM file_stamps");
  EXPECT_EQ(sure, "1");

  struct stat st {};
  ::stat(doc.c_str(), &st);
  // Same size, same times, same inode: the only difference is the change time, which cannot be
  // put back, so it is what tells this change apart.
  tmp.write("ws/a.md", "lime\n");
  set_times(doc, st.st_mtim);
  ASSERT_TRUE(index.scan_workspace());
  EXPECT_EQ(query_rows(index.connection(), "SELECT chunk_text FROM chunks"), "lime");

  // With the stored stamp made equal to the disk's, a change goes unseen until a full scan or
  // the desktop's rebuild reads everything.
  const std::vector<std::pair<std::string, std::function<common::Result<void>()>>> readers = {
      {"full scan", [&] { return index.scan_workspace(ScanMode::full); }},
      {"rebuild", [&] { return index.rebuild_index(); }},
  };
  for (const auto& [what, read_everything] : readers) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(index.scan_workspace());
    const std::string text = what + " text\n";
    tmp.write("ws/a.md", text);
    ::stat(doc.c_str(), &st);
    ASSERT_EQ(sqlite3_exec(
                  index.connection(),
                  ("UPDATE file_stamps SET size = " + std::to_string(st.st_size) + ", mtime_ns = " +
                   std::to_string(st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec) +
                   ", ctime_ns = " +
                   std::to_string(st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec) +
                   ", sure = 1")
                      .c_str(),
                  0, 0, 0),
              SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(index.connection(),
                     ("UPDATE files SET size = " + std::to_string(st.st_size)).c_str(), 0, 0, 0),
        SQLITE_OK);
    const std::string before = query_rows(index.connection(), "SELECT chunk_text FROM chunks");
    EXPECT_TRUE(index.matches_disk().value()) << what;
    ASSERT_TRUE(index.scan_workspace());
    EXPECT_EQ(query_rows(index.connection(), "SELECT chunk_text FROM chunks"), before) << what;
    ASSERT_TRUE(read_everything()) << what;
    EXPECT_EQ(query_rows(index.connection(), "SELECT chunk_text FROM chunks"), what + " text")
        << what;
  }
}

// The freshness check: a walk of metadata that tells whether anything on disk differs from
// the index, without writing. Alone, and among enough other folders and documents that the
// walk runs on several threads.
TEST(IncrementalScan, MatchesDiskSeesEveryKindOfChange) {
  for (const int filler : {0, 600}) {
    TempDir tmp;
    const fs::path root = tmp.mkdir("ws");
    tmp.write("ws/a.md", "one\n");
    tmp.write("ws/sub/b.md", "two\n");
    for (int i = 0; i < filler; ++i)
      tmp.write("ws/f" + std::to_string(i % 7) + "/g" + std::to_string(i % 31) + "/n" +
                    std::to_string(i) + ".md",
                "filler\n");
    auto index = open_index(root.string());
    EXPECT_FALSE(index.matches_disk().value());  // never scanned
    const std::vector<std::pair<std::string, std::function<void()>>> edits = {
        {"changed text", [&] { tmp.write("ws/a.md", "one!\n"); }},
        {"new document", [&] { tmp.write("ws/sub/c.md", "three\n"); }},
        {"new folder", [&] { tmp.mkdir("ws/other"); }},
        {"removed document", [&] { fs::remove(root / "sub/c.md"); }},
        {"renamed document", [&] { fs::rename(root / "sub/b.md", root / "sub/bb.md"); }},
        {"removed folder", [&] { fs::remove_all(root / "other"); }},
        {"new document deep down", [&] { tmp.write("ws/d1/d2/d3/e.md", "five\n"); }},
        {"changed deep down", [&] { tmp.write("ws/d1/d2/d3/e.md", "five!\n"); }},
        // Sorted between the folder "sub" and its contents when whole paths are compared.
        {"a name that extends a folder's", [&] { tmp.write("ws/sub-x.md", "six\n"); }},
        {"a document turned into a folder",
         [&] {
           fs::remove(root / "sub-x.md");
           tmp.mkdir("ws/sub-x.md");
         }},
        {"a name that is not UTF-8", [&] { tmp.write("ws/sub/\xff.md", "seven\n"); }},
        {"changed beside a name that is not UTF-8", [&] { tmp.write("ws/sub/bb.md", "two?\n"); }},
        // Walked before its target: the documents below are met through the link first.
        {"link to a folder", [&] { fs::create_directory_symlink(root / "sub", root / "alink"); }},
        {"changed where a link leads", [&] { tmp.write("ws/sub/bb.md", "two!\n"); }},
        {"link removed", [&] { fs::remove(root / "alink"); }},
    };
    for (const auto& [what, edit] : edits) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_TRUE(index.scan_workspace()) << what;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_TRUE(index.scan_workspace()) << what;  // stamps now trusted
      EXPECT_TRUE(index.matches_disk().value()) << what << " among " << filler;
      const std::string before = query_rows(index.connection(), "SELECT * FROM files");
      edit();
      EXPECT_FALSE(index.matches_disk().value()) << what << " among " << filler;
      EXPECT_EQ(query_rows(index.connection(), "SELECT * FROM files"), before) << what;
    }
  }
}

namespace {

std::int64_t nanos(const struct timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }

// The stamp the index keeps for a folder ("size|mtime|ctime|inode|sure"), and the one on disk
// with sure set: equal when the check may skip listing the folder.
std::string stored_stamp(const SearchIndex& index, const std::string& folder) {
  return query_rows(index.connection(),
                    "SELECT s.size, s.mtime_ns, s.ctime_ns, s.inode, s.sure FROM file_stamps s "
                    "JOIN files f ON f.id = s.file_id WHERE f.relative_path = '" +
                        folder + "'");
}
std::string trusted_stamp(const fs::path& folder) {
  struct stat st {};
  ::lstat(folder.c_str(), &st);
  return std::to_string(st.st_size) + "|" + std::to_string(nanos(st.st_mtim)) + "|" +
         std::to_string(nanos(st.st_ctim)) + "|" + std::to_string(st.st_ino) + "|1";
}

}  // namespace

// A folder whose stamp is as the last scan took it before listing it is not listed by the
// check: its stored entries are looked up by name. Each edit is made below such a folder, some
// with the folder's times put back afterwards (its change time still moves); the check has to
// see every one. Also on an index without folder stamps (made before they were kept), and
// among enough entries for several threads.
TEST(IncrementalScan, MatchesDiskSeesChangesInFoldersItDoesNotList) {
  for (const bool folder_stamps : {true, false}) {
    for (const int filler : {0, 600}) {
      TempDir tmp;
      const fs::path root = tmp.mkdir("ws");
      tmp.write("ws/a.md", "one\n");
      tmp.write("ws/sub/b.md", "two\n");
      tmp.write("ws/sub/picture.png", "not indexed\n");
      // A folder holding a link is listed: which document the link leads to can change.
      tmp.mkdir("ws/links");
      fs::create_symlink("../a.md", root / "links/a.md");
      tmp.write("ws/d1/d2/d3/e.md", "deep\n");
      tmp.write("ws/d1/x/f.md", "four\n");
      tmp.write("ws/d5/m/g.md", "five\n");
      // Enough documents in one folder to be looked up from the folder, opened once.
      for (int i = 0; i < 12; ++i)
        tmp.write("ws/many/m" + std::to_string(i) + ".md", "many " + std::to_string(i) + "\n");
      const fs::path outside = tmp.mkdir("outside");
      for (int i = 0; i < filler; ++i)
        tmp.write("ws/f" + std::to_string(i % 7) + "/g" + std::to_string(i % 31) + "/n" +
                      std::to_string(i) + ".md",
                  "filler\n");
      // Changes the folder's entries, then gives it back its modification time.
      auto times_put_back = [&](const std::string& folder, const std::function<void()>& edit) {
        const auto before = mtime_of(root / folder);
        edit();
        set_times(root / folder, before);
      };
      struct Edit {
        std::string what;
        std::string folder;  // not listed by the check before the edit
        std::function<void()> edit;
      };
      const std::vector<Edit> edits = {
          {"changed in place", "sub", [&] { tmp.write("ws/sub/b.md", "two!\n"); }},
          {"changed deep down", "d1/d2/d3", [&] { tmp.write("ws/d1/d2/d3/e.md", "deeper\n"); }},
          {"mode changed", "sub",
           [&] {
             fs::permissions(root / "sub/b.md", fs::perms::owner_exec, fs::perm_options::add);
           }},
          {"new document", "sub",
           [&] { times_put_back("sub", [&] { tmp.write("ws/sub/c.md", "three\n"); }); }},
          {"removed document", "sub",
           [&] { times_put_back("sub", [&] { fs::remove(root / "sub/c.md"); }); }},
          {"renamed document", "sub",
           [&] {
             times_put_back("sub", [&] { fs::rename(root / "sub/b.md", root / "sub/bb.md"); });
           }},
          {"new folder", "d1/d2",
           [&] { times_put_back("d1/d2", [&] { tmp.mkdir("ws/d1/d2/d4"); }); }},
          {"folder swapped for a link to its copy", "d1",
           [&] {
             times_put_back("d1", [&] {
               fs::copy(root / "d1/d2", outside / "d2", fs::copy_options::recursive);
               fs::remove_all(root / "d1/d2");
               fs::create_directory_symlink(outside / "d2", root / "d1/d2");
             });
           }},
          {"folder swapped for a file", "d1",
           [&] {
             times_put_back("d1", [&] {
               fs::remove_all(root / "d1/x");
               tmp.write("ws/d1/x", "a file now\n");
             });
           }},
          // The documents below keep their stamps, and their paths still lead to them.
          {"folder moved out and linked back", "d5",
           [&] {
             times_put_back("d5", [&] {
               fs::rename(root / "d5/m", outside / "m");
               fs::create_directory_symlink(outside / "m", root / "d5/m");
             });
           }},
          {"changed among many", "many", [&] { tmp.write("ws/many/m9.md", "many 9!\n"); }},
          {"one among many swapped for a link to a changed copy", "many",
           [&] {
             times_put_back("many", [&] {
               tmp.write("ws/copy9.md", "many 9, changed\n");
               fs::remove(root / "many/m9.md");
               fs::create_symlink("../copy9.md", root / "many/m9.md");
             });
           }},
          {"document swapped for a link to a changed copy", "sub",
           [&] {
             times_put_back("sub", [&] {
               tmp.write("ws/copy.md", "two, changed\n");
               fs::remove(root / "sub/bb.md");
               fs::create_symlink("../copy.md", root / "sub/bb.md");
             });
           }},
      };
      auto index = open_index(root.string());
      for (const auto& [what, folder, edit] : edits) {
        const std::string context =
            what + (folder_stamps ? "" : ", no folder stamps") + " among " + std::to_string(filler);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(index.scan_workspace()) << context;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(index.scan_workspace()) << context;  // stamps now trusted
        if (!folder_stamps) {
          ASSERT_EQ(sqlite3_exec(index.connection(),
                                 "DELETE FROM file_stamps WHERE file_id IN "
                                 "(SELECT id FROM files WHERE is_dir = 1)",
                                 nullptr, nullptr, nullptr),
                    SQLITE_OK);
        } else {
          ASSERT_EQ(stored_stamp(index, folder), trusted_stamp(root / folder)) << context;
        }
        EXPECT_TRUE(index.matches_disk().value()) << context;
        edit();
        EXPECT_FALSE(index.matches_disk().value()) << context;
      }
    }
  }
}

// A helper thread of the check that stops inside a task (a thread without a processor) is not
// waited for: the calling thread does its task again, and still sees every change. Helpers are
// held here inside the first task they take, until the check has answered.
TEST(IncrementalScan, MatchesDiskDoesTheTasksOfStalledHelpersItself) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2)
    GTEST_SKIP() << "no helper threads on one processor";
  TempDir tmp;
  const fs::path root = tmp.mkdir("ws");
  tmp.write("ws/a.md", "one\n");
  tmp.write("ws/sub/b.md", "two\n");
  for (int i = 0; i < 12; ++i) tmp.write("ws/many/m" + std::to_string(i) + ".md", "many\n");
  for (int i = 0; i < 900; ++i)
    tmp.write("ws/f" + std::to_string(i % 7) + "/g" + std::to_string(i % 31) + "/n" +
                  std::to_string(i) + ".md",
              "filler\n");
  auto held_check = [&](SearchIndex& index) {
    search_index::hold_walk_helpers_for_testing(true);
    auto same = index.matches_disk();
    const std::size_t held = search_index::hold_walk_helpers_for_testing(false);
    EXPECT_GT(held, 0u);
    return same.value();
  };
  const std::vector<std::pair<std::string, std::function<void()>>> edits = {
      {"changed", [&] { tmp.write("ws/sub/b.md", "two!\n"); }},
      {"changed among many", [&] { tmp.write("ws/many/m7.md", "many!\n"); }},
      {"changed at the end", [&] { tmp.write("ws/f6/g30/n898.md", "filler!\n"); }},
      {"changed at the start", [&] { tmp.write("ws/a.md", "one!\n"); }},
      {"new at the top", [&] { tmp.write("ws/c.md", "three\n"); }},
      {"removed deep down", [&] { fs::remove(root / "f3/g10/n10.md"); }},
  };
  auto index = open_index(root.string());
  for (const auto& [what, edit] : edits) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(index.scan_workspace()) << what;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(index.scan_workspace()) << what;  // stamps now trusted
    EXPECT_TRUE(held_check(index)) << what;
    edit();
    EXPECT_FALSE(held_check(index)) << what;
  }
}

// A name whose stored text is not its bytes (a backslash is stored as "/", bytes that are not
// UTF-8 as U+FFFD) cannot be looked up by its stored text: the check lists its folder each
// time, and hands such a name to the ordered walk.
TEST(IncrementalScan, FoldersWithNamesStoredAsOtherTextAreNotTrusted) {
  TempDir tmp;
  const fs::path root = tmp.mkdir("ws");
  tmp.write("ws/plain/a.md", "one\n");
  tmp.write("ws/backslash/a\\b.md", "two\n");
  tmp.write("ws/bytes/\xff.md", "three\n");
  auto index = open_index(root.string());
  ASSERT_TRUE(index.scan_workspace());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(index.scan_workspace());
  EXPECT_EQ(stored_stamp(index, "plain"), trusted_stamp(root / "plain"));
  for (const std::string folder : {"backslash", "bytes"})
    EXPECT_EQ(stored_stamp(index, folder).back(), '0') << folder;
  EXPECT_TRUE(index.matches_disk().value());
  tmp.write("ws/backslash/a\\b.md", "two!\n");
  EXPECT_FALSE(index.matches_disk().value());
}

namespace {

using Rescan = std::function<common::Result<void>(SearchIndex&)>;

// "ws" holding a.md and sub/b.md, scanned, then scanned by `rescan` once the stamps are old
// enough to be trusted.
SearchIndex two_documents_scanned(TempDir& tmp, const Rescan& rescan) {
  const fs::path root = tmp.mkdir("ws");
  tmp.write("ws/a.md", "one\n");
  tmp.write("ws/sub/b.md", "two\n");
  auto index = open_index(root.string());
  EXPECT_TRUE(index.scan_workspace());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(rescan(index));
  return index;
}

}  // namespace

// The check reads the rows a scan kept as one blob; any write to the tables they come from
// drops it, whoever writes, so the check never answers from rows the tables no longer hold.
TEST(IncrementalScan, MatchesDiskNeverReadsRowsTheTablesNoLongerHold) {
  // In the root, which is always listed: a folder whose stamp holds is taken to hold the names
  // its rows say.
  const std::string doc = "(SELECT id FROM files WHERE relative_path = 'a.md')";
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"stamp changed", "UPDATE file_stamps SET size = size + 1 WHERE file_id = " + doc},
      {"stamp removed", "DELETE FROM file_stamps WHERE file_id = " + doc},
      {"document marked deleted", "UPDATE files SET deleted = 1 WHERE id = " + doc},
      {"row of a document not on disk",
       "INSERT INTO files (relative_path, absolute_path, name, is_dir, size, modified_time, "
       "indexed_time) VALUES ('sub/ghost.md', '', 'ghost.md', 0, 0, 0, 0)"},
      {"folder's time changed", "UPDATE files SET modified_time = 1 WHERE relative_path = 'sub'"},
  };
  // Scans that write every row take the triggers off while they do.
  const std::vector<std::pair<std::string, Rescan>> last_scans = {
      {"incremental", [](SearchIndex& index) { return index.scan_workspace(); }},
      {"full", [](SearchIndex& index) { return index.scan_workspace(ScanMode::full); }},
      {"rebuild", [](SearchIndex& index) { return index.rebuild_index(); }},
  };
  for (const auto& [last_scan, scan] : last_scans)
    for (const auto& [change, write] : writes) {
      const std::string what = change + " after a " + last_scan + " scan";
      TempDir tmp;
      auto index = two_documents_scanned(tmp, scan);
      EXPECT_EQ(query_rows(index.connection(), "SELECT count(*) FROM stored_walk"), "1") << what;
      EXPECT_TRUE(index.matches_disk().value()) << what;
      EXPECT_FALSE(index.walk_rows_missing()) << what;
      ASSERT_EQ(sqlite3_exec(index.connection(), write.c_str(), nullptr, nullptr, nullptr),
                SQLITE_OK)
          << what;
      EXPECT_FALSE(index.matches_disk().value()) << what;
      EXPECT_TRUE(index.walk_rows_missing()) << what;
    }
}

// A database without the kept rows (made before them), or with rows some other build wrote,
// is checked from its tables, and its next scan keeps them.
TEST(IncrementalScan, KeepsTheCheckRowsOfOlderDatabasesAtTheNextScan) {
  const std::vector<std::pair<std::string, std::string>> older = {
      {"made before",
       "DROP TABLE stored_walk; DROP TRIGGER stored_walk_files_insert; "
       "DROP TRIGGER stored_walk_files_update; DROP TRIGGER stored_walk_files_delete; "
       "DROP TRIGGER stored_walk_file_stamps_insert; DROP TRIGGER stored_walk_file_stamps_update; "
       "DROP TRIGGER stored_walk_file_stamps_delete;"},
      {"another build's rows", "UPDATE stored_walk SET rows = x'0102'"},
  };
  for (const auto& [what, change] : older) {
    TempDir tmp;
    const auto rescan = [](SearchIndex& index) { return index.scan_workspace(); };
    {
      auto index = two_documents_scanned(tmp, rescan);
      ASSERT_EQ(sqlite3_exec(index.connection(), change.c_str(), nullptr, nullptr, nullptr),
                SQLITE_OK)
          << what;
    }
    auto index = open_index((tmp / "ws").string());
    EXPECT_TRUE(index.walk_rows_missing()) << what;
    EXPECT_TRUE(index.matches_disk().value()) << what;
    tmp.write("ws/sub/b.md", "two!\n");
    EXPECT_FALSE(index.matches_disk().value()) << what;
    ASSERT_TRUE(index.scan_workspace());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(rescan(index));
    EXPECT_FALSE(index.walk_rows_missing()) << what;
    EXPECT_TRUE(index.matches_disk().value()) << what;
    tmp.write("ws/sub/b.md", "two?\n");
    EXPECT_FALSE(index.matches_disk().value()) << what;
  }
}

namespace {

// The check run on the rows the last scan kept; fails the test unless it read them from there.
search_index::FreshWalk checked_from_kept_rows(const SearchIndex& index, const fs::path& root,
                                               const std::string& what) {
  auto folder = sandbox::RootFolder::open(fs::canonical(root));
  EXPECT_TRUE(folder) << what;
  bool kept = false;
  auto walked = search_index::fresh_walk(
      index.connection(), std::make_shared<const sandbox::RootFolder>(std::move(*folder)), nullptr,
      &kept);
  EXPECT_TRUE(walked) << what;
  EXPECT_TRUE(kept) << what;
  return walked.value_or(search_index::FreshWalk::undecided);
}

}  // namespace

// The kept rows are made as the tables are read, each folder's end put in its place once the
// rows below it are read, when the rows are in walk order; rows a later scan added out of that
// order are sorted first.
// Folders here close several at once, and names sort around "/" (" " and "-" before it in
// bytes, after it in the walk).
TEST(IncrementalScan, KeepsTheCheckRowsOfFoldersClosingTogetherInAndOutOfWalkOrder) {
  const std::vector<std::string> documents = {"a/b/c/d.md", "a/b/e.md", "a/x.md",  "a b/f.md",
                                              "a-b.md",     "a.md",     "ab/g.md", "z.md"};
  const std::vector<std::pair<std::string, std::vector<std::string>>> steps = {
      {"first scan", {}},
      {"entries added before the others", {"0/h.md", "a/0.md", "a/b/c/0/i.md"}},
  };
  TempDir tmp;
  const fs::path root = tmp.mkdir("ws");
  for (const std::string& document : documents) tmp.write("ws/" + document, document + "\n");
  auto index = open_index(root.string());
  for (const auto& [what, added] : steps) {
    for (const std::string& document : added) tmp.write("ws/" + document, document + "\n");
    ASSERT_TRUE(index.scan_workspace()) << what;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(index.scan_workspace()) << what;  // stamps now sure
    EXPECT_EQ(checked_from_kept_rows(index, root, what), search_index::FreshWalk::matches) << what;
  }
  tmp.write("ws/a/b/c/d.md", "changed deep down\n");
  EXPECT_EQ(checked_from_kept_rows(index, root, "changed"), search_index::FreshWalk::differs);
}

// Kept rows whose writing fails once their blob is in place are not left behind unwritten.
TEST(IncrementalScan, KeptRowsThatFailToBeWrittenAreNotKept) {
  TempDir tmp;
  auto index =
      two_documents_scanned(tmp, [](SearchIndex& index) { return index.scan_workspace(); });
  sqlite3* db = index.connection();
  ASSERT_EQ(sqlite3_exec(db, "BEGIN; DELETE FROM stored_walk;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The blob shrinks under the writer: its rows no longer fit.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TEMP TRIGGER shrink AFTER INSERT ON stored_walk BEGIN "
                         "UPDATE stored_walk SET rows = zeroblob(length(rows) / 2); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_FALSE(search_index::store_walk_rows(db));
  EXPECT_EQ(query_rows(db, "SELECT count(*) FROM stored_walk"), "0");
  ASSERT_EQ(sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
}
