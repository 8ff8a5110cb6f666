// The walk of a workspace that the scan and the freshness check share: folders and documents
// below the root in byte order of their names, depth first, a folder before its contents.
//
// Names starting with "." and the build and dependency folders are skipped. A symbolic link is
// followed only to a target inside the root that no skipped name leads to; a dangling link, a
// link loop and an entry removed between a folder's listing and its metadata read are passed
// over. Folders are known by device and inode, so the walk never enters a folder it is inside
// (a link cycle) and a link never leads into a folder already walked.
//
// Everything is reached from the root's descriptor: a folder is opened by its name in its open
// parent without following a link, and a link's checked target beneath the root, so a folder
// swapped for a link while the walk runs is passed over rather than followed out of the root.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "sandbox/root_folder.hpp"

namespace search_index {

struct WalkEntry {
  const std::string& path;      // the root joined with the names walked
  const std::string& relative;  // names below the root as text, joined with "/"
  const std::string& name;      // the entry's own name as text
  bool is_dir;
  const struct stat& st;  // following links
};

class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  // Called for each folder (the root first) just before it is listed; `dir_fd` is the open
  // folder, valid for the call.
  virtual void entering_folder(const std::string& /*path*/, int /*dir_fd*/) {}
  // Called for each name listed in the open folder `dir_fd` that the walk passes over.
  virtual void passed_over(int /*dir_fd*/, const std::string& /*name*/) {}
  // Called for each folder and document, in walk order; a failure ends the walk.
  virtual common::Result<void> entry(const WalkEntry& entry) = 0;
};

// Names the walk never enters or indexes: every name the sandbox excludes.
bool walk_skips_name(std::string_view name);

// A document's metadata as it was when the index last read it: a document whose stamp is
// unchanged is not read again.
struct Stamp {
  std::int64_t size = 0, mtime_ns = 0, ctime_ns = 0, inode = 0;
  bool operator==(const Stamp&) const = default;
};
Stamp stamp_of(const struct stat& st);
// The modification time kept for a folder or document: whole seconds, 0 before the epoch.
std::int64_t modified_seconds(const struct stat& st);

// What the walk makes of one name listed in an open folder: passed over, a folder (perhaps
// reached through a link) or a document, with its metadata following links. A link's metadata
// is its target's, read beneath `root` at the target's canonical path (`target`). `child_path`
// (the folder's path joined with the name) is only needed for a link or an entry of unknown
// type.
struct EntryLook {
  enum Kind { skip, folder, document } kind = skip;
  bool through_link = false;
  struct stat st {};
  std::filesystem::path target;
};
common::Result<EntryLook> look_at_entry(int dir_fd, const std::string& name, unsigned char d_type,
                                        const std::string& child_path,
                                        const sandbox::RootFolder& root);

// Calls `visit(name, type)` for each name listed in the open folder `fd` but "." and "..", with
// its d_type; `name.data()` is NUL-terminated. Stops early when `visit` returns false. 0, or the
// system's error number. The buffer lives here, not in each level of a walk's recursion.
template <class Visit>
int for_each_listed_name(int fd, Visit&& visit) {
  alignas(8) char buffer[32768];
  while (true) {
    const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) return errno;
    for (ssize_t at = 0; at < n;) {
      dirent64 entry;
      std::memcpy(&entry, buffer + at, offsetof(dirent64, d_name));
      const std::string_view name(buffer + at + offsetof(dirent64, d_name));
      at += entry.d_reclen;
      if (name == "." || name == "..") continue;
      if (!visit(name, entry.d_type)) return 0;
    }
  }
}

// True for the text of a failure to open a folder that is gone, or was replaced by a file or a
// link, since its parent was listed.
bool is_vanished_folder_error(const std::string& error);

// Fails with the file-system error's text when a folder cannot be listed or a document's
// metadata cannot be read.
common::Result<void> walk_workspace(const sandbox::RootFolder& root, WalkVisitor& visitor);

// The same walk, its file-system work on a thread of its own: `entering_folder` and
// `passed_over` are called on that thread, `entry` on the calling thread, a little behind it,
// with the entries (and the walk's failure) in the order walk_workspace gives them. For a
// visitor whose entries cost more than the walk does (the scan writes a row for each).
common::Result<void> walk_workspace_beside(const sandbox::RootFolder& root, WalkVisitor& visitor);

}  // namespace search_index
