// A line reader over a raw descriptor with a length cap, for line-framed protocols on the
// standard streams or with child processes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {

// Splits a descriptor's bytes into lines. A line ends at a line feed; a carriage return right
// before it is dropped; a last line without a line feed still counts. A line longer than the
// cap is not kept: it comes back as too long as soon as it has passed the cap (a peer learns of
// it without sending the rest), and its remaining bytes up to its line feed are discarded by
// the next call, so one huge line cannot exhaust memory.
class LineReader {
 public:
  struct Line {
    std::string text;  // without the line ending; empty when too_long
    bool too_long = false;
  };

  // With a stop descriptor, every read also waits on it: once it is readable (a byte written to
  // it or its other end closed), input ends without the unfinished line, however much more the
  // stream would give.
  LineReader(int fd, std::size_t max_line_bytes, int stop_fd = -1);

  // The next line, nullopt at the end of input, or the read error's text.
  Result<std::optional<Line>> next();

 private:
  bool fill();  // reads more bytes; false at end of input, sets error_ on failure

  int fd_;
  int stop_fd_;
  std::size_t max_line_;
  std::string buffer_;
  std::size_t start_ = 0;    // first unread byte of buffer_
  bool discarding_ = false;  // the rest of a line already given back as too long
  bool eof_ = false;
  bool stopped_ = false;
  std::string error_;
};

}  // namespace common
