/*
 * Drives SwiftHelper through real child processes, with shell scripts in place of the compiler and
 * the compiled helper. The fixture puts the fake swiftc first on PATH, and the FAKE_ environment
 * variables tell both scripts where their files are and how to behave. Each compiler run adds a
 * line to a log, so the tests can tell a rebuild from a reuse. The debug trace goes to stdout and
 * is captured around each call. The environment and stdout belong to the whole process, so the
 * tests in this binary cannot run side by side in threads.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"
#include "translation/block_translation.hpp"
#include "translation/swift_helper.hpp"

namespace translation {
namespace {

using namespace std::chrono_literals;
using testing_support::read_all;
using testing_support::TempDir;

// A stand-in `swiftc` that checks its command line and the source it was given, logs each run
// and "compiles" by copying a shell helper that speaks the helper protocol. FAKE_HELPER_MODE
// picks the helper's behaviour.
constexpr const char* kFakeSwiftc = R"(#!/bin/sh
echo "$*" >> "$FAKE_SWIFTC_LOG"
[ "$1" = "-O" ] && [ "$2" = "-o" ] && [ $# -eq 4 ] || { echo "bad command line" >&2; exit 2; }
grep -q "TranslationSession" "$4" || { echo "error: not the helper source" >&2; exit 1; }
[ -n "$FAKE_SWIFTC_FAIL" ] && { echo "error: cannot compile" >&2; exit 1; }
sleep "${FAKE_SWIFTC_DELAY:-0}"
cp "$FAKE_HELPER_TEMPLATE" "$3" && chmod 700 "$3"
)";

// Gets the source and target languages as its two arguments and the text on stdin. The no-read
// mode leaves before `cat`, so the writer meets a closed pipe. `$(cat)` drops trailing newlines,
// and the last printf puts whitespace round the answer to show that the caller trims it. The slow
// mode uses `exec`, so the pid it wrote is that of the sleeping process itself and no child
// outlives the kill.
constexpr const char* kFakeHelper = R"(#!/bin/sh
[ $# -ge 2 ] || { echo "ERROR: Missing arguments" >&2; exit 1; }
[ "$FAKE_HELPER_MODE" = no-read ] && { echo "ERROR: gone" >&2; exit 1; }
text=$(cat)
case "$FAKE_HELPER_MODE" in
  kill9) kill -9 $$ ;;
  quiet-fail) exit 3 ;;
esac
echo "STATUS: installed" >&2
case "$FAKE_HELPER_MODE" in
  langpack) echo "PREPARING TRANSLATION..." >&2; echo "ERROR: Unable to Translate" >&2; exit 1 ;;
  empty) echo "PREPARING TRANSLATION..." >&2; echo "PREPARATION DONE. TRANSLATING..." >&2; exit 0 ;;
  slow) echo $$ > "$FAKE_HELPER_PIDFILE"; exec sleep 30 ;;
  ok-with-error) echo "ERROR: Unable to Translate" >&2; printf 'fine'; exit 0 ;;
esac
echo "PREPARING TRANSLATION..." >&2
echo "PREPARATION DONE. TRANSLATING..." >&2
printf '\n %s>%s:%s \n' "$1" "$2" "$text"
)";

// Gives each test its own scripts, log and temporary folder, so compile counts and leftover files
// do not carry over.
class SwiftHelperTest : public testing::Test {
 protected:
  void SetUp() override {
    bin_ = dir_.mkdir("bin");
    write_exec(bin_ / "swiftc", kFakeSwiftc);
    write_exec(dir_ / "helper-template", kFakeHelper);
    tmp_ = dir_.mkdir("tmp");
    // getenv returns a pointer into the environment, which setenv may invalidate, so the old value
    // is copied before PATH changes.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The system folders stay on PATH because the scripts themselves need grep, cp, chmod, cat and
    // sleep.
    setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("FAKE_SWIFTC_LOG", (dir_ / "swiftc.log").c_str(), 1);
    setenv("FAKE_HELPER_TEMPLATE", (dir_ / "helper-template").c_str(), 1);
    setenv("FAKE_HELPER_PIDFILE", (dir_ / "helper.pid").c_str(), 1);
    // An earlier test may have left these set, since TearDown restores only PATH.
    unsetenv("FAKE_HELPER_MODE");
    unsetenv("FAKE_SWIFTC_FAIL");
    unsetenv("FAKE_SWIFTC_DELAY");
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  static void write_exec(const std::filesystem::path& path, const char* text) {
    // The temporary stream is closed at the end of this statement. The text is then on disk, and
    // no open write handle can make a later exec fail with "text file busy".
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
  }

  // Counts starts of the fake compiler, failed ones included, because the script logs before it
  // checks anything. A log that does not exist yet counts as 0.
  int compiles() const {
    std::ifstream log(dir_ / "swiftc.log");
    int lines = 0;
    for (std::string line; std::getline(log, line);) ++lines;
    return lines;
  }

  // The outcome of one translation together with everything it printed to stdout.
  struct Run {
    common::Result<std::string> result;
    std::string trace;
  };
  // Captures stdout for just this call. GoogleTest allows one stdout capture at a time, so a
  // caller must end its own capture before using this.
  Run translate(SwiftHelper& helper, std::string_view block, std::string_view target = "jp") {
    testing::internal::CaptureStdout();
    auto result = helper.translate(block, target);
    return {std::move(result), testing::internal::GetCapturedStdout()};
  }

  // Declared in the fixture, so the folder outlives the SwiftHelper objects that the test bodies
  // create inside it.
  TempDir dir_;
  std::filesystem::path bin_, tmp_;
  std::string old_path_;
};

TEST_F(SwiftHelperTest, CompilesOnceThenRunsTheHelperPerBlock) {
  SwiftHelper helper(tmp_);
  const auto first = translate(helper, "Hello\n", "jp");
  ASSERT_TRUE(first.result.has_value()) << first.result.error();
  // The target "jp" reaches the helper as "ja", with "en" as the source language. The newline
  // after Hello and the whitespace printed round the answer are gone.
  EXPECT_EQ(*first.result, "en>ja:Hello");
  const auto folder = helper.folder();
  ASSERT_TRUE(folder.has_value());
  const std::string pid = std::to_string(::getpid());
  const auto path = *folder / ("velmora_mac_translation_helper_" + pid);
  // The lengths are those of the trimmed text. Stdout is "en>ja:Hello", 11 bytes out of 15
  // printed. Stderr is lines of 17, 24 and 32 bytes with two newlines between them, 75 in all,
  // without the final newline.
  EXPECT_EQ(first.trace,
            "[Velmora Debug] translate_via_sequoia start\n"
            "[Velmora Debug] Compiling Swift helper via swiftc...\n"
            "[Velmora Debug] Swift helper compiled successfully at \"" +
                path.string() +
                "\"\n"
                "[Velmora Debug] Spawning compiled swift helper process...\n"
                "[Velmora Debug] Writing to swift stdin...\n"
                "[Velmora Debug] Stdin closed\n"
                "[Velmora Debug] Waiting for swift process exit with 2000ms timeout...\n"
                "[Velmora Debug] Swift exit status: exit status: 0\n"
                "[Velmora Debug] Swift stdout len: 11, stderr len: 75\n"
                "[Velmora Debug] translate_via_sequoia success: en>ja:Hello\n");

  // The private folder: made by mkdtemp, 0700, and the source is gone after the compile.
  EXPECT_EQ(folder->parent_path(), tmp_);
  // The mode is compared exactly: one extra permission bit for group or others would let another
  // user reach the program that gets run.
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(
      std::filesystem::exists(*folder / ("velmora_mac_translation_source_" + pid + ".swift")));

  // The target "en" turns the direction round, so the same compiled helper serves both; the
  // languages are passed per run and not built in.
  const auto second = translate(helper, "こんにちは", "en");
  ASSERT_TRUE(second.result.has_value());
  EXPECT_EQ(*second.result, "ja>en:こんにちは");
  EXPECT_EQ(second.trace.find("Compiling"), std::string::npos);
  EXPECT_EQ(second.trace.find("compiled successfully"), std::string::npos);
  EXPECT_EQ(compiles(), 1);
  // Asking for the path again must give the stored one, not a second build under another name.
  EXPECT_EQ(helper.get_or_compile(), path);
}

TEST_F(SwiftHelperTest, TwoFirstUsesAtOnceCompileOnce) {
  // The fake compiler sleeps before it copies the helper into place, so the second thread very
  // likely arrives while no helper exists and has to wait for the first.
  setenv("FAKE_SWIFTC_DELAY", "0.3", 1);
  SwiftHelper helper(tmp_);
  // One capture surrounds both threads, because stdout is shared; it ends only after both have
  // joined.
  testing::internal::CaptureStdout();
  common::Result<std::filesystem::path> a, b;
  std::thread t1([&] { a = helper.get_or_compile(); });
  std::thread t2([&] { b = helper.get_or_compile(); });
  t1.join();
  t2.join();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(compiles(), 1);
}

TEST_F(SwiftHelperTest, CompileFailures) {
  // No compiler on PATH: the source stays, nothing is stored, the next block tries again.
  setenv("PATH", (dir_ / "empty").c_str(), 1);
  // The same object is used through all three stages, to show that a failed attempt leaves it able
  // to try again.
  SwiftHelper helper(tmp_);
  auto run = translate(helper, "Hello");
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error(),
            "Failed to run swiftc compiler: No such file or directory (os error 2)");
  EXPECT_EQ(run.trace,
            "[Velmora Debug] translate_via_sequoia start\n"
            "[Velmora Debug] Compiling Swift helper via swiftc...\n");
  // The private folder is created before the compiler is started, so it exists although the
  // compile failed.
  const auto folder = helper.folder();
  ASSERT_TRUE(folder.has_value());
  const auto source =
      *folder / ("velmora_mac_translation_source_" + std::to_string(::getpid()) + ".swift");
  EXPECT_EQ(read_all(source), kSwiftHelperSource);
  EXPECT_EQ(translate(helper, "Hello").result.error(), run.result.error());

  // A compiler that reports an error: its status, and the source is removed.
  setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
  // The script now starts and exits with 1, so the error carries an exit status instead of the
  // operating system's error for a missing program.
  setenv("FAKE_SWIFTC_FAIL", "1", 1);
  run = translate(helper, "Hello");
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error(), "swiftc compilation failed with status exit status: 1");
  EXPECT_FALSE(std::filesystem::exists(source));

  // Once the compiler works, the same helper object compiles and translates.
  unsetenv("FAKE_SWIFTC_FAIL");
  run = translate(helper, "Hello");
  ASSERT_TRUE(run.result.has_value()) << run.result.error();
  // The two attempts without a compiler never reached the script and left no log line. The failing
  // run and the working run make two.
  EXPECT_EQ(compiles(), 2);
}

TEST_F(SwiftHelperTest, HelperOutcomes) {
  struct Case {
    const char* mode;
    std::string expected;        // the error text, or the translation when `ok`
    std::string expected_trace;  // a line the trace must hold
    bool ok = false;
  };
  // The exit status is judged before the error text. "Unable to Translate" with status 1 becomes
  // the language pack message, but with status 0 and some output it is a success. Status 0 without
  // output is still a failure and quotes stderr, while a failure with no ERROR line reports the
  // status or signal.
  const Case cases[] = {
      {"langpack", std::string(kLanguagePackMessage),
       "[Velmora Debug] Apple Translation failed: Unable to Translate\n"},
      {"empty",
       "Empty output from Swift helper. Stderr: STATUS: installed\nPREPARING TRANSLATION...\n"
       "PREPARATION DONE. TRANSLATING...",
       "[Velmora Debug] Empty output from Swift helper. Stderr: STATUS: installed\n"},
      {"kill9", "Swift helper failed with status signal: 9 (SIGKILL)",
       "[Velmora Debug] Swift exit error: Swift helper failed with status signal: 9 (SIGKILL)\n"},
      {"quiet-fail", "Swift helper failed with status exit status: 3",
       "[Velmora Debug] Swift exit status: exit status: 3\n"},
      {"ok-with-error", "fine", "[Velmora Debug] translate_via_sequoia success: fine\n", true},
  };
  // One helper serves all the modes: the script reads FAKE_HELPER_MODE at each start, so changing
  // the variable needs no rebuild.
  SwiftHelper helper(tmp_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    setenv("FAKE_HELPER_MODE", c.mode, 1);
    const auto run = translate(helper, "Hello");
    if (c.ok) {
      ASSERT_TRUE(run.result.has_value()) << run.result.error();
      EXPECT_EQ(*run.result, c.expected);
    } else {
      ASSERT_FALSE(run.result.has_value());
      EXPECT_EQ(run.result.error(), c.expected);
    }
    EXPECT_NE(run.trace.find(c.expected_trace), std::string::npos) << run.trace;
  }
  // Pins the message length in bytes, so an accidental change to its text shows up even though the
  // table compares with the constant itself.
  EXPECT_EQ(kLanguagePackMessage.size(), 185u);
  // A helper that fails or is killed does not make the next block compile again.
  EXPECT_EQ(compiles(), 1);
}

TEST_F(SwiftHelperTest, HelperThatDoesNotReadFailsTheWrite) {
  setenv("FAKE_HELPER_MODE", "no-read", 1);
  SwiftHelper helper(tmp_);
  // At 1,048,576 bytes the text is far larger than a default pipe buffer. A short text could fit
  // in the buffer and count as sent although the helper never read it.
  const auto run = translate(helper, std::string(1 << 20, 'a'));
  ASSERT_FALSE(run.result.has_value());
  // The write error is reported rather than the helper's own exit status of 1. Getting an error at
  // all also shows that SIGPIPE did not end the process.
  EXPECT_EQ(run.result.error(), "Failed to send text to Swift helper: Broken pipe (os error 32)");
  EXPECT_NE(run.trace.find("[Velmora Debug] Failed to send text to Swift helper: Broken pipe"),
            std::string::npos);
}

TEST_F(SwiftHelperTest, SlowHelperIsKilledAtTheLimitAndReaped) {
  setenv("FAKE_HELPER_MODE", "slow", 1);
  SwiftHelper helper(tmp_);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(helper.get_or_compile().has_value());  // the compile is not part of the limit
  testing::internal::GetCapturedStdout();
  const auto start = std::chrono::steady_clock::now();
  const auto run = translate(helper, "Hello");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error(), "Swift helper timed out after 2000ms. Process killed on drop.");
  EXPECT_NE(run.trace.find(
                "[Velmora Debug] Swift helper timed out after 2000ms. Process killed on drop.\n"),
            std::string::npos);
  // The lower bound leaves 100 ms of slack below the 2000 ms limit; it shows that the helper was
  // given its time and did not fail early.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 15s);  // not the 30 s the helper sleeps
  // The script wrote its pid with echo, so the text ends in a newline that is cut off below. An
  // empty pid would make the check look at /proc/ itself, which exists.
  const std::string pid = read_all(dir_ / "helper.pid");
  ASSERT_FALSE(pid.empty());
  // Neither running nor a zombie: killed and reaped.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + pid.substr(0, pid.find('\n'))));
}

// A cleaner of the temporary folder may remove the helper, or its whole private folder, while
// the process runs: the next block builds it again instead of failing until a restart. A folder
// that is no longer private (its name taken by someone else) is never run from.
TEST_F(SwiftHelperTest, DeletedHelperIsRebuilt) {
  using Path = std::filesystem::path;
  // `change` is a plain function pointer, so the lambdas in the table cannot capture and get the
  // helper's path as their argument.
  struct Case {
    const char* what;
    void (*change)(const Path& helper);
  };
  // In the last case the helper is still there and can run, so testing only that the file exists
  // would not be enough; the folder's mode must be looked at before each use.
  const Case cases[] = {
      {"helper removed", [](const Path& h) { std::filesystem::remove(h); }},
      {"private folder removed",
       [](const Path& h) { std::filesystem::remove_all(h.parent_path()); }},
      {"private folder opened to others",
       [](const Path& h) { ::chmod(h.parent_path().c_str(), 0777); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts the count from zero for each case, since all of them share one fixture and one log.
    std::filesystem::remove(dir_ / "swiftc.log");
    SwiftHelper helper(tmp_);
    testing::internal::CaptureStdout();
    auto path = helper.get_or_compile();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(path.has_value()) << path.error();
    // The change comes after a successful compile, so the object still holds a path that it
    // believes to be good.
    c.change(*path);

    const auto run = translate(helper, "Hello");
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    EXPECT_EQ(*run.result, "en>ja:Hello");
    EXPECT_NE(run.trace.find("[Velmora Debug] Compiling Swift helper via swiftc...\n"),
              std::string::npos)
        << run.trace;
    // One compile comes from get_or_compile before the change and one from the translation after
    // it.
    EXPECT_EQ(compiles(), 2);
    // Asked for again because the rebuilt helper may be in a new folder; the path from before the
    // change need not be valid any more.
    auto again = helper.get_or_compile();
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(std::filesystem::exists(*again));
    // A new private folder is again ours alone.
    struct stat st {};
    ASSERT_EQ(::stat(again->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The helper that is there is used as it is.
    EXPECT_EQ(translate(helper, "Hi").result.value_or(""), "en>ja:Hi");
    EXPECT_EQ(compiles(), 2);
  }
}

// This machine has no swiftc: the on-device engine fails with the compiler text and the block
// is not translated.
TEST_F(SwiftHelperTest, WithoutSwiftcTheEngineFails) {
  setenv("PATH", (dir_ / "empty").c_str(), 1);
  setenv("TMPDIR", tmp_.c_str(), 1);
  testing::internal::CaptureStdout();
  // Enters through the public translate_text with the "sequoia" engine instead of a local
  // SwiftHelper. The compiler error must come out unchanged, with no untranslated text returned as
  // a success.
  auto out = translate_text("Hello", "jp", "sequoia", "");
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "Failed to run swiftc compiler: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace translation
