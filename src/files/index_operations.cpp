/*
 * Answers status, rebuild and context-pack requests from a folder's search index. Each operation
 * first refuses a text that is not an existing folder, then asks the index layer, and hands the
 * first error back as its own. Status and rebuild share one conversion, so both answer the same
 * record; a context pack also bounds the caller's numbers before it queries.
 */
#include "files/index_operations.hpp"

#include <algorithm>

#include "document_kernel/kernel.hpp"
#include "files/file_operations.hpp"
#include "search_index/index_keeper.hpp"

namespace files {

using common::fail;

namespace {

SearchIndexStatus from_index(const search_index::IndexStatus& s) {
  return {s.state, s.file_count, s.stale_count, s.last_scan_time, s.source};
}

}  // namespace

common::Result<SearchIndexStatus> get_search_index_status(std::string_view root_dir) {
  if (!is_existing_folder(root_dir)) return fail(kNotAFolderText);
  auto status = search_index::index_status(root_dir);
  if (!status) return fail(status.error());
  return from_index(*status);
}

common::Result<SearchIndexStatus> rebuild_search_index(std::string_view root_dir) {
  if (!is_existing_folder(root_dir)) return fail(kNotAFolderText);
  // Always a full rebuild: every row and chunk written anew.
  auto index = search_index::rebuild_index(root_dir);
  if (!index) return fail(index.error());
  auto status = (*index)->status();
  if (!status) return fail(status.error());
  return from_index(*status);
}

common::Result<ContextPackResponse> create_context_pack(ContextPackRequest request,
                                                        const sandbox::RootFolder* boundary) {
  if (!is_existing_folder(request.root_dir)) return fail(kNotAFolderText);
  // Scanned first when it never was, and brought in line with the folder on disk.
  auto index = document_kernel::DocumentKernel::ready_index(request.root_dir, boundary);
  if (!index) return fail(index.error());
  // An absent budget becomes 1200; a given 10 becomes 64 and 20000 becomes 8000. The response
  // carries this number, not the one asked for.
  const std::uint64_t budget =
      request.token_budget ? std::clamp<std::uint64_t>(*request.token_budget, 64, 8000) : 1200;
  const std::uint64_t limit = std::clamp<std::uint64_t>(request.limit.value_or(6), 1, 24);
  const std::vector<std::string> filters =
      request.path_filters.value_or(std::vector<std::string>{});
  auto chunks = (*index)->context_pack(request.query, budget, limit, filters);
  if (!chunks) return fail(chunks.error());
  // The request is held by value, so its texts can be moved out here, after their last use.
  return ContextPackResponse{std::move(request.query), std::move(request.root_dir), budget,
                             std::move(*chunks)};
}

}  // namespace files
