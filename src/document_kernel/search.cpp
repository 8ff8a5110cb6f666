/*
 * Answers a query from the search index, first with content hits and then, while the limit leaves
 * room, with documents whose path matches. The work sits in a closure handed to ready_index, which
 * may run it more than once, so each run has to replace the earlier results.
 */
#include <algorithm>
#include <set>

#include "document_kernel/kernel.hpp"

namespace document_kernel {

common::Result<std::vector<KernelSearchResult>> DocumentKernel::search_docs(
    std::string_view query, std::uint64_t limit, const SearchAnswered& answered) const {
  if (auto checked = check_query(query); !checked) return common::fail(checked.error());
  // A limit of 0 becomes 1.
  limit = std::clamp<std::uint64_t>(limit, 1, kMaxSearchLimit);
  std::vector<KernelSearchResult> out;
  // Run beside the freshness check, and again should it find the disk changed.
  const search_index::Answer find = [&](search_index::SearchIndex& index) -> common::Result<void> {
    auto hits = index.search_content(query, limit);
    if (!hits) return common::fail(hits.error());
    // Assigned, not appended, so a repeated run leaves nothing of the one before.
    out = std::move(*hits);
    for (KernelSearchResult& hit : out) hit.path = workspace_.relative_path(hit.path);
    if (out.size() >= limit) return {};

    std::set<std::string> listed;
    for (const KernelSearchResult& r : out) listed.insert(r.path);
    // With a limit of 10 and 7 content hits, 3 paths are requested. Those already listed are
    // dropped without replacement, so fewer than 10 may come back.
    auto matches = index.search_paths(query, limit - out.size());
    if (!matches) return common::fail(matches.error());
    for (search_index::IndexedPathSuggestion& match : *matches) {
      std::string rel = workspace_.relative_path(match.path);
      if (listed.contains(rel)) continue;
      out.push_back(KernelSearchResult{
          .path = std::move(rel),
          .name = std::move(match.name),
          .display_path = std::move(match.display_path),
          .heading_path = std::nullopt,
          .line_start = 1,
          .line_end = 1,
          .preview = "",
          .score_reason = kPathMatchReason,
      });
    }
    return {};
  };
  const search_index::Answer answer =
      [&](search_index::SearchIndex& index) -> common::Result<void> {
    auto found = find(index);
    // Runs after every successful pass, so a repeat delivers a newer list.
    if (found && answered) answered(out);
    return found;
  };
  auto index = ready_index(workspace_.root_display(), answer);
  if (!index) return common::fail(index.error());
  return out;
}

}  // namespace document_kernel
