// Acting on a path after checking it, without the check going stale. A path is checked by its
// canonical form (links resolved); acting on its text again would resolve the links again, and a
// folder swapped for a link in between would lead the act wherever that link points. So every
// act starts from an open descriptor of the root folder and reaches the entry by the names of
// the checked canonical path, following no symbolic link at all: openat2 with RESOLVE_BENEATH,
// RESOLVE_NO_SYMLINKS and RESOLVE_NO_MAGICLINKS, or, where the kernel has no openat2, one
// O_NOFOLLOW step per name. Whatever changed since the check, the act either reaches what was
// checked, below the root, or fails with the system's text.
//
// The workspace sandbox, the remote file API and the patch path all act through this.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "common/file_io.hpp"
#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace sandbox {

inline constexpr const char* kOutsideText = "Access denied: outside workspace";
inline constexpr const char* kExcludedText = "Access denied: excluded path";

class RootFolder {
 public:
  // Opens the folder `canonical` (absolute, links resolved) by walking its names from "/"
  // without following links; "/" serves the whole machine.
  static common::Result<RootFolder> open(std::filesystem::path canonical);

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // Opens `path` with `flags` (O_CLOEXEC added). `path` is absolute and canonical: the root or
  // an entry below it, reached with no link on the way or at its end. Fails with
  // "Access denied: outside workspace" when it does not lie below the root, "Invalid argument"
  // for a ".." in it, and the system's text when an entry on the way is missing, no folder, or a
  // symbolic link ("Too many levels of symbolic links").
  common::Result<common::UniqueFd> open(const std::filesystem::path& path, int flags,
                                        mode_t mode = 0) const;

  // Success when the canonical path `canonical` is the root or lies below it through no
  // excluded name; else "Access denied: outside workspace" or "Access denied: excluded path".
  common::Result<void> holds(const std::filesystem::path& canonical) const;

  // Opens `path` as a walk below the root spelled it, through whatever links inside the root
  // it followed: by that spelling when no link is on it, else by its canonical form when that
  // lies below the root and passes through no excluded name ("Access denied: excluded path").
  common::Result<common::UniqueFd> open_walked(const std::filesystem::path& path, int flags) const;

  // The folder holding `path`, opened as above (for reading, or only for search where it may
  // not be read), and the entry's name: the entry itself is acted on without following it.
  // `path` ends in a plain name ("Invalid argument" otherwise); the root itself, a folder with
  // no folder beneath the root, fails with "Is a directory".
  common::Result<common::FileInFolder> open_folder_of(const std::filesystem::path& path) const;

 private:
  RootFolder(std::filesystem::path path, common::UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  common::UniqueFd fd_;
};

// Where an act that follows a final symbolic link (a read, a write, a listing) lands for
// `path`: the canonical form of an existing entry; for a missing one, its canonical folder joined
// with its name, a dangling final link followed to its target first. Fails with the I/O error
// text when that folder cannot be resolved, "Invalid argument" when the path ends in no plain
// name.
common::Result<std::filesystem::path> resolve_target(const std::filesystem::path& path);

// Test seam: false makes RootFolder::open take the step-by-step walk, as on a kernel without
// openat2.
void use_openat2_for_testing(bool use);

}  // namespace sandbox
