// Reads an index database directly, for tests that check what a scan stored.
#pragma once

#include <sqlite3.h>

#include <string>

namespace search_index_test {

// The rows of `sql` as text: columns joined by "|", rows by ";", NULL as "NULL"; a statement
// that cannot be prepared gives "<error: message>".
inline std::string query_rows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
    return std::string("<error: ") + sqlite3_errmsg(db) + ">";
  std::string out;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (!out.empty()) out += ";";
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i) out += "|";
      const unsigned char* v = sqlite3_column_text(stmt, i);
      out += v ? reinterpret_cast<const char*>(v) : "NULL";
    }
  }
  sqlite3_finalize(stmt);
  return out;
}

}  // namespace search_index_test
