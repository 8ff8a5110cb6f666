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

// Reads from the current offset to the end.
Result<std::string> read_to_end(int fd, off_t size_hint) {
  std::string out;
  if (size_hint > 0) out.reserve(static_cast<std::size_t>(size_hint));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_io_error_text());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Only a regular file is read: anything else is refused before a read that could block or
// never end.
Result<void> check_regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return fail(io_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(io_error_text(EINVAL));
  return {};
}

// Reads the whole of a file opened with O_NONBLOCK (opening a FIFO must not wait for a
// writer).
Result<std::string> read_regular_file(const UniqueFd& fd) {
  if (fd.get() < 0) return fail(last_io_error_text());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_io_error_text());
  if (auto regular = check_regular(st); !regular) return fail(regular.error());
  return read_to_end(fd.get(), st.st_size);
}

bool same_metadata(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// As read_regular_file, with the stamp of the bytes read. A read that overlapped a write (the
// metadata moved meanwhile) is read again, so the stamp's times belong to the bytes it hashes.
// `st` receives the metadata the stamp was taken from.
Result<StampedText> read_stamped(const UniqueFd& fd, struct stat& st) {
  if (fd.get() < 0) return fail(last_io_error_text());
  for (int attempt = 0;; ++attempt) {
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0) return fail(last_io_error_text());
    if (auto regular = check_regular(before); !regular) return fail(regular.error());
    if (attempt > 0 && ::lseek(fd.get(), 0, SEEK_SET) != 0) return fail(last_io_error_text());
    auto bytes = read_to_end(fd.get(), before.st_size);
    if (!bytes) return fail(bytes.error());
    if (::fstat(fd.get(), &st) != 0) return fail(last_io_error_text());
    if (same_metadata(before, st) || attempt == 2) {
      FileStamp stamp = FileStamp::of(st, *bytes);
      return StampedText{std::move(*bytes), stamp};
    }
  }
}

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

// Creates a new temporary file beside `name` in `dir_fd`; its name goes to `temp`. Those a
// killed save left in the folder go first.
Result<UniqueFd> create_temp_beside(int dir_fd, const std::string& name, std::string& temp) {
  remove_stale_temp_files(dir_fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = temp_name_for(name);
    const int fd =
        ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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
  // A listing of its own: a duplicate would share, and leave at its end, the caller's position.
  const int copy = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir))
    if (is_temp_file_name(e->d_name)) names.emplace_back(e->d_name);
  ::closedir(dir);
  for (const std::string& name : names) remove_if_stale_temp_file(dir_fd, name);
}

void remove_if_stale_temp_file(int dir_fd, const std::string& name) {
  if (!is_temp_file_name(name)) return;
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      older_than_stale_age(st))
    ::unlinkat(dir_fd, name.c_str(), 0);
}

StagedFile::~StagedFile() {
  if (!temp_.empty()) ::unlinkat(dir_fd_, temp_.c_str(), 0);
}

Result<void> StagedFile::commit() {
  if (temp_.empty()) return fail(io_error_text(ENOENT));
  if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, name_.c_str()) != 0)
    return fail(last_io_error_text());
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

Result<StampedText> read_text_file_stamped(const std::filesystem::path& path) {
  struct stat st {};
  auto read = read_stamped(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), st);
  if (!read) return read;
  if (!is_valid_utf8(read->text)) return fail(kInvalidUtf8Text);
  return read;
}

Result<StampedText> read_text_file_stamped_at(int dir_fd, const std::string& name) {
  struct stat st {};
  auto read = read_stamped(
      UniqueFd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)), st);
  if (!read) return read;
  if (!is_valid_utf8(read->text)) return fail(kInvalidUtf8Text);
  return read;
}

Result<FileStamp> stamp_file(const std::filesystem::path& path, const FileStamp* known) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileStamp::absent();
    return fail(last_io_error_text());
  }
  if (auto regular = check_regular(st); !regular) return fail(regular.error());
  if (known && known->untouched(st)) return *known;
  auto read = read_stamped(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), st);
  if (!read) return fail(read.error());
  return read->stamp;
}

namespace {

// Replaces or creates `name` in `dir_fd`; with `expected`, only while the file is still what that
// stamp says (see write_file_atomic's checked form). Answers the stamp of what it wrote.
Result<FileStamp> replace_at(int dir_fd, const std::string& name, std::string_view content,
                             const FileStamp* expected) {
  struct stat existing {};
  const bool present = ::fstatat(dir_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (!present && errno != ENOENT) return fail(last_io_error_text());
  if (present) {
    if (S_ISDIR(existing.st_mode)) return fail(io_error_text(EISDIR));
    // The rename would put a regular file in place of a device, pipe or socket.
    if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
      return fail(io_error_text(EINVAL));
  }
  const bool regular = present && S_ISREG(existing.st_mode);
  if (regular) {
    // The rename needs only the folder's permission, so a file its owner made read-only would
    // be replaced all the same: the save fails as a write to the file itself would.
    UniqueFd probe(::openat(dir_fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!probe) return fail(last_io_error_text());
  }

  // What the file held as it was compared, to see whether it moves before the rename.
  struct stat compared {};
  if (expected) {
    if (expected->exists != regular) return fail(kChangedOnDiskText);
    if (regular) {
      auto current = read_stamped(
          UniqueFd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)),
          compared);
      if (!current) return fail(current.error());
      if (!current->stamp.same_content(*expected)) return fail(kChangedOnDiskText);
    }
  }

  std::string temp;
  auto written = write_temp_beside(dir_fd, name, content, temp, [&](int fd) -> Result<void> {
    if (!regular) return {};
    // Owner and group first (a change of owner clears the set-id bits the mode then restores).
    // Best effort: an unprivileged process may not give a file away (EPERM), and an owner that
    // a user namespace does not map cannot be set (EINVAL); the file then stays ours.
    (void)::fchown(fd, existing.st_uid, existing.st_gid);
    if (::fchmod(fd, existing.st_mode & 07777) != 0) return fail(last_io_error_text());
    return {};
  });
  if (!written) return fail(written.error());

  auto abandon = [&](std::string text) -> Result<FileStamp> {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return fail(std::move(text));
  };
  if (expected && !expected->exists) {
    // Made anew: whatever appeared under the name meanwhile stays.
    const int renamed = rename_without_replace(dir_fd, temp.c_str(), dir_fd, name.c_str());
    if (renamed < 0) return abandon(last_io_error_text());
    if (renamed == 0) return abandon(kChangedOnDiskText);
  } else {
    if (expected) {
      // Writing the temporary file took time: a change since the comparison is not replaced.
      struct stat now {};
      if (::fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
          !same_metadata(now, compared))
        return abandon(kChangedOnDiskText);
    }
    if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0)
      return abandon(last_io_error_text());
  }
  ::fsync(dir_fd);
  // Taken after the rename, which itself moves the file's change time.
  struct stat st {};
  if (::fstat(written->get(), &st) != 0) return fail(last_io_error_text());
  return FileStamp::of(st, content);
}

}  // namespace

Result<FileInFolder> open_folder_following(const std::filesystem::path& path) {
  std::filesystem::path target = path;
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

Result<void> write_file_atomic_at(int dir_fd, const std::string& name, std::string_view content) {
  auto written = replace_at(dir_fd, name, content, nullptr);
  if (!written) return fail(written.error());
  return {};
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  auto entry = open_folder_following(path);
  if (!entry) return fail(entry.error());
  return write_file_atomic_at(entry->folder.get(), entry->name, content);
}

Result<FileStamp> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                    const FileStamp& expected) {
  auto entry = open_folder_following(path);
  if (!entry) return fail(entry.error());
  return write_file_atomic_at(entry->folder.get(), entry->name, content, expected);
}

Result<FileStamp> write_file_atomic_at(int dir_fd, const std::string& name,
                                       std::string_view content, const FileStamp& expected) {
  return replace_at(dir_fd, name, content, &expected);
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
