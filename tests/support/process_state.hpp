// Whether a process still runs, for tests that check a child (and what it started) is gone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/eventually.hpp"

namespace testing_support {

// True while `pid` exists and is not a zombie.
inline bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits up to `within` for `pid` to stop running; true when it did.
inline bool becomes_gone(pid_t pid,
                         std::chrono::milliseconds within = std::chrono::milliseconds(2000)) {
  return eventually([pid] { return !process_running(pid); }, within);
}

}  // namespace testing_support
