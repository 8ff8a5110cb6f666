#include "common/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "common/io_error.hpp"
#include "common/text.hpp"

namespace common {
namespace {

Result<void> write_all(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_io_error_text());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

constexpr std::string_view kTempAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kTempInfix = ".velmora-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempRandomChars = 10;

std::string temp_name_for(const std::string& name) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string suffix(kTempRandomChars, 'x');
  for (char& c : suffix) c = kTempAlphabet[rng() % kTempAlphabet.size()];
  return "." + name + std::string(kTempInfix) + suffix + std::string(kTempSuffix);
}

// A save writes its temporary file right before renaming it, so its modification time is
// the time of the save.
bool older_than_stale_age(const struct stat& st) {
  const auto modified =
      std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
  return modified < std::chrono::system_clock::now() - kStaleTempAge;
}

// Reads the whole of a file opened with O_NONBLOCK (opening a FIFO must not wait for a
// writer). Only a regular file is read: anything else is refused before a read that could block
// or never end.
Result<std::string> read_regular_file(const UniqueFd& fd) {
  if (fd.get() < 0) return fail(last_io_error_text());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_io_error_text());
  if (S_ISDIR(st.st_mode)) return fail(io_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(io_error_text(EINVAL));
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_io_error_text());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Creates a new temporary file beside `name` in `dir_fd`; its name goes to `temp`. Those a
// killed save left in the folder go first.
Result<UniqueFd> create_temp_beside(int dir_fd, const std::string& name, std::string& temp) {
  remove_stale_temp_files(dir_fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = temp_name_for(name);
    const int fd = ::openat(dir_fd, temp.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EEXIST) return fail(last_io_error_text());
  }
  return fail(io_error_text(EEXIST));
}

// A new temporary file beside `name` holding `content`, given its owner and mode by `prepare`
// and flushed; its name goes to `temp`. On failure nothing is left behind.
Result<UniqueFd> write_temp_beside(int dir_fd, const std::string& name, std::string_view content,
                                   std::string& temp,
                                   const std::function<Result<void>(int fd)>& prepare = {}) {
  auto created = create_temp_beside(dir_fd, name, temp);
  if (!created) return fail(created.error());
  UniqueFd fd = std::move(*created);
  auto written = write_all(fd.get(), content);
  if (written && prepare) written = prepare(fd.get());
  if (written && ::fsync(fd.get()) != 0) written = fail(last_io_error_text());
  if (!written) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return fail(written.error());
  }
  return fd;
}

}  // namespace

bool is_temp_file_name(std::string_view name) {
  const std::size_t tail = kTempInfix.size() + kTempRandomChars + kTempSuffix.size();
  // A dot, the target's name (at least one byte), then the tail.
  if (name.size() < 2 + tail || name.front() != '.' || !name.ends_with(kTempSuffix)) return false;
  const std::string_view infix_and_random =
      name.substr(name.size() - tail, tail - kTempSuffix.size());
  if (!infix_and_random.starts_with(kTempInfix)) return false;
  return infix_and_random.substr(kTempInfix.size()).find_first_not_of(kTempAlphabet) ==
         std::string_view::npos;
}

void remove_stale_temp_files(int dir_fd) {
  const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    if (!is_temp_file_name(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        older_than_stale_age(st))
      stale.emplace_back(e->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : stale) ::unlinkat(dir_fd, name.c_str(), 0);
}

void remove_stale_temp_files(const std::filesystem::path& dir) {
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) remove_stale_temp_files(fd.get());
}

StagedFile::~StagedFile() {
  if (!temp_.empty()) ::unlinkat(dir_fd_, temp_.c_str(), 0);
}

Result<void> StagedFile::commit() {
  if (temp_.empty()) return fail(io_error_text(ENOENT));
  if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, name_.c_str()) != 0) return fail(last_io_error_text());
  temp_.clear();
  ::fsync(dir_fd_);
  return {};
}

Result<StagedFile> stage_file_at(int dir_fd, const std::string& name, std::string_view content,
                                 mode_t mode) {
  std::string temp;
  auto fd = write_temp_beside(dir_fd, name, content, temp, [mode](int fd) -> Result<void> {
    if (::fchmod(fd, mode) != 0) return fail(last_io_error_text());
    return {};
  });
  if (!fd) return fail(fd.error());
  return StagedFile(dir_fd, temp, name);
}

Result<std::string> read_file(const std::filesystem::path& path) {
  return read_regular_file(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)));
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  return read_text_from(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)));
}

Result<std::string> read_text_from(const UniqueFd& fd) {
  auto bytes = read_regular_file(fd);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return fail(kInvalidUtf8Text);
  return bytes;
}

Result<void> write_file_atomic_at(int dir_fd, const std::string& name, std::string_view content) {
  struct stat existing {};
  bool keep_mode = false;
  if (::fstatat(dir_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode)) return fail(io_error_text(EISDIR));
    // The rename would put a regular file in place of a device, pipe or socket.
    if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
      return fail(io_error_text(EINVAL));
    keep_mode = S_ISREG(existing.st_mode);
  } else if (errno != ENOENT) {
    return fail(last_io_error_text());
  }

  std::string temp;
  auto written = write_temp_beside(dir_fd, name, content, temp, [&](int fd) -> Result<void> {
    if (!keep_mode) return {};
    // Owner and group first (a change of owner clears the set-id bits the mode then restores).
    // Best effort: an unprivileged process may not give a file away (EPERM), and an owner that
    // a user namespace does not map cannot be set (EINVAL); the file then stays ours.
    (void)::fchown(fd, existing.st_uid, existing.st_gid);
    if (::fchmod(fd, existing.st_mode & 07777) != 0) return fail(last_io_error_text());
    return {};
  });
  if (!written) return fail(written.error());

  auto abandon = [&](std::string text) -> Result<void> {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return fail(std::move(text));
  };
  if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0)
    return abandon(last_io_error_text());
  ::fsync(dir_fd);
  return {};
}

Result<FileInFolder> open_folder_following(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  // Follow a chain of final symbolic links (bounded, as the kernel bounds it).
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::error_code ec;
    auto link = std::filesystem::read_symlink(target, ec);
    if (ec) return fail(io_error_text(ec));
    target = link.is_absolute() ? link : target.parent_path() / link;
    if (hops == 39) return fail(io_error_text(ELOOP));
  }
  const auto name = target.filename();
  if (name.empty() || name == "." || name == "..") return fail(io_error_text(EISDIR));
  auto parent = target.parent_path();
  if (parent.empty()) parent = ".";
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 && errno == EACCES)
    dir = UniqueFd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(last_io_error_text());
  return FileInFolder{std::move(dir), name.native()};
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  auto entry = open_folder_following(path);
  if (!entry) return fail(entry.error());
  return write_file_atomic_at(entry->folder.get(), entry->name, content);
}

Result<UniqueFd> open_nofollow_at(int dir_fd, const std::filesystem::path& relative, int flags,
                                  mode_t mode) {
  if (relative.is_absolute()) return fail(io_error_text(EINVAL));
  std::vector<std::string> names;
  for (const auto& part : relative) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") return fail(io_error_text(EINVAL));
    names.push_back(name);
  }
  if (names.empty()) names.push_back(".");
  UniqueFd current;
  int at = dir_fd;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    const char* name = names[i].c_str();
    const int fd = last ? ::openat(at, name, flags | O_NOFOLLOW | O_CLOEXEC, mode)
                        : ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // O_PATH|O_NOFOLLOW with O_DIRECTORY answers "Not a directory" for a link; say what it is.
      if (errno == ENOTDIR) {
        struct stat st {};
        if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
          errno = ELOOP;
      }
      return fail(last_io_error_text());
    }
    current = UniqueFd(fd);
    at = fd;
  }
  // O_PATH|O_NOFOLLOW opens a final link itself instead of failing.
  if (flags & O_PATH) {
    struct stat st {};
    if (::fstat(current.get(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(io_error_text(ELOOP));
  }
  return current;
}

Result<UniqueFd> open_directory_nofollow(const std::filesystem::path& dir) {
  if (!dir.is_absolute()) return fail(io_error_text(EINVAL));
  UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return fail(last_io_error_text());
  auto opened = open_nofollow_at(root.get(), dir.relative_path(), O_RDONLY | O_DIRECTORY);
  if (opened) return opened;
  // Intermediate folders need only search permission; so may the last one.
  auto searched = open_nofollow_at(root.get(), dir.relative_path(), O_PATH | O_DIRECTORY);
  return searched ? std::move(searched) : std::move(opened);
}

Result<std::string> read_text_file_at(int dir_fd, const std::string& name) {
  auto bytes = read_regular_file(
      UniqueFd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)));
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return fail(kInvalidUtf8Text);
  return bytes;
}

namespace {

// 1: renamed, 0: destination exists, -1: failure (errno set).
int rename_without_replace(int from_dir, const char* from, int to_dir, const char* to) {
  if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 1;
  if (errno == EEXIST) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
  // The file system cannot rename without replacing: test, then rename (a small window).
  struct stat st {};
  if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return ::renameat(from_dir, from, to_dir, to) == 0 ? 1 : -1;
}

}  // namespace

Result<bool> create_file_exclusive_at(int dir_fd, const std::string& name,
                                      std::string_view content) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (errno != ENOENT) return fail(last_io_error_text());

  std::string temp;
  auto written = write_temp_beside(dir_fd, name, content, temp);
  if (!written) return fail(written.error());
  auto abandon = [&](std::string text) -> Result<bool> {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return fail(std::move(text));
  };
  const int renamed = rename_without_replace(dir_fd, temp.c_str(), dir_fd, name.c_str());
  if (renamed < 0) return abandon(last_io_error_text());
  if (renamed == 0) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return false;
  }
  ::fsync(dir_fd);
  return true;
}

Result<bool> rename_noreplace_at(int from_dir, const std::string& from, int to_dir,
                                 const std::string& to) {
  const int renamed = rename_without_replace(from_dir, from.c_str(), to_dir, to.c_str());
  if (renamed < 0) return fail(last_io_error_text());
  if (renamed == 0) return false;
  ::fsync(to_dir);
  if (to_dir != from_dir) ::fsync(from_dir);
  return true;
}

}  // namespace common
