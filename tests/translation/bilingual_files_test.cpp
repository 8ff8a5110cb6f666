#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "fake_engine.hpp"
#include "support/temp_dir.hpp"
#include "translation/bilingual_files.hpp"

namespace translation {
namespace {

using testing_support::fake_translator;
using testing_support::read_all;
using testing_support::TempDir;


TEST(BilingualFiles, ReadFailuresAreIoTexts) {
  TempDir dir;
  const std::string missing = (dir / "missing.md").string();
  testing::internal::CaptureStdout();
  auto out = read_bilingual_file(missing, "fake", "", fake_translator(nullptr));
  const std::string trace = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(trace, "[Velmora Debug] read_bilingual_file path: " + missing + "\n");

  const auto bad = dir.write("bad.md", std::string("\xFF\xFE", 2));
  out = read_bilingual_file(bad.string(), "fake", "", fake_translator(nullptr));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "stream did not contain valid UTF-8");
}

TEST(BilingualFiles, ReadThenUnchangedWriteKeepsTheFile) {
  TempDir dir;
  const std::string doc = "# Guide\n\n  Install  it\n\nNote\n\nNotes\n\n```\na\n\nb\n```\n\n\n\nEnd\n";
  const auto file = dir.write("doc.md", doc);
  ::chmod(file.c_str(), 0640);
  std::atomic<int> calls = 0;
  testing::internal::CaptureStdout();
  auto view = read_bilingual_file(file.string(), "fake", "", fake_translator(&calls));
  ASSERT_TRUE(view.has_value()) << view.error();
  const int after_read = calls;
  auto written = write_bilingual_file(file.string(), *view, "fake", "", fake_translator(&calls));
  const std::string trace = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read_all(file), doc);
  EXPECT_EQ(calls, after_read);
  EXPECT_NE(trace.find("[Velmora Debug] write_bilingual_file path: " + file.string() + "\n"
                       "[Velmora Debug] convert_jp_to_en start"),
            std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(BilingualFiles, WriteCreatesAMissingFileButNoFolders) {
  TempDir dir;
  const auto file = dir / "new.md";
  testing::internal::CaptureStdout();
  ASSERT_TRUE(write_bilingual_file(file.string(), testing_support::to_kana("Fresh") + "\n\n",
                                   "fake", "", fake_translator(nullptr)));
  EXPECT_EQ(read_all(file), "Fresh\n\n");

  const auto empty = dir / "empty.md";
  ASSERT_TRUE(write_bilingual_file(empty.string(), "", "fake", "", fake_translator(nullptr)));
  EXPECT_TRUE(std::filesystem::exists(empty));
  EXPECT_EQ(read_all(empty), "");

  auto out = write_bilingual_file((dir / "no" / "such.md").string(), "x", "fake", "",
                                  fake_translator(nullptr));
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

// A file that exists but cannot be read as text is not "empty": overwriting it would lose it.
TEST(BilingualFiles, WriteRefusesAnExistingFileItCannotRead) {
  TempDir dir;
  const std::string binary("\x89PNG\r\n\x1A\n\xFF", 9);
  const auto file = dir.write("image.md", binary);
  testing::internal::CaptureStdout();
  auto out = write_bilingual_file(file.string(), "置き換え", "fake", "", fake_translator(nullptr));
  auto folder = write_bilingual_file(dir.path().string(), "x", "fake", "", fake_translator(nullptr));
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_all(file), binary);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST(BilingualFiles, WriteRefusesAFileWithoutReadPermission) {
  TempDir dir;
  const auto file = dir.write("secret.md", "Keep me");
  ::chmod(file.c_str(), 0222);  // writable, not readable
  // Root reads whatever the mode says, so the write runs in a child as "nobody".
  ::chmod(dir.path().c_str(), 0777);
  const bool as_root = ::geteuid() == 0;
  fflush(stdout);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    auto out = write_bilingual_file(file.string(), "x", "fake", "", fake_translator(nullptr));
    _exit(!out.has_value() && out.error() == "Permission denied (os error 13)" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_all(file), "Keep me");
}

}  // namespace
}  // namespace translation
