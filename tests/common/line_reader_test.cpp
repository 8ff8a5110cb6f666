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

// A pipe whose ends close with the test.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_write();
    if (read >= 0) ::close(read);
  }
  void put(const std::string& bytes) {
    EXPECT_EQ(::write(write, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

TEST(LineReader, TooLongLineIsToldBeforeItEnds) {
  Pipe in;
  // Non-blocking: a reader that waited for the rest of the line fails here instead of hanging.
  ASSERT_EQ(::fcntl(in.read, F_SETFL, O_NONBLOCK), 0);
  common::LineReader reader(in.read, 5);
  in.put("ok\n1234567");
  auto line = reader.next();
  ASSERT_TRUE(line && *line);
  EXPECT_EQ((*line)->text, "ok");
  line = reader.next();
  ASSERT_TRUE(line && *line) << (line ? "end" : line.error());
  EXPECT_TRUE((*line)->too_long);
  // The rest of that line is dropped, the next one read whole.
  in.put("89\r\nnext\n");
  in.close_write();
  line = reader.next();
  ASSERT_TRUE(line && *line) << (line ? "end" : line.error());
  EXPECT_EQ((*line)->text, "next");
  line = reader.next();
  ASSERT_TRUE(line);
  EXPECT_FALSE(*line);
}

TEST(LineReader, StopDescriptorEndsInputWithoutTheUnfinishedLine) {
  for (const bool by_close : {false, true}) {
    Pipe in, stop;
    common::LineReader reader(in.read, 100, stop.read);
    in.put("first\n");
    auto line = reader.next();
    ASSERT_TRUE(line && *line) << by_close;
    EXPECT_EQ((*line)->text, "first");
    in.put("unfinished");
    if (by_close)
      stop.close_write();
    else
      stop.put("x");
    line = reader.next();
    ASSERT_TRUE(line) << line.error();
    EXPECT_FALSE(*line) << by_close << ": " << (*line)->text;
  }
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
