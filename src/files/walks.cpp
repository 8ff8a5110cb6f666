#include "files/walks.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/io_error.hpp"
#include "common/text.hpp"
#include "files/path_helpers.hpp"
#include "sandbox/sandbox.hpp"

namespace files {
namespace {

// A folder listing; glibc opens it close-on-exec.
class Listing {
 public:
  explicit Listing(const std::filesystem::path& dir) : dir_(::opendir(dir.c_str())) {}
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() {
    if (dir_) ::closedir(dir_);
  }
  bool is_open() const { return dir_ != nullptr; }

  // The next name; nullopt at the end. An unreadable entry sets `error`.
  std::optional<std::string> next(std::string& error) {
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(dir_);
      if (!e) {
        if (errno != 0) error = common::last_io_error_text();
        return std::nullopt;
      }
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      return std::string(e->d_name);
    }
  }

 private:
  DIR* dir_;
};

bool is_folder_following_links(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True for a symbolic link whose canonical target is not inside the boundary, or cannot be told.
bool leads_outside(const std::filesystem::path& path, const WalkBoundary& boundary) {
  if (!boundary) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return true;
  if (!S_ISLNK(st.st_mode)) return false;
  auto target = sandbox::canonicalize_existing(path);
  return !target || !sandbox::path_below(*target, *boundary);
}

}  // namespace

namespace {

void take_times(FileEntry& entry, const struct stat& st) {
  entry.modified = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  entry.size = static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

FileEntry file_entry_for(const std::filesystem::path& path, std::string name) {
  FileEntry entry;
  entry.name = std::move(name);
  entry.path = common::path_text(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) take_times(entry, st);
  return entry;
}

FileEntry file_entry_at(int dir_fd, const char* name, const std::filesystem::path& dir) {
  FileEntry entry;
  entry.name = common::lossy_utf8(name);
  entry.path = common::path_text(dir / name);
  struct stat st {};
  const bool seen = ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (seen) take_times(entry, st);
  // Only a link needs a second look to tell what it leads to.
  if (seen && !S_ISLNK(st.st_mode)) {
    entry.is_dir = S_ISDIR(st.st_mode);
  } else {
    struct stat target {};
    entry.is_dir = ::fstatat(dir_fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
  }
  return entry;
}

common::Result<void> visit_dirs_bounded(const std::filesystem::path& dir,
                                        std::vector<FileEntry>& out, EntryBudget& budget,
                                        const WalkBoundary& boundary) {
  if (!is_folder_following_links(dir)) return {};
  Listing listing(dir);
  if (!listing.is_open()) return common::fail(common::last_io_error_text());
  for (;;) {
    if (budget.count >= budget.max) return {};
    std::string error;
    auto raw = listing.next(error);
    if (!raw) {
      if (error.empty()) return {};
      ++budget.count;  // the unreadable entry was read too
      return common::fail(std::move(error));
    }
    ++budget.count;
    std::string name = common::lossy_utf8(*raw);
    if (should_skip_browser_name(name)) continue;
    const std::filesystem::path path = dir / *raw;
    if (leads_outside(path, boundary)) continue;
    if (is_folder_following_links(path)) {
      (void)visit_dirs_bounded(path, out, budget, boundary);
    } else {
      out.push_back(file_entry_for(path, std::move(name)));
    }
  }
}

common::Result<void> visit_matching_entries(const std::filesystem::path& dir,
                                            const std::filesystem::path& base,
                                            std::string_view query,
                                            std::vector<PathSuggestion>& out, std::size_t limit,
                                            EntryBudget& budget, const WalkBoundary& boundary) {
  if (out.size() >= limit || !is_folder_following_links(dir)) return {};
  Listing listing(dir);
  if (!listing.is_open()) return common::fail(common::last_io_error_text());
  std::optional<std::filesystem::path> display_base;
  if (common::is_valid_utf8(base.native())) display_base = base;
  for (;;) {
    if (out.size() >= limit) return {};
    if (budget.count >= budget.max) return {};
    std::string error;
    auto raw = listing.next(error);
    if (!raw) {
      if (error.empty()) return {};
      ++budget.count;
      return common::fail(std::move(error));
    }
    ++budget.count;
    std::string name = common::lossy_utf8(*raw);
    if (should_skip_browser_name(name)) continue;
    const std::filesystem::path path = dir / *raw;
    if (leads_outside(path, boundary)) continue;
    const bool is_dir = is_folder_following_links(path);
    if (!is_dir && !is_browser_document_file(path)) continue;
    std::string path_text = common::path_text(path);
    const bool matches = query.empty() ||
                         common::to_lower(name).find(query) != std::string::npos ||
                         common::to_lower(path_text).find(query) != std::string::npos;
    if (matches) out.push_back(filesystem_suggestion(path, std::move(name), is_dir, display_base));
    if (is_dir) (void)visit_matching_entries(path, base, query, out, limit, budget, boundary);
  }
}

}  // namespace files
