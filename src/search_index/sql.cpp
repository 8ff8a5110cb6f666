/*
 * Prepares SQL, fills its parameters, steps through rows and reads columns, keeping the connection
 * so that a failed step can fetch its message.
 */
#include "search_index/sql.hpp"

namespace search_index::sql {

common::Result<Statement> Statement::prepare(sqlite3* db, std::string_view text) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    return common::fail(sqlite3_errmsg(db));
  }
  return Statement(db, stmt);
}

void Statement::bind(int index, std::string_view text) {
  // SQLite copies the bytes here, so the caller's buffer may go afterwards.
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Statement::bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

common::Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return common::fail(sqlite3_errmsg(db_));
}

std::string_view Statement::text(int column) const {
  // Fetched before the length, because fetching may convert the value to UTF-8; the view dies with
  // the next step or reset.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

// Tells NULL from an empty string, which text() returns alike.
std::optional<std::string_view> Statement::optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

}  // namespace search_index::sql
