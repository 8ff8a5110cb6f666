#include "search_index/search.hpp"

#include <sqlite3.h>

#include <set>
#include <tuple>
#include <unordered_set>

#include "common/case_fold.hpp"
#include "common/text.hpp"
#include "search_index/chunk_scan.hpp"
#include "search_index/path_filter.hpp"
#include "search_index/rank.hpp"
#include "search_index/search_index.hpp"
#include "search_index/snippet.hpp"

namespace search_index {

using common::fail;
using common::Result;

namespace {

constexpr std::size_t kPreviewChars = 160;
constexpr std::size_t kPreviewLeadIn = 48;
constexpr std::size_t kMaxListedCandidates = 256;

std::int64_t sql_limit(std::uint64_t limit) {
  return limit > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                       : static_cast<std::int64_t>(limit);
}

}  // namespace

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string fts_query(std::string_view query) {
  std::string out;
  for (const std::string& token : common::query_tokens(query)) {
    if (!out.empty()) out += " AND ";
    out.push_back('"');
    for (char c : token) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

std::vector<std::string> substring_terms(std::string_view query) {
  std::vector<std::string> terms;
  std::unordered_set<std::string> seen;
  // Tokens that differ only in case are one term once lower-cased.
  for (const std::string& token : common::query_tokens(query)) {
    std::string term = common::to_lower(token);
    if (seen.insert(term).second) terms.push_back(std::move(term));
  }
  return terms;
}

bool contains_folded(std::string_view text, std::string_view term) {
  if (term.empty()) return true;
  std::string folded;
  common::to_lower_into(folded, text);
  return folded.find(term) != std::string::npos;
}

std::string substring_preview(std::string_view text, const std::vector<std::string>& terms) {
  if (terms.empty() || terms.front().empty())
    return std::string(common::take_chars(text, kPreviewChars));
  std::string folded;
  common::to_lower_into(folded, text);
  const std::size_t at = folded.find(terms.front());
  const std::size_t before =
      at == std::string::npos ? 0 : common::char_count(std::string_view(folded).substr(0, at));
  const std::size_t start = before > kPreviewLeadIn ? before - kPreviewLeadIn : 0;
  // The position was counted in the folded text and is applied to the text itself.
  const std::string_view rest = text.substr(common::byte_offset_of_char(text, start));
  std::string out = before > kPreviewLeadIn ? "..." : "";
  out += common::take_chars(rest, kPreviewChars);
  return out;
}

std::string display_path_for_relative(std::string_view relative_path) {
  const std::size_t slash = relative_path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return ".";
  std::string out(relative_path.substr(0, slash));
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

Result<std::vector<IndexedPathSuggestion>> SearchIndex::search_paths(std::string_view query,
                                                                     std::uint64_t limit) const {
  return detail::search_paths(connection(), query, limit);
}

Result<std::vector<ContentSearchResult>> SearchIndex::search_content(std::string_view query,
                                                                     std::uint64_t limit) const {
  return detail::search_content(connection(), query, limit);
}

namespace detail {

namespace {

std::string_view text_argument(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const int size = sqlite3_value_bytes(value);
  return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}

// Both reuse one buffer per thread, so testing every row of `files` allocates nothing.
void fold_case_function(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  thread_local std::string folded;
  common::to_lower_into(folded, text_argument(args[0]));
  sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void contains_folded_function(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL || sqlite3_value_type(args[1]) == SQLITE_NULL)
    return sqlite3_result_null(context);
  const std::string_view term = text_argument(args[1]);
  thread_local std::string folded;
  common::to_lower_into(folded, text_argument(args[0]));
  sqlite3_result_int(context, folded.find(term) != std::string::npos);
}

}  // namespace

void register_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  sqlite3_create_function_v2(db, "fold_case", 1, kFlags, nullptr, fold_case_function, nullptr,
                             nullptr, nullptr);
  sqlite3_create_function_v2(db, "contains_folded", 2, kFlags, nullptr, contains_folded_function,
                             nullptr, nullptr, nullptr);
}

Result<std::vector<IndexedPathSuggestion>> search_paths(sqlite3* db, std::string_view query,
                                                        std::uint64_t limit) {
  const std::string q = common::to_lower(common::trim_white_space(query));
  // Names and paths are lower-cased with the same full Unicode mapping as the query
  // (contains_folded, fold_case); SQLite's own lower() and LIKE fold ASCII letters only, so
  // "Äpfel" would never meet "äpfel". A plain substring test is what `LIKE %q%` with q
  // escaped did.
  std::vector<IndexedPathSuggestion> out;
  if (q.empty()) return out;
  ReadSnapshot snapshot(db);
  // The scan's trigram lists narrow the rows tested. The statement stays the same and the
  // kept rows reach its sort in the same (id) order as in a full pass, so the answer is the
  // same; a long list of ids costs more to parse than the full pass saves.
  auto candidates = path_candidates(db, q);
  if (!candidates) return fail(candidates.error());
  std::string only;
  if (*candidates) {
    if ((*candidates)->empty()) return out;
    if ((*candidates)->size() <= kMaxListedCandidates) {
      only = " AND id IN (";
      for (std::size_t i = 0; i < (*candidates)->size(); ++i) {
        if (i) only += ',';
        only += std::to_string((**candidates)[i]);
      }
      only += ')';
    }
  }
  auto stmt = sql::Statement::prepare(
      db,
      "SELECT name, relative_path, absolute_path, is_dir FROM files "
      "WHERE deleted = 0 AND (contains_folded(name, ?1) OR contains_folded(relative_path, ?1))" +
          only +
          " ORDER BY is_dir DESC, "
          "CASE WHEN fold_case(name) = ?2 THEN 0 WHEN fold_case(name) LIKE ?3 ESCAPE '\\' "
          "THEN 1 ELSE 2 END, fold_case(name) ASC LIMIT ?4");
  if (!stmt) return fail(stmt.error());
  // Bound texts are not copied: they live until the statement is done.
  const std::string prefix = escape_like(q) + "%";
  stmt->bind(1, std::string_view(q));
  stmt->bind(2, std::string_view(q));
  stmt->bind(3, std::string_view(prefix));
  stmt->bind(4, sql_limit(limit));
  while (true) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    out.push_back(IndexedPathSuggestion{
        .name = std::string(column_view(*stmt, 0)),
        .path = std::string(column_view(*stmt, 2)),
        .display_path = display_path_for_relative(column_view(*stmt, 1)),
        .is_dir = stmt->column_int64(3) != 0,
    });
  }
  return out;
}

Result<std::vector<ContentSearchResult>> search_content(sqlite3* db, std::string_view query,
                                                        std::uint64_t limit) {
  std::vector<ContentSearchResult> out;
  const std::string match = fts_query(query);
  if (match.empty() || limit == 0) return out;

  ReadSnapshot snapshot(db);
  // Rank on the full-text table alone and join the few rows kept: joining every match to its
  // chunk row reads a page per match, and snippet() in the ranking statement would run for
  // every match before the LIMIT applies. Rows of deleted documents are passed over, so the
  // result is that of ranking the live rows only.
  // One tokenizer for the ranking's term and the previews.
  std::unique_ptr<FullTextTokenizer> tokenizer;
  auto ranked = RankedMatches::rank(db, match, &tokenizer);
  if (!ranked) return fail(ranked.error());
  auto detail = sql::Statement::prepare(
      db,
      "SELECT f.absolute_path, f.name, f.relative_path, c.heading_path, c.line_start, "
      "c.line_end, c.chunk_text FROM chunks c JOIN files f ON f.id = c.file_id "
      "WHERE c.id = ?1 AND f.deleted = 0");
  if (!detail) return fail(detail.error());
  std::optional<ChunkPreviews> previews;
  while (out.size() < limit) {
    auto drawn = ranked->next();
    if (!drawn) return fail(drawn.error());
    const auto rowid = *drawn;
    if (!rowid) break;
    detail->reset();
    detail->bind(1, *rowid);
    auto row = detail->step();
    if (!row) return fail(row.error());
    if (!*row) continue;
    if (!previews) {
      auto made = ChunkPreviews::make(db, query, std::move(tokenizer));
      if (!made) return fail(made.error());
      previews.emplace(std::move(*made));
    }
    auto preview = previews->of(*rowid, column_optional_view(*detail, 6));
    if (!preview) return fail(preview.error());
    out.push_back(ContentSearchResult{
        .path = std::string(column_view(*detail, 0)),
        .name = std::string(column_view(*detail, 1)),
        .display_path = display_path_for_relative(column_view(*detail, 2)),
        .heading_path = to_optional_string(column_optional_view(*detail, 3)),
        .line_start = column_unsigned(*detail, 4),
        .line_end = column_unsigned(*detail, 5),
        .preview = std::move(*preview),
        .score_reason = kLexicalReason,
    });
  }
  if (out.size() >= limit) return out;

  const std::vector<std::string> terms = substring_terms(query);
  if (terms.empty()) return out;
  std::set<std::tuple<std::string, std::uint64_t, std::uint64_t>> lexical;
  for (const ContentSearchResult& hit : out)
    lexical.emplace(hit.path, hit.line_start, hit.line_end);
  const std::uint64_t quota = limit - out.size();
  std::uint64_t added = 0;
  auto scanned = for_each_substring_match(
      db, terms,
      [&](const ChunkRow& row) {
        return lexical.empty() ||
               !lexical.contains({std::string(row.absolute_path), row.line_start, row.line_end});
      },
      [&](const ChunkRow& row) {
        out.push_back(ContentSearchResult{
            .path = std::string(row.absolute_path),
            .name = std::string(row.name),
            .display_path = display_path_for_relative(row.relative_path),
            .heading_path = to_optional_string(row.heading_path),
            .line_start = row.line_start,
            .line_end = row.line_end,
            .preview = substring_preview(row.text, terms),
            .score_reason = kSubstringReason,
        });
        return ++added < quota;
      });
  if (!scanned) return fail(scanned.error());
  return out;
}

}  // namespace detail

}  // namespace search_index
