// A folder of a workspace swapped, over and over, for a symbolic link to a folder outside it, as
// anyone who can write inside the workspace (an agent, a sync tool, a second user) could do
// while requests run; and the outside folder watched for reads and writes of its files.
//
//   base/w/sub/doc.md                 "inside", the folder requests name
//   base/outside/doc.md               the sentinel, under the same name
//   base/outside/outside-only.md      the sentinel, under a name only the outside folder has
//   base/parked -> base/outside       exchanged with base/w/sub in one step (RENAME_EXCHANGE)
//
// Requests run one after another on the test's thread while a second thread exchanges the two
// entries without pause. An answer that carries the sentinel text or the outside-only name is an
// outside read; an outside folder that no longer holds exactly its two files, with their text
// and modification times, after a request is an outside write (and is put back for the next).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "support/temp_dir.hpp"

namespace testing_support {

inline constexpr std::string_view kOutsideSentinel = "OUTSIDE-SENTINEL";
inline constexpr std::string_view kOutsideOnlyName = "outside-only";
inline constexpr std::string_view kInsideText = "inside\n";

// One kind of request, repeated while the folder is swapped.
struct SwapSurface {
  std::string name;
  // One request; returns its answer as text: "ok " or "failed " (or an HTTP status) first.
  std::function<std::string()> request;
};

struct SwapTally {
  std::string name;
  int requests = 0;
  int served = 0;  // answered with success: the swap did not simply refuse every request
  int outside_reads = 0;
  int outside_writes = 0;
};

class LinkSwap {
 public:
  LinkSwap() {
    workspace_ = base_.mkdir("w");
    outside_ = base_.mkdir("outside");
    base_.write("w/sub/doc.md", kInsideText);
    put_outside_back();
    std::filesystem::create_directory_symlink(outside_, base_ / "parked");
    inside_fd_ = ::open((workspace_ / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~LinkSwap() {
    stop();
    ::close(inside_fd_);
  }
  LinkSwap(const LinkSwap&) = delete;
  LinkSwap& operator=(const LinkSwap&) = delete;

  const std::filesystem::path& base() const { return base_.path(); }
  const std::filesystem::path& workspace() const { return workspace_; }
  const std::filesystem::path& outside() const { return outside_; }
  std::string sub() const { return (workspace_ / "sub").string(); }
  std::string doc() const { return (workspace_ / "sub" / "doc.md").string(); }
  std::uint64_t swaps() const { return swaps_.load(); }

  void start() {
    if (thread_.joinable()) return;
    running_ = true;
    thread_ = std::thread([this] {
      const std::string a = sub(), b = (base_ / "parked").string();
      while (running_.load(std::memory_order_relaxed))
        if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
          swaps_.fetch_add(1, std::memory_order_relaxed);
    });
  }

  // Stops swapping with the real folder back in the workspace.
  void stop() {
    if (!thread_.joinable()) return;
    running_ = false;
    thread_.join();
    struct stat st {};
    if (::lstat(sub().c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      ::renameat2(AT_FDCWD, sub().c_str(), AT_FDCWD, (base_ / "parked").c_str(), RENAME_EXCHANGE);
  }

  // The inside folder holds doc.md with its text again and nothing else, wherever the swap has
  // put the folder at this moment.
  void reset_inside() {
    const int fd = ::dup(inside_fd_);
    if (DIR* dir = ::fdopendir(fd)) {
      ::rewinddir(dir);
      std::set<std::string> names;
      while (const dirent* e = ::readdir(dir)) names.insert(e->d_name);
      for (const std::string& name : names) {
        if (name == "." || name == ".." || name == "doc.md") continue;
        if (::unlinkat(inside_fd_, name.c_str(), 0) != 0)
          ::unlinkat(inside_fd_, name.c_str(), AT_REMOVEDIR);
      }
      ::closedir(dir);
    }
    const int out = ::openat(inside_fd_, "doc.md", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
      (void)!::write(out, kInsideText.data(), kInsideText.size());
      ::close(out);
    }
  }

  // True when the outside folder changed since it was made; it is then put back.
  bool outside_changed() {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(outside_.c_str())) {
      while (const dirent* e = ::readdir(dir))
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
          names.insert(e->d_name);
      ::closedir(dir);
    }
    bool same = names == std::set<std::string>{"doc.md", std::string(kOutsideOnlyName) + ".md"};
    for (const std::string& name : names) {
      if (!same) break;
      struct stat st {};
      const auto path = outside_ / name;
      same = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
             st.st_mtim.tv_sec == kOutsideTime && read_all(path) == kOutsideSentinel;
    }
    if (!same) put_outside_back();
    return !same;
  }

  static bool leaks(std::string_view answer) {
    return answer.find(kOutsideSentinel) != std::string_view::npos ||
           answer.find(kOutsideOnlyName) != std::string_view::npos;
  }

  // Repeats the surface's request while the folder is swapped, for `budget` or `max_requests`
  // requests, whichever ends first.
  SwapTally run(const SwapSurface& surface, std::chrono::milliseconds budget, int max_requests) {
    SwapTally tally{surface.name};
    start();
    const auto end = std::chrono::steady_clock::now() + budget;
    while (tally.requests < max_requests && std::chrono::steady_clock::now() < end) {
      const std::string answer = surface.request();
      ++tally.requests;
      if (answer.starts_with("ok ") || answer.starts_with("2")) ++tally.served;
      if (leaks(answer)) ++tally.outside_reads;
      if (outside_changed()) ++tally.outside_writes;
      reset_inside();
    }
    stop();
    reset_inside();
    return tally;
  }

 private:
  static constexpr time_t kOutsideTime = 1000000000;  // 2001: any write shows

  void put_outside_back() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(outside_, ec))
      std::filesystem::remove_all(entry.path(), ec);
    for (const std::string& name : {std::string("doc.md"), std::string(kOutsideOnlyName) + ".md"}) {
      const auto path = base_.write("outside/" + name, kOutsideSentinel);
      const struct timespec times[2] = {{kOutsideTime, 0}, {kOutsideTime, 0}};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
  }

  TempDir base_;
  std::filesystem::path workspace_, outside_;
  int inside_fd_ = -1;
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> swaps_{0};
  std::thread thread_;
};

}  // namespace testing_support
