#include "common/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/io_error.hpp"

namespace common {

LineReader::LineReader(int fd, std::size_t max_line_bytes, int stop_fd)
    : fd_(fd), stop_fd_(stop_fd), max_line_(max_line_bytes) {}

bool LineReader::fill() {
  if (stop_fd_ >= 0) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      error_ = last_io_error_text();
      return false;
    }
    if (fds[1].revents != 0) {
      stopped_ = true;
      return false;
    }
  }
  // Drop consumed bytes before growing, so the buffer holds at most one line plus one read.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  constexpr std::size_t kChunk = 65536;
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kChunk);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + old, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = last_io_error_text();
      buffer_.resize(old);
      return false;
    }
    buffer_.resize(old + static_cast<std::size_t>(n));
    if (n == 0) eof_ = true;
    return n > 0;
  }
}

Result<std::optional<LineReader::Line>> LineReader::next() {
  std::size_t scanned = 0;  // bytes after start_ known to hold no line feed
  for (;;) {
    const std::size_t avail = buffer_.size() - start_;
    if (scanned < avail) {
      const char* line_begin = buffer_.data() + start_;
      if (const void* nl = std::memchr(line_begin + scanned, '\n', avail - scanned)) {
        const std::size_t through =
            static_cast<std::size_t>(static_cast<const char*>(nl) - line_begin);
        start_ += through + 1;
        scanned = 0;
        if (discarding_) {
          // The end of a line given back as too long already.
          discarding_ = false;
          continue;
        }
        std::size_t len = through;
        if (len > 0 && line_begin[len - 1] == '\r') --len;
        Line line;
        if (len > max_line_)
          line.too_long = true;
        else
          line.text.assign(line_begin, len);
        return line;
      }
      scanned = avail;
    }
    if (discarding_) {
      buffer_.clear();
      start_ = 0;
      scanned = 0;
    } else if (avail > max_line_ + 1) {
      // Over the cap (a carriage return may still follow) with no line feed yet: keep nothing
      // of it and read on to its end on the next call.
      discarding_ = true;
      buffer_.clear();
      start_ = 0;
      return Line{{}, true};
    }
    if (stopped_) return std::optional<Line>{};
    if (eof_) {
      const std::size_t rest = buffer_.size() - start_;
      if (rest == 0) return std::optional<Line>{};
      Line line;
      // The last line has no line feed, so a carriage return at its end stays.
      if (rest > max_line_)
        line.too_long = true;
      else
        line.text.assign(buffer_, start_, rest);
      buffer_.clear();
      start_ = 0;
      return line;
    }
    if (!fill() && !error_.empty()) return fail(error_);
  }
}

}  // namespace common
