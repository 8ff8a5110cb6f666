// The shared run time: one Asio io_context driven by worker threads for tasks (the remote
// server, asynchronous commands), and one Asio thread_pool as the blocking pool for work that
// walks, scans or waits (one job each).
//
// A coroutine hands a job to the blocking pool and awaits it with `run_blocking`:
//
//   common::Result<int> n = co_await common::run_blocking(runtime, [] { return count(); });
//
// The job's own value comes back as the result; a job that cannot be joined comes back as the
// join-failure text ("task 7 panicked with message \"boom\"", "task 7 panicked",
// "task 7 was cancelled"). A job returning Result<T> is flattened into the same Result<T>.
#pragma once

#include <utility>  // before awaitable.hpp (Boost 1.74)

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/result.hpp"

namespace common {

class Runtime {
 public:
  // 0 picks the number of processors (at least 2) for the task workers and a blocking pool of
  // at least 4 threads.
  explicit Runtime(std::size_t task_threads = 0, std::size_t blocking_threads = 0);
  ~Runtime();  // stops both, joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::thread_pool& blocking_pool() { return pool_; }

  // Stops the blocking pool early: jobs not started yet are dropped and their awaiters get
  // the "was cancelled" text.
  void stop_blocking_pool() {
    blocking_stopped_.store(true);
    pool_.stop();
  }
  const std::atomic<bool>& blocking_stopped() const { return blocking_stopped_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool pool_;
  std::atomic<bool> blocking_stopped_{false};
  std::vector<std::thread> workers_;
};

// Numbers jobs for the join-failure texts; first id 1.
std::uint64_t next_task_id();

// Join-failure texts.
std::string task_cancelled_text(std::uint64_t id);
std::string task_panicked_text(std::uint64_t id, const std::optional<std::string>& message);

namespace detail {

template <class T>
struct flatten {
  using type = Result<T>;
};
template <class T>
struct flatten<Result<T>> {
  using type = Result<T>;
};

// Runs the job once, turning an exception into the panic text.
template <class R, class F>
R run_job(std::uint64_t id, F& job) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      job();
      return R{};
    } else {
      return R(job());
    }
  } catch (const std::exception& e) {
    return std::unexpected(task_panicked_text(id, std::string(e.what())));
  } catch (...) {
    return std::unexpected(task_panicked_text(id, std::nullopt));
  }
}

// Holds the awaiting coroutine's handler; whoever completes it first wins, and if the job is
// dropped unrun the destructor completes it with the cancellation text.
template <class R, class Handler>
class Completion {
 public:
  Completion(std::uint64_t id, Handler handler) : id_(id), handler_(std::move(handler)) {}
  Completion(Completion&& other) noexcept : id_(other.id_), handler_(std::move(other.handler_)) {
    other.handler_.reset();
  }
  Completion& operator=(Completion&&) = delete;
  ~Completion() {
    if (handler_) complete(R(std::unexpected(task_cancelled_text(id_))));
  }

  void complete(R result) {
    auto handler = std::move(*handler_);
    handler_.reset();
    auto ex = boost::asio::get_associated_executor(handler);
    boost::asio::dispatch(
        ex, [h = std::move(handler), r = std::move(result)]() mutable { h(std::move(r)); });
  }
  std::uint64_t id() const { return id_; }

 private:
  std::uint64_t id_;
  std::optional<Handler> handler_;
};

}  // namespace detail

// Runs `job` as one job on the blocking pool and completes with its value or the join text.
// A job met by a raised `stopped` flag is not run and reports itself cancelled.
template <class F, class Token = decltype(boost::asio::use_awaitable)>
auto run_blocking(boost::asio::thread_pool& pool, F job, Token token = boost::asio::use_awaitable,
                  const std::atomic<bool>* stopped = nullptr) {
  using Raw = std::invoke_result_t<F&>;
  using R =
      std::conditional_t<std::is_void_v<Raw>, Result<void>, typename detail::flatten<Raw>::type>;
  return boost::asio::async_initiate<Token, void(R)>(
      [&pool, stopped](auto handler, F job) {
        using H = std::decay_t<decltype(handler)>;
        detail::Completion<R, H> completion(next_task_id(), std::move(handler));
        if (stopped && stopped->load()) return;  // completion's destructor reports it
        boost::asio::post(pool,
                          [job = std::move(job), c = std::move(completion), stopped]() mutable {
                            if (stopped && stopped->load()) return;
                            R r = detail::run_job<R>(c.id(), job);
                            c.complete(std::move(r));
                          });
      },
      token, std::move(job));
}

template <class F>
auto run_blocking(Runtime& runtime, F job) {
  return run_blocking(runtime.blocking_pool(), std::move(job), boost::asio::use_awaitable,
                      &runtime.blocking_stopped());
}

}  // namespace common
