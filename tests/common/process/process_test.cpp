/*
 * Starts real children such as sh, cat and sleep, and checks how they are spawned, fed, waited for
 * and killed. The lower-level tests drive a Child by hand through its pipes, then wait for it or
 * kill it; the others leave the whole exchange to run. Children that would sleep for 30 seconds
 * get their own process group, so that killing them reaches their descendants too. Upper bounds on
 * elapsed time turn a leaked pipe end or a missed kill into a failed check.
 */
#include "common/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/process_state.hpp"
#include "support/temp_dir.hpp"

using namespace common::process;
using namespace std::chrono_literals;
using testing_support::becomes_gone;
using testing_support::process_running;
using testing_support::TempDir;

namespace {

// Leaves the stream modes and the process group at their defaults; each test sets what it needs.
Command shell(std::string script) {
  Command c;
  c.program = "sh";
  c.args = {"-c", std::move(script)};
  return c;
}

// Returns at end of file or on a read error other than EINTR. End of file comes only once every
// copy of the write end is closed, so a return also shows that no process still holds the pipe.
std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0)
      out.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      return out;
  }
}

// The colon is part of the match, so a key that is a mere prefix of a longer one does not match. A
// missing key gives an empty line, on which the hex parsing in the signal test throws.
std::string status_line(const std::string& status, const std::string& key) {
  std::istringstream in(status);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return line;
  return {};
}

}  // namespace

TEST(ExitStatusText, ReadsTheWayPeersQuoteIt) {
  // The raw values follow the Linux wait status layout: the exit code sits in bits 8 to 15, the
  // ending signal in the low seven bits, and 0x80 marks a core dump. So 3 << 8 is exit code 3, and
  // SIGSEGV | 0x80 is 11 + 128 = 139.
  struct Case {
    int raw;
    const char* text;
    bool success;
  } cases[] = {
      {0, "exit status: 0", true},
      {3 << 8, "exit status: 3", false},
      {255 << 8, "exit status: 255", false},
      {SIGKILL, "signal: 9 (SIGKILL)", false},
      {SIGTERM, "signal: 15 (SIGTERM)", false},
      {SIGSEGV | 0x80, "signal: 11 (SIGSEGV) (core dumped)", false},
  };
  for (const auto& c : cases) {
    const auto status = ExitStatus::from_wait_status(c.raw);
    EXPECT_EQ(status.text(), c.text);
    EXPECT_EQ(status.success(), c.success) << c.text;
  }
}

// The program is started in the child, yet its failure has to come back as the error of spawn, not
// as a child that exits with some code.
TEST(Spawn, FailuresCarryTheSystemText) {
  TempDir dir;
  Command missing;
  missing.program = "velmora-no-such-program-anywhere";
  auto a = Child::spawn(missing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "No such file or directory (os error 2)");

  // The program itself exists here, so the same text can only come from the missing working
  // folder.
  Command bad_dir = shell("exit 0");
  bad_dir.working_dir = dir / "missing";
  auto b = Child::spawn(bad_dir);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "No such file or directory (os error 2)");

  const auto plain = dir.write("not-executable", "#!/bin/sh\n");
  Command not_exec;
  not_exec.program = plain.string();
  // Without any execute bit even root is refused.
  auto c = Child::spawn(not_exec);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "Permission denied (os error 13)");
}

TEST(Spawn, FindsProgramOnPathAndRunsInWorkingFolder) {
  TempDir dir;
  const auto bin = dir.mkdir("bin");
  const auto work = dir.mkdir("work");
  // Prints each argument followed by "|", then the working folder. The expected "a b||c|" shows
  // that the space stays inside one argument and that the empty argument is kept.
  const auto tool = dir.write("bin/velmora-probe-tool", "#!/bin/sh\nprintf '%s|' \"$@\"; pwd\n");
  ::chmod(tool.c_str(), 0755);
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

  Command c;
  c.program = "velmora-probe-tool";
  c.args = {"a b", "", "c"};
  c.working_dir = work;
  c.stdout_mode = Stdio::Pipe;
  auto out = run(c, "");
  // Restored before the assertions, because a failed ASSERT_TRUE returns from the test at once and
  // would leave the changed PATH to later tests.
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->stdout_bytes, "a b||c|" + work.string() + "\n");
}

TEST(Spawn, ChildStartsWithDefaultSignalsAndEmptyMask) {
  // The process entry ignores SIGPIPE and threads block signals; neither may reach children.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  Command c;
  c.program = "cat";
  c.args = {"/proc/self/status"};
  c.stdout_mode = Stdio::Pipe;
  auto out = run(c, "");
  ASSERT_TRUE(out) << out.error();
  // Only the classic signals: the C library keeps two real-time signals of its own.
  const auto classic = [](const std::string& line) {
    // The mask is hexadecimal after the tab, with bit n - 1 standing for signal n. 0x7fffffff
    // keeps signals 1 to 31; an ignored SIGPIPE (13) would show up as 0x1000.
    return std::stoull(line.substr(line.find('\t') + 1), nullptr, 16) & 0x7fffffffull;
  };
  EXPECT_EQ(classic(status_line(out->stdout_bytes, "SigIgn")), 0u);
  EXPECT_EQ(classic(status_line(out->stdout_bytes, "SigBlk")), 0u);
}

TEST(Spawn, PipesOfOneChildDoNotLeakIntoAnother) {
  Command a;
  a.program = "cat";
  a.stdin_mode = Stdio::Pipe;
  a.stdout_mode = Stdio::Pipe;
  auto first = Child::spawn(a);
  ASSERT_TRUE(first) << first.error();

  // A second child started while the first one's pipes are open must not hold them.
  Command b = shell("sleep 30");
  b.own_process_group = true;
  auto second = Child::spawn(b);
  ASSERT_TRUE(second) << second.error();

  ASSERT_TRUE(write_all(first->stdin_pipe().get(), "hello"));
  // Closing our end is what gives cat its end of file. Without it cat would go on waiting for
  // input and the read below would not return.
  first->stdin_pipe().reset();
  const auto started = Clock::now();
  EXPECT_EQ(read_to_end(first->stdout_pipe().get()), "hello");
  // Had the sleeper inherited the write end of cat's input, cat would see no end of file until the
  // 30 second sleep is over.
  EXPECT_LT(Clock::now() - started, 5s);
  auto status = first->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  const pid_t sleeper = second->pid();
  EXPECT_TRUE(second->kill_and_reap());
  EXPECT_TRUE(becomes_gone(sleeper));
}

TEST(Spawn, NullStreamsReadEmptyAndDiscardOutput) {
  Command c = shell("cat; echo out; echo err >&2");
  c.stdin_mode = Stdio::Null;
  c.stdout_mode = Stdio::Pipe;
  c.stderr_mode = Stdio::Null;
  auto child = Child::spawn(c);
  ASSERT_TRUE(child) << child.error();
  // Reaching "out" at all shows that cat got end of file at once from the null input; "err" must
  // not turn up in the piped output.
  EXPECT_EQ(read_to_end(child->stdout_pipe().get()), "out\n");
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit status: 0");
}

TEST(ProcessGroup, KillReachesGrandchildrenAndClosesTheirPipes) {
  Command c = shell("sleep 30 & echo $!; wait");
  c.stdout_mode = Stdio::Pipe;
  c.own_process_group = true;
  auto child = Child::spawn(c);
  ASSERT_TRUE(child) << child.error();
  // Read byte by byte up to the line feed, since the background sleep holds the pipe open and
  // reading to the end would block until it exits.
  std::string first_line;
  char ch;
  while (::read(child->stdout_pipe().get(), &ch, 1) == 1 && ch != '\n') first_line += ch;
  const pid_t grandchild = std::stoi(first_line);
  ASSERT_TRUE(process_running(grandchild));

  // The status is that of the shell, the group's leader. The grandchild is not our child, so its
  // end is checked through its process id instead.
  auto status = child->kill_and_reap();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "signal: 9 (SIGKILL)");
  EXPECT_TRUE(becomes_gone(grandchild));
  // Nobody holds the write end any more.
  EXPECT_EQ(read_to_end(child->stdout_pipe().get()), "");
}

TEST(ProcessGroup, LeaderExitTakesItsGroupAlong) {
  // The leader exits at once; the grandchild would keep stdout open for 30 s.
  Command c = shell("sleep 30 & echo started");
  c.stdout_mode = Stdio::Pipe;
  c.own_process_group = true;
  const auto started = Clock::now();
  // The deadline lies before the end of the 30 second sleep, so timed_out being false shows that
  // the leader's exit ended the run, not the deadline.
  auto out = run(c, "", Clock::now() + 20s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->status.text(), "exit status: 0");
  EXPECT_EQ(out->stdout_bytes, "started\n");
  EXPECT_LT(Clock::now() - started, 5s);
}

TEST(Wait, DeadlinePassesWhileRunningAndDropReaps) {
  // Kept outside the block so that the process can still be looked up after its Child is
  // destroyed.
  pid_t pid = -1;
  {
    Command c = shell("sleep 30");
    c.own_process_group = true;
    auto child = Child::spawn(c);
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
    auto status = child->wait_until(Clock::now() + 50ms);
    ASSERT_TRUE(status);
    // The outer result says that waiting worked; the empty inner value says that the child was
    // still running at the deadline.
    EXPECT_FALSE(*status);
  }
  // Dropped unreaped: killed and reaped, so not even a zombie remains.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  // -1 means there is no such child left to wait for. A running child would give 0, and a zombie
  // its own process id.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
}

TEST(Run, FeedsAndDrainsLargeStreamsTogether) {
  // Both directions exceed a pipe buffer: writing everything before reading would deadlock.
  std::string input(3 << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 4096) input[i] = '\n';
  // cat echoes the 3 MiB of input, and the 100000 bytes on stderr exceed the default Linux pipe
  // buffer of 65536, so both outputs must be drained as well.
  Command c = shell("cat; head -c 100000 /dev/zero >&2");
  c.stdout_mode = Stdio::Pipe;
  c.stderr_mode = Stdio::Pipe;
  auto out = run(c, input, Clock::now() + 30s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(out->timed_out);
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->stdout_bytes, input);
  EXPECT_EQ(out->stderr_bytes.size(), 100000u);
}

TEST(Run, ChildThatNeverReadsCannotBlockUs) {
  std::string input(2 << 20, 'y');
  // The shell exits without reading its input, so most of the 2 MiB cannot be delivered. That must
  // not fail the run: the output and exit code 4 still come back.
  Command c = shell("head -c 1000000 /dev/zero; exit 4");
  c.stdout_mode = Stdio::Pipe;
  auto out = run(c, input, Clock::now() + 30s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->status.text(), "exit status: 4");
  EXPECT_EQ(out->stdout_bytes.size(), 1000000u);
}

TEST(Run, DeadlineKillsAndCapsOutput) {
  // exec turns the shell itself into the sleep, so the process that is killed at the deadline is
  // the one whose status is reported.
  Command c = shell("head -c 5000 /dev/zero; exec sleep 30");
  c.stdout_mode = Stdio::Pipe;
  c.own_process_group = true;
  const auto started = Clock::now();
  // Long enough for the shell to start and write under load; the sleep outlasts it anyway.
  auto out = run(c, "", Clock::now() + 1500ms, 1000);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->timed_out);
  // The child writes 5000 bytes and 1000 are kept. Reaching the cap sets this flag but does not
  // end the run, which goes on to the deadline.
  EXPECT_TRUE(out->truncated);
  EXPECT_EQ(out->stdout_bytes.size(), 1000u);
  EXPECT_EQ(out->status.text(), "signal: 9 (SIGKILL)");
  EXPECT_LT(Clock::now() - started, 5s);

  // A program that cannot be started is an error of run itself, so there is no output or status to
  // look at.
  auto missing = run(Command{.program = "velmora-no-such-program-anywhere"}, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(WriteAll, GoneReaderAndFullPipeAreTextsNotSignals) {
  // Default SIGPIPE disposition: a raised SIGPIPE would end this test process.
  signal(SIGPIPE, SIG_DFL);
  Command gone = shell("exit 0");
  gone.stdin_mode = Stdio::Pipe;
  auto child = Child::spawn(gone);
  ASSERT_TRUE(child);
  // Waiting first makes sure the reader is gone. Otherwise the few bytes could fit into the pipe
  // buffer and the write would succeed.
  ASSERT_TRUE(child->wait());
  auto written = write_all(child->stdin_pipe().get(), "data\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Broken pipe (os error 32)");

  Command stuck = shell("sleep 30");
  stuck.stdin_mode = Stdio::Pipe;
  stuck.own_process_group = true;
  auto sleeper = Child::spawn(stuck);
  ASSERT_TRUE(sleeper);
  const auto started = Clock::now();
  // 1 MiB does not fit into the pipe buffer and the child does not read, so the write fills the
  // pipe and then waits until the deadline.
  auto full =
      write_all(sleeper->stdin_pipe().get(), std::string(1 << 20, 'z'), Clock::now() + 200ms);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "timed out writing to child process");
  EXPECT_LT(Clock::now() - started, 5s);
}
