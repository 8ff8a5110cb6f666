/*
 * Makes file stamps, checks them against fresh metadata and turns them into text and back. Length
 * and hash come from the bytes, while device, inode and both times come from the stat, so a later
 * check can do without a read. Those times prove something only if the clock was read before the
 * stat and changes_show_after accepts the pair. The text form and its parser share one field order
 * and must change together.
 */
#include "common/file_stamp.hpp"

#include <array>
#include <charconv>
#include <ctime>

#include "common/fnv.hpp"

namespace common {
namespace {

constexpr std::string_view kAbsent = "absent";
constexpr std::string_view kInvalid = "invalid file stamp";
constexpr std::int64_t kNanos = 1'000'000'000;
// Longer than the tick of any file system's times (two seconds on FAT).
constexpr std::int64_t kCoarseMargin = 3 * kNanos;

}  // namespace

std::int64_t file_clock_nanos() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return nanoseconds(now);
}

bool changes_show_after(const struct stat& st, std::int64_t clock_ns) {
  const bool whole_seconds = st.st_ctim.tv_nsec == 0 && st.st_mtim.tv_nsec == 0;
  // Strictly less, because a later change in the same tick would leave equal times. With whole
  // seconds, a change time of 10 s passes only once the clock is beyond 13 s.
  return nanoseconds(st.st_ctim) < clock_ns - (whole_seconds ? kCoarseMargin : 0);
}

FileStamp FileStamp::of(const struct stat& st, std::string_view bytes) {
  FileStamp stamp;
  stamp.exists = true;
  // Counted from the bytes, not st_size, so a file that grew between stat and read fails the size
  // test in untouched.
  stamp.size = bytes.size();
  stamp.hash = fnv1a64(bytes);
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.modified_ns = nanoseconds(st.st_mtim);
  stamp.changed_ns = nanoseconds(st.st_ctim);
  return stamp;
}

bool FileStamp::untouched(const struct stat& st) const {
  return exists && device == st.st_dev && inode == st.st_ino &&
         size == static_cast<std::uint64_t>(st.st_size) && modified_ns == nanoseconds(st.st_mtim) &&
         changed_ns == nanoseconds(st.st_ctim);
}

std::string FileStamp::text() const {
  if (!exists) return std::string(kAbsent);
  const std::array<std::uint64_t, 6> fields = {size,
                                               hash,
                                               device,
                                               inode,
                                               static_cast<std::uint64_t>(modified_ns),
                                               static_cast<std::uint64_t>(changed_ns)};
  std::string out;
  for (std::uint64_t field : fields) {
    // Sixteen hex digits hold any 64-bit value, so to_chars cannot run out of room; no terminator
    // is written.
    char buf[16];
    auto end = std::to_chars(buf, buf + sizeof buf, field, 16).ptr;
    if (!out.empty()) out += ':';
    out.append(buf, end);
  }
  return out;
}

Result<FileStamp> FileStamp::parse(std::string_view text) {
  if (text == kAbsent) return absent();
  std::array<std::uint64_t, 6> fields{};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) {
      if (p == end || *p != ':') return fail(std::string(kInvalid));
      ++p;
    }
    auto [next, ec] = std::from_chars(p, end, fields[i], 16);
    // Rejects an empty field and one above 64 bits.
    if (ec != std::errc() || next == p) return fail(std::string(kInvalid));
    p = next;
  }
  if (p != end) return fail(std::string(kInvalid));
  FileStamp stamp;
  stamp.exists = true;
  stamp.size = fields[0];
  stamp.hash = fields[1];
  stamp.device = fields[2];
  stamp.inode = fields[3];
  // Undoes the cast in text(), so times before the epoch survive the round trip.
  stamp.modified_ns = static_cast<std::int64_t>(fields[4]);
  stamp.changed_ns = static_cast<std::int64_t>(fields[5]);
  return stamp;
}

}  // namespace common
