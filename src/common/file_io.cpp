#include "common/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "common/io_error.hpp"
#include "common/text.hpp"

namespace common {
namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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

std::string temp_name_for(const std::string& name) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(10, 'x');
  for (char& c : suffix) c = kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
  return "." + name + ".velmora-" + suffix + ".tmp";
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return fail(last_io_error_text());
  std::string out;
  struct stat st {};
  if (::fstat(fd.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_io_error_text());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return fail(kInvalidUtf8Text);
  return bytes;
}

Result<void> write_file_atomic_at(int dir_fd, const std::string& name, std::string_view content) {
  struct stat existing {};
  bool keep_mode = false;
  if (::fstatat(dir_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode)) return fail(io_error_text(EISDIR));
    keep_mode = S_ISREG(existing.st_mode);
  } else if (errno != ENOENT) {
    return fail(last_io_error_text());
  }

  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = temp_name_for(name);
    raw = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0666);
    if (raw < 0 && errno != EEXIST) return fail(last_io_error_text());
  }
  if (raw < 0) return fail(io_error_text(EEXIST));
  Fd fd(raw);

  auto abandon = [&](std::string text) -> Result<void> {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return fail(std::move(text));
  };
  if (auto written = write_all(fd.fd, content); !written) return abandon(written.error());
  if (keep_mode && ::fchmod(fd.fd, existing.st_mode & 07777) != 0)
    return abandon(last_io_error_text());
  if (::fsync(fd.fd) != 0) return abandon(last_io_error_text());
  if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0)
    return abandon(last_io_error_text());
  ::fsync(dir_fd);
  return {};
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content) {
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
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return fail(last_io_error_text());
  return write_file_atomic_at(dir.fd, name.string(), content);
}

}  // namespace common
