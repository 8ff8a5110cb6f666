#include "sandbox/root_folder.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "common/file_io.hpp"
#include "common/io_error.hpp"
#include "sandbox/sandbox.hpp"

namespace fs = std::filesystem;

namespace sandbox {

using common::fail;
using common::Result;
using common::UniqueFd;

namespace {

// Cleared once the kernel answers that it has no openat2 (before Linux 5.6), or by the test seam.
std::atomic<bool> g_openat2{true};

bool is_plain_name(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

// -1 with errno ENOSYS when the kernel has no openat2.
int openat2_beneath(int dir_fd, const char* relative, int flags, mode_t mode) {
  open_how how{};
  // O_NOFOLLOW would make O_PATH open a final link itself; without it every link fails.
  how.flags = static_cast<std::uint64_t>((flags & ~O_NOFOLLOW) | O_CLOEXEC);
  if (flags & (O_CREAT | O_TMPFILE)) how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, dir_fd, relative, &how, sizeof how);
    // EAGAIN: a rename elsewhere raced the lookup, which the kernel asks to be retried.
    if (fd >= 0 || errno != EAGAIN || attempt == 16) return static_cast<int>(fd);
  }
}

}  // namespace

void use_openat2_for_testing(bool use) { g_openat2.store(use); }

Result<RootFolder> RootFolder::open(fs::path canonical) {
  auto fd = common::open_directory_nofollow(canonical);
  if (!fd) return fail(fd.error());
  return RootFolder(std::move(canonical), std::move(*fd));
}

Result<UniqueFd> RootFolder::open(const fs::path& path, int flags, mode_t mode) const {
  auto below = path_below(path, path_);
  if (!below) return fail(kOutsideText);
  for (const fs::path& part : *below)
    if (part == "..") return fail(common::io_error_text(EINVAL));
  const std::string relative = below->empty() ? "." : below->native();
  if (g_openat2.load(std::memory_order_relaxed)) {
    const int fd = openat2_beneath(fd_.get(), relative.c_str(), flags, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != ENOSYS) return fail(common::last_io_error_text());
    g_openat2.store(false);
  }
  return common::open_nofollow_at(fd_.get(), *below, flags, mode);
}

Result<UniqueFd> RootFolder::open_walked(const fs::path& path, int flags) const {
  if (auto direct = open(path, flags)) return direct;
  auto canonical = canonicalize_existing(path);
  if (!canonical) return fail(canonical.error());
  if (auto inside = holds(*canonical); !inside) return fail(inside.error());
  return open(*canonical, flags);
}

Result<void> RootFolder::holds(const fs::path& canonical) const {
  auto below = path_below(canonical, path_);
  if (!below) return fail(kOutsideText);
  if (has_excluded_component(*below)) return fail(kExcludedText);
  return {};
}

Result<common::FileInFolder> RootFolder::open_folder_of(const fs::path& path) const {
  const fs::path name = path.filename();
  if (!path.has_relative_path() || !is_plain_name(name)) return fail(common::io_error_text(EINVAL));
  // The root is a folder, and has no folder of its own beneath itself.
  if (path == path_) return fail(common::io_error_text(EISDIR));
  auto folder = open(path.parent_path(), O_RDONLY | O_DIRECTORY);
  // A folder that may be searched but not read still holds entries to act on.
  if (!folder) {
    auto searched = open(path.parent_path(), O_PATH | O_DIRECTORY);
    if (!searched) return fail(folder.error());
    folder = std::move(searched);
  }
  return common::FileInFolder{std::move(*folder), name.native()};
}

Result<fs::path> resolve_target(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return canonicalize_existing(path);
  if (!is_plain_name(path.filename())) return fail(common::io_error_text(EINVAL));
  auto end = follow_dangling_links(path);
  if (!end) return end;
  if (::stat(end->c_str(), &st) == 0) return canonicalize_existing(*end);
  if (!is_plain_name(end->filename())) return fail(common::io_error_text(EINVAL));
  auto folder = canonicalize_existing(end->parent_path());
  if (!folder) return folder;
  return *folder / end->filename();
}

}  // namespace sandbox
