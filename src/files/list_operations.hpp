// The flat and recent file lists of a folder tree, each one bounded walk.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "files/records.hpp"
#include "files/walks.hpp"

namespace files {

// Every file of the tree in walk order (at most 4000 entries read), kept inside `boundary`
// when one is given.
common::Result<std::vector<FileEntry>> get_flat_files(std::string_view dir_path,
                                                      WalkBoundary boundary = nullptr);

// The documents of the same walk, newest first; equal times by name in byte order, then walk
// order. `limit`: 12 when absent, within 1..48.
common::Result<std::vector<FileEntry>> get_recent_files(std::string_view dir_path,
                                                        std::optional<std::uint64_t> limit,
                                                        WalkBoundary boundary = nullptr);

}  // namespace files
