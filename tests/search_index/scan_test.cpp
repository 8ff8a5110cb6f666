#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "common/fnv.hpp"
#include "search_index/search_index.hpp"
#include "sql_rows.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using search_index::SearchIndex;
using search_index_test::query_rows;
using testing_support::TempDir;

namespace {

// A workspace folder inside a temporary folder (so links can point outside it).
struct Fixture {
  TempDir tmp;
  fs::path root = tmp.mkdir("ws");
  SearchIndex open() const {
    auto index = SearchIndex::open_workspace(root.string());
    if (!index) throw std::runtime_error(index.error());
    return std::move(*index);
  }
  std::string paths(const SearchIndex& index) const {
    return query_rows(index.connection(),
                      "SELECT relative_path FROM files WHERE deleted = 0 ORDER BY relative_path");
  }
};

TEST(Scan, WhichEntriesAreIndexed) {
  Fixture f;
  f.tmp.write("ws/notes.MD", "# n");
  f.tmp.write("ws/notes.markdown.bak", "x");
  f.tmp.write("ws/README", "x");
  f.tmp.write("ws/.hidden.md", "x");
  f.tmp.write("ws/node_modules/a.md", "x");
  f.tmp.write("ws/build/b.md", "x");
  f.tmp.write("ws/target/c.md", "x");
  f.tmp.write("ws/.git/d.md", "x");
  f.tmp.write("ws/id_rsa/e.txt", "x");
  f.tmp.write("ws/Build/f.markdown", "x");
  f.tmp.write("ws/sub/deeper/g.md", "x");
  auto index = f.open();
  ASSERT_TRUE(index.scan_workspace());
  EXPECT_EQ(f.paths(index), "Build;Build/f.markdown;notes.MD;sub;sub/deeper;sub/deeper/g.md");
  // Walk order is byte order, depth first, so identifiers follow it.
  EXPECT_EQ(query_rows(index.connection(), "SELECT relative_path FROM files ORDER BY id"),
            "Build;Build/f.markdown;notes.MD;sub;sub/deeper;sub/deeper/g.md");
  EXPECT_EQ(query_rows(index.connection(),
                       "SELECT absolute_path, name, is_dir, size, content_hash, deleted FROM files "
                       "WHERE relative_path IN ('sub', 'notes.MD') ORDER BY id"),
            (f.root / "notes.MD").string() + "|notes.MD|0|3|NULL|0;" + (f.root / "sub").string() +
                "|sub|1|0|NULL|0");
}

// A scan removes what killed saves left in the folders it walks long ago, and indexes no
// temporary file, old or new.
TEST(Scan, StaleTemporaryFilesOfKilledSavesAreRemovedAndNeverIndexed) {
  Fixture f;
  f.tmp.write("ws/a.md", "# a");
  const auto stale = f.tmp.write("ws/.a.md.velmora-0123456789.tmp", "# half a save");
  const auto deep = f.tmp.write("ws/sub/.b.md.velmora-abcdefghij.tmp", "# half a save");
  const auto under_way = f.tmp.write("ws/.c.md.velmora-klmnopqrst.tmp", "# a save under way");
  const timespec old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
  for (const auto& path : {stale, deep}) ::utimensat(AT_FDCWD, path.c_str(), old, 0);
  auto index = f.open();
  ASSERT_TRUE(index.scan_workspace());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(deep));
  EXPECT_TRUE(fs::exists(under_way));
  EXPECT_EQ(f.paths(index), "a.md;sub");
}

TEST(Scan, StatusCountsFoldersAndStoresChunks) {
  Fixture f;
  f.tmp.write("ws/dir/a.md", "intro\n# Title\nbody\n");
  auto index = f.open();
  ASSERT_TRUE(index.scan_workspace());
  auto status = index.status().value();
  EXPECT_EQ(status.state, "ready");
  EXPECT_EQ(status.file_count, 2);
  EXPECT_EQ(status.stale_count, 0);
  ASSERT_TRUE(status.last_scan_time);
  EXPECT_NEAR(static_cast<double>(*status.last_scan_time), static_cast<double>(std::time(nullptr)),
              5);
  EXPECT_TRUE(index.has_been_scanned().value());
  EXPECT_EQ(query_rows(index.connection(), "SELECT root_path, schema_version FROM workspaces"),
            f.root.string() + "|1");
  EXPECT_EQ(query_rows(index.connection(),
                       "SELECT c.byte_start, c.byte_end, c.line_start, c.line_end, c.heading_path, "
                       "c.chunk_text, s.chunk_text, s.heading, s.path_context FROM chunks c "
                       "JOIN chunk_search s ON s.rowid = c.id ORDER BY c.id"),
            "0|6|1|1|NULL|intro|intro|NULL|dir/a.md;6|19|2|3|Title|# Title\nbody|# Title\nbody|"
            "Title|dir/a.md");
  EXPECT_EQ(
      query_rows(index.connection(), "SELECT chunk_text_hash FROM chunks WHERE line_start = 1"),
      std::to_string(common::fnv1a64("intro")));
  EXPECT_EQ(query_rows(index.connection(),
                       "SELECT path_context FROM chunk_search WHERE chunk_search MATCH 'body'"),
            "dir/a.md");
}

TEST(Scan, RemovedFileIsMarkedAndRevivedWithItsId) {
  Fixture f;
  f.tmp.write("ws/keep.md", "keep");
  f.tmp.write("ws/gone.md", "gone text");
  auto index = f.open();
  ASSERT_TRUE(index.scan_workspace());
  std::string id =
      query_rows(index.connection(), "SELECT id FROM files WHERE relative_path = 'gone.md'");
  sqlite3_exec(index.connection(), "UPDATE workspaces SET last_scan_time = 1", 0, 0, 0);

  fs::remove(f.root / "gone.md");
  ASSERT_TRUE(index.scan_workspace());
  std::string scan_time = query_rows(index.connection(), "SELECT last_scan_time FROM workspaces");
  EXPECT_EQ(query_rows(index.connection(),
                       "SELECT deleted, indexed_time FROM files WHERE relative_path = 'gone.md'"),
            "1|" + scan_time);
  EXPECT_EQ(index.status()->stale_count, 1);
  EXPECT_EQ(index.status()->file_count, 1);
  // Its chunks stay until the path comes back.
  EXPECT_EQ(query_rows(index.connection(), "SELECT count(*) FROM chunks"), "2");

  f.tmp.write("ws/gone.md", "back again");
  ASSERT_TRUE(index.scan_workspace());
  EXPECT_EQ(query_rows(index.connection(),
                       "SELECT id, deleted FROM files WHERE relative_path = 'gone.md'"),
            id + "|0");
  EXPECT_EQ(query_rows(index.connection(), "SELECT chunk_text FROM chunks ORDER BY chunk_text"),
            "back again;keep");
  EXPECT_EQ(query_rows(index.connection(), "SELECT count(*) FROM chunk_search"), "2");
}

TEST(Scan, RescanReplacesChunksAndFullTextRowsTogether) {
  Fixture f;
  f.tmp.write("ws/a.md", "# One\nold alpha\n# Two\nold beta\n");
  f.tmp.write("ws/b.md", "# Three\nsteady gamma\n");
  auto index = f.open();
  ASSERT_TRUE(index.scan_workspace());
  f.tmp.write("ws/a.md", "# One\nnew alpha\n");
  ASSERT_TRUE(index.scan_workspace());
  ASSERT_TRUE(index.scan_workspace());
  sqlite3* db = index.connection();
  // The unchanged document keeps its chunk (and id); the changed one gets new ones.
  EXPECT_EQ(query_rows(db,
                       "SELECT c.chunk_text, s.path_context, c.heading_path FROM chunks c JOIN "
                       "chunk_search s ON s.rowid = c.id AND s.chunk_text = c.chunk_text "
                       "ORDER BY s.path_context, c.id"),
            "# One\nnew alpha|a.md|One;# Three\nsteady gamma|b.md|Three");
  EXPECT_EQ(query_rows(db, "SELECT count(*) FROM chunks") +
                query_rows(db, "SELECT count(*) FROM chunk_search"),
            "22");
  EXPECT_EQ(query_rows(db, "SELECT count(*) FROM chunk_search WHERE chunk_search MATCH 'old'"),
            "0");
  EXPECT_EQ(
      query_rows(db, "SELECT path_context FROM chunk_search WHERE chunk_search MATCH 'gamma'"),
      "b.md");
}

TEST(Scan, InvalidUtf8DocumentKeepsARowWithoutChunks) {
  Fixture f;
  f.tmp.write("ws/a.txt", "readable");
  auto index = f.open();
  ASSERT_TRUE(index.scan_workspace());
  f.tmp.write("ws/a.txt", "bad \xff bytes");
  ASSERT_TRUE(index.scan_workspace());
  EXPECT_EQ(query_rows(index.connection(), "SELECT relative_path, size, deleted FROM files"),
            "a.txt|11|0");
  EXPECT_EQ(query_rows(index.connection(), "SELECT count(*) FROM chunks"), "0");
  EXPECT_EQ(query_rows(index.connection(), "SELECT count(*) FROM chunk_search"), "0");
}

// Documents are read ahead of the writes on another thread. Their chunks still come in walk
// order, each holding its own document's text, past a document larger than all that is read
// ahead and one that cannot be read as text; a write refused halfway through ends the scan
// (and the reading) with nothing kept. Enough documents for the full-text table's bulk
// merge setting, which is the default again once the scan ends either way.
void write_many(const Fixture& f) {
  for (int i = 0; i < 300; ++i) {
    const std::string tag = "doc" + std::to_string(i);
    std::string text;
    for (int line = 0, lines = i == 50 ? 30000 : 1 + i % 5 * 40; line < lines; ++line)
      text += tag + " line\n";
    f.tmp.write("ws/d" + std::to_string(i / 40) + "/" + tag + ".md", i == 60 ? "\xff" : text);
  }
}

TEST(Scan, ChunksFollowTheWalkWithTheirOwnText) {
  Fixture f;
  write_many(f);
  auto index = f.open();
  ASSERT_TRUE(index.scan_workspace());
  sqlite3* db = index.connection();
  EXPECT_EQ(query_rows(db,
                       "SELECT count(DISTINCT file_id), "
                       "sum(instr(c.chunk_text, replace(f.name, '.md', ' line')) = 0), "
                       "sum(c.file_id < (SELECT max(file_id) FROM chunks p WHERE p.id < c.id)) "
                       "FROM chunks c JOIN files f ON f.id = c.file_id"),
            "299|0|0");
  EXPECT_EQ(query_rows(db, "SELECT v FROM chunk_search_config WHERE k = 'automerge'"), "4");
  EXPECT_EQ(query_rows(db, "SELECT v FROM chunk_search_config WHERE k = 'pgsz'"), "4050");
  EXPECT_EQ(query_rows(db,
                       "SELECT f.relative_path FROM files f WHERE f.is_dir = 0 AND NOT EXISTS "
                       "(SELECT 1 FROM chunks c WHERE c.file_id = f.id)"),
            "d1/doc60.md");
  EXPECT_EQ(query_rows(db, "SELECT count(*) FROM chunk_search WHERE chunk_search MATCH 'doc50'"),
            query_rows(db,
                       "SELECT count(*) FROM chunks c JOIN files f ON f.id = c.file_id "
                       "WHERE f.name = 'doc50.md'"));
}

TEST(Scan, WriteRefusedWhileDocumentsAreReadAheadKeepsNothing) {
  Fixture f;
  write_many(f);
  auto index = f.open();
  ASSERT_EQ(sqlite3_exec(index.connection(),
                         "CREATE TEMP TRIGGER refuse AFTER INSERT ON main.chunks WHEN "
                         "NEW.chunk_text LIKE 'doc45 %' BEGIN SELECT RAISE(ABORT, 'refused'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto scan = index.scan_workspace();
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), "refused");
  EXPECT_EQ(query_rows(index.connection(), "SELECT count(*) FROM files"), "0");
  EXPECT_EQ(query_rows(index.connection(), "SELECT count(*) FROM chunks"), "0");
  EXPECT_EQ(
      query_rows(index.connection(), "SELECT v FROM chunk_search_config WHERE k = 'automerge'"),
      "");
}

// Names that are not UTF-8 are stored as their lossy text, so two of them can read the same:
// the second entry the walk meets updates the row of the first, which keeps its id, and both
// documents' chunks go to that row. A scan that reads them again replaces those chunks once
// (their full-text rows deleted twice left the index "malformed").
TEST(Scan, NamesReadingTheSameShareOneRow) {
  Fixture f;
  f.tmp.write("ws/a\xfe.md", "first\n");
  f.tmp.write(
      "ws/a\xfe"
      "0.md",
      "between\n");  // a row written between the two
  f.tmp.write("ws/a\xff.md", "second\n");
  f.tmp.write("ws/b.md", "third\n");
  auto index = f.open();
  ASSERT_TRUE(index.scan_workspace());
  sqlite3* db = index.connection();
  EXPECT_EQ(query_rows(db,
                       "SELECT f.id, f.relative_path, f.size, c.chunk_text FROM files f "
                       "JOIN chunks c ON c.file_id = f.id ORDER BY c.id"),
            "1|a\xEF\xBF\xBD.md|7|first;2|a\xEF\xBF\xBD"
            "0.md|8|between;"
            "1|a\xEF\xBF\xBD.md|7|second;3|b.md|6|third");
  f.tmp.write("ws/b.md", "fourth\n");
  auto again = index.scan_workspace(search_index::ScanMode::full);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(query_rows(db, "SELECT id, relative_path FROM files ORDER BY id"),
            "1|a\xEF\xBF\xBD.md;2|a\xEF\xBF\xBD"
            "0.md;3|b.md");
  EXPECT_EQ(query_rows(db,
                       "SELECT c.chunk_text FROM chunks c JOIN files f ON f.id = c.file_id "
                       "WHERE f.relative_path = 'b.md'"),
            "fourth");
  EXPECT_EQ(query_rows(db,
                       "SELECT c.chunk_text FROM chunks c JOIN chunk_search s ON s.rowid = "
                       "c.id WHERE c.file_id = 1 ORDER BY c.id"),
            "first;second");
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO chunk_search (chunk_search) VALUES ('integrity-check')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
}

// A statement the database refuses halfway through (here a trigger of this connection refusing
// one document's row) makes the scan fail; nothing of it may stay.
void refuse_row(const SearchIndex& index, const std::string& relative_path) {
  ASSERT_EQ(sqlite3_exec(index.connection(),
                         ("CREATE TEMP TRIGGER refuse AFTER INSERT ON main.files WHEN "
                          "NEW.relative_path = '" +
                          relative_path + "' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                             .c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
}
void allow_rows(const SearchIndex& index) {
  sqlite3_exec(index.connection(), "DROP TRIGGER temp.refuse", nullptr, nullptr, nullptr);
}

TEST(Scan, FailedScanChangesNothing) {
  Fixture f;
  f.tmp.write("ws/a.md", "first");
  auto index = f.open();
  ASSERT_TRUE(index.scan_workspace());
  sqlite3_exec(index.connection(), "UPDATE workspaces SET last_scan_time = 42", 0, 0, 0);
  std::string before = query_rows(index.connection(), "SELECT * FROM files") + "/" +
                       query_rows(index.connection(), "SELECT * FROM chunks");

  f.tmp.write("ws/a.md", "second");
  f.tmp.write("ws/b.md", "new");
  f.tmp.write("ws/c.md", "newer");
  refuse_row(index, "c.md");
  auto scan = index.scan_workspace();
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), "refused");
  EXPECT_EQ(query_rows(index.connection(), "SELECT last_scan_time FROM workspaces"), "42");
  EXPECT_EQ(query_rows(index.connection(), "SELECT * FROM files") + "/" +
                query_rows(index.connection(), "SELECT * FROM chunks"),
            before);
  EXPECT_EQ(query_rows(index.connection(), "SELECT chunk_text FROM chunk_search"), "first");
}

// The walk runs ahead of the rows written, on a thread of its own; a row refused early, while
// far more entries than it may hold ahead are still to come, ends it and the scan.
TEST(Scan, RowRefusedWhileTheWalkRunsAheadEndsTheScan) {
  Fixture f;
  for (int i = 0; i < 3000; ++i)
    f.tmp.write("ws/d" + std::to_string(i / 100) + "/n" + std::to_string(i) + ".md", "x");
  auto index = f.open();
  refuse_row(index, "d0/n1.md");
  auto scan = index.scan_workspace();
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), "refused");
  EXPECT_EQ(query_rows(index.connection(), "SELECT count(*) FROM files"), "0");
  allow_rows(index);
  ASSERT_TRUE(index.scan_workspace());
  EXPECT_EQ(query_rows(index.connection(), "SELECT count(*) FROM files WHERE is_dir = 0"), "3000");
}

TEST(Scan, RebuildGivesFreshRowsAndCurrentText) {
  Fixture f;
  f.tmp.write("ws/old.md", "old words");
  f.tmp.write("ws/stay.md", "v1");
  auto index = f.open();
  ASSERT_TRUE(index.scan_workspace());
  fs::remove(f.root / "old.md");
  f.tmp.write("ws/stay.md", "v2");
  ASSERT_TRUE(index.rebuild_index());
  EXPECT_EQ(query_rows(index.connection(), "SELECT relative_path, deleted FROM files"),
            "stay.md|0");
  EXPECT_EQ(query_rows(index.connection(), "SELECT chunk_text, path_context FROM chunk_search"),
            "v2|stay.md");
  EXPECT_EQ(query_rows(index.connection(), "SELECT count(*) FROM chunks"), "1");
  EXPECT_EQ(index.status()->state, "ready");
}

// The removal and the scan are one transaction: a rebuild that fails keeps the old index.
TEST(Scan, FailedRebuildKeepsThePreviousIndex) {
  Fixture f;
  f.tmp.write("ws/a.md", "alpha");
  auto index = f.open();
  ASSERT_TRUE(index.scan_workspace());
  refuse_row(index, "a.md");
  ASSERT_FALSE(index.rebuild_index());
  EXPECT_EQ(index.status()->file_count, 1);
  EXPECT_EQ(query_rows(index.connection(),
                       "SELECT chunk_text FROM chunk_search WHERE chunk_search MATCH 'alpha'"),
            "alpha");
  // And the handle still works afterwards.
  allow_rows(index);
  ASSERT_TRUE(index.rebuild_index());
  EXPECT_EQ(query_rows(index.connection(), "SELECT chunk_text FROM chunk_search"), "alpha");
}

// Links are followed only to targets inside the root that no skipped name leads to.
TEST(Scan, LinksOutOfTheWorkspaceAreNotFollowed) {
  Fixture f;
  f.tmp.write("outside/secret.md", "secret outside");
  f.tmp.write("ws/real/inner.md", "inner");
  f.tmp.write("ws/.private/hidden.md", "hidden");
  f.tmp.write("ws/node_modules/pkg.md", "pkg");
  fs::create_directory_symlink(f.tmp / "outside", f.root / "out-dir");
  fs::create_symlink(f.tmp / "outside/secret.md", f.root / "out-file.md");
  fs::create_directory_symlink(f.root / ".private", f.root / "private");
  fs::create_symlink(f.root / "node_modules/pkg.md", f.root / "pkg.md");
  fs::create_directory_symlink("real", f.root / "alias");
  fs::create_symlink("real/inner.md", f.root / "inner-link.md");
  fs::create_symlink(f.tmp / "gone", f.root / "dangling");  // not a document: passed over
  auto index = f.open();
  auto scan = index.scan_workspace();
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_EQ(f.paths(index), "alias;alias/inner.md;inner-link.md;real;real/inner.md");
  EXPECT_EQ(
      query_rows(
          index.connection(),
          "SELECT count(*) FROM chunk_search WHERE chunk_search MATCH 'secret OR hidden OR pkg'"),
      "0");
}

// Links that lead nowhere hold nothing to index: a dangling one or a loop, named like a
// document or not, is passed over and the rest of the workspace is indexed.
TEST(Scan, UnusableLinksNamedLikeDocumentsArePassedOver) {
  Fixture f;
  f.tmp.write("ws/a.md", "alpha words");
  f.tmp.write("ws/sub/b.md", "beta words");
  fs::create_symlink(f.tmp / "missing.md", f.root / "dangling.md");
  fs::create_symlink("missing/x.txt", f.root / "sub/dangling.txt");
  fs::create_symlink("loop.md", f.root / "loop.md");
  auto index = f.open();
  for (int round = 0; round < 2; ++round) {  // the first scan and a rescan
    auto scan = index.scan_workspace();
    ASSERT_TRUE(scan) << scan.error();
    EXPECT_EQ(f.paths(index), "a.md;sub;sub/b.md");
  }
  EXPECT_EQ(index.search_content("words", 10)->size(), 2u);
  EXPECT_EQ(index.context_pack("words", 1000, 10, {})->size(), 2u);
}

// Documents removed while a scan runs (between its listing of a folder and the metadata read)
// are passed over; the scan never fails for them.
TEST(Scan, DocumentsRemovedDuringTheScanArePassedOver) {
  Fixture f;
  constexpr int kFiles = 400;
  for (int i = 0; i < kFiles; ++i) f.tmp.write("ws/n" + std::to_string(i) + ".md", "words");
  auto index = f.open();
  std::atomic<bool> stop = false;
  std::thread churn([&] {
    while (!stop)
      for (int i = kFiles - 1; i >= 0 && !stop; --i) {
        const fs::path path = f.root / ("n" + std::to_string(i) + ".md");
        fs::remove(path);
        f.tmp.write(path.lexically_relative(f.tmp.path()), "words");
      }
  });
  // At least two whole scans meet the churn, however slow the machine.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int scans = 0;
  std::string error;
  while (error.empty() && (std::chrono::steady_clock::now() < until || scans < 2)) {
    if (auto scan = index.scan_workspace(); !scan) error = scan.error();
    ++scans;
  }
  stop = true;
  churn.join();
  EXPECT_EQ(error, "") << "after " << scans << " scans";
  EXPECT_GT(scans, 1);
}

TEST(Scan, LinkCyclesEnd) {
  Fixture f;
  f.tmp.write("ws/a/doc.md", "x");
  fs::create_directory_symlink("..", f.root / "a/up");
  fs::create_directory_symlink(f.root, f.root / "a/self");
  fs::create_directory_symlink(f.root / "b", f.root / "a/to-b");
  f.tmp.mkdir("ws/b");
  fs::create_directory_symlink(f.root / "a", f.root / "b/to-a");
  auto index = f.open();
  auto scan = index.scan_workspace();
  ASSERT_TRUE(scan) << scan.error();
  // a/to-b is walked as a link (b/to-a there leads back into a and is passed over); b itself is
  // still walked under its own name.
  EXPECT_EQ(f.paths(index), "a;a/doc.md;a/to-b;b");
}

}  // namespace
