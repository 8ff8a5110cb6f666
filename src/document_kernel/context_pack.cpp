/*
 * Turns a request's optional settings into concrete numbers, reads passages from an index brought
 * up to date, and can render them as Markdown. Control runs in one direction: the query's length
 * is checked, limit and budget are settled, a callback handed to ready_index fills the items, and
 * the response takes them over. Rendering comes last because it works from the finished response.
 */
#include "document_kernel/context_pack.hpp"

#include <algorithm>

#include "document_kernel/kernel.hpp"

namespace document_kernel {

namespace context_pack {

std::uint64_t effective_budget(std::optional<std::uint64_t> budget_tokens) {
  if (!budget_tokens) return kDefaultBudget;
  // A given value is clamped, not replaced by the default: 0 becomes 64 rather than 1200, and
  // 20000 becomes 16000.
  return std::clamp(*budget_tokens, kMinBudget, kMaxBudget);
}

std::uint64_t effective_limit(std::optional<std::uint64_t> limit) {
  if (!limit) return kDefaultLimit;
  return std::clamp<std::uint64_t>(*limit, 1, kMaxLimit);
}

bool wants_markdown(const std::optional<std::string>& format) {
  constexpr std::string_view word = "markdown";
  // The size test must come first: std::equal is given no end for `word`, so a longer format would
  // read past it.
  if (!format || format->size() != word.size()) return false;
  return std::equal(format->begin(), format->end(), word.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
  });
}

std::string render_markdown(const DocumentKernel& kernel, std::string_view query,
                            std::uint64_t budget, const std::vector<ContextPackChunk>& items) {
  std::string out = "# Context Pack\n\n## Query\n\n";
  out += query;
  out += "\n\n## Budget\n\n";
  out += std::to_string(budget);
  out += " tokens\n\n## Sources\n\n";
  for (const ContextPackChunk& item : items) {
    out += "### ";
    out += kernel.workspace().relative_path(item.path);
    out += "\n";
    if (item.heading_path) {
      out += "Heading: ";
      out += *item.heading_path;
      out += "\n";
    }
    out +=
        "Lines: " + std::to_string(item.line_start) + "-" + std::to_string(item.line_end) + "\n\n";
    out += item.text;
    out += "\n\n";
  }
  return out;
}

}  // namespace context_pack

common::Result<ContextPackBuildResponse> DocumentKernel::context_pack(
    ContextPackBuildRequest request) const {
  if (auto checked = check_query(request.query); !checked) return common::fail(checked.error());
  const std::uint64_t limit = context_pack::effective_limit(request.limit);
  const std::uint64_t budget = context_pack::effective_budget(request.budget_tokens);
  const std::vector<std::string> filters =
      request.path_filters.value_or(std::vector<std::string>{});
  std::vector<search_index::ContextPackChunk> items;
  // Read beside the freshness check, and again should it find the disk changed.
  const search_index::Answer answer =
      [&](search_index::SearchIndex& index) -> common::Result<void> {
    auto packed = index.context_pack(request.query, budget, limit, filters);
    if (!packed) return common::fail(packed.error());
    // Assigned, not appended: the callback may run twice, and the second answer has to replace the
    // first instead of repeating its passages.
    items = std::move(*packed);
    return {};
  };
  auto index = ready_index(workspace_.root_display(), answer);
  if (!index) return common::fail(index.error());
  ContextPackBuildResponse response{
      .query = std::move(request.query),
      .budget_tokens = budget,
      .items = std::move(items),
      .markdown = std::nullopt,
  };
  // request.query has been moved from by now, so the renderer reads the query held in the
  // response.
  if (context_pack::wants_markdown(request.format))
    response.markdown =
        context_pack::render_markdown(*this, response.query, budget, response.items);
  return response;
}

}  // namespace document_kernel
