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
