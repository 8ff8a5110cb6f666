// A thin layer over the SQLite C interface: an owning connection, prepared statements with
// typed binds and columns, and failures as SQLite's own error texts.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace search_index::sql {

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// The connection's latest error message ("database is locked", "no such table: x", ...).
std::string error_text(sqlite3* db);

// Runs one or more statements that return no rows the caller needs.
common::Result<void> exec(sqlite3* db, const char* sql);

// The connection's FTS5 interface (its own functions and tokenizers).
common::Result<fts5_api*> fts5_interface(sqlite3* db);

class Statement {
 public:
  // `persistent` hints that the statement is reused many times (kept out of the lookaside).
  static common::Result<Statement> prepare(sqlite3* db, std::string_view sql,
                                           bool persistent = false);

  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  // Parameters are numbered from 1. Texts and blobs are not copied: they must stay alive and
  // unchanged until the statement is stepped to its end or reset.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::optional<std::string_view> text);  // NULL when absent
  Statement& bind_null(int index);

  // True when a row is ready, false when the statement is done, or SQLite's error text.
  common::Result<bool> step();
  // Steps to the end, for statements whose rows are not needed.
  common::Result<void> run();
  // Makes the statement ready to run again; bindings are kept until replaced.
  void reset();

  int column_type(int index) const { return sqlite3_column_type(stmt_.get(), index); }
  std::int64_t column_int64(int index) const { return sqlite3_column_int64(stmt_.get(), index); }
  std::optional<std::string> column_text(int index) const;
  sqlite3_stmt* handle() const { return stmt_.get(); }

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// An open transaction that rolls back unless committed.
class Transaction {
 public:
  enum Mode { Deferred, Immediate };
  // BEGIN (deferred: locks are taken as statements need them) or BEGIN IMMEDIATE (the write
  // lock at once, waiting for it within the busy timeout).
  static common::Result<Transaction> begin(sqlite3* db, Mode mode = Deferred);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  common::Result<void> commit();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace search_index::sql
