/*
 * Checks how jobs handed to the blocking pool report back to a coroutine. Each test builds its own
 * Runtime, and run_on carries a coroutine's value back to the test thread, where the checks run.
 * Values, returned failures, exceptions and dropped jobs all arrive as a Result, so a test
 * inspects a value or an error text and catches nothing.
 */
#include "common/runtime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace {

namespace asio = boost::asio;

// Runs one coroutine on the run time and waits for its value from the test thread.
template <class T>
T run_on(common::Runtime& rt, asio::awaitable<T> coro) {
  // The spawned lambda refers to promise and coro in this frame; blocking in get() keeps the frame
  // alive until the value is set. Calling this from a run time thread could block the very thread
  // the coroutine needs.
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<void> { promise.set_value(co_await std::move(coro)); },
      asio::detached);
  return future.get();
}

TEST(Runtime, BlockingJobYieldsItsValueOnAPoolThread) {
  common::Runtime rt(2, 2);
  const auto caller = std::this_thread::get_id();
  // The id is taken inside the job, so it names the thread that ran it.
  auto result = run_on(rt, [&]() -> asio::awaitable<common::Result<std::thread::id>> {
    co_return co_await common::run_blocking(rt, [] { return std::this_thread::get_id(); });
  }());
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(*result, caller);
}

TEST(Runtime, ResultReturningJobIsFlattenedAndKeepsItsFailureText) {
  // A job that already returns a Result<int> gives Result<int>, not a Result nested in another, so
  // its own failure and a failed job are read the same way.
  common::Runtime rt(1, 1);
  auto ok = run_on(rt, [&]() -> asio::awaitable<common::Result<int>> {
    co_return co_await common::run_blocking(rt, []() -> common::Result<int> { return 42; });
  }());
  EXPECT_EQ(ok, common::Result<int>(42));
  auto bad = run_on(rt, [&]() -> asio::awaitable<common::Result<int>> {
    co_return co_await common::run_blocking(
        rt, []() -> common::Result<int> { return common::fail("Directory does not exist"); });
  }());
  EXPECT_EQ(bad.error(), "Directory does not exist");
  auto nothing = run_on(rt, [&]() -> asio::awaitable<common::Result<void>> {
    co_return co_await common::run_blocking(rt, [] {});
  }());
  EXPECT_TRUE(nothing.has_value());
}

TEST(Runtime, JoinFailureTexts) {
  common::Runtime rt(1, 1);
  auto with_message = run_on(rt, [&]() -> asio::awaitable<common::Result<int>> {
    co_return co_await common::run_blocking(
        rt, []() -> int { throw std::runtime_error("index \"x\" broke\n"); });
  }());
  // The thrown text is quoted in the error: its quotes and line feed come out as backslash
  // escapes, which the pattern matches with doubled backslashes.
  ASSERT_FALSE(with_message.has_value());
  EXPECT_THAT(
      with_message.error(),
      testing::MatchesRegex(R"(task [0-9]+ panicked with message "index \\"x\\" broke\\n")"));

  // An int is not a std::exception and has no text, so the message part is left out.
  auto without = run_on(rt, [&]() -> asio::awaitable<common::Result<int>> {
    co_return co_await common::run_blocking(rt, []() -> int { throw 7; });
  }());
  ASSERT_FALSE(without.has_value());
  EXPECT_THAT(without.error(), testing::MatchesRegex("task [0-9]+ panicked"));
}

TEST(Runtime, JobDroppedByAStoppedPoolIsReportedCancelled) {
  common::Runtime rt(1, 1);
  // Stopped before the job is handed over. The coroutine's executor still runs, so the caller gets
  // an error instead of waiting for a job that will not start.
  rt.stop_blocking_pool();
  auto result = run_on(rt, [&]() -> asio::awaitable<common::Result<int>> {
    co_return co_await common::run_blocking(rt, [] { return 1; });
  }());
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), testing::MatchesRegex("task [0-9]+ was cancelled"));
}

TEST(Runtime, TaskIdsAreDistinctAndIncreasing) {
  const auto a = common::next_task_id();
  const auto b = common::next_task_id();
  EXPECT_GT(b, a);
  EXPECT_EQ(common::task_panicked_text(3, std::nullopt), "task 3 panicked");
  EXPECT_EQ(common::task_panicked_text(3, std::string("boom")),
            "task 3 panicked with message \"boom\"");
  EXPECT_EQ(common::task_cancelled_text(9), "task 9 was cancelled");
}

}  // namespace
