#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/process.hpp"

using namespace common::process;
using namespace std::chrono_literals;

namespace {

Command sh(std::string script) {
  Command c;
  c.program = "sh";
  c.args = {"-c", std::move(script)};
  c.stdout_mode = Stdio::Pipe;
  c.stderr_mode = Stdio::Pipe;
  return c;
}

const std::string kMegabyte(1 << 20, 'x');

TEST(RunLimits, AfterInputLimitStartsWhenTheInputIsClosed) {
  // Writing takes longer than the after-input limit because the child reads late; that time
  // does not count.
  RunLimits limits;
  limits.deadline = Clock::now() + 10s;
  limits.after_input = 1s;
  auto out = run(sh("sleep 1.2; cat >/dev/null; printf ok"), kMegabyte, limits);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_FALSE(out->timed_out);
  EXPECT_TRUE(out->input_written);
  EXPECT_FALSE(out->input_error.has_value());
  EXPECT_EQ(out->stdout_bytes, "ok");
  EXPECT_TRUE(out->status.success());
}

TEST(RunLimits, ChildOverrunningTheAfterInputLimitIsKilled) {
  RunLimits limits;
  limits.after_input = 200ms;
  const auto start = Clock::now();
  auto out = run(sh("cat >/dev/null; printf partial; sleep 30"), "abc", limits);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->timed_out);
  EXPECT_TRUE(out->input_written);
  EXPECT_EQ(out->stdout_bytes, "partial");
  EXPECT_EQ(out->status.text(), "signal: 9 (SIGKILL)");
  EXPECT_LT(Clock::now() - start, 15s);
}

TEST(RunLimits, RefusedInputIsReportedAndDeadlineBoundsTheWrite) {
  auto closed = run(sh("exec 0<&-; sleep 0.3"), kMegabyte, RunLimits{Clock::now() + 5s});
  ASSERT_TRUE(closed.has_value());
  EXPECT_FALSE(closed->input_written);
  EXPECT_EQ(closed->input_error, "Broken pipe (os error 32)");
  EXPECT_FALSE(closed->timed_out);

  // A child that never reads: the write gives up at the deadline, and the child is reaped.
  RunLimits limits;
  limits.deadline = Clock::now() + 200ms;
  limits.after_input = 2s;
  auto stuck = run(sh("sleep 5"), kMegabyte, limits);
  ASSERT_TRUE(stuck.has_value());
  EXPECT_TRUE(stuck->timed_out);
  EXPECT_FALSE(stuck->input_written);
}

}  // namespace

namespace {

TEST(RunLimits, AfterInputReplacesTheWritingDeadline) {
  // The child runs on after its input closes for longer than the writing deadline has left;
  // it still gets its full after-input time. The margins on both sides are wide, so a slow
  // start under load cannot decide the outcome.
  RunLimits limits;
  limits.deadline = Clock::now() + 1s;
  limits.after_input = 3s;
  auto out = run(sh("cat >/dev/null; sleep 1.5; printf done"), kMegabyte, limits);
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->stdout_bytes, "done");
}

}  // namespace

namespace {

TEST(RunLimits, ProgressHooksFireInOrder) {
  std::string events;
  RunLimits limits;
  limits.on_started = [&] { events += "started;"; };
  limits.on_input_closed = [&](bool delivered) { events += delivered ? "closed;" : "refused;"; };
  auto out = run(sh("cat >/dev/null"), "abc", limits);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(events, "started;closed;");

  events.clear();
  out = run(sh("exec 0<&-; sleep 0.2"), kMegabyte, limits);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(events, "started;refused;");

  events.clear();
  Command missing;
  missing.program = "/nonexistent/program";
  EXPECT_FALSE(run(missing, "x", limits).has_value());
  EXPECT_EQ(events, "");
}

}  // namespace
