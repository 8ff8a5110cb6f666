// A prepared statement that finalises itself, with the few bind and column calls the search
// queries use. Failures carry SQLite's own message text.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace search_index::sql {

class Statement {
 public:
  static common::Result<Statement> prepare(sqlite3* db, std::string_view text);
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    other.stmt_ = nullptr;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  void bind(int index, std::string_view text);
  void bind(int index, std::int64_t value);
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  // true: a row is ready; false: done; failure: SQLite's message.
  common::Result<bool> step();

  std::string_view text(int column) const;
  std::optional<std::string_view> optional_text(int column) const;
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::uint64_t unsigned_integer(int column) const {
    const std::int64_t v = integer(column);
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

}  // namespace search_index::sql
