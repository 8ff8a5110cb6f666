/*
 * Builds a context pack in two phases that share one budget of estimated tokens. The lexical phase
 * draws chunk ids from RankedMatches, loads each live row, and keeps those that pass the path
 * filters, carry new text and fit. If room is left in both the item limit and the budget, the
 * substring phase scans for the query's terms and appends more. `remaining`, `taken` and `texts`
 * carry over from the first phase to the second, so the order of the phases decides what a small
 * budget buys.
 */
#include "search_index/pack.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_set>

#include "common/text.hpp"
#include "search_index/chunk_scan.hpp"
#include "search_index/rank.hpp"
#include "search_index/search.hpp"
#include "search_index/search_index.hpp"
#include "search_index/snippet.hpp"

namespace search_index {

using common::fail;
using common::Result;

// The floor of 1 makes even an empty text spend budget: 11 characters cost 2, 3 characters cost 1.
std::uint64_t estimate_tokens(std::string_view text) {
  return std::max<std::uint64_t>(common::char_count(text) / 4, 1);
}

namespace {

// A plain prefix test that knows no folder boundary: the filter "docs" also admits
// "docs-old/a.md".
bool passes_filters(std::string_view relative_path, const std::vector<std::string>& filters) {
  if (filters.empty()) return true;
  return std::any_of(filters.begin(), filters.end(),
                     [&](const std::string& f) { return relative_path.starts_with(f); });
}

// Fits `text` into the remaining budget: the whole text, or (for the first item of a phase
// only) its first remaining × 4 characters. nullopt ends the phase.
std::optional<std::string> fit(std::string_view text, std::uint64_t remaining,
                               bool phase_has_item) {
  if (estimate_tokens(text) <= remaining) return std::string(text);
  if (phase_has_item) return std::nullopt;
  // With 10 tokens left, a text of 100 characters (25 tokens) is cut to 40, which costs exactly
  // the 10. The product cannot overflow, because `remaining` is below a quarter of the text's
  // length here.
  return std::string(common::take_chars(text, remaining * 4));
}

}  // namespace

Result<std::vector<ContextPackChunk>> SearchIndex::context_pack(
    std::string_view query, std::uint64_t budget, std::uint64_t limit,
    const std::vector<std::string>& path_filters) const {
  return detail::context_pack(connection(), query, budget, limit, path_filters);
}

namespace detail {

Result<std::vector<ContextPackChunk>> context_pack(sqlite3* db, std::string_view query,
                                                   std::uint64_t budget, std::uint64_t limit,
                                                   const std::vector<std::string>& path_filters) {
  std::vector<ContextPackChunk> items;
  const std::string match = fts_query(query);
  if (budget == 0 || match.empty()) return items;
  std::uint64_t remaining = budget;
  // A limit of 0 still lets one lexical item through; the check after this phase then returns
  // before the substring pass.
  const std::uint64_t lexical_limit = std::max<std::uint64_t>(limit, 1);
  std::set<std::tuple<std::string, std::uint64_t, std::uint64_t>> taken;
  // Texts already in the pack: a passage found again (vendored copies of one document) would
  // spend the budget on what the reader already has.
  std::unordered_set<std::string> texts;

  ReadSnapshot snapshot(db);
  // Lexical phase: the best-ranked live chunks, at most four per requested item. As in the
  // content search, ranking runs on the full-text table alone; the chunk row, its text and the
  // snippet are read for candidates only.
  {
    // One tokenizer for the ranking's term and the previews.
    std::unique_ptr<FullTextTokenizer> tokenizer;
    auto ranked = RankedMatches::rank(db, match, &tokenizer);
    if (!ranked) return fail(ranked.error());
    auto chunk = sql::Statement::prepare(
        db,
        "SELECT f.absolute_path, f.relative_path, f.modified_time, c.heading_path, "
        "c.line_start, c.line_end, c.chunk_text FROM chunks c JOIN files f ON f.id = c.file_id "
        "WHERE c.id = ?1 AND f.deleted = 0");
    if (!chunk) return fail(chunk.error());
    // rank makes a tokenizer only for a match of one quoted token, so the pointer handed over may
    // still be null.
    auto previews = ChunkPreviews::make(db, query, std::move(tokenizer));
    if (!previews) return fail(previews.error());
    // Saturates instead of wrapping: a huge limit times 4 would otherwise come out as a small
    // number.
    const std::uint64_t candidates = lexical_limit > std::numeric_limits<std::uint64_t>::max() / 4
                                         ? std::numeric_limits<std::uint64_t>::max()
                                         : lexical_limit * 4;
    std::uint64_t seen = 0;
    while (items.size() < lexical_limit && seen < candidates) {
      auto drawn = ranked->next();
      if (!drawn) return fail(drawn.error());
      const auto next = *drawn;
      if (!next) break;
      const std::int64_t id = *next;
      chunk->reset();
      chunk->bind(1, id);
      auto found = chunk->step();
      if (!found) return fail(found.error());
      if (!*found) continue;  // a deleted document's chunk
      // Filtered and repeated chunks count as seen, deleted ones do not: with a limit of 5, the
      // phase ends after 20 live chunks even if few were kept.
      ++seen;
      if (!passes_filters(column_view(*chunk, 1), path_filters)) continue;
      if (!texts.insert(std::string(column_view(*chunk, 6))).second) continue;
      std::string path(column_view(*chunk, 0));
      const std::uint64_t line_start = column_unsigned(*chunk, 4);
      const std::uint64_t line_end = column_unsigned(*chunk, 5);
      // Recorded before the fit, so a chunk too large for the remaining budget is not offered
      // again by the substring phase.
      taken.emplace(path, line_start, line_end);
      auto text = fit(column_view(*chunk, 6), remaining, !items.empty());
      if (!text) break;
      remaining -= std::min(remaining, estimate_tokens(*text));
      // The snippet comes from the whole chunk text, so it may show a match that the cut text no
      // longer holds.
      auto snippet_text = previews->of(id, column_optional_view(*chunk, 6));
      if (!snippet_text) return fail(snippet_text.error());
      items.push_back(ContextPackChunk{
          .path = std::move(path),
          .heading_path = to_optional_string(column_optional_view(*chunk, 3)),
          .line_start = line_start,
          .line_end = line_end,
          .modified_time = column_unsigned(*chunk, 2),
          .score_reason = "lexical body match: " + *snippet_text,
          .text = std::move(*text),
      });
    }
  }

  // Also keeps the unsigned subtraction for `quota` from wrapping.
  if (items.size() >= limit || remaining == 0) return items;
  const std::vector<std::string> terms = substring_terms(query);
  if (terms.empty()) return items;
  const std::uint64_t quota = limit - items.size();
  std::uint64_t added = 0;
  auto scanned = for_each_substring_match(
      db, terms,
      [&](const ChunkRow& row) {
        if (!passes_filters(row.relative_path, path_filters)) return false;
        return taken.empty() ||
               !taken.contains({std::string(row.absolute_path), row.line_start, row.line_end});
      },
      [&](const ChunkRow& row) {
        // Returning true goes on to the next row; a repeated text uses up neither quota nor
        // budget.
        if (texts.contains(std::string(row.text))) return true;
        // `added` counts this phase alone, so its first item may be cut to fit even when the
        // lexical phase already cut one.
        auto text = fit(row.text, remaining, added > 0);
        if (!text) return false;
        texts.insert(std::string(row.text));
        // Made from the cut text, and before that text is moved into the item.
        std::string preview = substring_preview(*text, terms);
        remaining -= std::min(remaining, estimate_tokens(*text));
        items.push_back(ContextPackChunk{
            .path = std::string(row.absolute_path),
            .heading_path = to_optional_string(row.heading_path),
            .line_start = row.line_start,
            .line_end = row.line_end,
            .modified_time = row.modified_time,
            .score_reason = "substring body match: " + preview,
            .text = std::move(*text),
        });
        ++added;
        return added < quota && remaining > 0;
      });
  if (!scanned) return fail(scanned.error());
  return items;
}

}  // namespace detail

}  // namespace search_index
