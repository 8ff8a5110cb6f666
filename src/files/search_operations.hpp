// The search box's commands: path search (index when scanned, else a bounded walk), content
// search (index only) and path completion (one folder level). None of them ever scans.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "files/records.hpp"
#include "files/walks.hpp"

namespace files {

// The result limit of the three commands: 8 when absent, within 1..24.
std::size_t search_limit(std::optional<std::uint64_t> limit);

// Folders and documents under `root_dir` whose name or path contains the trimmed, lower-cased
// query: from the index when the folder was scanned, else from a bounded walk sorted in
// directory-first order (both kept inside `boundary` when one is given). A blank query answers
// an empty list.
common::Result<std::vector<PathSuggestion>> search_path_entries(std::string_view root_dir,
                                                                std::string_view query,
                                                                std::optional<std::uint64_t> limit,
                                                                WalkBoundary boundary = nullptr);

// Full-text hits from the index, the query passed as received; an empty list while the folder
// was never scanned. Fails with the index's text when it cannot be opened or searched.
common::Result<std::vector<ContentSearchEntry>> search_content_entries(
    std::string_view root_dir, std::string_view query, std::optional<std::uint64_t> limit);

// Completes a typed path: lists the folder it names ("~", ".", "..", or a trailing "/" or
// "\\"), else the entries of its parent that begin with its last component. Dot names only
// for a prefix that begins with "."; files only when they are documents.
common::Result<std::vector<PathSuggestion>> suggest_path_entries(
    std::string_view input_path, std::optional<std::string_view> base_dir,
    std::optional<std::uint64_t> limit);

}  // namespace files
