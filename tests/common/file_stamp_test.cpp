// Stamps and the checked save: a save made for an editor never goes over a change it has not
// seen, and a file its owner made read-only is never replaced.
#include "common/file_stamp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/file_io.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using common::FileStamp;
using common::kChangedOnDiskText;
using testing_support::read_all;
using testing_support::TempDir;

void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Puts the modification time back, so only the content (and the change time) tells.
void set_modified(const fs::path& p, timespec when) {
  const timespec times[2] = {when, when};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

timespec modified(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mtim;
}

std::string outcome(const common::Result<FileStamp>& r) { return r ? "saved" : r.error(); }

TEST(FileStamp, TextRoundTripsAndOnlyItsOwnTextParses) {
  TempDir dir;
  const fs::path file = dir.write("a.md", "alpha");
  auto read = common::read_text_file_stamped(file);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->text, "alpha");
  auto parsed = FileStamp::parse(read->stamp.text());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->text(), read->stamp.text());
  EXPECT_TRUE(parsed->same_content(read->stamp));
  EXPECT_EQ(FileStamp::absent().text(), "absent");
  EXPECT_FALSE(FileStamp::parse("absent")->exists);
  for (const char* bad : {"", "1:2:3", "1:2:3:4:5:6:7", "1:2:3:4:5:x", "1::3:4:5:6", " absent",
                          "1:2:3:4:5:6 ", "-1:2:3:4:5:6", "11111111111111111:2:3:4:5:6"}) {
    auto r = FileStamp::parse(bad);
    ASSERT_FALSE(r) << '"' << bad << '"';
    EXPECT_EQ(r.error(), "invalid file stamp");
  }
}

TEST(FileStamp, StampOfTheFileTellsContentChangesFromTouches) {
  TempDir dir;
  const fs::path file = dir.write("a.md", "alpha");
  auto read = common::read_text_file_stamped(file);
  ASSERT_TRUE(read);
  const FileStamp known = read->stamp;
  EXPECT_TRUE(common::stamp_file(file, &known)->same_content(known));

  // Same length and modification time, other bytes: only the change time and the content tell.
  const timespec before = modified(file);
  put(file, "alphA");
  set_modified(file, before);
  auto now = common::stamp_file(file, &known);
  ASSERT_TRUE(now);
  EXPECT_FALSE(now->same_content(known));

  // Touched, same bytes: the content is what counts.
  put(file, "alpha");
  set_modified(file, timespec{1'000'000'000, 0});
  EXPECT_TRUE(common::stamp_file(file, &known)->same_content(known));

  fs::remove(file);
  auto gone = common::stamp_file(file, &known);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->exists);
  EXPECT_FALSE(common::stamp_file(dir / "no" / "such.md")->exists);
  EXPECT_EQ(common::stamp_file(dir.path()).error(), "Is a directory (os error 21)");
}

// A change right after another, within one tick of the clock that stamps files, keeps the
// times: only times older than a clock reading vouch for every change after it.
TEST(FileStamp, TimesShowChangesAfterAClockOnlyOnceOlderThanIt) {
  const std::int64_t clock = 1'700'000'000'000'000'000;
  struct Case {
    const char* what;
    timespec changed;
    timespec modified;
    bool shown;
  };
  const Case cases[] = {
      {"older by a nanosecond", {1'699'999'999, 999'999'999}, {1'699'999'999, 1}, true},
      {"the clock's own tick", {1'700'000'000, 0}, {1'699'999'999, 1}, false},
      {"after the clock", {1'700'000'000, 1}, {1'700'000'000, 1}, false},
      {"whole seconds, two older", {1'699'999'998, 0}, {1'699'999'998, 0}, false},
      {"whole seconds, four older", {1'699'999'996, 0}, {1'699'999'996, 0}, true},
  };
  for (const Case& c : cases) {
    struct stat st {};
    st.st_ctim = c.changed;
    st.st_mtim = c.modified;
    EXPECT_EQ(common::changes_show_after(st, clock), c.shown) << c.what;
  }
  // The clock is the one files are stamped with: a folder made after a reading is stamped at or
  // after it (a file system may stamp with a finer clock), and not long after.
  const std::int64_t before = common::file_clock_nanos();
  TempDir made;
  struct stat st {};
  ASSERT_EQ(::stat(made.path().c_str(), &st), 0);
  EXPECT_GE(common::nanoseconds(st.st_ctim), before);
  EXPECT_LT(common::nanoseconds(st.st_ctim), before + 1'000'000'000);
}

// Whatever another program did between the editor's read and its save: a change is never
// written over; a touch, or the same text written again, is no change.
TEST(CheckedWrite, RefusesOnlyRealChangesSinceTheRead) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    bool refused;
    std::string left;  // the file afterwards; empty: no file
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, false, "mine"},
      {"rewritten", [](const fs::path& p) { put(p, "theirs, longer"); }, true, "theirs, longer"},
      {"same size and time, other bytes",
       [](const fs::path& p) {
         const timespec before = modified(p);
         put(p, "Keep");
         set_modified(p, before);
       },
       true, "Keep"},
      {"replaced by a rename",
       [](const fs::path& p) {
         put(p.string() + ".new", "from git");
         fs::rename(p.string() + ".new", p);
       },
       true, "from git"},
      {"removed", [](const fs::path& p) { fs::remove(p); }, true, ""},
      {"touched",
       [](const fs::path& p) {
         set_modified(p, timespec{1'000'000'000, 0});
       },
       false, "mine"},
      {"same text written again by rename",
       [](const fs::path& p) {
         put(p.string() + ".new", "keep");
         fs::rename(p.string() + ".new", p);
       },
       false, "mine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir.write("doc.md", "keep");
    auto read = common::read_text_file_stamped(file);
    ASSERT_TRUE(read);
    c.change(file);
    auto written = common::write_file_atomic(file, "mine", read->stamp);
    EXPECT_EQ(outcome(written), c.refused ? kChangedOnDiskText : "saved");
    if (c.left.empty())
      EXPECT_FALSE(fs::exists(file));
    else
      EXPECT_EQ(read_all(file), c.left);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, c.left.empty() ? 0u : 1u);  // no temporary file stays behind
  }
}

// The stamp a save answers is what the next save must find: saves follow one another, and a
// save made with a stamp older than the last write is refused.
TEST(CheckedWrite, AnswersTheStampOfWhatItWrote) {
  TempDir dir;
  const fs::path file = dir.write("doc.md", "one");
  auto read = common::read_text_file_stamped(file);
  ASSERT_TRUE(read);
  auto second = common::write_file_atomic(file, "two", read->stamp);
  ASSERT_TRUE(second) << second.error();
  auto third = common::write_file_atomic(file, "three", *second);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(read_all(file), "three");
  EXPECT_EQ(outcome(common::write_file_atomic(file, "stale", *second)), kChangedOnDiskText);
  // The stamp of the file as it is now, times and all: the next check need not read it.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_TRUE(third->untouched(st));
  EXPECT_TRUE(common::read_text_file_stamped(file)->stamp.same_content(*third));
}

// An absent stamp makes the file anew and never replaces one that appeared since.
TEST(CheckedWrite, AbsentStampCreatesButNeverReplaces) {
  TempDir dir;
  const fs::path file = dir / "new.md";
  auto made = common::write_file_atomic(file, "made", FileStamp::absent());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(read_all(file), "made");
  EXPECT_EQ(outcome(common::write_file_atomic(file, "again", FileStamp::absent())),
            kChangedOnDiskText);
  EXPECT_EQ(read_all(file), "made");
  // Through a dangling link, the link's target is made.
  fs::create_symlink(dir / "target.md", dir / "link.md");
  ASSERT_TRUE(common::write_file_atomic(dir / "link.md", "via link", FileStamp::absent()));
  EXPECT_EQ(read_all(dir / "target.md"), "via link");
  EXPECT_TRUE(fs::is_symlink(dir / "link.md"));
}

}  // namespace
