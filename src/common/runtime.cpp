/*
 * Starts the threads that drive the Asio context, shuts them down with the blocking pool, and
 * words the texts for jobs that fail to join.
 */
#include "common/runtime.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace common {

namespace {

std::size_t default_task_threads() {
  // hardware_concurrency may return 0 when the count is unknown; the floor then gives 2.
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : work_(io_.get_executor()),
      pool_(blocking_threads ? blocking_threads
                             : std::max<std::size_t>(4, default_task_threads())) {
  const std::size_t n = task_threads ? task_threads : default_task_threads();
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  // Makes every run() return without draining queued handlers, so the joins below can finish.
  io_.stop();
  for (auto& t : workers_) t.join();
  pool_.stop();
  pool_.join();
}

std::uint64_t next_task_id() {
  // fetch_add returns the old value, so the first id is 1.
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::string task_cancelled_text(std::uint64_t id) {
  return "task " + std::to_string(id) + " was cancelled";
}

std::string task_panicked_text(std::uint64_t id, const std::optional<std::string>& message) {
  std::string text = "task " + std::to_string(id) + " panicked";
  if (message) text += " with message " + debug_quoted(*message);
  return text;
}

}  // namespace common
