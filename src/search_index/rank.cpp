#include "search_index/rank.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "search_index/sqlite.hpp"

namespace search_index::detail {

using common::fail;
using common::Result;

namespace {

constexpr int kColumns = 3;  // chunk_text, heading, path_context
constexpr std::uint64_t kMaxIdSpanPerRow = 4;
// Matches put in order by the first draw; a search page and a pack's candidates fit in it.
constexpr std::size_t kFirstPicked = 48;

// Every chunk's token count over all columns, as of one state of the full-text index.
struct ColumnSizes {
  std::string state;              // schema version and structure record they belong to
  std::vector<std::int64_t> ids;  // ascending
  std::vector<int> tokens;
  // The same counts by id - first (-1 where no row is), when the ids leave few gaps: a common
  // term looks up thousands of rows, and one read beats a search through `ids`.
  std::int64_t first = 0;
  std::vector<int> by_id;
};

std::atomic<bool> g_keep{false};
std::mutex g_sizes_mutex;
std::unordered_map<std::string, std::shared_ptr<const ColumnSizes>> g_sizes;  // by database file

// The sizes the ranking statement on this thread reads, and where its last lookup ended:
// matches come in rowid order, so each lookup starts where the last one ended.
thread_local const ColumnSizes* t_sizes = nullptr;
thread_local std::size_t t_at = 0;

bool kept_size(std::int64_t id, int* tokens) {
  const ColumnSizes* sizes = t_sizes;
  if (!sizes) return false;
  if (!sizes->by_id.empty()) {
    const std::uint64_t at = static_cast<std::uint64_t>(id - sizes->first);
    if (id < sizes->first || at >= sizes->by_id.size() || sizes->by_id[at] < 0) return false;
    *tokens = sizes->by_id[at];
    return true;
  }
  const auto& ids = sizes->ids;
  // Galloping from the last position: the next match is usually a few rows on.
  std::size_t from = t_at < ids.size() && ids[t_at] <= id ? t_at : 0;
  std::size_t step = 1;
  while (from + step < ids.size() && ids[from + step] < id) {
    from += step;
    step *= 2;
  }
  const auto last =
      ids.begin() + static_cast<std::ptrdiff_t>(std::min(from + step + 1, ids.size()));
  const auto it = std::lower_bound(ids.begin() + static_cast<std::ptrdiff_t>(from), last, id);
  t_at = static_cast<std::size_t>(it - ids.begin());
  if (it == ids.end() || *it != id) return false;
  *tokens = sizes->tokens[t_at];
  return true;
}

// The sum of a size record's column counts (SQLite varints), or false when it holds fewer.
bool decode_sizes(const unsigned char* at, const unsigned char* end, int* tokens) {
  long long sum = 0;
  for (int column = 0; column < kColumns; ++column) {
    std::uint64_t value = 0;
    int i = 0;
    for (;; ++i) {
      if (at >= end || i == 9) return false;
      const unsigned char byte = *at++;
      if (i == 8) {
        value = (value << 8) | byte;
        break;
      }
      value = (value << 7) | (byte & 0x7f);
      if (!(byte & 0x80)) break;
    }
    sum += static_cast<int>(static_cast<std::uint32_t>(value));
  }
  *tokens = static_cast<int>(sum);
  return true;
}

// What identifies the full-text index's state: a rebuild makes the table anew (the schema
// version moves) and every write adds a segment (the structure record changes).
Result<std::string> index_state(sqlite3* db) {
  auto version = sql::Statement::prepare(db, "PRAGMA schema_version");
  if (!version) return fail(version.error());
  auto row = version->step();
  if (!row) return fail(row.error());
  std::string state = std::to_string(version->column_int64(0)) + ":";
  auto structure = sql::Statement::prepare(db, "SELECT block FROM chunk_search_data WHERE id = 10");
  if (!structure) return fail(structure.error());
  row = structure->step();
  if (!row) return fail(row.error());
  if (*row) {
    const auto* blob = static_cast<const char*>(sqlite3_column_blob(structure->handle(), 0));
    state.append(blob ? blob : "",
                 static_cast<std::size_t>(sqlite3_column_bytes(structure->handle(), 0)));
  }
  return state;
}

// The column sizes of the database's current state, read when the kept ones are of another.
Result<std::shared_ptr<const ColumnSizes>> column_sizes(sqlite3* db) {
  if (!g_keep.load()) return nullptr;
  const char* file = sqlite3_db_filename(db, "main");
  const std::string key = file ? file : "";
  auto state = index_state(db);
  if (!state) return fail(state.error());
  {
    std::lock_guard lock(g_sizes_mutex);
    auto it = g_sizes.find(key);
    if (it != g_sizes.end() && it->second->state == *state) return it->second;
  }
  auto sizes = std::make_shared<ColumnSizes>();
  sizes->state = std::move(*state);
  auto rows = sql::Statement::prepare(db, "SELECT id, sz FROM chunk_search_docsize");
  if (!rows) return fail(rows.error());
  while (true) {
    auto more = rows->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(rows->handle(), 1));
    const int bytes = sqlite3_column_bytes(rows->handle(), 1);
    int tokens = 0;
    if (!blob || !decode_sizes(blob, blob + bytes, &tokens)) continue;  // asked of FTS5 then
    sizes->ids.push_back(rows->column_int64(0));
    sizes->tokens.push_back(tokens);
  }
  // Rewritten chunks mostly get ids above the highest, so the ids of a database that lives
  // long spread out: by id only while the gaps are few.
  if (!sizes->ids.empty()) {
    const auto span = static_cast<std::uint64_t>(sizes->ids.back() - sizes->ids.front()) + 1;
    if (span <= kMaxIdSpanPerRow * sizes->ids.size()) {
      sizes->first = sizes->ids.front();
      sizes->by_id.assign(span, -1);
      for (std::size_t i = 0; i < sizes->ids.size(); ++i)
        sizes->by_id[static_cast<std::size_t>(sizes->ids[i] - sizes->first)] = sizes->tokens[i];
      sizes->ids = {};
      sizes->tokens = {};
    }
  }
  std::lock_guard lock(g_sizes_mutex);
  g_sizes[key] = sizes;
  return std::shared_ptr<const ColumnSizes>(std::move(sizes));
}

// What bm25 computes once per query: the average row size and each phrase's IDF.
struct QueryFigures {
  double avgdl = 0;
  std::vector<double> idf;
  std::vector<double> freq;  // per row, reused
};

// bm25's weight of a phrase matched by `hits` of `rows` rows, and its term for a row of `tokens`
// tokens holding `f` instances of it; FTS5's own arithmetic, in its order.
double bm25_idf(sqlite3_int64 rows, sqlite3_int64 hits) {
  const double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
  return idf <= 0.0 ? 1e-6 : idf;
}
// The term is idf times this factor, which is what orders the matches of one phrase.
double bm25_factor(double f, double tokens, double avgdl) {
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  return (f * (k1 + 1.0)) / (f + k1 * (1 - b + b * tokens / avgdl));
}
double bm25_term(double idf, double f, double tokens, double avgdl) {
  return idf * bm25_factor(f, tokens, avgdl);
}

int count_rows(const Fts5ExtensionApi*, Fts5Context*, void* context) {
  ++*static_cast<sqlite3_int64*>(context);
  return SQLITE_OK;
}

void chunk_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int,
                sqlite3_value**) {
  auto* figures = static_cast<QueryFigures*>(api->xGetAuxdata(fts, 0));
  int rc = SQLITE_OK;
  if (!figures) {
    auto made = std::make_unique<QueryFigures>();
    const int phrases = api->xPhraseCount(fts);
    sqlite3_int64 rows = 0, tokens = 0;
    rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc == SQLITE_OK) made->avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
    for (int i = 0; rc == SQLITE_OK && i < phrases; ++i) {
      sqlite3_int64 hits = 0;
      rc = api->xQueryPhrase(fts, i, &hits, count_rows);
      if (rc == SQLITE_OK) made->idf.push_back(bm25_idf(rows, hits));
    }
    made->freq.resize(made->idf.size());
    if (rc == SQLITE_OK) {
      figures = made.release();
      rc = api->xSetAuxdata(fts, figures, [](void* p) { delete static_cast<QueryFigures*>(p); });
      if (rc != SQLITE_OK) figures = nullptr;
    }
  }
  // Each phrase's instances in the row, counted along its own position list (bm25 merges
  // the lists of all phrases into one instance list first; the counts are the same).
  for (std::size_t p = 0; rc == SQLITE_OK && p < figures->freq.size(); ++p) {
    Fts5PhraseIter iter;
    int column = 0, offset = 0;
    rc = api->xPhraseFirst(fts, static_cast<int>(p), &iter, &column, &offset);
    double count = 0.0;
    for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &iter, &column, &offset))
      count += 1.0;
    figures->freq[p] = count;
  }
  double D = 0.0;
  if (rc == SQLITE_OK) {
    int tokens = 0;
    if (!kept_size(api->xRowid(fts), &tokens)) rc = api->xColumnSize(fts, -1, &tokens);
    D = static_cast<double>(tokens);
  }
  double score = 0.0;
  for (std::size_t i = 0; rc == SQLITE_OK && i < figures->idf.size(); ++i)
    score += bm25_term(figures->idf[i], figures->freq[i], D, figures->avgdl);
  if (rc == SQLITE_OK)
    sqlite3_result_double(context, -1.0 * score);
  else
    sqlite3_result_error_code(context, rc);
}

// Where chunk_rank_all leaves the scores of a query's matches (on the thread of the ranking).
thread_local std::vector<std::pair<double, std::int64_t>>* t_scores = nullptr;

// One pass over a phrase's matches: each one's bm25 factor, kept beside its rowid.
struct Collected {
  double avgdl = 0;
  std::vector<std::pair<double, std::int64_t>>* out = nullptr;
  int rc = SQLITE_OK;
  // Instances are counted from the bytes the phrase iterator points into once the first
  // matches gave the same counts that way as by xPhraseNext.
  int checks_left = 16;
  bool count_bytes = true;
};

int collect_match(const Fts5ExtensionApi* api, Fts5Context* fts, void* context) {
  auto* into = static_cast<Collected*>(context);
  Fts5PhraseIter iter;
  int column = 0, offset = 0;
  int rc = api->xPhraseFirst(fts, 0, &iter, &column, &offset);
  double count = 0.0;
  if (rc == SQLITE_OK && column >= 0 && into->count_bytes && into->checks_left == 0) {
    count = 1.0 + positions_in(iter.a, iter.b);
  } else if (rc == SQLITE_OK) {
    const int by_bytes = column >= 0 ? 1 + positions_in(iter.a, iter.b) : 0;
    for (; column >= 0; api->xPhraseNext(fts, &iter, &column, &offset)) count += 1.0;
    if (into->checks_left > 0) --into->checks_left;
    into->count_bytes = into->count_bytes && by_bytes == count;
  }
  const std::int64_t rowid = api->xRowid(fts);
  int tokens = 0;
  if (rc == SQLITE_OK && !kept_size(rowid, &tokens)) rc = api->xColumnSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return into->rc = rc;
  into->out->emplace_back(bm25_factor(count, static_cast<double>(tokens), into->avgdl), rowid);
  return SQLITE_OK;
}

// For a query of one phrase: scores every match in one pass of FTS5's own phrase query (which
// bm25 runs anyway to count the matches for the IDF), instead of a statement step and a call
// per match. Returns 1 with the scores in t_scores, or 0 for a query of several phrases.
void chunk_rank_all(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int,
                    sqlite3_value**) {
  if (!t_scores || api->xPhraseCount(fts) != 1) return sqlite3_result_int(context, 0);
  sqlite3_int64 rows = 0, tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  Collected matches{.avgdl = static_cast<double>(tokens) / static_cast<double>(rows),
                    .out = t_scores};
  if (rc == SQLITE_OK) rc = api->xQueryPhrase(fts, 0, &matches, collect_match);
  if (rc == SQLITE_OK) rc = matches.rc;
  if (rc != SQLITE_OK) {
    t_scores->clear();
    return sqlite3_result_error_code(context, rc);
  }
  const double idf = bm25_idf(rows, static_cast<sqlite3_int64>(t_scores->size()));
  for (auto& [score, rowid] : *t_scores) {
    // 0.0 + the term, as bm25 sums its phrases.
    double sum = 0.0;
    sum += idf * score;
    score = -1.0 * sum;
  }
  sqlite3_result_int(context, 1);
}

}  // namespace

int positions_in(const unsigned char* from, const unsigned char* to) {
  int count = 0;
  bool column_number = false, varint_start = true;
  for (const unsigned char* at = from; at < to; ++at) {
    const bool last_byte = !(*at & 0x80);
    if (last_byte) {
      if (column_number)
        column_number = false;
      else if (varint_start && *at == 1)
        column_number = true;
      else
        ++count;
    }
    varint_start = last_byte;
  }
  return count;
}

Result<void> register_chunk_rank(sqlite3* db) {
  auto found = sql::fts5_interface(db);
  if (!found) return fail(found.error());
  fts5_api* api = *found;
  for (const auto& [name, function] :
       {std::pair{"chunk_rank", &chunk_rank}, std::pair{"chunk_rank_all", &chunk_rank_all}})
    if (int rc = api->xCreateFunction(api, name, nullptr, function, nullptr); rc != SQLITE_OK)
      return fail(sqlite3_errstr(rc));
  return {};
}

void keep_column_sizes() { g_keep.store(true); }

Result<RankedMatches> RankedMatches::rank(sqlite3* db, std::string_view match) {
  auto sizes = column_sizes(db);
  if (!sizes) return fail(sizes.error());
  RankedMatches ranked;
  t_sizes = sizes->get();
  t_at = 0;
  t_scores = &ranked.matches_;
  struct Unset {
    ~Unset() {
      t_sizes = nullptr;
      t_scores = nullptr;
    }
  } unset;
  {
    auto all = sql::Statement::prepare(
        db,
        "SELECT chunk_rank_all(chunk_search) FROM chunk_search WHERE chunk_search MATCH ?1 "
        "LIMIT 1");
    if (!all) return fail(all.error());
    all->bind(1, match);
    auto row = all->step();
    if (!row) return fail(row.error());
    // No match at all, or every match scored in one pass.
    if (!*row || all->column_int64(0) == 1) return ranked;
  }
  t_at = 0;
  auto scored = sql::Statement::prepare(
      db, "SELECT rowid, chunk_rank(chunk_search) FROM chunk_search WHERE chunk_search MATCH ?1");
  if (!scored) return fail(scored.error());
  scored->bind(1, match);
  while (true) {
    auto more = scored->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    ranked.matches_.emplace_back(sqlite3_column_double(scored->handle(), 1),
                                 scored->column_int64(0));
  }
  return ranked;
}

// Lowest score first, then lowest rowid (rowids are unique, so the order is total).
std::optional<std::int64_t> RankedMatches::next() {
  const auto begin = matches_.begin();
  if (drawn_ == 0 && sorted_ == 0) {
    sorted_ = std::min(kFirstPicked, matches_.size());
    std::partial_sort(begin, begin + static_cast<std::ptrdiff_t>(sorted_), matches_.end());
  }
  if (drawn_ < sorted_) return matches_[drawn_++].second;
  const auto rest = begin + static_cast<std::ptrdiff_t>(sorted_);
  if (rest == matches_.end()) return std::nullopt;
  if (!heaped_) {
    std::make_heap(rest, matches_.end(), std::greater<>());
    heaped_ = true;
  }
  std::pop_heap(rest, matches_.end(), std::greater<>());
  const std::int64_t rowid = matches_.back().second;
  matches_.pop_back();
  return rowid;
}

}  // namespace search_index::detail
