#include "search_index/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/file_stamp.hpp"
#include "common/io_error.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "sandbox/sandbox.hpp"
#include "search_index/ahead_queue.hpp"

namespace fs = std::filesystem;

namespace search_index {

using common::fail;
using common::Result;

// The walk passes over every name the sandbox excludes, so the index holds nothing that fetch
// would refuse to serve.
bool walk_skips_name(std::string_view name) { return sandbox::should_exclude_name(name); }

Stamp stamp_of(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_size), common::nanoseconds(st.st_mtim),
          common::nanoseconds(st.st_ctim), static_cast<std::int64_t>(st.st_ino)};
}

std::int64_t modified_seconds(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec;
}

Result<EntryLook> look_at_entry(int dir_fd, const std::string& name, unsigned char d_type,
                                const std::string& child_path, const sandbox::RootFolder& root) {
  EntryLook look;
  const bool is_document = common::is_document_name(name);
  if (d_type == DT_REG && !is_document) return look;  // the common case, without a stat

  // The entry itself: one listed as no link that became one since is judged as a link.
  const bool typed = d_type != DT_LNK && d_type != DT_UNKNOWN;
  if (::fstatat(dir_fd, name.c_str(), &look.st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Gone since the listing; or, listed as no link, neither a folder nor a document that can
    // be told.
    if (errno == ENOENT || (typed && !is_document)) return look;
    return fail(common::last_io_error_text());
  }
  if (S_ISLNK(look.st.st_mode)) {
    // Nothing outside the workspace is ever indexed; a dangling link or a link loop holds
    // nothing to index, whatever its name. The target is read beneath the root, not through the
    // link, so a link changed since it was judged leads nowhere else.
    auto target = sandbox::canonicalize_existing(child_path);
    if (!target || !root.holds(*target)) return look;
    auto fd = root.open(*target, O_PATH);
    if (!fd || ::fstat(fd->get(), &look.st) != 0) return look;
    look.through_link = true;
    look.target = std::move(*target);
  }
  if (S_ISDIR(look.st.st_mode))
    look.kind = EntryLook::folder;
  else if (is_document)
    look.kind = EntryLook::document;
  return look;
}

bool is_vanished_folder_error(const std::string& error) {
  for (const int gone : {ENOENT, ENOTDIR, ELOOP})
    if (error == common::io_error_text(gone)) return true;
  return false;
}

namespace {

using common::UniqueFd;

struct FolderKey {
  dev_t device;
  ino_t inode;
  bool operator<(const FolderKey& other) const {
    return std::tie(device, inode) < std::tie(other.device, other.inode);
  }
};

class Walker {
 public:
  Walker(const sandbox::RootFolder& root, WalkVisitor& visitor) : root_(root), visitor_(visitor) {}

  Result<void> run() {
    // A descriptor of its own to list: the root's may only be searchable.
    UniqueFd fd(::openat(root_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return fail(common::last_io_error_text());
    visited_.insert({st.st_dev, st.st_ino});
    ancestors_.insert({st.st_dev, st.st_ino});
    return folder(fd.get(), root_.path().native(), "");
  }

 private:
  // A sub-folder about to be walked: by its name in the open folder, never following a link,
  // or a link's checked target beneath the root.
  Result<UniqueFd> open_folder(int dir_fd, const std::string& name, const EntryLook& look) {
    if (look.through_link) return root_.open(look.target, O_RDONLY | O_DIRECTORY);
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(common::last_io_error_text());
    return fd;
  }

  Result<void> folder(int dir_fd, const std::string& path, const std::string& relative_folder) {
    visitor_.entering_folder(path, dir_fd);
    std::vector<std::pair<std::string, unsigned char>> entries;
    const int err = for_each_listed_name(dir_fd, [&](std::string_view name, unsigned char type) {
      entries.emplace_back(name, type);
      return true;
    });
    if (err != 0) {
      // A folder removed while it is listed reads as gone.
      if (err == ENOENT && !relative_folder.empty()) return {};
      return fail(common::io_error_text(err));
    }
    std::sort(entries.begin(), entries.end());

    std::string child;
    for (const auto& [name, type] : entries) {
      std::string name_text = common::lossy_utf8(name);
      if (walk_skips_name(name_text)) {
        visitor_.passed_over(dir_fd, name);
        continue;
      }
      child.assign(path);
      if (!child.ends_with('/')) child += '/';
      child += name;
      // A folder is opened first and its metadata read through the descriptor: what is walked
      // is what was looked at. One that changed since the listing is looked at anew.
      EntryLook look;
      UniqueFd sub;
      if (type == DT_DIR) {
        sub.reset(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub && ::fstat(sub.get(), &look.st) == 0) {
          look.kind = EntryLook::folder;
        } else if (errno == ENOENT) {
          continue;
        } else if (errno != ENOTDIR && errno != ELOOP) {
          return fail(common::last_io_error_text());
        } else {
          sub.reset();
        }
      }
      if (!sub) {
        const unsigned char known = type == DT_DIR ? static_cast<unsigned char>(DT_UNKNOWN) : type;
        auto looked = look_at_entry(dir_fd, name, known, child, root_);
        if (!looked) return fail(looked.error());
        look = std::move(*looked);
      }
      if (look.kind == EntryLook::skip) continue;
      const struct stat& st = look.st;
      std::string relative =
          relative_folder.empty() ? name_text : relative_folder + "/" + name_text;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      if (look.kind == EntryLook::folder) {
        FolderKey key{st.st_dev, st.st_ino};
        if (ancestors_.contains(key)) continue;
        if (look.through_link && visited_.contains(key)) continue;
        visited_.insert(key);
        if (auto r = visitor_.entry({child, relative, name_text, true, st}); !r) return r;
        if (!sub) {
          auto opened = open_folder(dir_fd, name, look);
          // A folder removed (or replaced by a file or a link) since it was looked at holds
          // nothing.
          if (!opened && is_vanished_folder_error(opened.error())) continue;
          if (!opened) return fail(opened.error());
          sub = std::move(*opened);
        }
        ancestors_.insert(key);
        const std::string folder_path = child;
        auto walked = folder(sub.get(), folder_path, relative);
        ancestors_.erase(key);
        if (!walked) return walked;
      } else {
        if (auto r = visitor_.entry({child, relative, name_text, false, st}); !r) return r;
      }
    }
    return {};
  }

  const sandbox::RootFolder& root_;
  WalkVisitor& visitor_;
  std::set<FolderKey> visited_;    // every folder walked
  std::set<FolderKey> ancestors_;  // the folders the walk is inside
};

// An entry kept past the walk's call to hand it to another thread.
struct KeptEntry {
  std::string path, relative, name;
  bool is_dir;
  struct stat st;
};

// What the walking thread hands over: entries in walk order, then how the walk ended. Entries
// go over in batches, so the threads meet once per batch rather than once per entry.
struct WalkBatch {
  std::vector<KeptEntry> entries;
  std::optional<Result<void>> end;
};
constexpr std::size_t kBatchEntries = 128;
constexpr std::size_t kAheadEntries = 1024;

// Runs on the walking thread and passes entries on to the visitor's thread.
class Forwarder : public WalkVisitor {
 public:
  Forwarder(WalkVisitor& visitor, AheadQueue<WalkBatch>& queue, std::stop_token stop)
      : visitor_(visitor), queue_(queue), stop_(std::move(stop)) {}
  void entering_folder(const std::string& path, int dir_fd) override {
    visitor_.entering_folder(path, dir_fd);
  }
  // On this thread too: the folder is open only during the walk's call.
  void passed_over(int dir_fd, const std::string& name) override {
    visitor_.passed_over(dir_fd, name);
  }
  Result<void> entry(const WalkEntry& entry) override {
    batch_.entries.push_back(
        KeptEntry{entry.path, entry.relative, entry.name, entry.is_dir, entry.st});
    if (batch_.entries.size() < kBatchEntries) return {};
    const std::size_t weight = batch_.entries.size();
    // A visitor that failed takes nothing more: the walk ends here.
    if (!queue_.put(std::exchange(batch_, {}), weight, stop_)) return fail("the walk was stopped");
    return {};
  }
  void finish(Result<void> end) {
    batch_.end = std::move(end);
    const std::size_t weight = batch_.entries.size();
    queue_.put(std::move(batch_), weight, stop_);
  }

 private:
  WalkVisitor& visitor_;
  AheadQueue<WalkBatch>& queue_;
  std::stop_token stop_;
  WalkBatch batch_;
};

}  // namespace

Result<void> walk_workspace(const sandbox::RootFolder& root, WalkVisitor& visitor) {
  return Walker(root, visitor).run();
}

Result<void> walk_workspace_beside(const sandbox::RootFolder& root, WalkVisitor& visitor) {
  AheadQueue<WalkBatch> queue(kAheadEntries);
  // Declared after the queue: stopped and joined first when this returns early.
  std::jthread walker([&](std::stop_token stop) {
    Forwarder forwarder(visitor, queue, stop);
    forwarder.finish(Walker(root, forwarder).run());
  });
  while (true) {
    WalkBatch batch = queue.take();
    for (const KeptEntry& kept : batch.entries)
      if (auto r = visitor.entry({kept.path, kept.relative, kept.name, kept.is_dir, kept.st}); !r)
        return r;
    if (batch.end) return std::move(*batch.end);
  }
}

}  // namespace search_index
