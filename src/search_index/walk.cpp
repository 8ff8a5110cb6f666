#include "search_index/walk.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cctype>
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

Stamp stamp_of(const struct stat& st) {
  auto nanos = [](const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return {static_cast<std::int64_t>(st.st_size), nanos(st.st_mtim), nanos(st.st_ctim),
          static_cast<std::int64_t>(st.st_ino)};
}

std::int64_t modified_seconds(const struct stat& st) {
  return st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec;
}

bool is_document_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  // Plain ASCII is decided here; anything else takes the full lower-casing (a Kelvin sign
  // lower-cases to "k").
  if (std::all_of(extension.begin(), extension.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string lower(extension);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "md" || lower == "markdown" || lower == "txt";
  }
  return common::is_browser_document_file(std::string(name));
}

Result<EntryLook> look_at_entry(int dir_fd, const std::string& name, unsigned char d_type,
                                const std::string& child_path, const fs::path& root) {
  EntryLook look;
  const bool is_document = is_document_name(name);
  if (d_type == DT_REG && !is_document) return look;  // the common case, without a stat

  bool through_link = d_type == DT_LNK || d_type == DT_UNKNOWN;
  if (through_link) {
    struct stat link_stat {};
    if (::fstatat(dir_fd, name.c_str(), &link_stat, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return look;  // gone since the listing
      return fail(common::last_io_error_text());
    }
    through_link = S_ISLNK(link_stat.st_mode);
  }
  if (through_link) {
    // Nothing outside the workspace is ever indexed; a dangling link or a link loop holds
    // nothing to index, whatever its name.
    auto target = sandbox::canonicalize_existing(child_path);
    if (!target) return look;
    auto below = sandbox::path_below(*target, root);
    if (!below) return look;
    if (sandbox::has_excluded_component(*below)) return look;
  }
  if (::fstatat(dir_fd, name.c_str(), &look.st, 0) != 0) {
    // Not a folder (cannot be told) and no document; or an entry removed since the listing,
    // which is passed over like a document that cannot be read.
    if (!is_document || errno == ENOENT) return look;
    return fail(common::last_io_error_text());
  }
  look.through_link = through_link;
  if (S_ISDIR(look.st.st_mode))
    look.kind = EntryLook::folder;
  else if (is_document)
    look.kind = EntryLook::document;
  return look;
}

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
    if (!dir) {
      // A folder removed (or replaced by a file) since its parent was listed holds nothing.
      if (!relative_folder.empty() && (errno == ENOENT || errno == ENOTDIR)) return {};
      return fail(common::last_io_error_text());
    }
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
        // A folder removed while it is listed reads as gone.
        if (errno == ENOENT && !relative_folder.empty()) return {};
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
      auto look = look_at_entry(dir_fd, name, type, child, root_);
      if (!look) return fail(look.error());
      if (look->kind == EntryLook::skip) continue;
      const struct stat& st = look->st;
      const bool through_link = look->through_link;
      std::string relative =
          relative_folder.empty() ? name_text : relative_folder + "/" + name_text;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      if (look->kind == EntryLook::folder) {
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
      } else {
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
