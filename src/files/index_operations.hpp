// The search index of the root folder the page or a remote client has open: its status, a
// rebuild, and context packs for the assistant. They open the index of the folder text exactly
// as received (no sandbox, no kernel), each as one blocking-pool job; the remote server's
// context-pack route runs the same create_context_pack body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"
#include "sandbox/root_folder.hpp"
#include "search_index/pack.hpp"

namespace files {

// The index status as the page reads it; copied value by value from the index.
struct SearchIndexStatus {
  std::string state;
  std::int64_t file_count = 0;
  std::int64_t stale_count = 0;
  std::optional<std::uint64_t> last_scan_time;
  std::string source;
};

// The argument `request` of create_context_pack.
struct ContextPackRequest {
  std::string root_dir;                       // taken exactly as received
  std::string query;                          // passed to the index unchanged
  std::optional<std::uint64_t> token_budget;  // 1200 when absent, else within 64..8000
  std::optional<std::uint64_t> limit;         // 6 when absent, else within 1..24
  std::optional<std::vector<std::string>> path_filters;
};

struct ContextPackResponse {
  std::string query;
  std::string root_dir;
  std::uint64_t token_budget = 0;  // the budget used
  std::vector<search_index::ContextPackChunk> chunks;
};

// Reads the status without scanning (opening creates an empty database for a new folder).
common::Result<SearchIndexStatus> get_search_index_status(std::string_view root_dir);

// Rebuilds the index and answers the new status.
common::Result<SearchIndexStatus> rebuild_search_index(std::string_view root_dir);

// The passages for a query within a token budget; a folder never scanned is scanned first. With
// `boundary`, the index answers only when its folder lies inside it (search_index::lend_index).
common::Result<ContextPackResponse> create_context_pack(
    ContextPackRequest request, const sandbox::RootFolder* boundary = nullptr);

}  // namespace files

template <>
struct common::json::RecordTraits<files::ContextPackRequest> {
  using R = files::ContextPackRequest;
  static constexpr std::string_view name = "ContextPackRequest";
  static constexpr auto fields =
      std::make_tuple(field("root_dir", &R::root_dir), field("query", &R::query),
                      field("token_budget", &R::token_budget), field("limit", &R::limit),
                      field("path_filters", &R::path_filters));
};

template <>
struct common::json::RecordTraits<files::SearchIndexStatus> {
  using R = files::SearchIndexStatus;
  static constexpr std::string_view name = "SearchIndexStatus";
  static constexpr auto fields =
      std::make_tuple(field("state", &R::state), field("file_count", &R::file_count),
                      field("stale_count", &R::stale_count),
                      field("last_scan_time", &R::last_scan_time), field("source", &R::source));
};

template <>
struct common::json::RecordTraits<files::ContextPackResponse> {
  using R = files::ContextPackResponse;
  static constexpr std::string_view name = "ContextPackResponse";
  static constexpr auto fields =
      std::make_tuple(field("query", &R::query), field("root_dir", &R::root_dir),
                      field("token_budget", &R::token_budget), field("chunks", &R::chunks));
};
