// The client against a fake `codex` first on PATH (fake_codex.sh), which logs the exact bytes
// it receives and picks its behaviour from FAKE_CODEX_MODE.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "codex_app_server/client.hpp"
#include "common/json.hpp"
#include "support/build_paths.hpp"
#include "support/eventually.hpp"
#include "support/process_state.hpp"
#include "support/temp_dir.hpp"

using namespace codex_app_server;
using namespace std::chrono_literals;
using common::json::compact;
using testing_support::becomes_gone;
using testing_support::group_becomes_gone;
using testing_support::read_all;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

namespace fs = std::filesystem;

// The iterator holds a descriptor of its own while it lists /proc/self/fd, so that count is one
// too high. Counts taken this way can be compared with each other, but not with a fixed number.
std::size_t entries(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

// Compared byte for byte inside the thread/start message, so a change to the client's instructions
// must be made here too.
const std::string kBase =
    "You are running inside Velmora. Treat the provided context pack as the only source "
    "material. Do not write files directly. If edits are needed, return a patch proposal in "
    "JSON with operation, path, content or new_path, and reason so Velmora can show a diff and "
    "require human approval.";

// Gives each test fresh folders and a PATH on which the fake is found first. Test and fake talk
// through the environment, which sets the behaviour, and through files in the log folder, where
// the fake leaves its input, its process ids and its working directory.
class CodexRun : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = dir_.mkdir("bin");
    log_ = dir_.mkdir("log");
    // The space in the name shows that the path reaches the agent in one piece.
    workspace_ = dir_.mkdir("work space");
    fs::copy_file(fs::path(testing_support::source_dir()) / "tests/codex_app_server/fake_codex.sh",
                  bin_ / "codex");
    ::chmod((bin_ / "codex").c_str(), 0755);
    // Copied into a string at once, because the setenv below may invalidate the pointer getenv
    // returned.
    old_path_ = std::getenv("PATH");
    setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    setenv("FAKE_CODEX_DIR", log_.c_str(), 1);
    // Counted last, when setup has nothing more to open. A test that opens descriptors or starts
    // threads must end them before expect_nothing_left, which compares for equality.
    fds_ = entries("/proc/self/fd");
    threads_ = entries("/proc/self/task");
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  // Sets the mode in this process's environment, which the agent inherits, so call it before the
  // run it is meant for; a later call replaces the mode. The blanks around prompt and context are
  // there to be trimmed.
  CodexAssistantRunRequest request(const char* mode, std::uint64_t timeout_ms = 30000) {
    setenv("FAKE_CODEX_MODE", mode, 1);
    CodexAssistantRunRequest r;
    r.workspace = workspace_.string();
    r.prompt = " Explain this \n";
    r.context_markdown = "\n# Context\nbody\n";
    r.timeout_ms = timeout_ms;
    return r;
  }

  std::string received() const { return read_all(log_ / "received"); }

  // Nothing of the run is left: the agent reaped, its grandchild killed, every descriptor and
  // reader thread gone.
  void expect_nothing_left() {
    // std::stoi throws on empty text, so this check only suits runs in which the fake got far
    // enough to record both ids.
    const pid_t agent = std::stoi(read_all(log_ / "pid"));
    const pid_t grandchild = std::stoi(read_all(log_ / "grandchild"));
    // The agent is a direct child, whose /proc entry stays until it is waited for, so it must be
    // gone already. The grandchild is reaped by another process, which can take a moment longer.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(agent))) << "agent not reaped";
    EXPECT_TRUE(becomes_gone(grandchild)) << "grandchild still running";
    // With WNOHANG, -1 means there is no child at all; 0 would mean one is still running, and a
    // positive id one that had ended but was not reaped.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child is left";
    EXPECT_EQ(entries("/proc/self/fd"), fds_);
    EXPECT_EQ(entries("/proc/self/task"), threads_);
  }

  TempDir dir_;
  fs::path bin_, log_, workspace_;
  std::string old_path_;
  std::size_t fds_ = 0, threads_ = 0;
};

// In its "stderr" mode the fake waits on the fifo `go` before the answer that ends the run.
// This lets it go once the client has taken every log line: the fake's stderr pipe is empty,
// then a line written after them is taken too. The reader queues all it got from one read
// before it reads again, so the log lines are queued ahead of that last answer.
class LogHandOff {
 public:
  // The fifo is made before the thread starts and, as the object is built before the run, before
  // the fake looks for it.
  explicit LogHandOff(fs::path dir) : dir_(std::move(dir)) {
    ::mkfifo((dir_ / "go").c_str(), 0600);
    thread_ = std::thread([this] { hand_off(); });
  }
  // Joins even when a test returns early, because destroying a std::thread that is still joinable
  // ends the whole program.
  ~LogHandOff() { handed_off(); }
  // Call once the run is over.
  bool handed_off() {
    // Ends the wait for the fifo if the fake never opened it. The join makes the thread's last
    // write to handed_off_ visible here, so that member need not be atomic, and a second call just
    // returns the same answer.
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return handed_off_;
  }

 private:
  void hand_off() {
    using testing_support::eventually;
    int go = -1;
    // Opening the fifo for writing succeeds once the fake waits on it.
    eventually(
        [&] {
          // With O_NONBLOCK the open fails at once while there is no reader; a blocking open would
          // hang here and never see done_. O_CLOEXEC keeps the descriptor out of programs this
          // process starts.
          go = ::open((dir_ / "go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return go >= 0 || done_;
        },
        std::chrono::seconds(60));
    if (go < 0) return;
    const std::string pid = read_all(dir_ / "pid");
    // Opening the fake's descriptor 2 through /proc gives a second write end of the same stderr
    // pipe, on which its unread bytes can be counted and the marker written.
    const int log = ::open(("/proc/" + std::to_string(std::stoi(pid)) + "/fd/2").c_str(),
                           O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const auto taken = [log] {
      int unread = -1;
      // FIONREAD gives the bytes still unread in the pipe; a failing call counts as not yet taken.
      return ::ioctl(log, FIONREAD, &unread) == 0 && unread == 0;
    };
    const std::string marker = "hand-off\n";
    // The order matters: the marker may only be written once the pipe has been seen empty, or its
    // being taken would not prove a second read. The marker is no error-level log line, so it adds
    // no event.
    handed_off_ = log >= 0 && eventually(taken) &&
                  ::write(log, marker.data(), marker.size()) == ssize_t(marker.size()) &&
                  eventually(taken);
    // Closed before the fake is let go, since a reader sees the end of a pipe only when every
    // write end is closed. The fake is let go even if the hand-off failed, so that the run can
    // still finish.
    if (log >= 0) ::close(log);
    (void)!::write(go, "go\n", 3);
    ::close(go);
  }

  fs::path dir_;
  std::atomic<bool> done_{false};
  bool handed_off_ = false;
  // Started in the constructor's body, when the members it uses are already set up.
  std::thread thread_;
};

std::string events(const CodexAssistantRunResponse& r) {
  std::string out;
  for (const auto& e : r.raw_events) out += compact(e) + "\n";
  return out;
}

}  // namespace

TEST_F(CodexRun, TurnCompletedSendsTheExactMessagesAndReadsTheAnswer) {
  auto r = request("completed");
  r.active_path = "/ws/a.md";
  r.model = " gpt-x ";
  // Our own input is a pipe here, so the probe shows it does not inherit it.
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  // Standard input is put back right after the run and before any assertion on its result, so a
  // failure cannot leave the test program reading from the pipe. All these descriptors are closed
  // again, as the count in expect_nothing_left requires.
  const int saved_stdin = dup(0);
  dup2(input[0], 0);
  close(input[0]);
  auto got = run(r);
  dup2(saved_stdin, 0);
  close(saved_stdin);
  close(input[1]);
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->ok);
  EXPECT_EQ(got->thread_id, "thr_1");
  EXPECT_EQ(got->turn_id, "turn_1");
  // None of the events below holds this text, only "working": the answer is read back with
  // thread/read after the turn has ended.
  EXPECT_EQ(got->result_text, "The answer.\n\nSecond part.");
  EXPECT_EQ(got->error, std::nullopt);
  // The reply to turn/start is kept as an event, but no reply to the other requests is.
  EXPECT_EQ(events(*got), R"({"method":"thread/started","params":{"thread":{"id":"thr_1"}}})"
                          "\n"
                          R"({"id":"velmora-turn-start","result":{"turn":{"id":"turn_1"}}})"
                          "\n"
                          R"({"method":"item/completed","params":{"item":{"text":"working"}}})"
                          "\n"
                          R"({"method":"turn/completed","params":{"turn":{"id":"turn_1"}}})"
                          "\n");

  const std::string ws = workspace_.string();
  // The order is part of the check: the handshake and the account come first, and turn/start can
  // only follow thread/start because it carries the thread id from that reply. The workspace path
  // is pasted in unescaped, so it must hold no character that JSON would escape.
  EXPECT_EQ(received(),
            R"({"id":"velmora-initialize","method":"initialize","params":{"capabilities":)"
            R"({"experimentalApi":true},"clientInfo":{"name":"velmora","title":"Velmora",)"
            R"("version":"0.1.5"}}})"
            "\n"
            R"({"method":"initialized","params":{}})"
            "\n"
            R"({"id":"velmora-account","method":"account/read","params":{}})"
            "\n"
            R"({"id":"velmora-thread-start","method":"thread/start","params":{"approvalPolicy":)"
            R"("on-request","approvalsReviewer":"user","baseInstructions":")" +
                kBase + R"(","cwd":")" + ws +
                R"(","ephemeral":true,"model":" gpt-x ","sandbox":"read-only",)"
                R"("serviceName":"Velmora","threadSource":"user"}})"
                "\n"
                R"({"id":"velmora-turn-start","method":"turn/start","params":{"approvalPolicy":)"
                R"("on-request","approvalsReviewer":"user","input":[{"text":"Explain this\n\n)"
                R"(Active file: /ws/a.md\n\n# Context\nbody","type":"text"}],"threadId":"thr_1"}})"
                "\n"
                R"({"id":"velmora-thread-read","method":"thread/read","params":{"includeTurns":)"
                R"(true,"threadId":"thr_1"}})"
                "\n");
  EXPECT_EQ(read_all(log_ / "args"), "app-server --listen stdio://\n");
  EXPECT_EQ(read_all(log_ / "cwd"), ws + "\n");
  EXPECT_EQ(read_all(log_ / "probe-stdin"), "/dev/null\n");
  expect_nothing_left();
}

// No turn/completed arrives in this mode. Neither the "active" status nor the one without a type
// ends the turn, and the idle status that does is itself kept as an event.
TEST_F(CodexRun, IdleStatusEndsTheTurnOtherStatusesAreEvents) {
  auto got = run(request("idle"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->ok);
  EXPECT_EQ(events(*got),
            R"({"method":"thread/started","params":{"thread":{"id":"thr_1"}}})"
            "\n"
            R"({"id":"velmora-turn-start","result":{"turn":{"id":"turn_1"}}})"
            "\n"
            R"({"method":"thread/status/changed","params":{"status":{"type":"active"}}})"
            "\n"
            R"({"method":"thread/status/changed","params":{"status":{}}})"
            "\n"
            R"({"method":"thread/status/changed","params":{"status":{"type":"idle"}}})"
            "\n");
  // Without a model the thread/start message has none.
  EXPECT_EQ(received().find("\"model\""), std::string::npos);
  EXPECT_NE(received().find("Active file: (none)"), std::string::npos);
  expect_nothing_left();
}

// A missing login comes back as a response with ok false, not as a failed run, so the expected
// value is present and can be written as JSON.
TEST_F(CodexRun, AccountMissingOrErrorIsUnauthenticated) {
  for (const char* mode : {"no-account", "account-error"}) {
    auto got = run(request(mode));
    ASSERT_TRUE(got) << mode << ": " << got.error();
    EXPECT_EQ(compact(to_json(*got)),
              R"({"ok":false,"thread_id":null,"turn_id":null,)"
              R"("result_text":"Codex account is not authenticated.","raw_events":[],)"
              R"("error":"CODEX_UNAUTHENTICATED"})")
        << mode;
    expect_nothing_left();
  }
}

// These runs yield an error text and no response. For a line that does not parse, the line itself
// follows the last colon, so the text for an empty line ends in a colon and a space.
TEST_F(CodexRun, BrokenExchangesAreErrorTexts) {
  struct Case {
    const char* mode;
    const char* error;
  } cases[] = {
      {"no-thread-id", "thread/start did not return thread.id"},
      {"bad-json", "invalid app-server JSON: expected ident at line 1 column 2: not json"},
      {"empty-line", "invalid app-server JSON: EOF while parsing a value at line 1 column 0: "},
      // An error reply to an awaited request is a failure naming the request.
      {"init-error", "initialize failed: unsupported client"},
      {"thread-read-error", "thread/read failed: thread not found"},
      {"huge-line", "codex app-server sent a line longer than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    auto got = run(request(c.mode));
    ASSERT_FALSE(got) << c.mode;
    EXPECT_EQ(got.error(), c.error) << c.mode;
    expect_nothing_left();
  }
}

TEST_F(CodexRun, OnlyErrorLevelLogLinesWrittenWithoutSpacesAreKept) {
  // Must exist before the run, which blocks this thread until the answer that the hand-off lets
  // through.
  LogHandOff hand_off(log_);
  auto got = run(request("stderr"));
  // Checked first, so that a failed hand-off is not mistaken for a lost log line. It also ends the
  // helper thread, which would otherwise upset the thread count at the end.
  EXPECT_TRUE(hand_off.handed_off());
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->ok);
  // The two streams are read by separate threads, so the log line may land anywhere among
  // the agent's messages.
  std::vector<std::string> logged;
  for (const auto& event : got->raw_events)
    if (event.contains("stderr")) logged.push_back(compact(event));
  ASSERT_EQ(logged.size(), 1u);
  // The log line is kept as one string and not parsed into an object, hence the escaped quotes.
  EXPECT_EQ(logged[0], R"({"stderr":"{\"level\":\"ERROR\",\"msg\":\"boom\"}"})");
  EXPECT_EQ(events(*got).find("spaced"), std::string::npos);
  EXPECT_EQ(events(*got).find("warn"), std::string::npos);
  EXPECT_EQ(events(*got).find("plain log line"), std::string::npos);
  expect_nothing_left();
}

TEST_F(CodexRun, AgentRequestsAreAnsweredSoTheTurnGoesOn) {
  const auto started = Clock::now();
  auto got = run(request("approval"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->ok);
  EXPECT_LT(Clock::now() - started, 15s);  // not the 30 s time-out
  const std::string log = received();
  // The line feed is part of the text looked for, because each reply has to end its line. The ids
  // come back as they were sent, "srv-1" as a string and 7 as a number.
  EXPECT_NE(log.find(R"({"id":"srv-1","result":{"decision":"decline"}})"
                     "\n"),
            std::string::npos);
  EXPECT_NE(log.find(R"({"id":7,"result":{"decision":"decline"}})"
                     "\n"),
            std::string::npos);
  EXPECT_NE(log.find(R"({"error":{"code":-32601,"message":"Method not found"},"id":"srv-3"})"
                     "\n"),
            std::string::npos);
  // The requests stay visible in the events.
  const std::string ev = events(*got);
  EXPECT_NE(ev.find("item/commandExecution/requestApproval"), std::string::npos);
  EXPECT_NE(ev.find("item/fileChange/requestApproval"), std::string::npos);
  EXPECT_NE(ev.find("item/tool/requestUserInput"), std::string::npos);
  expect_nothing_left();
}

TEST_F(CodexRun, RawEventsAreCapped) {
  auto got = run(request("flood"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->ok);
  ASSERT_EQ(got->raw_events.size(), kMaxRawEvents);
  // The cap keeps the earliest events and drops later ones. The last one kept is a delta, not the
  // end of the turn, yet ok is true: messages past the cap are still acted on.
  EXPECT_EQ(compact(got->raw_events.back()), R"({"method":"item/delta","params":{"n":9997}})");
  expect_nothing_left();
}

TEST_F(CodexRun, EarlyExitFailsAtOnceWithTheStatus) {
  // The grandchild keeps the pipes open; the run must not wait out its 30 s.
  const auto started = Clock::now();
  auto got = run(request("early-exit"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "codex app-server exited early: exit status: 7");
  EXPECT_LT(Clock::now() - started, 15s);
  expect_nothing_left();
}

TEST_F(CodexRun, TurnThatNeverEndsTimesOutWithBothIdentifiers) {
  const auto started = Clock::now();
  auto got = run(request("timeout", 0));  // clamped up to 5000 ms
  ASSERT_TRUE(got) << got.error();
  const auto took = Clock::now() - started;
  // The lower bound shows that a limit of 0 was raised and did not expire at once; the upper one
  // leaves room for a slow machine.
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 20s);
  // A time-out is a response, not an error text, so the identifiers learned before it still reach
  // the caller.
  EXPECT_FALSE(got->ok);
  EXPECT_EQ(got->error, "CODEX_TIMEOUT");
  EXPECT_EQ(got->result_text, "Timed out waiting for Codex turn completion.");
  EXPECT_EQ(got->thread_id, "thr_1");
  EXPECT_EQ(got->turn_id, "turn_1");
  expect_nothing_left();
}

TEST_F(CodexRun, MissingWorkspaceCannotSpawn) {
  auto r = request("completed");
  r.workspace = (dir_ / "missing").string();
  auto got = run(r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "failed to spawn codex app-server: No such file or directory (os error 2)");
  // No agent ran to record its ids, so expect_nothing_left cannot be used, and the child and
  // descriptor checks are made directly.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(entries("/proc/self/fd"), fds_);
}

TEST_F(CodexRun, ProbeReportsFailingHelpAndRunStartsNothing) {
  setenv("FAKE_CODEX_HELP", "fail", 1);
  const auto st = status();
  EXPECT_FALSE(st.available);
  EXPECT_EQ(st.detail, "codex app-server exited with status exit status: 3");
  // run asks the probe first. Its caller gets the general unavailable text, while the exit status
  // appears only in status().
  auto got = run(request("completed"));
  // Unset before the assertions, since TearDown restores only PATH and a test that stopped early
  // would pass the setting on.
  unsetenv("FAKE_CODEX_HELP");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->error, std::string(kUnavailableError));
  EXPECT_EQ(got->result_text, "");
  // The fake writes this file when it is started as the server, so its absence shows that only the
  // probe ran.
  EXPECT_FALSE(fs::exists(log_ / "args"));

  // The same process now gets the opposite answer, so the failed probe was not remembered.
  EXPECT_EQ(status().detail, "codex app-server is available");
  EXPECT_TRUE(status().available);
}

TEST_F(CodexRun, ProbeThatHangsIsKilledWithItsGroup) {
  setenv("FAKE_CODEX_HELP", "hang", 1);
  const auto started = Clock::now();
  const auto st = probe(300ms);
  unsetenv("FAKE_CODEX_HELP");
  EXPECT_LT(Clock::now() - started, 15s);  // not the 30 s of the hanging probe
  EXPECT_FALSE(st.available);
  EXPECT_EQ(st.detail, "codex app-server --help did not finish within 300 ms");
  // Under load the limit can come before the fake has started its grandchild (or even
  // recorded itself): whatever it started, its whole group is gone.
  const std::string leader = read_all(log_ / "probe-pid");
  if (!leader.empty()) {
    // The whole process group is checked, which also covers a grandchild that never got to record
    // its id.
    EXPECT_TRUE(group_becomes_gone(std::stoi(leader)));
  }
  const std::string grandchild = read_all(log_ / "probe-grandchild");
  if (!grandchild.empty()) {
    EXPECT_TRUE(becomes_gone(std::stoi(grandchild)));
  }
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(CodexRun, NoCodexAtAll) {
  // Replaces PATH instead of adding to it, so neither the fake nor a codex installed on the
  // machine can be found.
  setenv("PATH", dir_.mkdir("empty-bin").c_str(), 1);
  const auto st = status();
  EXPECT_FALSE(st.available);
  EXPECT_EQ(st.detail, "codex binary unavailable: No such file or directory (os error 2)");
  // The outcome for run is the same as with a failing probe: a response with the unavailable
  // error, not a failure to spawn.
  auto got = run(request("completed"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(compact(to_json(*got)),
            R"({"ok":false,"thread_id":null,"turn_id":null,"result_text":"","raw_events":[],)"
            R"("error":"CODEX_UNAVAILABLE: codex app-server is not available"})");
}
