// The search box's commands: path search (index when scanned, else a bounded walk), content
// search (index only) and path completion (one folder level). None of them ever scans.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "desktop/records.hpp"

namespace desktop {

// The result limit of the three commands: 8 when absent, within 1..24.
std::size_t search_limit(std::optional<std::uint64_t> limit);

// Completes a typed path: lists the folder it names ("~", ".", "..", or a trailing "/" or
// "\\"), else the entries of its parent that begin with its last component. Dot names only
// for a prefix that begins with "."; files only when they are documents.
common::Result<std::vector<PathSuggestion>> suggest_path_entries(
    std::string_view input_path, std::optional<std::string_view> base_dir,
    std::optional<std::uint64_t> limit);

}  // namespace desktop
