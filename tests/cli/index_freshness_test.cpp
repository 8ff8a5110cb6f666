// Searches answer from the files on disk as they are when asked: between two calls of one MCP
// session and between two runs of the command line, a document added, changed (also within the
// same second at the same size), renamed or deleted shows in the next answer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "common/line_reader.hpp"
#include "common/process.hpp"
#include "search_index/search_index.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/workspace_edits.hpp"
#include "velmora_process.hpp"

namespace {

namespace fs = std::filesystem;
using common::json::Value;
using testing_support::TempDir;

// One MCP session on pipes, answering one request at a time.
class McpSession {
 public:
  explicit McpSession(const std::string& ws) {
    common::process::Command command;
    command.program = testing_support::velmora_binary();
    command.args = {"mcp", "--workspace", ws};
    command.stdin_mode = common::process::Stdio::Pipe;
    command.stdout_mode = common::process::Stdio::Pipe;
    command.stderr_mode = common::process::Stdio::Pipe;
    auto child = common::process::Child::spawn(command);
    if (!child) throw std::runtime_error(child.error());
    child_.emplace(std::move(*child));
    replies_.emplace(child_->stdout_pipe().get(), 1 << 24);
  }
  ~McpSession() { finish(); }

  Value call(const std::string& tool, const Value& arguments) {
    const Value request =
        Value::object({{"jsonrpc", "2.0"},
                       {"id", ++id_},
                       {"method", "tools/call"},
                       {"params", Value::object({{"name", tool}, {"arguments", arguments}})}});
    if (!common::process::write_all(child_->stdin_pipe().get(), request.dump() + "\n"))
      return Value();
    auto line = replies_->next();
    if (!line || !*line) return Value();
    const Value reply = Value::parse((*line)->text);
    const Value& result = reply["result"];
    if (result.contains("isError")) return Value(result["content"][0]["text"].get<std::string>());
    return Value::parse(result["content"][0]["text"].get<std::string>());
  }

  std::vector<std::string> search(const std::string& query, int limit = 10) {
    std::vector<std::string> paths;
    const Value hits = call("search_docs", Value::object({{"query", query}, {"limit", limit}}));
    EXPECT_TRUE(hits.is_array()) << hits.dump();
    if (!hits.is_array()) return paths;
    for (const Value& hit : hits)
      if (hit["score_reason"] != "path match") paths.push_back(hit["path"].get<std::string>());
    return paths;
  }

  // Ends the session by closing its input; its exit status.
  int finish() {
    if (!child_) return -1;
    child_->stdin_pipe().reset();
    auto status = child_->wait();
    child_.reset();
    return status ? status->code().value_or(-1) : -1;
  }

 private:
  std::optional<common::process::Child> child_;
  std::optional<common::LineReader> replies_;
  int id_ = 0;
};

std::vector<std::string> cli_search(const std::string& ws, const std::string& query) {
  const auto ran = cli_testing::run_velmora({"search", query, "--workspace", ws});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  std::vector<std::string> paths;
  const Value output = Value::parse(ran.out, nullptr, false);
  if (!output.is_object()) return paths;
  for (const Value& hit : output["results"])
    if (hit["score_reason"] != "path match") paths.push_back(hit["path"].get<std::string>());
  return paths;
}

TEST(IndexFreshness, McpSessionSeesEachChangeInItsNextCall) {
  TempDir dir;
  testing_support::write_base(dir, "ws");
  const fs::path root = dir / "ws";
  McpSession session(root.string());
  EXPECT_EQ(session.search("steady"), std::vector<std::string>{"base.md"});
  for (const auto& step : testing_support::workspace_edits()) {
    step.edit(root);
    EXPECT_EQ(session.search(step.query), step.paths) << step.what;
    // Packs answer from the same index.
    const Value pack = session.call("build_context_pack", Value::object({{"query", step.query}}));
    EXPECT_EQ(pack["items"].size(), step.paths.size()) << step.what << pack.dump();
  }
  EXPECT_EQ(session.finish(), 0);
}

TEST(IndexFreshness, CommandLineRunsSeeEachChange) {
  TempDir dir;
  testing_support::write_base(dir, "ws");
  const fs::path root = dir / "ws";
  EXPECT_EQ(cli_search(root.string(), "steady"), std::vector<std::string>{"base.md"});
  for (const auto& step : testing_support::workspace_edits()) {
    step.edit(root);
    EXPECT_EQ(cli_search(root.string(), step.query), step.paths) << step.what;
  }
}

// A session that lives on keeps the status it read while the index stays as it was: a scan it
// makes itself and one another process makes both show in its next status.
TEST(IndexFreshness, SessionStatusShowsScansOfTheSessionAndOfOtherProcesses) {
  TempDir dir;
  dir.write("ws/a.md", "alpha");
  const fs::path root = dir / "ws";
  McpSession session(root.string());
  auto counts = [&] {
    const Value status = session.call("workspace_status", Value::object({}));
    return std::to_string(status["indexed_files"].get<std::int64_t>()) + " live, " +
           std::to_string(status["stale_files"].get<std::int64_t>()) + " stale";
  };
  EXPECT_EQ(session.search("alpha"), std::vector<std::string>{"a.md"});
  EXPECT_EQ(counts(), "1 live, 0 stale");
  dir.write("ws/b.md", "beta");
  EXPECT_EQ(cli_search(root.string(), "beta"), std::vector<std::string>{"b.md"});
  EXPECT_EQ(counts(), "2 live, 0 stale");
  fs::remove(root / "a.md");
  EXPECT_TRUE(session.search("alpha").empty());
  EXPECT_EQ(counts(), "1 live, 1 stale");
  dir.write("ws/c/d.md", "delta");
  EXPECT_EQ(cli_search(root.string(), "delta"), std::vector<std::string>{"c/d.md"});
  EXPECT_EQ(counts(), "3 live, 1 stale");
  EXPECT_EQ(session.finish(), 0);
}

// Many changes while a session answers requests, faster than it could scan after each: the
// answers come from whole scans, and the index the session leaves is the one a single scan of
// the final folder gives.
TEST(IndexFreshness, BurstOfChangesDuringASessionEndsInOneCorrectIndex) {
  TempDir dir;
  const fs::path root = dir.mkdir("ws");
  McpSession session(root.string());
  EXPECT_TRUE(session.search("burstword").empty());

  constexpr int kSlots = 40;
  constexpr int kChanges = 1000;
  std::vector<int> version(kSlots, -1);  // -1: no file
  std::thread writer([&] {
    for (int i = 0; i < kChanges; ++i) {
      const int slot = (i * 7) % kSlots;
      const fs::path file =
          root / ("part" + std::to_string(slot / 10)) / ("f" + std::to_string(slot) + ".md");
      const fs::path renamed = file.parent_path() / ("g" + std::to_string(slot) + ".md");
      switch (i % 5) {
        case 3:  // renamed away and back
          if (version[slot] >= 0) {
            fs::rename(file, renamed);
            fs::rename(renamed, file);
          }
          break;
        case 4:  // deleted
          fs::remove(file);
          version[slot] = -1;
          break;
        default:
          fs::create_directories(file.parent_path());
          std::ofstream(file) << "# F" << slot << "\nburstword slot" << slot << " version" << i
                              << "\n";
          version[slot] = i;
      }
    }
  });
  for (int i = 0; i < 30; ++i) {
    (void)session.search("burstword", 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  writer.join();

  std::set<std::string> expected;
  for (int slot = 0; slot < kSlots; ++slot)
    if (version[slot] >= 0)
      expected.insert("part" + std::to_string(slot / 10) + "/f" + std::to_string(slot) + ".md");
  const auto found = session.search("burstword", 50);
  EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
  for (int slot = 0; slot < kSlots; ++slot) {
    if (version[slot] < 0) continue;
    const auto hits = session.search("version" + std::to_string(version[slot]));
    EXPECT_EQ(hits.size(), 1u) << slot;
  }
  ASSERT_EQ(session.finish(), 0);

  // What the session left, against one scan of the final folder (another spelling of the root
  // is another database), by path: ids and deleted rows differ with the history.
  auto live_state = [](const std::string& root_text) {
    auto index = search_index::SearchIndex::open_workspace(root_text);
    EXPECT_TRUE(index.has_value());
    if (!index) return std::string();
    if (root_text.ends_with('/')) {
      EXPECT_TRUE(index->scan_workspace());
    }
    std::string out;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(index->connection(),
                       "SELECT f.relative_path, f.is_dir, f.size, f.modified_time, c.line_start, "
                       "c.line_end, c.heading_path, c.chunk_text, s.chunk_text, s.path_context "
                       "FROM files f LEFT JOIN chunks c ON c.file_id = f.id "
                       "LEFT JOIN chunk_search s ON s.rowid = c.id "
                       "WHERE f.deleted = 0 ORDER BY f.relative_path, c.id",
                       -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const unsigned char* v = sqlite3_column_text(stmt, i);
        out += v ? reinterpret_cast<const char*>(v) : "NULL";
        out += "|";
      }
      out += "\n";
    }
    sqlite3_finalize(stmt);
    return out;
  };
  EXPECT_EQ(live_state(root.string()), live_state(root.string() + "/"));
}

// One-shot runs leave without closing their index connection. What one wrote is there for the
// processes after it: also when another connection held a read across its commit, so that its
// log could not be folded into the database, and a fresh process must find the commit in the
// log; the held connection sees it once its read ends.
TEST(IndexFreshness, OneShotRunsLeaveTheirWritesToOthers) {
  TempDir dir;
  dir.write("ws/a.md", "alpha");
  const fs::path root = dir / "ws";
  EXPECT_EQ(cli_search(root.string(), "alpha"), std::vector<std::string>{"a.md"});

  const auto database = search_index::SearchIndex::database_path(root.string());
  ASSERT_TRUE(database);
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database->c_str(), &reader, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // Closed, it leaves the log as it finds it, as the one-shot runs do.
  sqlite3_db_config(reader, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  auto rows_of = [&](const char* path) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(reader, "SELECT count(*) FROM files WHERE relative_path = ?", -1,
                                 &statement, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(statement, 1, path, -1, SQLITE_STATIC);
    const int rows = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    return rows;
  };
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(rows_of("a.md"), 1);

  // Its scan waits out the busy timeout to fold the log, and leaves it unfolded.
  dir.write("ws/b.md", "beta");
  EXPECT_EQ(cli_search(root.string(), "beta"), std::vector<std::string>{"b.md"});
  EXPECT_EQ(rows_of("b.md"), 0);  // the snapshot held from before the run's scan
  ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(rows_of("b.md"), 1);
  sqlite3_close(reader);

  // No connection is left: the next process rebuilds the log's shared index from the log.
  EXPECT_GT(fs::file_size(database->string() + "-wal"), 0u);
  EXPECT_EQ(cli_search(root.string(), "beta"), std::vector<std::string>{"b.md"});
  dir.write("ws/c.md", "gamma");
  EXPECT_EQ(cli_search(root.string(), "gamma"), std::vector<std::string>{"c.md"});
  EXPECT_EQ(cli_search(root.string(), "alpha"), std::vector<std::string>{"a.md"});
}

}  // namespace
