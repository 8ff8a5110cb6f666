// Change notices for the folders of one workspace, through inotify, for processes that live on
// and answer many requests: they scan again only after something below the root changed.
//
// The scan's walk hands every folder it is about to list to `entering_folder`, which watches
// it; so a folder created later is watched by the scan that its creation (an event in its
// parent) brings about, and whatever it held before that is found by the same scan's listing.
// Events are read only when asked (`drain`), by the caller that then decides to scan: an event
// of a change that finished before a request arrived is already queued when it is read.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "common/unique_fd.hpp"
#include "search_index/walk.hpp"

namespace search_index {

class FolderWatcher : public WalkVisitor {
 public:
  // Nullptr when the process cannot have an inotify instance.
  static std::unique_ptr<FolderWatcher> create();

  // Watches `path` (the scan's walk calls this for each folder before listing it). A folder
  // that cannot be watched makes the watcher `blind`.
  void entering_folder(const std::string& path, int dir_fd) override;
  common::Result<void> entry(const WalkEntry&) override { return {}; }

  // Reads every pending event; true when any may concern the index: a change to a name the
  // walk does not skip, a watched folder removed or moved, or lost events (the queue
  // overflowed).
  bool drain();

  // Whether an event is queued that no drain has read yet. Takes no lock: any thread may ask
  // while another drains. A failed question answers yes.
  bool pending() const;

  // After a complete walk: stops watching the folders it did not enter (removed from the
  // workspace, or now under a skipped name).
  void forget_unwalked();

  // Some folder could not be watched (the watch limit, for instance): changes there are not
  // reported, and the caller has to look at the disk itself.
  bool blind() const { return blind_; }

  // Whether no folder is watched yet.
  bool empty() const { return folders_.empty(); }

 private:
  explicit FolderWatcher(common::UniqueFd fd) : fd_(std::move(fd)) {}

  common::UniqueFd fd_;
  std::unordered_map<int, unsigned> folders_;  // watch descriptor -> walk generation
  unsigned generation_ = 1;
  bool blind_ = false;
};

}  // namespace search_index
