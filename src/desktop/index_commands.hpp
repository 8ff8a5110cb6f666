// The desktop's view of the search index of the root folder the page has open: its status, a
// rebuild, and context packs for the assistant. They open the index of the folder text exactly
// as received (no sandbox, no kernel), each as one blocking-pool job; the remote server's
// context-pack route runs the same create_context_pack body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace desktop {

// The index status as the page reads it; copied value by value from the index.
struct SearchIndexStatus {
  std::string state;
  std::int64_t file_count = 0;
  std::int64_t stale_count = 0;
  std::optional<std::uint64_t> last_scan_time;
  std::string source;
};

common::json::OrderedValue to_json(const SearchIndexStatus& status);

// Reads the status without scanning (opening creates an empty database for a new folder).
common::Result<SearchIndexStatus> get_search_index_status(std::string_view root_dir);

// Rebuilds the index and answers the new status.
common::Result<SearchIndexStatus> rebuild_search_index(std::string_view root_dir);

}  // namespace desktop
