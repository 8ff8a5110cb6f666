// What a file held when it was read or written, so that a later save can tell whether someone
// else changed it meanwhile. Two stamps stand for the same content when both files are missing,
// or both hold bytes of the same length and hash: a file touched, or replaced by the same text,
// has not changed. The file's identity and times only let a check skip reading a file nobody
// has touched since.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {

// The refusal of a save whose file is no longer what the editor read or last wrote.
inline constexpr const char* kChangedOnDiskText =
    "The file changed on disk since it was read; nothing was written";

// A file time in nanoseconds since the epoch.
inline std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The clock the kernel stamps files with: any change after this reading gets a change time at
// or after it.
std::int64_t file_clock_nanos();

// Whether the times in `st` tell every change made after `clock_ns`, a file_clock_nanos()
// reading taken before `st` was: a change within the same tick as the last one keeps the times
// (on a file system that keeps whole seconds only, the same few seconds).
bool changes_show_after(const struct stat& st, std::int64_t clock_ns);

struct FileStamp {
  bool exists = false;
  std::uint64_t size = 0;
  std::uint64_t hash = 0;  // FNV-1a of the bytes
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  // The stamp of a file that is not there.
  static FileStamp absent() { return {}; }
  // The stamp of `bytes`, read from a file with the metadata `st`.
  static FileStamp of(const struct stat& st, std::string_view bytes);

  bool same_content(const FileStamp& other) const {
    return exists == other.exists && size == other.size && hash == other.hash;
  }
  // The same file, and nothing written to it since this stamp was taken.
  bool untouched(const struct stat& st) const;

  // "absent", or the fields as hexadecimal numbers joined by ":"; opaque to the page.
  std::string text() const;
  // Fails with "invalid file stamp" for a text that `text()` did not make.
  static Result<FileStamp> parse(std::string_view text);
};

}  // namespace common
