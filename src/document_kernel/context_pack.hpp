// The document kernel's context pack: its request and response records and the Markdown
// document that presents a pack with its sources. DocumentKernel::context_pack applies the
// kernel's defaults and limits and asks the index for the items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/record.hpp"
#include "search_index/pack.hpp"

namespace document_kernel {
class DocumentKernel;
}

namespace document_kernel::context_pack {

using search_index::ContextPackChunk;

inline constexpr std::uint64_t kDefaultBudget = 1200;
inline constexpr std::uint64_t kMinBudget = 64;
inline constexpr std::uint64_t kMaxBudget = 16000;
inline constexpr std::uint64_t kDefaultLimit = 8;
inline constexpr std::uint64_t kMaxLimit = 50;

struct ContextPackBuildRequest {
  std::string query;  // passed to the index as given (not trimmed)
  std::optional<std::uint64_t> budget_tokens{};
  std::optional<bool> include_recent{};     // accepted, not used
  std::optional<bool> include_neighbors{};  // accepted, not used
  std::optional<std::string> format{};      // "markdown" in any ASCII case renders
  std::optional<std::uint64_t> limit{};
  std::optional<std::vector<std::string>> path_filters{};  // workspace-relative prefixes
};

struct ContextPackBuildResponse {
  std::string query;
  std::uint64_t budget_tokens = 0;  // the budget actually used
  std::vector<ContextPackChunk> items;
  std::optional<std::string> markdown;
};

using common::json::to_json;

// The budget after the default and limits: 1200 when absent, else within 64..16000.
std::uint64_t effective_budget(std::optional<std::uint64_t> budget_tokens);
// The item limit: 8 when absent, else within 1..50.
std::uint64_t effective_limit(std::optional<std::uint64_t> limit);
// `format` is exactly "markdown" under ASCII case folding (no trimming).
bool wants_markdown(const std::optional<std::string>& format);

// The "# Context Pack" document: query, budget and one section per item, headed by the item's
// workspace-relative path. Nothing is escaped.
std::string render_markdown(const DocumentKernel& kernel, std::string_view query,
                            std::uint64_t budget, const std::vector<ContextPackChunk>& items);

}  // namespace document_kernel::context_pack

template <>
struct common::json::RecordTraits<document_kernel::context_pack::ContextPackBuildRequest> {
  using R = document_kernel::context_pack::ContextPackBuildRequest;
  static constexpr std::string_view name = "ContextPackBuildRequest";
  static constexpr auto fields = std::make_tuple(
      field("query", &R::query), field("budget_tokens", &R::budget_tokens),
      field("include_recent", &R::include_recent),
      field("include_neighbors", &R::include_neighbors), field("format", &R::format),
      field("limit", &R::limit), field("path_filters", &R::path_filters));
};

template <>
struct common::json::RecordTraits<document_kernel::context_pack::ContextPackBuildResponse> {
  using R = document_kernel::context_pack::ContextPackBuildResponse;
  static constexpr std::string_view name = "ContextPackBuildResponse";
  static constexpr auto fields =
      std::make_tuple(field("query", &R::query), field("budget_tokens", &R::budget_tokens),
                      field("items", &R::items), field("markdown", &R::markdown));
};
