// The update controller over a fake framework: what each check answers, what is cached and
// what is tried again, the wait for the main thread, and the start-up line.
#include "desktop/sparkle_update.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <stdexcept>

#include "desktop_support.hpp"

using namespace desktop;
using namespace desktop::sparkle_update;

namespace {

// A framework whose behaviour each case scripts: the class present from the start or only
// after loading, loading failing with a message, creation giving nothing for the first
// `nil_creations` tries.
class FakeBackend : public Backend {
 public:
  bool class_present = false;
  bool class_after_load = true;
  // Whether this is set decides the failure, not its text: an empty string still makes
  // load_framework fail, and the case expecting "unknown dlopen error" depends on that.
  std::optional<std::string> load_failure;  // the loader's message
  // Compared with the running count of creations, so 1 makes the first try give null and the
  // second succeed.
  int nil_creations = 0;
  bool creation_throws = false;

  int lookups = 0, loads = 0, creations = 0;
  std::vector<Object> checked;

  Object find_class(std::string_view name) override {
    ++lookups;
    EXPECT_EQ(name, kControllerClass);
    return class_present ? &controller_class_ : nullptr;
  }
  common::Result<void> load_framework() override {
    ++loads;
    if (load_failure) return common::fail(*load_failure);
    // Loading can succeed and still leave the class absent. The result is kept in class_present,
    // so the next find_class sees it without another load.
    class_present = class_after_load;
    return {};
  }
  Object create_controller(Object cls) override {
    EXPECT_EQ(cls, &controller_class_);
    // Counted before the throw and the null return, so failed attempts show up in the total too.
    ++creations;
    if (creation_throws) throw std::runtime_error("the framework failed");
    if (creations <= nil_creations) return nullptr;
    // The number stored is of no interest; its address serves as the controller, which lets a test
    // tell by pointer whether two checks used the same one.
    controllers_.push_back(creations);
    return &controllers_.back();
  }
  void check_for_updates(Object controller) override { checked.push_back(controller); }

 private:
  int controller_class_ = 0;
  std::deque<int> controllers_;  // stable addresses
};

// The main thread as the command sees it: it is already on it, so the task runs at once; or
// the task is queued and never run; or dropped unrun.
class MainThread : public desktop_testing::FakePlatform {
 public:
  enum class Mode { runs_at_once, never_runs, drops } mode = Mode::runs_at_once;
  void run_on_main(std::function<void()> fn) override {
    // With drops neither branch is taken, so fn is destroyed unrun along with whatever it
    // captured. The waiting check then ends with kChannelClosedText rather than by running out of
    // time.
    if (mode == Mode::runs_at_once)
      fn();
    else if (mode == Mode::never_runs)
      held_.push_back(std::move(fn));
  }

 private:
  // Keeps queued tasks alive for as long as this object. If they were destroyed early, never_runs
  // would look like drops and the check would not reach its time limit.
  std::vector<std::function<void()>> held_;
};

// As the page reads it: null once the framework was asked to check.
std::string answer(const common::Result<void>& reply) {
  return reply ? "null" : "error: " + reply.error();
}

// Runs a table of cases, making as many consecutive checks as a case lists answers. The backend's
// counters are compared afterwards, so a case pins down both what the page is told and how much
// work was repeated to get there.
TEST(SparkleUpdate, ChecksAnswerAsTheFrameworkBehaves) {
  using Mode = MainThread::Mode;
  struct Case {
    const char* what;
    std::function<void(FakeBackend&)> script;
    Mode mode;
    std::vector<std::string> answers;  // of consecutive checks
    // Totals over all checks of the case, not per check; `checks` counts the calls that got as far
    // as a controller.
    int loads, creations, checks;
  };
  const std::string load_failed = std::string("error: ") + kLoadFailedPrefix;
  const std::string timed_out = std::string("error: ") + kTimedOutPrefix;
  const Case cases[] = {
      {"class present: nothing is loaded, one controller serves every check",
       [](FakeBackend& b) { b.class_present = true; },
       Mode::runs_at_once,
       {"null", "null"},
       0,
       1,
       2},
      {"loading fails on every try: each check tries again",
       [](FakeBackend& b) { b.load_failure = "cannot open shared object file"; },
       Mode::runs_at_once,
       {load_failed + "cannot open shared object file",
        load_failed + "cannot open shared object file"},
       2,
       0,
       0},
      {"the loader gives no message",
       [](FakeBackend& b) { b.load_failure = ""; },
       Mode::runs_at_once,
       {load_failed + "unknown dlopen error"},
       1,
       0,
       0},
      {"loaded, but the class is still missing",
       [](FakeBackend& b) { b.class_after_load = false; },
       Mode::runs_at_once,
       {std::string("error: ") + kClassMissingText, std::string("error: ") + kClassMissingText},
       2,
       0,
       0},
      {"loaded on the first check, present from then on",
       [](FakeBackend&) {},
       Mode::runs_at_once,
       {"null", "null"},
       1,
       1,
       2},
      {"creation gives nothing, then succeeds on the next check",
       [](FakeBackend& b) {
         b.class_present = true;
         // The first check has creations 1 <= 1 and gets null. The second has 2 <= 1, which is
         // false, and gets a controller that the third reuses: two creations, two calls to the
         // framework.
         b.nil_creations = 1;
       },
       Mode::runs_at_once,
       {std::string("error: ") + kNotCreatedText, "null", "null"},
       0,
       2,
       2},
      {"the main thread never runs the task",
       [](FakeBackend& b) { b.class_present = true; },
       Mode::never_runs,
       {timed_out + kWaitTimedOutText},
       0,
       0,
       0},
      {"the task is dropped unrun",
       [](FakeBackend& b) { b.class_present = true; },
       Mode::drops,
       {timed_out + kChannelClosedText, timed_out + kChannelClosedText},
       0,
       0,
       0},
      {"a creation that fails abnormally damages the cache for good",
       [](FakeBackend& b) {
         b.class_present = true;
         // The first check's task throws, and its caller sees a closed channel. The later checks
         // are turned away by the cache before they reach the backend, which is why creations
         // stays at 1 over three checks.
         b.creation_throws = true;
       },
       Mode::runs_at_once,
       {timed_out + kChannelClosedText, std::string("error: ") + kPoisonedLockText,
        std::string("error: ") + kPoisonedLockText},
       0,
       1,
       0},
  };
  for (const auto& c : cases) {
    FakeBackend backend;
    c.script(backend);
    MainThread main;
    main.mode = c.mode;
    // Shared by the checks of one case and new for the next, since a kept controller or a poisoned
    // lock would otherwise carry over.
    ControllerCache cache;
    std::vector<std::string> answers;
    // The short limit of 200 ms matters to the case whose task is never run, which has to wait it
    // out.
    for (std::size_t i = 0; i < c.answers.size(); ++i)
      answers.push_back(
          answer(check_for_updates(main, cache, backend, std::chrono::milliseconds(200))));
    EXPECT_EQ(answers, c.answers) << c.what;
    EXPECT_EQ(backend.loads, c.loads) << c.what;
    EXPECT_EQ(backend.creations, c.creations) << c.what;
    EXPECT_EQ(static_cast<int>(backend.checked.size()), c.checks) << c.what;
    // front() and back() need a non-empty list, and two calls are needed to compare. Equal
    // addresses show that the cached controller was used again.
    if (backend.checked.size() > 1) {
      EXPECT_EQ(backend.checked.front(), backend.checked.back()) << c.what;
    }
  }
  EXPECT_EQ(kCheckWait, std::chrono::seconds(5));
}

// Gives back what start_updater writes to the descriptor it is handed, captured through a pipe.
// The write end has to be closed before reading, or read would never report the end and the loop
// would block. Nothing reads while start_updater runs, so its output must fit in the pipe's
// buffer, as one line does.
std::string start_up_line(ControllerCache& cache, Backend& backend) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  start_updater(cache, backend, fds[1]);
  ::close(fds[1]);
  std::string out;
  char buf[256];
  // Ends on 0, when the pipe is drained and its write end closed, and also on -1 for an error.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  return out;
}

TEST(SparkleUpdate, StartUpWritesOneLineWhenTheControllerCannotStart) {
  FakeBackend absent;
  absent.load_failure = "no such file";
  ControllerCache cache;
  EXPECT_EQ(
      start_up_line(cache, absent),
      "[Velmora] Sparkle updater not started: Failed to load Sparkle.framework: no such file\n");
  // The first check repeats the whole attempt, loading included.
  MainThread main;
  EXPECT_EQ(answer(check_for_updates(main, cache, absent)),
            "error: Failed to load Sparkle.framework: no such file");
  // One load from start-up and one from the check: the failure was not cached.
  EXPECT_EQ(absent.loads, 2);

  FakeBackend present;
  present.class_present = true;
  ControllerCache started;
  EXPECT_EQ(start_up_line(started, present), "");
  EXPECT_EQ(answer(check_for_updates(main, started, present)), "null");
  // Start-up made the controller and the check found it in the same cache. The single entry in
  // `checked` shows that starting does not itself ask for an update check.
  EXPECT_EQ(present.creations, 1);
  EXPECT_EQ(present.checked.size(), 1u);
}

// Uses the real platform backend instead of the fake. The same failure text must come out of
// start-up, a direct check, the command table and controller(), differing just in the prefix put
// before it.
TEST(SparkleUpdate, OnLinuxNothingIsLoadedAndThePageFallsBack) {
  ControllerCache cache;
  const std::string failure = std::string(kLoadFailedPrefix) + kNotOnLinuxText;
  EXPECT_EQ(start_up_line(cache, platform_backend()), kNotStartedPrefix + failure + "\n");
  MainThread main;
  EXPECT_EQ(answer(check_for_updates(main, cache, platform_backend())), "error: " + failure);

  // Through the command table, as the page calls it.
  desktop_testing::Bridge bridge;
  EXPECT_EQ(bridge.table.kind_of("sparkle_check_for_updates"), ExecutionKind::MainThread);
  EXPECT_EQ(bridge.call("sparkle_check_for_updates")->error(), failure);
  EXPECT_EQ(controller().error(), failure);
}

TEST(SparkleUpdate, LoaderMessagesReadAsText) {
  ::dlerror();
  // dlerror hands over the pending message and clears it, so the call above leaves nothing to
  // report and the fallback text is used.
  EXPECT_EQ(last_dlopen_error(), "unknown dlopen error");
  EXPECT_EQ(::dlopen("libvelmora-no-such-library.so.9", RTLD_NOW), nullptr);
  // Looks for the library name alone, because the wording around it belongs to the system's
  // loader.
  EXPECT_NE(last_dlopen_error().find("libvelmora-no-such-library.so.9"), std::string::npos);
}

}  // namespace
