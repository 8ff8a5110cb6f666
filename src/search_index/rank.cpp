#include "search_index/rank.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "search_index/snippet.hpp"
#include "search_index/sqlite.hpp"
#include "search_index/varint.hpp"

namespace search_index::detail {

using common::fail;
using common::Result;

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

namespace {

constexpr int kColumns = 3;  // chunk_text, heading, path_context
constexpr std::uint64_t kMaxIdSpanPerRow = 4;
// Matches put in order by the first draw; a search page and a pack's candidates fit in it.
constexpr std::size_t kFirstPicked = 48;
std::atomic<std::size_t> g_head_rows{kHeadRows};
std::atomic<std::size_t> g_head_min_matches{kHeadMinMatches};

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

// The sum of a size record's column counts, or false when it holds fewer.
bool decode_sizes(const unsigned char* at, const unsigned char* end, int* tokens) {
  long long sum = 0;
  for (int column = 0; column < kColumns; ++column) {
    std::uint64_t value = 0;
    if (!read_sqlite_varint(at, end, &value)) return false;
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
Result<std::shared_ptr<const ColumnSizes>> column_sizes(sqlite3* db, const std::string& state) {
  const char* file = sqlite3_db_filename(db, "main");
  const std::string key = file ? file : "";
  {
    std::lock_guard lock(g_sizes_mutex);
    auto it = g_sizes.find(key);
    if (it != g_sizes.end() && it->second->state == state) return it->second;
  }
  auto sizes = std::make_shared<ColumnSizes>();
  sizes->state = state;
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
// A one-phrase query's score of a row, summed and negated as bm25 does it.
double phrase_score(double idf, double factor) { return -(idf * factor); }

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

// Where chunk_rank_all leaves the scores of a query's matches (on the thread of the ranking),
// and, when a head may be made of them, each one's instance and token counts beside.
thread_local std::vector<std::pair<double, std::int64_t>>* t_scores = nullptr;
struct Instances {
  int count;
  int tokens;
};
thread_local std::vector<Instances>* t_instances = nullptr;

// One pass over a phrase's matches: each one's bm25 factor, kept beside its rowid.
struct Collected {
  double avgdl = 0;
  std::vector<std::pair<double, std::int64_t>>* out = nullptr;
  std::vector<Instances>* instances = nullptr;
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
    // Past the first matches, once the two counts differed, the bytes are not counted at all.
    const bool check = into->checks_left > 0;
    const int by_bytes = check && column >= 0 ? 1 + positions_in(iter.a, iter.b) : 0;
    for (; column >= 0; api->xPhraseNext(fts, &iter, &column, &offset)) count += 1.0;
    if (check) {
      --into->checks_left;
      into->count_bytes = into->count_bytes && by_bytes == count;
    }
  }
  const std::int64_t rowid = api->xRowid(fts);
  int tokens = 0;
  if (rc == SQLITE_OK && !kept_size(rowid, &tokens)) rc = api->xColumnSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return into->rc = rc;
  into->out->emplace_back(bm25_factor(count, static_cast<double>(tokens), into->avgdl), rowid);
  if (into->instances) into->instances->push_back({static_cast<int>(count), tokens});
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
                    .out = t_scores,
                    .instances = t_instances};
  if (rc == SQLITE_OK) rc = api->xQueryPhrase(fts, 0, &matches, collect_match);
  if (rc == SQLITE_OK) rc = matches.rc;
  if (rc != SQLITE_OK) {
    t_scores->clear();
    if (t_instances) t_instances->clear();
    return sqlite3_result_error_code(context, rc);
  }
  const double idf = bm25_idf(rows, static_cast<sqlite3_int64>(t_scores->size()));
  for (auto& [score, rowid] : *t_scores) score = phrase_score(idf, score);
  sqlite3_result_int(context, 1);
}

// The query's one term, when the match is a single phrase of one token (`fts_query` quotes
// each token and joins them with " AND "; tokens hold no space).
Result<std::optional<std::string>> single_term(sqlite3* db, std::string_view match,
                                               std::unique_ptr<FullTextTokenizer>& tokenizer) {
  if (match.size() < 2 || match.front() != '"' || match.back() != '"' ||
      match.find(' ') != std::string_view::npos)
    return std::nullopt;
  std::string token;
  for (std::size_t i = 1; i + 1 < match.size(); ++i) {
    token.push_back(match[i]);
    if (match[i] == '"') ++i;  // a doubled quote
  }
  if (!tokenizer) {
    auto made = FullTextTokenizer::make(db);
    if (!made) return fail(made.error());
    tokenizer = std::move(*made);
  }
  auto terms = tokenizer->query_terms(token);
  if (!terms) return fail(terms.error());
  if (terms->size() != 1) return std::nullopt;
  return std::move(terms->front());
}

// The row count and the token count of all columns: FTS5's averages record, which its
// xRowCount and xColumnTotalSize(-1) read.
Result<std::optional<std::pair<std::int64_t, std::int64_t>>> index_totals(sqlite3* db) {
  auto record = sql::Statement::prepare(db, "SELECT block FROM chunk_search_data WHERE id = 1");
  if (!record) return fail(record.error());
  auto row = record->step();
  if (!row) return fail(row.error());
  if (!*row) return std::nullopt;
  const auto* at = static_cast<const unsigned char*>(sqlite3_column_blob(record->handle(), 0));
  const auto* end = at + sqlite3_column_bytes(record->handle(), 0);
  std::uint64_t rows = 0, tokens = 0;
  if (!at || !read_sqlite_varint(at, end, &rows)) return std::nullopt;
  for (int column = 0; column < kColumns && at < end; ++column) {
    std::uint64_t size = 0;
    if (!read_sqlite_varint(at, end, &size)) return std::nullopt;
    tokens += size;
  }
  if (rows == 0) return std::nullopt;
  return std::pair{static_cast<std::int64_t>(rows), static_cast<std::int64_t>(tokens)};
}

void bind_blob(sql::Statement& stmt, int index, std::string_view bytes) {
  sqlite3_bind_blob64(stmt.handle(), index, bytes.data(), bytes.size(), SQLITE_STATIC);
}

std::string_view column_bytes(const sql::Statement& stmt, int index) {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt.handle(), index));
  return data ? std::string_view(
                    data, static_cast<std::size_t>(sqlite3_column_bytes(stmt.handle(), index)))
              : std::string_view();
}

// Reads varints into `out` in groups of `width`; false unless the bytes hold whole groups.
bool read_varints(std::string_view bytes, std::size_t width, std::vector<std::uint64_t>* out) {
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = at + bytes.size();
  while (at < end) {
    std::uint64_t value = 0;
    if (!read_varint(at, end, &value)) return false;
    out->push_back(value);
  }
  return out->size() % width == 0;
}

}  // namespace

struct RankedMatches::Head {
  std::int64_t matches = 0;
  std::vector<std::int64_t> rowids;
  std::vector<Instances> rows;  // beside rowids
  // Of the other rows: per instance count, the fewest tokens.
  std::vector<Instances> rest;
};

namespace {

using Head = RankedMatches::Head;

// The term's head, when one was made in the index's current state.
Result<std::optional<Head>> stored_head(sqlite3* db, const std::string& term,
                                        const std::string& state) {
  // A database that could not gain the tables answers without heads.
  auto stmt = sql::Statement::prepare(
      db,
      "SELECT h.matches, h.head, h.rest FROM chunk_heads h, chunk_heads_state s "
      "WHERE h.term = ?1 AND s.id = 1 AND s.state = ?2");
  if (!stmt) return std::nullopt;
  stmt->bind(1, std::string_view(term));
  bind_blob(*stmt, 2, state);
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::nullopt;
  Head head;
  head.matches = stmt->column_int64(0);
  std::vector<std::uint64_t> rows, rest;
  if (!read_varints(column_bytes(*stmt, 1), 3, &rows) ||
      !read_varints(column_bytes(*stmt, 2), 2, &rest))
    return std::nullopt;
  for (std::size_t i = 0; i < rows.size(); i += 3) {
    head.rowids.push_back(static_cast<std::int64_t>(rows[i]));
    head.rows.push_back({static_cast<int>(rows[i + 1]), static_cast<int>(rows[i + 2])});
  }
  for (std::size_t i = 0; i < rest.size(); i += 2)
    head.rest.push_back({static_cast<int>(rest[i]), static_cast<int>(rest[i + 1])});
  return head;
}

// The head of a walk's matches (scores beside rowids, instances beside them).
Head head_of(const std::vector<std::pair<double, std::int64_t>>& scores,
             const std::vector<Instances>& instances) {
  Head head;
  head.matches = static_cast<std::int64_t>(scores.size());
  std::vector<std::size_t> order(scores.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::size_t kept = std::min(g_head_rows.load(), order.size());
  const auto by_rank = [&](std::size_t a, std::size_t b) { return scores[a] < scores[b]; };
  std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                   by_rank);
  std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), by_rank);
  for (std::size_t i = 0; i < kept; ++i) {
    head.rowids.push_back(scores[order[i]].second);
    head.rows.push_back(instances[order[i]]);
  }
  // The fewest tokens by instance count: most counts are small, a one-line document's may not.
  constexpr int kSmallCounts = 256;
  std::vector<int> fewest(kSmallCounts, -1);
  std::map<int, int> fewest_large;
  for (std::size_t i = kept; i < order.size(); ++i) {
    const Instances& row = instances[order[i]];
    int& least = row.count < kSmallCounts ? fewest[static_cast<std::size_t>(row.count)]
                                          : fewest_large.try_emplace(row.count, -1).first->second;
    if (least < 0 || row.tokens < least) least = row.tokens;
  }
  for (int count = 0; count < kSmallCounts; ++count)
    if (fewest[static_cast<std::size_t>(count)] >= 0)
      head.rest.push_back({count, fewest[static_cast<std::size_t>(count)]});
  for (const auto& [count, tokens] : fewest_large) head.rest.push_back({count, tokens});
  return head;
}

// Writes a term's head for the index state the caller's read snapshot sees. It rides on that
// snapshot: SQLite refuses at once to turn a read into a write when another connection wrote
// since it began, or while one holds the write lock, so a head is never written for a state
// other than the one it was made from, and nothing waits. Failing to write costs only the
// next query's walk.
void store_head(sqlite3* db, const std::string& term, const std::string& state, const Head& head) {
  if (sqlite3_get_autocommit(db) || sqlite3_db_readonly(db, "main") == 1) return;
  std::string rows, rest;
  for (std::size_t i = 0; i < head.rowids.size(); ++i) {
    append_varint(rows, static_cast<std::uint64_t>(head.rowids[i]));
    append_varint(rows, static_cast<std::uint64_t>(head.rows[i].count));
    append_varint(rows, static_cast<std::uint64_t>(head.rows[i].tokens));
  }
  for (const Instances& row : head.rest) {
    append_varint(rest, static_cast<std::uint64_t>(row.count));
    append_varint(rest, static_cast<std::uint64_t>(row.tokens));
  }
  if (sqlite3_exec(db, "SAVEPOINT store_head", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  auto written = [&]() -> bool {
    // Heads of an earlier state go before the first one of this state is written.
    auto stale =
        sql::Statement::prepare(db,
                                "DELETE FROM chunk_heads WHERE NOT EXISTS "
                                "(SELECT 1 FROM chunk_heads_state WHERE id = 1 AND state = ?1)");
    if (!stale) return false;
    bind_blob(*stale, 1, state);
    if (!stale->run()) return false;
    auto mark = sql::Statement::prepare(
        db, "INSERT OR REPLACE INTO chunk_heads_state (id, state) VALUES (1, ?1)");
    if (!mark) return false;
    bind_blob(*mark, 1, state);
    if (!mark->run()) return false;
    auto insert = sql::Statement::prepare(
        db,
        "INSERT OR REPLACE INTO chunk_heads (term, matches, head, rest) VALUES (?1, ?2, ?3, ?4)");
    if (!insert) return false;
    insert->bind(1, std::string_view(term)).bind(2, head.matches);
    bind_blob(*insert, 3, rows);
    bind_blob(*insert, 4, rest);
    return static_cast<bool>(insert->run());
  }();
  if (!written) sqlite3_exec(db, "ROLLBACK TO store_head", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "RELEASE store_head", nullptr, nullptr, nullptr);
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

Result<void> register_chunk_rank(fts5_api* api) {
  for (const auto& [name, function] :
       {std::pair{"chunk_rank", &chunk_rank}, std::pair{"chunk_rank_all", &chunk_rank_all}})
    if (int rc = api->xCreateFunction(api, name, nullptr, function, nullptr); rc != SQLITE_OK)
      return fail(sqlite3_errstr(rc));
  return {};
}

void keep_column_sizes() { g_keep.store(true); }

namespace {

// Past this much changed text a scan drops every head rather than tokenize it all.
constexpr std::size_t kMostTokenizedBytes = std::size_t{4} << 20;

int note_term(void* context, int, const char* token, int size, int, int) {
  auto* keeper =
      static_cast<std::pair<std::set<std::string, std::less<>>*, std::vector<std::string>*>*>(
          context);
  auto it = keeper->first->find(std::string_view(token, static_cast<std::size_t>(size)));
  if (it != keeper->first->end()) keeper->second->push_back(keeper->first->extract(it).value());
  return SQLITE_OK;
}

}  // namespace

Result<HeadKeeper> HeadKeeper::begin(sqlite3* db) {
  HeadKeeper keeper;
  keeper.db_ = db;
  auto stored = sql::Statement::prepare(db, "SELECT state FROM chunk_heads_state WHERE id = 1");
  if (!stored) return keeper;  // a database without heads
  auto row = stored->step();
  if (!row) return fail(row.error());
  if (!*row) return keeper;
  auto state = index_state(db);
  if (!state) return fail(state.error());
  if (column_bytes(*stored, 0) != *state) return keeper;
  keeper.state_ = std::move(*state);
  auto terms = sql::Statement::prepare(db, "SELECT term FROM chunk_heads");
  if (!terms) return fail(terms.error());
  while (true) {
    auto more = terms->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    keeper.untouched_.emplace(terms->column_text(0).value_or(""));
  }
  if (keeper.untouched_.empty()) return keeper;
  auto tokenizer = FullTextTokenizer::make(db);
  if (!tokenizer) return fail(tokenizer.error());
  keeper.tokenizer_ = std::move(*tokenizer);
  keeper.active_ = true;
  return keeper;
}

Result<void> HeadKeeper::row_changed(std::string_view text, std::optional<std::string_view> heading,
                                     std::string_view path) {
  if (!active_ || untouched_.empty()) return {};
  bytes_ += text.size() + heading.value_or("").size() + path.size();
  if (bytes_ > kMostTokenizedBytes) {
    active_ = false;
    return {};
  }
  std::pair context{&untouched_, &touched_};
  for (std::string_view column : {text, heading.value_or(""), path})
    if (int rc = tokenizer_->run(FTS5_TOKENIZE_DOCUMENT, column, &context, note_term);
        rc != SQLITE_OK)
      return fail(sqlite3_errstr(rc));
  return {};
}

Result<void> HeadKeeper::finish() {
  if (!active_) return {};
  auto drop = sql::Statement::prepare(db_, "DELETE FROM chunk_heads WHERE term = ?1");
  if (!drop) return fail(drop.error());
  for (const std::string& term : touched_) {
    drop->reset();
    drop->bind(1, std::string_view(term));
    if (auto r = drop->run(); !r) return r;
  }
  // The full-text table writes the terms it still holds in memory when a savepoint begins, so
  // its structure record is then the one the commit leaves.
  if (auto r = sql::exec(db_, "SAVEPOINT head_state; RELEASE head_state"); !r) return r;
  auto state = index_state(db_);
  if (!state) return fail(state.error());
  if (touched_.empty() && *state == state_) return {};  // a scan that wrote no full-text row
  auto mark = sql::Statement::prepare(db_, "UPDATE chunk_heads_state SET state = ?1 WHERE id = 1");
  if (!mark) return fail(mark.error());
  bind_blob(*mark, 1, *state);
  return mark->run();
}

void set_head_sizes(std::size_t rows, std::size_t min_matches) {
  g_head_rows.store(rows);
  g_head_min_matches.store(min_matches);
}

Result<RankedMatches> RankedMatches::rank(sqlite3* db, std::string_view match,
                                          std::unique_ptr<FullTextTokenizer>* tokenizer) {
  RankedMatches ranked;
  ranked.db_ = db;
  ranked.match_ = match;
  std::unique_ptr<FullTextTokenizer> own;
  auto term = single_term(db, match, tokenizer ? *tokenizer : own);
  if (!term) return fail(term.error());
  if (*term || g_keep.load()) {
    auto state = index_state(db);
    if (!state) return fail(state.error());
    ranked.state_ = std::move(*state);
  }
  if (*term) {
    ranked.term_ = std::move(**term);
    auto head = stored_head(db, ranked.term_, ranked.state_);
    if (!head) return fail(head.error());
    if (*head) {
      auto answered = ranked.answer_from(**head);
      if (!answered) return fail(answered.error());
      if (*answered) return ranked;
    }
  }
  if (auto r = ranked.walk_all(!ranked.term_.empty()); !r) return fail(r.error());
  return ranked;
}

Result<bool> RankedMatches::answer_from(const Head& head) {
  auto totals = index_totals(db_);
  if (!totals) return fail(totals.error());
  if (!*totals) return false;
  const auto [rows, tokens] = **totals;
  const double avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  const double idf = bm25_idf(rows, head.matches);
  matches_.clear();
  for (std::size_t i = 0; i < head.rowids.size(); ++i)
    matches_.emplace_back(
        phrase_score(idf, bm25_factor(head.rows[i].count, head.rows[i].tokens, avgdl)),
        head.rowids[i]);
  std::sort(matches_.begin(), matches_.end());
  // For one instance count a row scores no better than the one with the fewest tokens.
  bound_ = std::numeric_limits<double>::infinity();
  for (const Instances& row : head.rest)
    bound_ = std::min(bound_, phrase_score(idf, bm25_factor(row.count, row.tokens, avgdl)));
  head_ = true;
  return true;
}

Result<void> RankedMatches::walk_all(bool make_head) {
  // Read only for a walk: a term answered from its head needs no row's size.
  if (g_keep.load() && !sizes_) {
    auto sizes = column_sizes(db_, state_);
    if (!sizes) return fail(sizes.error());
    sizes_ = std::move(*sizes);
  }
  std::vector<Instances> instances;
  t_sizes = sizes_.get();
  t_at = 0;
  t_scores = &matches_;
  t_instances = make_head ? &instances : nullptr;
  struct Unset {
    ~Unset() {
      t_sizes = nullptr;
      t_scores = nullptr;
      t_instances = nullptr;
    }
  } unset;
  {
    auto all = sql::Statement::prepare(
        db_,
        "SELECT chunk_rank_all(chunk_search) FROM chunk_search WHERE chunk_search MATCH ?1 "
        "LIMIT 1");
    if (!all) return fail(all.error());
    all->bind(1, std::string_view(match_));
    auto row = all->step();
    if (!row) return fail(row.error());
    if (!*row) return {};  // no match at all
    if (all->column_int64(0) == 1) {
      if (make_head && matches_.size() >= g_head_min_matches.load() &&
          instances.size() == matches_.size())
        store_head(db_, term_, state_, head_of(matches_, instances));
      return {};
    }
  }
  t_at = 0;
  auto scored = sql::Statement::prepare(
      db_, "SELECT rowid, chunk_rank(chunk_search) FROM chunk_search WHERE chunk_search MATCH ?1");
  if (!scored) return fail(scored.error());
  scored->bind(1, std::string_view(match_));
  while (true) {
    auto more = scored->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    matches_.emplace_back(sqlite3_column_double(scored->handle(), 1), scored->column_int64(0));
  }
  return {};
}

// Lowest score first, then lowest rowid (rowids are unique, so the order is total).
Result<std::optional<std::int64_t>> RankedMatches::next() {
  if (head_) {
    if (drawn_ < matches_.size() && matches_[drawn_].first < bound_)
      return matches_[drawn_++].second;
    if (drawn_ == matches_.size() && bound_ == std::numeric_limits<double>::infinity())
      return std::nullopt;  // the head holds every match
    // A row outside the head may come next: every match is walked, and the rows drawn so far
    // come first there too.
    const std::size_t drawn = drawn_;
    head_ = false;
    matches_.clear();
    drawn_ = 0;
    if (auto r = walk_all(false); !r) return fail(r.error());
    for (std::size_t i = 0; i < drawn; ++i)
      if (auto skipped = next(); !skipped) return skipped;
  }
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
