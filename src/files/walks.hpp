// The two bounded walks of a folder tree. One entry budget is shared by every level of a walk,
// and every entry read counts before any other test (skipped names, unreadable entries, links
// to folders alike), so a huge tree or a symbolic-link cycle costs a bounded amount of work.
// Both walk depth first in the operating system's listing order and never sort.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "files/records.hpp"
#include "sandbox/root_folder.hpp"

namespace files {

inline constexpr std::size_t kWalkEntryBudget = 4000;

struct EntryBudget {
  std::size_t count = 0;
  std::size_t max = kWalkEntryBudget;
};

// The entry's own metadata as a FileEntry (is_dir false): modified and size 0 when unreadable.
FileEntry file_entry_for(const std::filesystem::path& path, std::string name);
// The same for the entry `name` of the open folder `dir_fd` (whose path is `dir`), looked at
// relative to the folder, with `is_dir` following a final link.
FileEntry file_entry_at(int dir_fd, const char* name, const std::filesystem::path& dir);

// The open root folder a walk serving a remote client stays in. The walk starts from the folder
// as the boundary's check judged it and goes on from descriptors: a folder is opened by its name
// in its open parent without following a link, and an entry that is a symbolic link is skipped
// unless its canonical target lies inside the boundary (a dangling link too), where it is
// reached beneath the boundary's descriptor. Without one (nullptr), links are followed wherever
// they lead.
using WalkBoundary = const sandbox::RootFolder*;

// Appends every file of the tree (skip list applied, links to folders walked into). Returns
// only this level's failure: a folder that cannot be listed, or the first entry of it that
// cannot be read; failures of sub-folders are dropped where they occur.
common::Result<void> visit_dirs_bounded(const std::filesystem::path& dir,
                                        std::vector<FileEntry>& out, EntryBudget& budget,
                                        WalkBoundary boundary = nullptr);

// Appends folders and documents whose lower-cased name or full path contains `query` (already
// trimmed and lower-cased; empty matches everything), until `out` holds `limit` entries.
// Display paths are relative to `base`, which is used only when its path is valid UTF-8.
common::Result<void> visit_matching_entries(const std::filesystem::path& dir,
                                            const std::filesystem::path& base,
                                            std::string_view query,
                                            std::vector<PathSuggestion>& out, std::size_t limit,
                                            EntryBudget& budget, WalkBoundary boundary = nullptr);

}  // namespace files
