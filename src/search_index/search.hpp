// Path and content search over an open index, and the helpers the context pack shares with
// them. These queries only read: they never scan, never write and never clamp their limits;
// callers clamp and decide whether an index that was never scanned is searched at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"

struct sqlite3;

namespace search_index {

inline constexpr const char* kLexicalReason = "lexical body match";
inline constexpr const char* kSubstringReason = "substring body match";

// One path hit: a folder or document whose name or relative path contains the query.
struct IndexedPathSuggestion {
  std::string name;
  std::string path;          // absolute
  std::string display_path;  // display_path_for_relative of the relative path
  bool is_dir = false;
};

// One content hit: a chunk found by the full-text match or by the substring pass. The desktop's
// content search answers with it as it is, the document kernel with a workspace-relative path.
struct ContentSearchResult {
  std::string path;  // absolute path of the document
  std::string name;
  std::string display_path;
  std::optional<std::string> heading_path;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
  std::string preview;
  std::string score_reason;  // kLexicalReason or kSubstringReason
};

using common::json::to_json;

// "\" -> "\\", "%" -> "\%", "_" -> "\_", for LIKE ... ESCAPE '\'.
std::string escape_like(std::string_view text);

// Each query token as an FTS5 phrase ("" doubled inside), joined by " AND "; empty when the
// query has no tokens. Operators typed in the query therefore have no effect.
std::string fts_query(std::string_view query);

// The query tokens, lower-cased.
std::vector<std::string> substring_terms(std::string_view query);

// The lower-cased text contains `term` (already lower-cased); the empty term always is.
bool contains_folded(std::string_view text, std::string_view term);

// Up to 160 characters of `text` around the first term: 48 characters of lead-in, marked with
// "..." when text was left out in front. No terms: the first 160 characters.
std::string substring_preview(std::string_view text, const std::vector<std::string>& terms);

// The folder part of a relative path with "/" separators; "." at the top level.
std::string display_path_for_relative(std::string_view relative_path);

// The queries on one connection; SearchIndex::search_paths and ::search_content run them on
// the handle's own connection.
namespace detail {
// Adds the SQL functions fold_case(text), the text lower-cased as common::to_lower does (full
// Unicode mapping), and contains_folded(text, term), as the C++ function of that name (1 or
// 0); NULL for NULL. Every connection of the index gets them when it opens.
void register_functions(sqlite3* db);

common::Result<std::vector<IndexedPathSuggestion>> search_paths(sqlite3* db, std::string_view query,
                                                                std::uint64_t limit);
common::Result<std::vector<ContentSearchResult>> search_content(sqlite3* db, std::string_view query,
                                                                std::uint64_t limit);
}  // namespace detail

}  // namespace search_index

template <>
struct common::json::RecordTraits<search_index::ContentSearchResult> {
  using R = search_index::ContentSearchResult;
  static constexpr std::string_view name = "ContentSearchResult";
  static constexpr auto fields = std::make_tuple(
      field("path", &R::path), field("name", &R::name), field("display_path", &R::display_path),
      field("heading_path", &R::heading_path), field("line_start", &R::line_start),
      field("line_end", &R::line_end), field("preview", &R::preview),
      field("score_reason", &R::score_reason));
};
