/*
 * Turns folders of the workspace into KernelFileEntry lists, one level deep in list_tree and
 * recursively in visit_docs. Both open their folder beneath the descriptor from
 * Workspace::open_root, read it name by name, drop excluded names and let see() judge what
 * remains. Entries are examined relative to the open folder's descriptor, which therefore has to
 * stay open until its listing is finished. DocWalk carries the state of a recursive walk: the
 * caller's output list and the set of folders already entered.
 */
#include "document_kernel/scanner.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <utility>

#include "common/io_error.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"

namespace document_kernel::scanner {

namespace fs = std::filesystem;
using common::fail;
using common::Result;
using common::UniqueFd;
using sandbox::RootFolder;

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Lists an open folder (its descriptor stays the caller's); glibc keeps the copy close-on-exec.
Result<DirHandle> list_folder(int dir_fd) {
  // closedir also closes the descriptor it was given, so the stream gets a copy. The copy shares
  // its read position with the original, so listing the same descriptor a second time would start
  // where the first listing stopped.
  const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(common::last_io_error_text());
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(copy);
    return fail(common::io_error_text(err));
  }
  return DirHandle(dir);
}

// The next name of the listing, without "." and ".."; nullopt at the end (or when the listing
// cannot be read further).
std::optional<std::string> next_name(DIR* dir) {
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Copied, since the next readdir may reuse the entry's storage.
    return std::string(name);
  }
  return std::nullopt;
}

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An entry of an open folder as a listing or walk sees it: links followed, but only to a
// target the sandbox allows, and that target read beneath the root, never through the link.
struct Seen {
  // Starts as Refused, so an early return that sets nothing else means "skip this entry". `st`
  // describes the entry only when the kind is Allowed.
  enum Kind { Allowed, Refused, Unreadable } kind = Refused;
  struct stat st {};
  std::optional<fs::path> target;  // the canonical target of a symbolic link
  std::string error;               // Unreadable: the metadata read's text
};

// Judges one entry in two rounds. The path as walked must be allowed; anything but a link is then
// accepted with its own metadata. A link must also have an allowed canonical target, whose
// metadata replaces the link's in `st`: a link "notes.md" inside the root that points to a file
// outside it passes the first test and is refused by the second, unless all files are allowed.
Seen see(const Workspace& workspace, const RootFolder& root, int dir_fd, const std::string& name,
         const fs::path& path) {
  Seen seen;
  if (!workspace.ensure_allowed(path)) return seen;
  if (::fstatat(dir_fd, name.c_str(), &seen.st, AT_SYMLINK_NOFOLLOW) != 0) {
    seen.kind = Seen::Unreadable;
    seen.error = common::last_io_error_text();
    return seen;
  }
  if (!S_ISLNK(seen.st.st_mode)) {
    seen.kind = Seen::Allowed;
    return seen;
  }
  // A dangling link or a loop is judged by its own path, so reading it reports the I/O error.
  auto target = workspace::canonicalize_existing(path);
  if (!target) {
    seen.kind = Seen::Unreadable;
    seen.error = target.error();
    return seen;
  }
  if (!workspace.ensure_allowed(*target)) return seen;
  // O_PATH is enough for fstat, needs no read permission on the target and does not open a pipe or
  // device for reading.
  auto fd = root.open(*target, O_PATH);
  if (!fd || ::fstat(fd->get(), &seen.st) != 0) {
    seen.kind = Seen::Unreadable;
    seen.error = fd ? common::last_io_error_text() : fd.error();
    return seen;
  }
  seen.kind = Seen::Allowed;
  seen.target = std::move(*target);
  return seen;
}

KernelFileEntry entry_of(const fs::path& path, std::string name, bool is_dir,
                         const struct stat& st) {
  return KernelFileEntry{
      .name = std::move(name),
      .path = common::path_text(path),
      .is_dir = is_dir,
      .modified = modified_secs(st),
      .size = is_dir ? 0 : static_cast<std::uint64_t>(st.st_size),
  };
}

using FolderId = std::pair<dev_t, ino_t>;

// Holds references only, so the workspace, the root folder and the list must outlive the walk.
class DocWalk {
 public:
  DocWalk(const Workspace& workspace, const RootFolder& root, std::vector<KernelFileEntry>& list)
      : workspace_(workspace), root_(root), list_(list) {}

  // Recurses depth first. Each level keeps its folder's descriptor and the listing's copy open
  // until it returns. Entries appended before a failure stay in the list.
  Result<void> folder(int dir_fd, const fs::path& path) {
    auto dir = list_folder(dir_fd);
    if (!dir) return fail(dir.error());
    while (auto name = next_name(dir->get())) {
      const std::string text = common::path_text(fs::path(*name));
      if (workspace::should_exclude_name(text)) continue;
      const fs::path child = path / *name;
      const Seen seen = see(workspace_, root_, dir_fd, *name, child);
      if (seen.kind == Seen::Refused) continue;
      if (seen.kind == Seen::Unreadable) {
        // Only an unreadable entry with a document's name ends this folder's walk with an error;
        // other names would not have been listed as files anyway.
        if (workspace::is_document_file(child)) return fail(seen.error);
        continue;
      }
      if (S_ISDIR(seen.st.st_mode)) {
        // Device and inode together identify a folder, since inode numbers repeat across file
        // systems. Of a folder and a link to it, the one read first is walked and gives the
        // documents their paths. The mark is set before opening, so a folder that fails to open is
        // not tried again.
        if (!visited_.insert({seen.st.st_dev, seen.st.st_ino}).second) continue;
        // A link is entered at its checked target; a folder by its name in this open folder.
        UniqueFd sub;
        if (!seen.target) {
          // O_NOFOLLOW makes the open fail if the folder was replaced by a link after see() looked
          // at it.
          sub.reset(
              ::openat(dir_fd, name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        } else if (auto opened = root_.open(*seen.target, O_RDONLY | O_DIRECTORY)) {
          sub = std::move(*opened);
        }
        if (!sub) continue;  // a sub-folder's failure stays local
        (void)folder(sub.get(), child);
      } else if (workspace::is_document_file(child)) {
        // The path is the one walked, so a document reached through a linked folder is listed
        // under the link's name, not the target's.
        list_.push_back(entry_of(child, text, false, seen.st));
      }
    }
    return {};
  }

  // Marks the starting folder, so that a link below pointing back to it is not walked again.
  void enter(const struct stat& st) { visited_.insert({st.st_dev, st.st_ino}); }

 private:
  const Workspace& workspace_;
  const RootFolder& root_;
  std::vector<KernelFileEntry>& list_;
  std::set<FolderId> visited_;
};

}  // namespace

std::uint64_t modified_secs(const struct stat& metadata) {
  // Tested before the cast: -1 second would otherwise become 18446744073709551615.
  return metadata.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(metadata.st_mtim.tv_sec);
}

// `is_dir` is taken from the caller and not compared with the metadata; when true, the size is
// reported as 0.
Result<KernelFileEntry> file_entry(const fs::path& path, std::string name, bool is_dir) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(common::last_io_error_text());
  return entry_of(path, std::move(name), is_dir, st);
}

// The canonical path is used for opening, while the walk builds its paths from `folder` as given,
// so the listed paths keep the caller's spelling.
Result<void> visit_docs(const Workspace& workspace, const fs::path& folder,
                        std::vector<KernelFileEntry>& list) {
  auto root = workspace.open_root();
  if (!root) return fail(root.error());
  auto canonical = workspace::canonicalize_existing(folder);
  if (!canonical) return fail(canonical.error());
  auto fd = root->open(*canonical, O_RDONLY | O_DIRECTORY);
  if (!fd) return fail(fd.error());
  DocWalk walk(workspace, *root, list);
  struct stat st {};
  if (::fstat(fd->get(), &st) == 0) walk.enter(st);
  return walk.folder(fd->get(), folder);
}

Result<KernelDirectoryTree> list_tree(const Workspace& workspace,
                                      std::optional<std::string_view> path) {
  auto folder = workspace.resolve_existing(path);
  if (!folder) return fail(folder.error());
  if (!is_folder(*folder)) return fail(kNotDirectoryText);
  auto root = workspace.open_root();
  if (!root) return fail(root.error());
  auto fd = root->open(*folder, O_RDONLY | O_DIRECTORY);
  if (!fd) return fail(fd.error());
  auto dir = list_folder(fd->get());
  if (!dir) return fail(dir.error());

  KernelDirectoryTree tree;
  while (auto name = next_name(dir->get())) {
    std::string text = common::path_text(fs::path(*name));
    if (workspace::should_exclude_name(text)) continue;
    const fs::path entry_path = *folder / *name;
    const Seen seen = see(workspace, *root, fd->get(), *name, entry_path);
    if (seen.kind == Seen::Refused) continue;
    // The mode is consulted only for an allowed entry; an unreadable one counts as no folder and
    // is then judged by its name.
    const bool is_dir = seen.kind == Seen::Allowed && S_ISDIR(seen.st.st_mode);
    // This test comes before the error below, so an unreadable entry fails the listing only if it
    // is named like a document.
    if (!is_dir && !workspace::is_document_file(entry_path)) continue;
    if (seen.kind == Seen::Unreadable) return fail(seen.error);
    tree.entries.push_back(entry_of(entry_path, std::move(text), is_dir, seen.st));
  }
  common::sort_directory_first(tree.entries);

  // "/" has no relative part and so gets no parent. With the root /srv/docs, listing /srv/docs/a
  // offers /srv/docs as parent, while listing the root offers none because /srv is outside; in
  // all-files mode /srv is offered.
  if (folder->has_relative_path()) {
    const fs::path parent = folder->parent_path();
    if (workspace.ensure_allowed(parent)) tree.parent_path = common::path_text(parent);
  }
  tree.has_parent = tree.parent_path.has_value();
  tree.current_path = common::path_text(*folder);
  // "/" has an empty file name, so its path serves as the name.
  tree.current_name =
      folder->has_filename() ? common::path_text(folder->filename()) : tree.current_path;
  return tree;
}

}  // namespace document_kernel::scanner
