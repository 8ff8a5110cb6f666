#include "search_index/path_filter.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/case_fold.hpp"
#include "search_index/sqlite.hpp"
#include "search_index/varint.hpp"

namespace search_index {

using common::fail;
using common::Result;

namespace {

using detail::append_varint;

// A trigram as one integer; the key of its row.
std::int64_t gram_key(unsigned char a, unsigned char b, unsigned char c) {
  return std::int64_t{a} | (std::int64_t{b} << 8) | (std::int64_t{c} << 16);
}

// One trigram's list of ids, encoded as it grows: ascending ids as LEB128 gaps.
struct GramList {
  std::int64_t last = 0;  // ids start at 1
  std::string gaps;
};

// Adds `id` to the list of each trigram of an already folded text; ids come in ascending order.
void add_grams(std::unordered_map<std::int64_t, GramList>& lists, std::int64_t id,
               std::string_view folded) {
  const auto* p = reinterpret_cast<const unsigned char*>(folded.data());
  for (std::size_t i = 0; i + 3 <= folded.size(); ++i) {
    GramList& list = lists[gram_key(p[i], p[i + 1], p[i + 2])];
    if (list.last == id) continue;
    append_varint(list.gaps, static_cast<std::uint64_t>(id - list.last));
    list.last = id;
  }
}

std::vector<std::int64_t> decode_ids(const unsigned char* p, std::size_t n) {
  std::vector<std::int64_t> ids;
  std::uint64_t last = 0, v = 0;
  int shift = 0;
  for (std::size_t i = 0; i < n; ++i) {
    v |= std::uint64_t{p[i] & 0x7fu} << shift;
    if (p[i] & 0x80) {
      shift += 7;
      continue;
    }
    last += v;
    ids.push_back(static_cast<std::int64_t>(last));
    v = 0;
    shift = 0;
  }
  return ids;
}

// `folding` marks lists made from fully folded texts. Lists of older databases (ASCII letters
// folded only) lack the column, and a reader ignores them until the next scan writes new ones.
constexpr const char* kCurrentListsSql =
    "SELECT 1 FROM file_gram_meta WHERE id = 1 AND folding = 'unicode' "
    "AND scan_time = (SELECT last_scan_time FROM workspaces WHERE id = 1) "
    "AND max_file_id = (SELECT ifnull(max(id), 0) FROM files)";

}  // namespace

Result<void> store_path_filter(sqlite3* db) {
  // Made anew by every scan, so a database from before the folding column gets it.
  if (auto r = sql::exec(db,
                         "DROP TABLE IF EXISTS file_gram_meta; DROP TABLE IF EXISTS file_grams;"
                         "CREATE TABLE file_gram_meta ("
                         "id INTEGER PRIMARY KEY CHECK (id = 1), scan_time INTEGER NOT NULL, "
                         "max_file_id INTEGER NOT NULL, folding TEXT NOT NULL);"
                         "CREATE TABLE file_grams (gram INTEGER PRIMARY KEY, ids BLOB NOT NULL);");
      !r)
    return r;

  // Encoded while the rows are read in id order: a pair per trigram occurrence held until a
  // sort made this the largest part of a first scan's memory (25 of 32 MB on 12000 documents).
  std::unordered_map<std::int64_t, GramList> lists;
  std::string folded;
  auto rows = sql::Statement::prepare(db, "SELECT id, name, relative_path FROM files ORDER BY id");
  if (!rows) return fail(rows.error());
  while (true) {
    auto more = rows->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    const std::int64_t id = rows->column_int64(0);
    for (int column : {1, 2}) {
      const auto* text = sqlite3_column_text(rows->handle(), column);
      const int size = sqlite3_column_bytes(rows->handle(), column);
      if (!text) continue;
      common::to_lower_into(folded, std::string_view(reinterpret_cast<const char*>(text), size));
      add_grams(lists, id, folded);
    }
  }
  std::vector<std::int64_t> grams;
  grams.reserve(lists.size());
  for (const auto& [gram, list] : lists) grams.push_back(gram);
  std::sort(grams.begin(), grams.end());

  auto insert =
      sql::Statement::prepare(db, "INSERT INTO file_grams (gram, ids) VALUES (?1, ?2)", true);
  if (!insert) return fail(insert.error());
  for (const std::int64_t gram : grams) {
    const std::string& gaps = lists[gram].gaps;
    insert->bind(1, gram);
    sqlite3_bind_blob64(insert->handle(), 2, gaps.data(), gaps.size(), SQLITE_STATIC);
    if (auto r = insert->run(); !r) return r;
  }
  return sql::exec(db,
                   "INSERT INTO file_gram_meta (id, scan_time, max_file_id, folding) VALUES (1, "
                   "ifnull((SELECT last_scan_time FROM workspaces WHERE id = 1), -1), "
                   "ifnull((SELECT max(id) FROM files), 0), 'unicode')");
}

Result<bool> path_filter_current(sqlite3* db) {
  auto current = sql::Statement::prepare(db, kCurrentListsSql);
  if (!current) return false;  // no lists stored yet
  return current->step();
}

Result<void> keep_path_filter(sqlite3* db) {
  return sql::exec(db,
                   "UPDATE file_gram_meta SET scan_time = "
                   "ifnull((SELECT last_scan_time FROM workspaces WHERE id = 1), -1) WHERE id = 1");
}

Result<std::optional<std::vector<std::int64_t>>> path_candidates(sqlite3* db,
                                                                 std::string_view folded) {
  using Out = std::optional<std::vector<std::int64_t>>;
  std::vector<std::int64_t> grams;
  const auto* p = reinterpret_cast<const unsigned char*>(folded.data());
  for (std::size_t i = 0; i + 3 <= folded.size(); ++i)
    grams.push_back(gram_key(p[i], p[i + 1], p[i + 2]));
  if (grams.empty()) return Out();
  std::sort(grams.begin(), grams.end());
  grams.erase(std::unique(grams.begin(), grams.end()), grams.end());

  // A database without the lists (made before they existed) is no error: the full search runs.
  auto current = sql::Statement::prepare(db, kCurrentListsSql);
  if (!current) return Out();
  auto row = current->step();
  if (!row) return fail(row.error());
  if (!*row) return Out();

  auto lookup = sql::Statement::prepare(db, "SELECT ids FROM file_grams WHERE gram = ?1");
  if (!lookup) return fail(lookup.error());
  std::optional<std::vector<std::int64_t>> acc;
  for (std::int64_t gram : grams) {
    lookup->bind(1, gram);
    auto found = lookup->step();
    if (!found) return fail(found.error());
    if (!*found) return Out(std::vector<std::int64_t>());  // no row holds this trigram
    auto ids =
        decode_ids(static_cast<const unsigned char*>(sqlite3_column_blob(lookup->handle(), 0)),
                   static_cast<std::size_t>(sqlite3_column_bytes(lookup->handle(), 0)));
    lookup->reset();
    if (!acc) {
      acc = std::move(ids);
    } else {
      std::vector<std::int64_t> both;
      std::set_intersection(acc->begin(), acc->end(), ids.begin(), ids.end(),
                            std::back_inserter(both));
      acc = std::move(both);
    }
    if (acc->empty()) break;
  }
  return Out(std::move(*acc));
}

}  // namespace search_index
