#include "search_index/folder_watcher.hpp"

#include <poll.h>
#include <sys/inotify.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace search_index {

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

}  // namespace

std::unique_ptr<FolderWatcher> FolderWatcher::create() {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(common::UniqueFd(fd)));
}

void FolderWatcher::entering_folder(const std::string& path, int /*dir_fd*/) {
  const int wd = ::inotify_add_watch(fd_.get(), path.c_str(), kMask);
  if (wd < 0) {
    // A folder gone since it was listed is no loss; any other failure leaves changes unseen.
    if (errno != ENOENT && errno != ENOTDIR) blind_ = true;
    return;
  }
  folders_[wd] = generation_;
}

bool FolderWatcher::drain() {
  bool relevant = false;
  alignas(inotify_event) char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;  // EAGAIN: nothing more queued
    }
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      if (event.mask & IN_IGNORED) {
        // A watched folder went away; the watches forget_unwalked removed are gone already.
        if (folders_.erase(event.wd)) relevant = true;
      } else if (event.mask & IN_Q_OVERFLOW) {
        relevant = true;
      } else if (event.len > 0) {
        // Names the walk skips (editors' dot files, build output) change nothing it sees.
        if (!walk_skips_name(std::string_view(name, ::strnlen(name, event.len)))) relevant = true;
      } else {
        relevant = true;
      }
    }
  }
  return relevant;
}

bool FolderWatcher::pending() const {
  pollfd ready{.fd = fd_.get(), .events = POLLIN, .revents = 0};
  return ::poll(&ready, 1, 0) != 0;
}

void FolderWatcher::forget_unwalked() {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->second != generation_) {
      ::inotify_rm_watch(fd_.get(), it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
  ++generation_;
}

}  // namespace search_index
