/*
 * Tests turning an English file into a Japanese view and saving an edited view back, on real files
 * in a temporary folder. A fake translator plays the engine and can count its calls, which shows
 * whether a block was translated or answered without it. The conversions print a trace, so
 * standard output is usually captured around them. Translations are remembered between calls, so
 * the cases that need the engine use texts of their own. The later tests pin down when a save must
 * refuse to touch the file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "common/file_io.hpp"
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
  // The error carries the system's text and code but not the path, which shows up only in the
  // trace.
  EXPECT_EQ(out.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(trace, "[Velmora Debug] read_bilingual_file path: " + missing + "\n");

  // 0xFF occurs nowhere in valid UTF-8, so the file can be read but is turned down as text.
  const auto bad = dir.write("bad.md", std::string("\xFF\xFE", 2));
  out = read_bilingual_file(bad.string(), "fake", "", fake_translator(nullptr));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "stream did not contain valid UTF-8");
}

TEST(BilingualFiles, ReadThenUnchangedWriteKeepsTheFile) {
  TempDir dir;
  // Each part is something a round trip could lose: leading and doubled spaces, Note and Notes
  // (which become the same Japanese), code with a blank line inside, and a run of blank lines.
  const std::string doc =
      "# Guide\n\n  Install  it\n\nNote\n\nNotes\n\n```\na\n\nb\n```\n\n\n\nEnd\n";
  const auto file = dir.write("doc.md", doc);
  ::chmod(file.c_str(), 0640);
  std::atomic<int> calls = 0;
  testing::internal::CaptureStdout();
  auto view = read_bilingual_file(file.string(), "fake", "", fake_translator(&calls));
  ASSERT_TRUE(view.has_value()) << view.error();
  // The read may ask the engine, so the count is taken after it; saving the untouched view must
  // add nothing.
  const int after_read = calls;
  auto written = write_bilingual_file(file.string(), *view, "fake", "", fake_translator(&calls));
  const std::string trace = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read_all(file), doc);
  EXPECT_EQ(calls, after_read);
  EXPECT_NE(trace.find("[Velmora Debug] write_bilingual_file path: " + file.string() +
                       "\n"
                       "[Velmora Debug] convert_jp_to_en start"),
            std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file-type bits: 0100640 becomes 0640. A file created anew under the common
  // umask 022 would have 0644, so this catches a save that loses the mode.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(BilingualFiles, WriteCreatesAMissingFileButNoFolders) {
  TempDir dir;
  const auto file = dir / "new.md";
  testing::internal::CaptureStdout();
  // The block is Japanese, so it goes to the engine and comes back as Fresh; the two line feeds
  // after it are a separator and are kept.
  ASSERT_TRUE(write_bilingual_file(file.string(), testing_support::to_kana("Fresh") + "\n\n",
                                   "fake", "", fake_translator(nullptr)));
  EXPECT_EQ(read_all(file), "Fresh\n\n");

  const auto empty = dir / "empty.md";
  ASSERT_TRUE(write_bilingual_file(empty.string(), "", "fake", "", fake_translator(nullptr)));
  EXPECT_TRUE(std::filesystem::exists(empty));
  EXPECT_EQ(read_all(empty), "");

  // Only the last part of the path may be new. With its folder absent the save fails, and the
  // check below shows that no folder was made on the way.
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
  // The count of 9 takes in the final 0xFF. The first byte, 0x89, is already invalid, since it is
  // a continuation byte and cannot begin a UTF-8 character.
  const std::string binary("\x89PNG\r\n\x1A\n\xFF", 9);
  const auto file = dir.write("image.md", binary);
  testing::internal::CaptureStdout();
  auto out = write_bilingual_file(file.string(), "置き換え", "fake", "", fake_translator(nullptr));
  auto folder =
      write_bilingual_file(dir.path().string(), "x", "fake", "", fake_translator(nullptr));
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
  // Output still buffered here would be copied into the child and could be printed twice.
  fflush(stdout);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    // Code 3 keeps a failed switch of user apart from a wrong result, which gives 1.
    if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    auto out = write_bilingual_file(file.string(), "x", "fake", "", fake_translator(nullptr));
    // A failed assertion in the child would not reach the parent, so the outcome travels as the
    // exit code. _exit also runs no destructors, so the child does not delete the TempDir the
    // parent still uses.
    _exit(!out.has_value() && out.error() == "Permission denied (os error 13)" ? 0 : 1);
  }
  int status = 0;
  // The child must be finished before the mode is put back; 0600 then lets a parent that is not
  // root read the file for the last check.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_all(file), "Keep me");
}

// A save whose engine fails on a block writes nothing: no Japanese lands in the English file.
TEST(BilingualFiles, WriteFailsAndWritesNothingWhenABlockCannotBeTranslated) {
  TempDir dir;
  const auto file = dir.write("doc.md", "Old-w\n\nText-w\n");
  const auto missing = dir / "new.md";
  testing::internal::CaptureStdout();
  // Block 0 is the English already in the file and needs no engine; block 1 is new Japanese, so
  // the failure names index 1. The save below has a single block, index 0.
  auto out = write_bilingual_file(file.string(), "Old-w\n\n新しい段落\n", "broken", "",
                                  fake_translator(nullptr));
  auto fresh =
      write_bilingual_file(missing.string(), "新しい段落", "broken", "", fake_translator(nullptr));
  testing::internal::GetCapturedStdout();
  const std::string expected =
      "Block [1] could not be translated into English: Ollama connection error: refused";
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), expected);
  EXPECT_EQ(read_all(file), "Old-w\n\nText-w\n");
  ASSERT_FALSE(fresh.has_value());
  EXPECT_EQ(fresh.error(),
            "Block [0] could not be translated into English: Ollama connection error: refused");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// The file changes while its save waits for the engine: the save fails with the conflict text
// and leaves the other writer's content in place.
TEST(BilingualFiles, WriteRefusesAFileChangedDuringTheConversion) {
  using Path = std::filesystem::path;
  const std::string original = "Keep-l\n\nOld-l\n";
  // Static, so the lambdas in the table can use it without a capture.
  static const auto put = [](const Path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
  };
  // Puts a time stamp back, so that only the content tells the change.
  auto set_time = [](const Path& p, timespec when) {
    const timespec times[2] = {when, when};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  };
  auto modified = [](const Path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mtim;
  };
  struct Case {
    const char* what;
    bool exists_before;
    std::function<void(const Path&)> change;
    std::optional<std::string> left;  // the file afterwards; nullopt: no file
  };
  const Case cases[] = {
      {"rewritten", true, [](const Path& p) { put(p, "Keep-l\n\nNew-l!\n"); },
       "Keep-l\n\nNew-l!\n"},
      {"same size and time, other bytes", true,
       [&](const Path& p) {
         const timespec before = modified(p);
         // Old-L has as many bytes as Old-l, so once the time is put back neither size nor
         // modification time differs.
         put(p, "Keep-l\n\nOld-L\n");
         set_time(p, before);
       },
       "Keep-l\n\nOld-L\n"},
      {"touched", true,
       [&](const Path& p) {
         // The bytes stay the same, yet the save must still refuse: a new modification time alone
         // counts as a change.
         set_time(p, timespec{1000000000, 0});
       },
       original},
      {"removed", true, [](const Path& p) { std::filesystem::remove(p); }, std::nullopt},
      {"created", false, [](const Path& p) { put(p, "Other-l\n"); }, "Other-l\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const Path file = dir / "doc.md";
    if (c.exists_before) put(file, original);
    const auto fake = fake_translator(nullptr);
    bool changed = false;
    // Making the change inside the translator places it after the save has begun and before it
    // could write. The flag limits it to the first call.
    BlockTranslator slow = [&](std::string_view text, std::string_view target,
                               std::string_view engine, std::string_view key) {
      // Someone saves while the engine works (the block is new to the memory, so it is asked).
      if (!changed) c.change(file);
      changed = true;
      return fake(text, target, engine, key);
    };
    testing::internal::CaptureStdout();
    // The case name makes the Japanese block new in each round. A remembered translation would
    // skip the engine, and the change with it.
    const std::string view = "Keep-l\n\n" + testing_support::to_kana(std::string("Mine ") + c.what);
    auto out = write_bilingual_file(file.string(), view, "fake", "", slow);
    const std::string trace = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(changed) << trace;
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), kChangedDuringSaveText);
    if (c.left)
      EXPECT_EQ(read_all(file), *c.left);
    else
      EXPECT_FALSE(std::filesystem::exists(file));
  }
}

// The editor's save: only over the English it read or last wrote. A file changed before the
// save starts is refused at once, without asking the engine; the stamp answered is the one the
// next save must find.
TEST(BilingualFiles, CheckedWriteGoesOnlyOverWhatTheEditorSaw) {
  TempDir dir;
  const auto file = dir.write("doc.md", "Old-w\n");
  auto read = common::read_text_file_stamped(file);
  ASSERT_TRUE(read);
  std::atomic<int> calls = 0;
  testing::internal::CaptureStdout();
  // This form takes the stamp the caller last saw and on success returns a new one for the next
  // save: read->stamp, then *first, then *second.
  auto first = write_bilingual_file(file.string(), testing_support::to_kana("First") + "\n", "fake",
                                    "", read->stamp, fake_translator(&calls));
  const std::string after_first = read_all(file);
  // *first exists only if the first save succeeded; otherwise its error is carried on, so that the
  // assertions can wait until the capture has ended.
  auto second = first
                    ? write_bilingual_file(file.string(), testing_support::to_kana("Second") + "\n",
                                           "fake", "", *first, fake_translator(&calls))
                    : first;
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(first.has_value()) << first.error();
  // The single line feed ending the view belongs to the block, not to a separator, and the
  // translated text comes back without it.
  EXPECT_EQ(after_first, "First");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(read_all(file), "Second");
  testing::internal::CaptureStdout();

  std::ofstream(file, std::ios::binary) << "Theirs-w\n";
  const int before = calls;
  auto stale = write_bilingual_file(file.string(), testing_support::to_kana("Mine") + "\n", "fake",
                                    "", *second, fake_translator(&calls));
  // A file that appeared where the editor knew none is no place to write either.
  auto made =
      write_bilingual_file((dir / "new.md").string(), testing_support::to_kana("New") + "\n",
                           "fake", "", common::FileStamp::absent(), fake_translator(&calls));
  // The save above created the file, so absent() no longer fits and the refusal comes before any
  // translation.
  auto again =
      write_bilingual_file((dir / "new.md").string(), testing_support::to_kana("Twice") + "\n",
                           "fake", "", common::FileStamp::absent(), fake_translator(&calls));
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error(), common::kChangedOnDiskText);
  EXPECT_EQ(calls, before + 1);  // only the new file was translated
  EXPECT_EQ(read_all(file), "Theirs-w\n");
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), common::kChangedOnDiskText);
  EXPECT_EQ(read_all(dir / "new.md"), "New");
}

}  // namespace
}  // namespace translation
