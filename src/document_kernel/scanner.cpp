#include "document_kernel/scanner.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <utility>

#include "common/io_error.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

namespace document_kernel::scanner {

namespace fs = std::filesystem;
using common::fail;
using common::Result;

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens a folder for listing; glibc opens it close-on-exec.
Result<DirHandle> open_folder(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return fail(common::last_io_error_text());
  return DirHandle(dir);
}

// The next name of the listing, without "." and ".."; nullopt at the end (or when the listing
// cannot be read further).
std::optional<std::string> next_name(DIR* dir) {
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    return std::string(name);
  }
  return std::nullopt;
}

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using FolderId = std::pair<dev_t, ino_t>;

std::optional<FolderId> folder_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

Result<void> visit(const Workspace& workspace, const fs::path& folder,
                   std::vector<KernelFileEntry>& list, std::set<FolderId>& visited) {
  auto dir = open_folder(folder);
  if (!dir) return fail(dir.error());
  while (auto name = next_name(dir->get())) {
    const std::string text = common::path_text(fs::path(*name));
    if (workspace::should_exclude_name(text)) continue;
    fs::path path = folder / *name;
    if (!allowed_with_target(workspace, path)) continue;
    if (is_folder(path)) {
      auto id = folder_id(path);
      if (!id || !visited.insert(*id).second) continue;
      (void)visit(workspace, path, list, visited);  // a sub-folder's failure stays local
    } else if (workspace::is_document_file(path)) {
      auto entry = file_entry(path, text, false);
      if (!entry) return fail(entry.error());
      list.push_back(std::move(*entry));
    }
  }
  return {};
}

}  // namespace

std::uint64_t modified_secs(const struct stat& metadata) {
  return metadata.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(metadata.st_mtim.tv_sec);
}

Result<KernelFileEntry> file_entry(const fs::path& path, std::string name, bool is_dir) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(common::last_io_error_text());
  return KernelFileEntry{
      .name = std::move(name),
      .path = common::path_text(path),
      .is_dir = is_dir,
      .modified = modified_secs(st),
      .size = is_dir ? 0 : static_cast<std::uint64_t>(st.st_size),
  };
}

bool allowed_with_target(const Workspace& workspace, const fs::path& path) {
  if (!workspace.ensure_allowed(path)) return false;
  auto target = workspace::canonicalize_existing(path);
  return !target || workspace.ensure_allowed(*target).has_value();
}

Result<void> visit_docs(const Workspace& workspace, const fs::path& folder,
                        std::vector<KernelFileEntry>& list) {
  std::set<FolderId> visited;
  if (auto id = folder_id(folder)) visited.insert(*id);
  return visit(workspace, folder, list, visited);
}

Result<KernelDirectoryTree> list_tree(const Workspace& workspace,
                                      std::optional<std::string_view> path) {
  auto folder = workspace.resolve_existing(path);
  if (!folder) return fail(folder.error());
  if (!is_folder(*folder)) return fail(kNotDirectoryText);
  auto dir = open_folder(*folder);
  if (!dir) return fail(dir.error());

  KernelDirectoryTree tree;
  while (auto name = next_name(dir->get())) {
    std::string text = common::path_text(fs::path(*name));
    if (workspace::should_exclude_name(text)) continue;
    fs::path entry_path = *folder / *name;
    const bool is_dir = is_folder(entry_path);
    if (!is_dir && !workspace::is_document_file(entry_path)) continue;
    if (!allowed_with_target(workspace, entry_path)) continue;
    auto entry = file_entry(entry_path, std::move(text), is_dir);
    if (!entry) return fail(entry.error());
    tree.entries.push_back(std::move(*entry));
  }
  common::sort_directory_first(tree.entries);

  if (folder->has_relative_path()) {
    const fs::path parent = folder->parent_path();
    if (workspace.ensure_allowed(parent)) tree.parent_path = common::path_text(parent);
  }
  tree.has_parent = tree.parent_path.has_value();
  tree.current_path = common::path_text(*folder);
  tree.current_name = folder->has_filename() ? common::path_text(folder->filename())
                                             : tree.current_path;
  return tree;
}

}  // namespace document_kernel::scanner
