// Whole-file reads refuse what is not a regular file without blocking on it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "common/file_io.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(FileIoRead, OnlyRegularFilesAreRead) {
  testing_support::TempDir dir;
  dir.write("a.md", "text\n");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // This reader follows links, so the target's kind decides: the link to the fifo is refused, the
  // one to the text file is read.
  fs::create_symlink(dir / "pipe", dir / "to-pipe");
  fs::create_symlink(dir / "a.md", dir / "to-a.md");

  EXPECT_EQ(common::read_text_file(dir / "a.md").value(), "text\n");
  EXPECT_EQ(common::read_text_file(dir / "to-a.md").value(), "text\n");
  // A proc file counts as regular although its reported size is zero, so the size cannot be taken
  // as the amount to read. Only success is checked here, not the contents.
  EXPECT_EQ(common::read_file("/proc/self/cmdline").has_value(), true);

  struct Case {
    fs::path path;
    const char* text;
  };
  const Case cases[] = {
      {dir / "pipe", "Invalid argument (os error 22)"},  // no writer: would block for ever
      {dir / "to-pipe", "Invalid argument (os error 22)"},
      {"/dev/zero", "Invalid argument (os error 22)"},  // would never end
      {dir.path(), "Is a directory (os error 21)"},
      {dir / "missing", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto r = common::read_text_file(c.path);
    // Stops before `error()` is asked of a result that holds a value.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.text);
  }
}

}  // namespace
