// The kernel's file-system side: folder entries and the walk over the workspace's documents.
// Every entry is tested by the sandbox twice: by the path as walked and by its canonical
// target, so a symbolic link that leads outside the root or into an excluded folder is skipped;
// a walk enters each folder once, so link cycles end. Folders are listed and entries read
// through descriptors opened beneath the workspace's root folder (Workspace::open_root): a
// link is followed only to its checked target, so a folder swapped for a link mid-walk cannot
// lead the listing elsewhere.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "document_kernel/kernel.hpp"

namespace document_kernel::scanner {

// Modification time in whole seconds since the epoch; 0 for a time before it.
std::uint64_t modified_secs(const struct stat& metadata);

// The entry for `path` from its metadata (links followed); the I/O error text on failure.
common::Result<KernelFileEntry> file_entry(const std::filesystem::path& path, std::string name,
                                           bool is_dir);

// Appends every document below `folder` (folders entered, links followed, each folder once).
// Fails only when `folder` itself cannot be listed or a document's metadata cannot be read; a
// sub-folder's failure only ends that sub-folder's walk.
common::Result<void> visit_docs(const Workspace& workspace, const std::filesystem::path& folder,
                                std::vector<KernelFileEntry>& list);

// DocumentKernel::list_tree.
common::Result<KernelDirectoryTree> list_tree(const Workspace& workspace,
                                              std::optional<std::string_view> path);

}  // namespace document_kernel::scanner
