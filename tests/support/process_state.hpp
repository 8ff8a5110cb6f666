// Whether a process (or a process group) still runs, for tests that check a child and what it
// started are gone, and how much memory a process holds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/eventually.hpp"

namespace testing_support {

// A process's resident memory in KiB (0 when it cannot be read).
inline long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return 0;
}

// True while `pid` exists and is not a zombie.
inline bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// True while a process of the group `pgid` exists and is not a zombie.
inline bool group_running(pid_t pgid) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // After the name in parentheses: state, parent, group.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    long parent = 0, group = 0;
    if (rest >> state >> parent >> group && group == pgid && state != "Z") return true;
  }
  return false;
}

// Waits up to `within` for `pid` to stop running; true when it did.
inline bool becomes_gone(pid_t pid,
                         std::chrono::milliseconds within = std::chrono::milliseconds(2000)) {
  return eventually([pid] { return !process_running(pid); }, within);
}

// The same for a whole process group.
inline bool group_becomes_gone(pid_t pgid,
                               std::chrono::milliseconds within = std::chrono::milliseconds(2000)) {
  return eventually([pgid] { return !group_running(pgid); }, within);
}

}  // namespace testing_support
