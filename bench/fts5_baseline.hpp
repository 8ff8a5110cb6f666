// The baselines the scan figures are measured against, each in one transaction into a bare FTS5
// table (its own content, default options): the same chunk texts the scan stored, and each
// document read from disk and loaded whole with its path (what a plain indexer does).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace bench_fts5 {

struct ChunkRow {
  std::string text;
  std::optional<std::string> heading;
  std::string path;
};

// The chunk texts as the scan stored them, read back from the index so both loads see the
// same rows.
inline std::vector<ChunkRow> chunk_rows(sqlite3* db) {
  std::vector<ChunkRow> rows;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT c.chunk_text, c.heading_path, f.relative_path FROM chunks c "
                     "JOIN files f ON f.id = c.file_id ORDER BY c.id",
                     -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    ChunkRow row;
    row.text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    if (sqlite3_column_type(stmt, 1) != SQLITE_NULL)
      row.heading = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
    row.path = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

// Seconds to load `rows` into a new database at `file` and close it (its log checkpointed into
// the file, as a scan's is).
inline double bare_load(const std::filesystem::path& file, const std::vector<ChunkRow>& rows) {
  auto fail = [](const char* what) {
    std::fprintf(stderr, "bare FTS5 load: %s\n", what);
    std::exit(1);
  };
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) fail("cannot open the bare database");
  sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(chunk_text, heading, path_context)", nullptr,
               nullptr, nullptr);
  const auto start = std::chrono::steady_clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t (chunk_text, heading, path_context) VALUES (?1, ?2, ?3)",
                     -1, &insert, nullptr);
  for (const ChunkRow& row : rows) {
    sqlite3_bind_text(insert, 1, row.text.data(), static_cast<int>(row.text.size()), SQLITE_STATIC);
    if (row.heading)
      sqlite3_bind_text(insert, 2, row.heading->data(), static_cast<int>(row.heading->size()),
                        SQLITE_STATIC);
    else
      sqlite3_bind_null(insert, 2);
    sqlite3_bind_text(insert, 3, row.path.data(), static_cast<int>(row.path.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) fail(sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
  // Closing copies the log into the database file, as the scan's own checkpoint does.
  sqlite3_close(db);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds to read each of `documents` (paths below `root`) and load it whole, with its relative
// path, into a new database at `file`, and close it.
inline double bare_file_load(const std::filesystem::path& file, const std::filesystem::path& root,
                             const std::vector<std::filesystem::path>& documents) {
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::exit(1);
  sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(path, body)", nullptr, nullptr, nullptr);
  const auto start = std::chrono::steady_clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t (path, body) VALUES (?1, ?2)", -1, &insert, nullptr);
  for (const std::filesystem::path& document : documents) {
    std::ifstream in(document, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string path = document.lexically_relative(root).string();
    sqlite3_bind_text(insert, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) {
      std::fprintf(stderr, "bare FTS5 load: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench_fts5
