// Eventual conditions: a predicate polled until it holds or a deadline passes, for tests that
// wait on another thread or process without a signal to wait on.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace testing_support {

// Polls `holds` (quickly at first, then every 20 ms) until it returns true or `within` has
// passed; its last answer.
template <class Predicate>
bool eventually(Predicate holds, std::chrono::milliseconds within = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + within;
  auto pause = std::chrono::milliseconds(1);
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= until) return holds();
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testing_support
