/*
 * Runs SQL on a borrowed connection and turns SQLite's result codes into results carrying message
 * text. A statement is prepared, bound, stepped until false or failure, then reset before its next
 * run. A transaction keeps its connection until a commit succeeds, and otherwise rolls back on
 * destruction.
 */
#include "search_index/sqlite.hpp"

namespace search_index::sql {

using common::fail;
using common::Result;

std::string error_text(sqlite3* db) {
  const char* message = sqlite3_errmsg(db);
  return message ? message : "unknown SQLite error";
}

Result<void> exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied before the message is freed; the connection's own text stands in when exec supplied
    // none.
    std::string text = message ? message : error_text(db);
    sqlite3_free(message);
    return fail(std::move(text));
  }
  return {};
}

Result<fts5_api*> fts5_interface(sqlite3* db) {
  auto stmt = Statement::prepare(db, "SELECT fts5(?1)");
  if (!stmt) return fail(stmt.error());
  fts5_api* api = nullptr;
  // The SQL function stores the interface's address in api through this pointer, during the step
  // below; the type tag must match exactly.
  sqlite3_bind_pointer(stmt->handle(), 1, &api, "fts5_api_ptr", nullptr);
  if (auto row = stmt->step(); !row) return fail(row.error());
  if (!api) return fail("FTS5 is not available");
  return api;
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql, bool persistent) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                              persistent ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(error_text(db));
  }
  return Statement(db, stmt);
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_.get(), index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // A view whose data pointer is null binds NULL, not an empty text.
  sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind(int index, std::optional<std::string_view> text) {
  return text ? bind(index, *text) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  sqlite3_bind_null(stmt_.get(), index);
  return *this;
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Copied before the reset, as later calls on the connection may replace the message.
  std::string text = error_text(db_);
  sqlite3_reset(stmt_.get());
  return fail(std::move(text));
}

Result<void> Statement::run() {
  // A statement yielding two rows is stepped three times; a failed step has already reset it.
  while (true) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) break;
  }
  sqlite3_reset(stmt_.get());
  return {};
}

void Statement::reset() { sqlite3_reset(stmt_.get()); }

std::optional<std::string> Statement::column_text(int index) const {
  if (sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), index));
  int size = sqlite3_column_bytes(stmt_.get(), index);
  // A zero-length blob gives a null pointer and size 0, hence an empty string rather than nullopt.
  return std::string(text ? text : "", static_cast<std::size_t>(size));
}

Result<Transaction> Transaction::begin(sqlite3* db, Mode mode) {
  if (auto begun = exec(db, mode == Immediate ? "BEGIN IMMEDIATE" : "BEGIN"); !begun)
    return fail(begun.error());
  return Transaction(db);
}

Transaction::~Transaction() {
  // Null after a commit or a move. The rollback's result is dropped, since a destructor cannot
  // report it.
  if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<void> Transaction::commit() {
  auto done = exec(db_, "COMMIT");
  // A failed COMMIT leaves the transaction open; the destructor rolls it back.
  if (done) db_ = nullptr;
  return done;
}

}  // namespace search_index::sql
