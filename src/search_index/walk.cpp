#include "search_index/walk.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/io_error.hpp"
#include "common/text.hpp"
#include "common/paths.hpp"
#include "sandbox/sandbox.hpp"

namespace fs = std::filesystem;

namespace search_index {

using common::fail;
using common::Result;

// The walk passes over every name the sandbox excludes, so the index holds nothing that fetch
// would refuse to serve.
bool walk_skips_name(std::string_view name) { return sandbox::should_exclude_name(name); }

namespace {

struct FolderKey {
  dev_t device;
  ino_t inode;
  bool operator<(const FolderKey& other) const {
    return std::tie(device, inode) < std::tie(other.device, other.inode);
  }
};

class Walker {
 public:
  Walker(const fs::path& root, WalkVisitor& visitor) : root_(root), visitor_(visitor) {}

  Result<void> run() {
    struct stat st {};
    if (::stat(root_.c_str(), &st) != 0) return fail(common::last_io_error_text());
    visited_.insert({st.st_dev, st.st_ino});
    ancestors_.insert({st.st_dev, st.st_ino});
    return folder(root_.native(), "");
  }

 private:
  Result<void> folder(const std::string& path, const std::string& relative_folder) {
    visitor_.entering_folder(path);
    // Entries are looked up relative to the open folder: a whole path makes the kernel walk
    // every name of it again for each entry.
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return fail(common::last_io_error_text());
    struct Closer {
      DIR* dir;
      ~Closer() { ::closedir(dir); }
    } closer{dir};
    const int dir_fd = ::dirfd(dir);
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (true) {
      errno = 0;
      dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno) return fail(common::io_error_text(errno));
        break;
      }
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      entries.emplace_back(std::string(name), entry->d_type);
    }
    std::sort(entries.begin(), entries.end());

    std::string child;
    for (const auto& [name, type] : entries) {
      std::string name_text = common::lossy_utf8(name);
      if (walk_skips_name(name_text)) continue;
      child.assign(path);
      if (!child.ends_with('/')) child += '/';
      child += name;
      const bool is_document = common::is_browser_document_file(name);
      if (type == DT_REG && !is_document) continue;  // the common case, without a stat

      bool through_link = type == DT_LNK || type == DT_UNKNOWN;
      if (through_link) {
        struct stat link_stat {};
        if (::fstatat(dir_fd, name.c_str(), &link_stat, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;  // gone since the listing
          return fail(common::last_io_error_text());
        }
        through_link = S_ISLNK(link_stat.st_mode);
      }
      if (through_link) {
        // Nothing outside the workspace is ever indexed; a dangling link or a link loop holds
        // nothing to index, whatever its name.
        auto target = sandbox::canonicalize_existing(child);
        if (!target) continue;
        auto below = sandbox::path_below(*target, root_);
        if (!below) continue;
        if (sandbox::has_excluded_component(*below)) continue;
      }

      struct stat st {};
      if (::fstatat(dir_fd, name.c_str(), &st, 0) != 0) {
        // Not a folder (cannot be told) and no document; or an entry removed since the
        // listing, which is passed over like a document that cannot be read.
        if (!is_document || errno == ENOENT) continue;
        return fail(common::last_io_error_text());
      }
      std::string relative =
          relative_folder.empty() ? name_text : relative_folder + "/" + name_text;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      if (S_ISDIR(st.st_mode)) {
        FolderKey key{st.st_dev, st.st_ino};
        if (ancestors_.contains(key)) continue;
        if (through_link && visited_.contains(key)) continue;
        visited_.insert(key);
        const std::string folder_path = child;
        if (auto r = visitor_.entry({folder_path, relative, name_text, true, st}); !r) return r;
        ancestors_.insert(key);
        auto walked = folder(folder_path, relative);
        ancestors_.erase(key);
        if (!walked) return walked;
      } else if (is_document) {
        if (auto r = visitor_.entry({child, relative, name_text, false, st}); !r) return r;
      }
    }
    return {};
  }

  const fs::path& root_;
  WalkVisitor& visitor_;
  std::set<FolderKey> visited_;    // every folder walked
  std::set<FolderKey> ancestors_;  // the folders the walk is inside
};

}  // namespace

Result<void> walk_workspace(const fs::path& root, WalkVisitor& visitor) {
  return Walker(root, visitor).run();
}

}  // namespace search_index
