#include "common/line_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// All lines of `input` as the reader returns them, "<too long>" for a capped one.
std::vector<std::string> lines_of(const std::string& input, std::size_t cap) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&] {
    std::size_t off = 0;
    while (off < input.size()) {
      const ssize_t n = ::write(fds[1], input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  common::LineReader reader(fds[0], cap);
  std::vector<std::string> out;
  for (;;) {
    auto line = reader.next();
    EXPECT_TRUE(line.has_value());
    if (!line || !*line) break;
    out.push_back((*line)->too_long ? "<too long>" : (*line)->text);
  }
  writer.join();
  ::close(fds[0]);
  return out;
}

using Lines = std::vector<std::string>;

TEST(LineReader, SplitsAtLineFeedsAndDropsCarriageReturnBeforeThem) {
  EXPECT_EQ(lines_of("", 100), Lines{});
  EXPECT_EQ(lines_of("a\nb", 100), (Lines{"a", "b"}));
  EXPECT_EQ(lines_of("a\r\n\r\nb\n", 100), (Lines{"a", "", "b"}));
  // Only a carriage return right before a line feed is dropped.
  EXPECT_EQ(lines_of("a\rb\r\nc\r", 100), (Lines{"a\rb", "c\r"}));
}

TEST(LineReader, CapsLongLinesAndGoesOnAfterThem) {
  EXPECT_EQ(lines_of("12345\n123456\nok\n", 5), (Lines{"12345", "<too long>", "ok"}));
  EXPECT_EQ(lines_of("12345\r\n", 5), (Lines{"12345"}));
  EXPECT_EQ(lines_of("123456", 5), (Lines{"<too long>"}));
  // A line much longer than the reader's chunk size is dropped without being kept.
  const std::string huge(300000, 'x');
  EXPECT_EQ(lines_of(huge + "\nnext\n" + huge, 1000), (Lines{"<too long>", "next", "<too long>"}));
  EXPECT_EQ(lines_of(huge + "\n", huge.size()), (Lines{huge}));
}

TEST(LineReader, ReadFailureIsTheIoErrorText) {
  const int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  common::LineReader reader(dir, 100);
  auto line = reader.next();
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error(), "Is a directory (os error 21)");
  ::close(dir);
}

}  // namespace
