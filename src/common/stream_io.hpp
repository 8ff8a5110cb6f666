// Byte streams on raw descriptors: whole writes and a line reader with a length cap, for the
// standard streams of the command line and for line-framed protocols with child processes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {

// Writes every byte, retrying short writes and EINTR. Failures are I/O error texts, so a closed
// pipe reads "Broken pipe (os error 32)" (SIGPIPE must be ignored for that).
Result<void> write_all(int fd, std::string_view bytes);

// Splits a descriptor's bytes into lines. A line ends at a line feed; a carriage return right
// before it is dropped; a last line without a line feed still counts. A line longer than the
// cap is not kept: its bytes are discarded up to its line feed and it comes back as too long,
// so one huge line cannot exhaust memory.
class LineReader {
 public:
  struct Line {
    std::string text;       // without the line ending; empty when too_long
    bool too_long = false;
  };

  LineReader(int fd, std::size_t max_line_bytes);

  // The next line, nullopt at the end of input, or the read error's text.
  Result<std::optional<Line>> next();

 private:
  bool fill();  // reads more bytes; false at end of input, sets error_ on failure

  int fd_;
  std::size_t max_line_;
  std::string buffer_;
  std::size_t start_ = 0;  // first unread byte of buffer_
  bool eof_ = false;
  std::string error_;
};

}  // namespace common
