/*
 * Checks how a search index keeps its database: where the file goes, which tables and indexes it
 * holds, how older layouts are brought up to date on open, and what the status reports after
 * scans. The tests open an index through open_workspace and mostly look behind it with raw SQL on
 * connection(); query_rows joins rows with ";" and columns with "|". Tests of older layouts build
 * one by hand, open it again and compare contents or answers with those from before. The database
 * lives in an app data folder found through the environment, not in the workspace, so tests with
 * different roots stay apart only by their file names.
 */
#include "search_index/search_index.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/app_data.hpp"
#include "common/fnv.hpp"
#include "sql_rows.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using search_index::SearchIndex;
using search_index_test::query_rows;
using testing_support::TempDir;

namespace {

TEST(IndexDatabase, NeverScannedStatus) {
  TempDir tmp;
  auto index = SearchIndex::open_workspace(tmp.path().string());
  ASSERT_TRUE(index) << index.error();
  auto status = index->status();
  ASSERT_TRUE(status) << status.error();
  // Opening alone creates the database and its schema, so "missing" means that no scan was
  // recorded, not that the file is absent.
  EXPECT_EQ(status->state, "missing");
  EXPECT_EQ(status->file_count, 0);
  EXPECT_EQ(status->stale_count, 0);
  EXPECT_FALSE(status->last_scan_time);
  EXPECT_EQ(status->source, "sqlite-metadata");
  EXPECT_EQ(index->has_been_scanned().value(), false);
  EXPECT_EQ(query_rows(index->connection(), "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(sqlite3_busy_timeout(index->connection(), 5000), SQLITE_OK);
}

TEST(IndexDatabase, OneDatabasePerSpellingOfTheRoot) {
  TempDir tmp;
  tmp.mkdir("w");
  fs::create_directory_symlink(tmp / "w", tmp / "link");
  std::vector<std::string> spellings = {(tmp / "w").string(), (tmp / "w").string() + "/",
                                        (tmp / "link").string()};
  std::vector<fs::path> files;
  for (const auto& spelling : spellings) {
    auto index = SearchIndex::open_workspace(spelling);
    ASSERT_TRUE(index) << index.error();
    // The root is resolved, so the slash and the link both lead to the folder itself, while the
    // file name below is hashed from the spelling as given. One folder can therefore have several
    // databases.
    EXPECT_EQ(index->root(), tmp / "w");
    auto path = SearchIndex::database_path(spelling).value();
    EXPECT_TRUE(fs::exists(path));
    // A 64-bit hash takes at most 16 hex digits, plus the closing NUL. The format does not pad, so
    // a hash of 0x0abc would give "abc.sqlite".
    char hex[17];
    std::snprintf(hex, sizeof hex, "%llx",
                  static_cast<unsigned long long>(common::fnv1a64(spelling)));
    EXPECT_EQ(path,
              common::app_data_dir().value() / "search-index" / (std::string(hex) + ".sqlite"));
    files.push_back(path);
  }
  EXPECT_NE(files[0], files[1]);
  EXPECT_NE(files[0], files[2]);
  EXPECT_NE(files[1], files[2]);
}

TEST(IndexDatabase, MissingRootFailsAfterMakingTheFolder) {
  TempDir tmp;
  auto index = SearchIndex::open_workspace((tmp / "nope").string());
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_directory(common::app_data_dir().value() / "search-index"));
}

TEST(IndexDatabase, NoAppDataFolder) {
  // Copied into strings before unsetenv, which may invalidate the pointers that getenv returns.
  // Both variables must be set when the test starts.
  std::string home = std::getenv("HOME"), data = std::getenv("XDG_DATA_HOME");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  // The root "/" exists, so the failure can only come from the lookup of the data folder.
  auto index = SearchIndex::open_workspace("/");
  // Restored before the assertion, because a failing ASSERT leaves the test at once and later
  // tests in the process would have no data folder.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error(), "Could not resolve app data directory");
}

TEST(IndexDatabase, SchemaObjects) {
  TempDir tmp;
  auto index = SearchIndex::open_workspace(tmp.path().string());
  ASSERT_TRUE(index);
  // In LIKE, "_" stands for any one character, so the last pattern hides names where something
  // follows "search", such as the FTS5 side tables "chunk_search_data", but keeps "chunk_search"
  // itself.
  EXPECT_EQ(query_rows(index->connection(),
                       "SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND "
                       "name NOT LIKE 'sqlite_%' AND name NOT LIKE '%search_%' ORDER BY name"),
            "chunk_heads;chunk_heads_state;chunk_search;chunks;file_search;file_stamps;files;"
            "idx_chunks_file_id;idx_files_deleted;idx_files_name;workspaces");
  EXPECT_EQ(query_rows(index->connection(), "SELECT name FROM pragma_table_info('chunks')"),
            "id;file_id;byte_start;byte_end;line_start;line_end;heading_path;chunk_text_hash;"
            "chunk_text");
}

// A database from before chunk texts were stored (and before the file_id index) gains both.
TEST(IndexDatabase, MigratesAnOlderDatabase) {
  TempDir tmp;
  auto path = SearchIndex::database_path(tmp.path().string()).value();
  // No index has been opened for this root yet, so the folder may not exist, and sqlite3_open does
  // not create folders.
  fs::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // This table lacks chunk_text, and its one row, id 7, shows whether existing data survives the
  // change.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE chunks (id INTEGER PRIMARY KEY, file_id INTEGER NOT NULL, "
                         "byte_start INTEGER NOT NULL, byte_end INTEGER NOT NULL, line_start "
                         "INTEGER NOT NULL, line_end INTEGER NOT NULL, heading_path TEXT, "
                         "chunk_text_hash TEXT);"
                         "INSERT INTO chunks VALUES (7, 1, 0, 3, 1, 1, NULL, '1');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  std::string schema_after_first;
  // The first round upgrades the file and the second opens the result, which must leave the schema
  // exactly as it was.
  for (int round = 0; round < 2; ++round) {
    auto index = SearchIndex::open_workspace(tmp.path().string());
    ASSERT_TRUE(index) << index.error();
    // The row keeps its id and its new text column is empty: opening adds the column without
    // filling it in.
    EXPECT_EQ(query_rows(index->connection(), "SELECT id, chunk_text FROM chunks"), "7|");
    EXPECT_EQ(query_rows(index->connection(),
                         "SELECT count(*) FROM sqlite_master WHERE name = 'idx_chunks_file_id'"),
              "1");
    std::string schema = query_rows(index->connection(), "SELECT sql FROM sqlite_master");
    if (round == 0)
      schema_after_first = schema;
    else
      EXPECT_EQ(schema, schema_after_first);
  }
}

// A database made with the earlier indexes (none on `deleted`, a second one on
// `relative_path`, no tables of heads) gains and loses them on its next open, counts and answers
// as before, and later scans go on from it.
TEST(IndexDatabase, IndexesOfAnOlderDatabase) {
  TempDir tmp;
  tmp.write("ws/a.md", "apple");
  tmp.write("ws/sub/b.md", "apple banana");
  tmp.write("ws/sub/c.md", "c");
  const std::string root = (tmp / "ws").string();
  // Joins both kinds of search in the order returned, so a change of order, path or preview makes
  // the strings differ.
  auto answers = [](const SearchIndex& index, const char* query) {
    std::string out;
    const auto hits = index.search_content(query, 10).value();
    for (const auto& hit : hits) out += hit.path + ":" + hit.preview + ";";
    const auto paths = index.search_paths(query, 10).value();
    for (const auto& hit : paths) out += hit.path + ";";
    return out;
  };
  std::string before;
  {
    auto index = SearchIndex::open_workspace(root);
    ASSERT_TRUE(index && index->scan_workspace());
    // Removed between two scans, so that the database also holds a file marked as deleted when it
    // is upgraded.
    fs::remove(tmp / "ws/sub/c.md");
    ASSERT_TRUE(index->scan_workspace());
    // Undoes by hand what a current open sets up, leaving the layout of an older database with the
    // scanned rows still in it.
    ASSERT_EQ(sqlite3_exec(index->connection(),
                           "DROP INDEX idx_files_deleted;"
                           "CREATE INDEX idx_files_relative_path ON files(relative_path);"
                           "DROP TABLE chunk_heads; DROP TABLE chunk_heads_state",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    before = answers(*index, "apple") + answers(*index, "sub");
  }
  auto index = SearchIndex::open_workspace(root);
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(
      query_rows(index->connection(),
                 "SELECT name FROM sqlite_master WHERE name LIKE 'idx_files_%' ORDER BY name"),
      "idx_files_deleted;idx_files_name");
  EXPECT_EQ(
      query_rows(index->connection(),
                 "SELECT name FROM sqlite_master WHERE name LIKE 'chunk_heads%' ORDER BY name"),
      "chunk_heads;chunk_heads_state");
  auto status = index->status();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->file_count, 3);  // a.md, sub, sub/b.md
  // This is c.md, whose row outlived both its file and the upgrade.
  EXPECT_EQ(status->stale_count, 1);
  EXPECT_EQ(answers(*index, "apple") + answers(*index, "sub"), before);

  // The file returns under the path of the deleted row. The scan must make it live again, so
  // "apple" has three hits and nothing is stale.
  tmp.write("ws/sub/c.md", "apple again");
  ASSERT_TRUE(index->scan_workspace());
  EXPECT_EQ(index->search_content("apple", 10)->size(), 3u);
  EXPECT_EQ(index->status()->stale_count, 0);
  // Among other things this compares each index with its table, so an index added on open with
  // missing entries would show here.
  EXPECT_EQ(query_rows(index->connection(), "PRAGMA integrity_check"), "ok");
}

// A connection keeps the status it read while the database stays as it was: each scan shows in
// the next status whether this connection wrote it or another one (another process alike).
TEST(IndexDatabase, StatusFollowsScansOfEveryConnection) {
  TempDir tmp;
  tmp.write("ws/a.md", "a");
  const std::string root = (tmp / "ws").string();
  auto asking = SearchIndex::open_workspace(root);
  auto other = SearchIndex::open_workspace(root);
  ASSERT_TRUE(asking && other);
  // Asked before any scan so that this connection already holds a status, which the first step
  // then has to replace.
  EXPECT_EQ(asking->status()->state, "missing");
  struct Step {
    const char* what;
    std::function<void()> edit;
    // Points at one of the two indexes above and does not own it.
    SearchIndex* scanning;
    bool rebuild;
    std::int64_t files, stale;
  };
  // The steps build on each other, as files and stale rows carry over. After b.md is added there
  // are 2 files; removing a.md leaves 1 and 1 stale; c/d.md adds the folder and the file, making
  // 3; removing b.md gives 2 and 2 stale. The rebuild drops the stale rows and keeps the 2.
  const Step steps[] = {
      {"first scan elsewhere", [] {}, &*other, false, 1, 0},
      {"added, scanned here", [&] { tmp.write("ws/b.md", "b"); }, &*asking, false, 2, 0},
      {"removed, scanned elsewhere", [&] { fs::remove(tmp / "ws/a.md"); }, &*other, false, 1, 1},
      {"folder added, scanned here", [&] { tmp.write("ws/c/d.md", "d"); }, &*asking, false, 3, 1},
      {"removed, scanned here", [&] { fs::remove(tmp / "ws/b.md"); }, &*asking, false, 2, 2},
      {"rebuilt elsewhere", [] {}, &*other, true, 2, 0},
  };
  for (const Step& step : steps) {
    step.edit();
    ASSERT_TRUE(step.rebuild ? step.scanning->rebuild_index() : step.scanning->scan_workspace())
        << step.what;
    // The second ask follows no change, so it covers the status that was kept, which must equal
    // the one just read.
    for (int ask = 0; ask < 2; ++ask) {
      auto status = asking->status();
      ASSERT_TRUE(status) << status.error();
      EXPECT_EQ(status->state, "ready") << step.what;
      EXPECT_EQ(status->file_count, step.files) << step.what;
      EXPECT_EQ(status->stale_count, step.stale) << step.what;
    }
  }
}

// A database whose full-text table keeps its own copy of the chunk texts (as earlier versions
// made it) is moved, on its first open, to the table that reads them from `chunks`, with the
// same answers.
TEST(IndexDatabase, MovesTheTextOutOfAnOlderFullTextTable) {
  TempDir tmp;
  tmp.write("a.md", "# Heading\nthe quick brown fox\n");
  tmp.write("sub/b.md", "lazy dog and the fox\n");
  auto describe = [](const SearchIndex& index) {
    std::string out;
    const auto hits = index.search_content("fox", 10).value();
    for (const auto& hit : hits)
      out += hit.path + ":" + hit.preview + ":" + hit.score_reason + "\n";
    return out;
  };
  std::string before;
  {
    auto index = SearchIndex::open_workspace(tmp.path().string());
    ASSERT_TRUE(index && index->scan_workspace());
    before = describe(*index);
    // Without a content option FTS5 stores the text itself. The rowid is set to the chunk id,
    // since that is what ties a match to its row in chunks.
    ASSERT_EQ(sqlite3_exec(index->connection(),
                           "DROP TABLE chunk_search; DROP VIEW chunk_search_source;"
                           "CREATE VIRTUAL TABLE chunk_search USING fts5(chunk_text, heading, "
                           "path_context);"
                           "INSERT INTO chunk_search (rowid, chunk_text, heading, path_context) "
                           "SELECT c.id, c.chunk_text, c.heading_path, f.relative_path FROM chunks "
                           "c JOIN files f ON f.id = c.file_id",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The older table answers alike before the reopening, so a difference found later comes from
    // the move.
    EXPECT_EQ(describe(*index), before);
  }
  auto index = SearchIndex::open_workspace(tmp.path().string());
  ASSERT_TRUE(index) << index.error();
  EXPECT_NE(
      query_rows(index->connection(), "SELECT sql FROM sqlite_master WHERE name = 'chunk_search'")
          .find("content='chunk_search_source'"),
      std::string::npos);
  // FTS5 makes this side table only when it stores the text itself, so a count of 0 shows that the
  // copy is gone.
  EXPECT_EQ(query_rows(index->connection(),
                       "SELECT count(*) FROM sqlite_master WHERE name = 'chunk_search_content'"),
            "0");
  EXPECT_EQ(describe(*index), before);
  // FTS5 takes commands as inserts into the column named after the table; a check that passes
  // returns no row.
  EXPECT_EQ(query_rows(index->connection(),
                       "INSERT INTO chunk_search (chunk_search) VALUES ('integrity-check')"),
            "");
  // Scans go on from there: a changed document's old terms are gone.
  tmp.write("sub/b.md", "lazy dog alone\n");
  // A table that reads its text from elsewhere must be handed the old text to remove its terms. If
  // that were missed, "fox" would still lead to b.md.
  ASSERT_TRUE(index->scan_workspace());
  EXPECT_EQ(index->search_content("fox", 10)->size(), 1u);
  // Asks the full-text table directly, so a leftover match cannot be hidden by what the search
  // leaves out.
  EXPECT_EQ(query_rows(index->connection(),
                       "SELECT count(*) FROM chunk_search WHERE chunk_search MATCH 'fox'"),
            "1");
}

// Several operations meeting a database that does not exist yet: each creates or finds the
// schema, waiting for the others within the busy timeout instead of failing at once.
TEST(IndexDatabase, ConcurrentFirstOpensAllSucceed) {
  TempDir tmp;
  constexpr int kRounds = 10, kThreads = 8;
  const auto started = std::chrono::steady_clock::now();
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    // A new folder each round means a new database, so every round races on creating the schema.
    const std::string root = tmp.mkdir("r" + std::to_string(round)).string();
    std::latch ready(kThreads);
    // Sized before the threads start and written one slot per thread, so no lock is needed.
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // Holds each thread until all eight have arrived, so that the opens overlap.
        ready.arrive_and_wait();
        auto index = SearchIndex::open_workspace(root);
        if (!index)
          errors[t] = index.error();
        else if (auto scanned = index->has_been_scanned(); !scanned)
          errors[t] = scanned.error();
      });
    // Joined before the errors are read and before the latch and root they use go out of scope.
    for (auto& thread : threads) thread.join();
    for (const std::string& error : errors) {
      EXPECT_EQ(error, "") << "round " << round;
      failures += !error.empty();
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

TEST(IndexDatabase, StatusRefusesBadScanTime) {
  TempDir tmp;
  auto index = SearchIndex::open_workspace(tmp.path().string());
  ASSERT_TRUE(index);
  // Writes a scan record with no time in it by hand. The index in the message is the column's
  // place in the status query, counted from 0.
  sqlite3_exec(index->connection(), "INSERT INTO workspaces VALUES (1, '/x', 1, NULL)", nullptr,
               nullptr, nullptr);
  EXPECT_EQ(index->status().error(), "Invalid column type Null at index: 0, name: last_scan_time");
  // The recorded row alone counts as a scan, even when its time cannot be read.
  EXPECT_EQ(index->has_been_scanned().value(), true);
  // An integer passes the type check, so this reaches the separate check that refuses negative
  // times.
  sqlite3_exec(index->connection(), "UPDATE workspaces SET last_scan_time = -5", nullptr, nullptr,
               nullptr);
  EXPECT_EQ(index->status().error(), "Integer -5 out of range at index 0");
}

}  // namespace
