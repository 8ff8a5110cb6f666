#include "files/walks.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/io_error.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "files/path_helpers.hpp"
#include "sandbox/sandbox.hpp"

namespace files {
namespace {

// A listing of an open folder, whose descriptor it takes; glibc keeps it close-on-exec.
class Listing {
 public:
  explicit Listing(common::UniqueFd fd) : dir_(::fdopendir(fd.get())) {
    if (dir_) (void)fd.release();
  }
  Listing(Listing&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  Listing& operator=(Listing&&) = delete;
  ~Listing() {
    if (dir_) ::closedir(dir_);
  }
  bool is_open() const { return dir_ != nullptr; }
  int fd() const { return ::dirfd(dir_); }

  // The next name and its type; nullopt at the end. An unreadable entry sets `error`.
  std::optional<std::pair<std::string, unsigned char>> next(std::string& error) {
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(dir_);
      if (!e) {
        if (errno != 0) error = common::last_io_error_text();
        return std::nullopt;
      }
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      return std::pair<std::string, unsigned char>(e->d_name, e->d_type);
    }
  }

 private:
  DIR* dir_;
};

bool is_folder_following_links(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder a walk starts from, listed: beneath the boundary as it was checked (through the
// links inside it that the check followed), else by its text wherever its links lead. A start
// that is no folder holds nothing.
common::Result<common::UniqueFd> open_start(const std::filesystem::path& dir,
                                            WalkBoundary boundary) {
  if (boundary) return boundary->open_walked(dir, O_RDONLY | O_DIRECTORY);
  common::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return common::fail(common::last_io_error_text());
  return fd;
}

common::Result<std::optional<Listing>> list_start(const std::filesystem::path& dir,
                                                  WalkBoundary boundary) {
  auto fd = open_start(dir, boundary);
  if (!fd) {
    if (!is_folder_following_links(dir)) return std::optional<Listing>();
    return common::fail(fd.error());
  }
  Listing listing(std::move(*fd));
  if (!listing.is_open()) return common::fail(common::last_io_error_text());
  return std::optional<Listing>(std::move(listing));
}

// What a walk makes of one listed entry: passed over, a file, or a folder opened to be walked.
// A folder is opened by its name in the open folder, with a boundary never through a link. A
// symbolic link is followed, with a boundary, only to a canonical target inside it (a dangling
// link is passed over), which is then reached beneath the boundary and not through the link;
// without one, wherever it leads. A link that leads to no folder is a file of its own.
struct Met {
  enum Kind { skip, file, folder } kind = skip;
  common::UniqueFd fd;  // the folder, open for listing
};

Met as_folder(int fd) {
  Met met;
  met.fd.reset(fd);
  // A folder that cannot be listed is passed over, as its failure stays where it occurs.
  if (met.fd) met.kind = Met::folder;
  return met;
}

Met meet(int dir_fd, const std::string& raw, unsigned char type, const std::filesystem::path& path,
         WalkBoundary boundary) {
  const char* name = raw.c_str();
  const int follow = boundary ? O_NOFOLLOW : 0;
  if (type == DT_DIR) {
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
    // One that is no folder now is looked at anew.
    if (fd >= 0 || (errno != ENOTDIR && errno != ELOOP)) return as_folder(fd);
  } else if (type != DT_LNK && type != DT_UNKNOWN) {
    return {Met::file, {}};
  }
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (boundary) return {};
    return {Met::file, {}};
  }
  if (S_ISDIR(st.st_mode))
    return as_folder(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow));
  if (!S_ISLNK(st.st_mode)) return {Met::file, {}};
  if (!boundary) {
    if (::fstatat(dir_fd, name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) return {Met::file, {}};
    return as_folder(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  auto target = sandbox::canonicalize_existing(path);
  if (!target || !sandbox::path_below(*target, boundary->path())) return {};
  auto reached = boundary->open(*target, O_PATH);
  if (!reached || ::fstat(reached->get(), &st) != 0 || !S_ISDIR(st.st_mode)) return {Met::file, {}};
  return as_folder(::openat(reached->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

void take_times(FileEntry& entry, const struct stat& st) {
  entry.modified = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  entry.size = static_cast<std::uint64_t>(st.st_size);
}

common::Result<void> visit_dirs_in(Listing& listing, const std::filesystem::path& dir,
                                   std::vector<FileEntry>& out, EntryBudget& budget,
                                   WalkBoundary boundary) {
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
    std::string name = common::lossy_utf8(raw->first);
    if (should_skip_browser_name(name)) continue;
    const std::filesystem::path path = dir / raw->first;
    Met met = meet(listing.fd(), raw->first, raw->second, path, boundary);
    if (met.kind == Met::folder) {
      Listing sub(std::move(met.fd));
      if (sub.is_open()) (void)visit_dirs_in(sub, path, out, budget, boundary);
    } else if (met.kind == Met::file) {
      out.push_back(file_entry_at(listing.fd(), raw->first.c_str(), dir));
    }
  }
}

common::Result<void> visit_matching_in(Listing& listing, const std::filesystem::path& dir,
                                       const std::optional<std::filesystem::path>& display_base,
                                       std::string_view query, std::vector<PathSuggestion>& out,
                                       std::size_t limit, EntryBudget& budget,
                                       WalkBoundary boundary) {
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
    std::string name = common::lossy_utf8(raw->first);
    if (should_skip_browser_name(name)) continue;
    const std::filesystem::path path = dir / raw->first;
    Met met = meet(listing.fd(), raw->first, raw->second, path, boundary);
    const bool is_dir = met.kind == Met::folder;
    if (met.kind == Met::skip || (!is_dir && !is_browser_document_file(path))) continue;
    std::string path_text = common::path_text(path);
    const bool matches = query.empty() || common::to_lower(name).find(query) != std::string::npos ||
                         common::to_lower(path_text).find(query) != std::string::npos;
    if (matches) out.push_back(filesystem_suggestion(path, std::move(name), is_dir, display_base));
    if (!is_dir || out.size() >= limit) continue;
    Listing sub(std::move(met.fd));
    if (sub.is_open())
      (void)visit_matching_in(sub, path, display_base, query, out, limit, budget, boundary);
  }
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
                                        WalkBoundary boundary) {
  auto listing = list_start(dir, boundary);
  if (!listing) return common::fail(listing.error());
  if (!*listing) return {};
  return visit_dirs_in(**listing, dir, out, budget, boundary);
}

common::Result<void> visit_matching_entries(const std::filesystem::path& dir,
                                            const std::filesystem::path& base,
                                            std::string_view query,
                                            std::vector<PathSuggestion>& out, std::size_t limit,
                                            EntryBudget& budget, WalkBoundary boundary) {
  if (out.size() >= limit) return {};
  auto listing = list_start(dir, boundary);
  if (!listing) return common::fail(listing.error());
  if (!*listing) return {};
  std::optional<std::filesystem::path> display_base;
  if (common::is_valid_utf8(base.native())) display_base = base;
  return visit_matching_in(**listing, dir, display_base, query, out, limit, budget, boundary);
}

}  // namespace files
