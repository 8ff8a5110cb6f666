#include "files/file_operations.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/file_io.hpp"
#include "common/file_stamp.hpp"
#include "common/io_error.hpp"
#include "common/name_order.hpp"
#include "common/text.hpp"
#include "common/thread_start.hpp"
#include "files/path_helpers.hpp"
#include "files/walks.hpp"
#include "sandbox/root_folder.hpp"
#include "sandbox/sandbox.hpp"

namespace files {
namespace fs = std::filesystem;
using common::fail;
using common::Result;

namespace {

fs::path as_path(std::string_view text) { return fs::path(std::string(text)); }

// Removes the folder `name` inside `parent_fd` with its content. Entries are examined without
// following links, and each level is opened relative to its parent with O_NOFOLLOW, so a folder
// swapped for a link mid-way is unlinked as a link instead of being walked into.
Result<void> remove_tree_at(int parent_fd, const std::string& name) {
  const int raw =
      ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ENOTDIR || errno == ELOOP) {
      if (::unlinkat(parent_fd, name.c_str(), 0) != 0) return fail(common::last_io_error_text());
      return {};
    }
    return fail(common::last_io_error_text());
  }
  DIR* dir = ::fdopendir(raw);
  if (!dir) {
    ::close(raw);
    return fail(common::last_io_error_text());
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) {
        const int err = errno;
        ::closedir(dir);
        return fail(common::io_error_text(err));
      }
      break;
    }
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  }
  const int fd = ::dirfd(dir);
  for (const auto& child : names) {
    struct stat st {};
    if (::fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      const int err = errno;
      ::closedir(dir);
      return fail(common::io_error_text(err));
    }
    if (S_ISDIR(st.st_mode)) {
      if (auto removed = remove_tree_at(fd, child); !removed) {
        ::closedir(dir);
        return removed;
      }
    } else if (::unlinkat(fd, child.c_str(), 0) != 0 && errno != ENOENT) {
      const int err = errno;
      ::closedir(dir);
      return fail(common::io_error_text(err));
    }
  }
  ::closedir(dir);
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0)
    return fail(common::last_io_error_text());
  return {};
}

// The home folder from HOME and from the password database, as device and inode.
bool is_home_folder(const struct stat& target) {
  auto same = [&](const char* dir) {
    struct stat st {};
    return dir && *dir && ::stat(dir, &st) == 0 && st.st_dev == target.st_dev &&
           st.st_ino == target.st_ino;
  };
  if (same(std::getenv("HOME"))) return true;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found)
    return same(found->pw_dir);
  return false;
}

// Removes `name` from the open folder `dir_fd` without following it: a file or link, or a
// folder with everything below it. The home folder is refused.
Result<void> remove_entry_at(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(common::last_io_error_text());
  if (S_ISDIR(st.st_mode)) {
    if (is_home_folder(st)) return fail(kDeleteHomeText);
    return remove_tree_at(dir_fd, name);
  }
  if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return fail(common::last_io_error_text());
  return {};
}

// Calls `take` with each entry of the open folder `dir_fd` but the dot names, in the order read.
template <class Take>
void each_entry_at(int dir_fd, Take take) {
  const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
  if (!listing) {
    if (copy >= 0) ::close(copy);
    return;
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(listing);
    if (!e) break;  // the end, or an entry that cannot be read: the rest is skipped too
    if (e->d_name[0] == '.') continue;
    take(*e);
  }
  ::closedir(listing);
}

// Appends the listing of the open folder `dir_fd`, whose path is `dir`: dot names hidden, each
// entry's own metadata, `is_dir` following a link.
void list_entries_at(int dir_fd, const fs::path& dir, std::vector<FileEntry>& entries) {
  each_entry_at(dir_fd,
                [&](const dirent& e) { entries.push_back(file_entry_at(dir_fd, e.d_name, dir)); });
}

// A folder's entry as the tree's orders need it: by name, its kind is told by the listing itself
// except for links (and file systems that do not tell), so nothing else is looked at.
struct OrderedEntry {
  std::string_view raw;   // as read, NUL-terminated where it is kept
  std::string_view name;  // as valid UTF-8
  bool is_dir = false;
  bool looked_up = false;  // a link, or a file system that does not tell kinds: stat told it
  std::uint64_t modified = 0;
  std::uint64_t size = 0;
};

int compare_numbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// An entry that may be among a folder's first rows, and its place in the listing.
struct Candidate {
  const OrderedEntry* entry = nullptr;
  std::uint32_t index = 0;
};

// The tree's order of a folder's entries: folders first, then by `key` in `direction`, ties in
// the listing's order (sort_directory_first: lower-cased names, then as read). Each thread
// orders with one of its own: a collator is not shared.
class HeadOrder {
 public:
  HeadOrder(SortKey key, SortDirection direction, const std::string& locale)
      : names_(locale), key_(key), sign_(direction == SortDirection::Desc ? -1 : 1) {}

  bool before(const Candidate& x, const Candidate& y) const {
    const OrderedEntry& a = *x.entry;
    const OrderedEntry& b = *y.entry;
    if (a.is_dir != b.is_dir) return a.is_dir;
    const int by_key = key_ == SortKey::Name   ? names_.compare(a.name, b.name)
                       : key_ == SortKey::Date ? compare_numbers(a.modified, b.modified)
                                               : compare_numbers(a.size, b.size);
    if (by_key != 0) return sign_ * by_key < 0;
    // Names the collation holds equal are few: lowered when they meet.
    const int by_listing = common::to_lower(a.name).compare(common::to_lower(b.name));
    return by_listing != 0 ? by_listing < 0 : x.index < y.index;
  }

  // Leaves the first `count` of `candidates`, in this order.
  void keep_first(std::vector<Candidate>& candidates, std::size_t count) const {
    const auto kept = static_cast<std::ptrdiff_t>(std::min(count, candidates.size()));
    std::partial_sort(candidates.begin(), candidates.begin() + kept, candidates.end(),
                      [this](const Candidate& x, const Candidate& y) { return before(x, y); });
    candidates.resize(static_cast<std::size_t>(kept));
  }

 private:
  common::NameOrder names_;
  SortKey key_;
  int sign_;
};

// One read of a folder's records (two thousand names or so) and its entries, which point into
// them: no name is copied but the few not valid UTF-8.
struct NamedBlock {
  std::unique_ptr<char[]> records;
  std::vector<OrderedEntry> entries;
  std::deque<std::string> texts;
  std::uint32_t first = 0;  // the listing place of its first entry
};

// The next read of the open folder `dir_fd` but the dot names, its entries' places from `first`
// on; null at the end, or once a read failed (the rest is skipped too).
std::unique_ptr<NamedBlock> read_named_block(int dir_fd, std::uint32_t first) {
  constexpr std::size_t kRecords = 64 * 1024;
  auto block = std::make_unique<NamedBlock>();
  block->records = std::make_unique_for_overwrite<char[]>(kRecords);
  block->first = first;
  const ssize_t got = ::getdents64(dir_fd, block->records.get(), kRecords);
  if (got <= 0) return nullptr;
  for (ssize_t at = 0; at < got;) {
    const auto* e = reinterpret_cast<const dirent64*>(block->records.get() + at);
    at += e->d_reclen;
    if (e->d_name[0] == '.') continue;
    OrderedEntry& entry = block->entries.emplace_back();
    entry.raw = e->d_name;
    entry.name = common::is_valid_utf8(entry.raw)
                     ? entry.raw
                     : std::string_view(block->texts.emplace_back(common::lossy_utf8(entry.raw)));
    if (e->d_type == DT_DIR) {
      entry.is_dir = true;
    } else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat target {};
      entry.is_dir = ::fstatat(dir_fd, e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
      entry.looked_up = true;
    }
  }
  return block;
}

// A folder's first entries by name, and what their names are kept in.
struct NamedHead {
  std::vector<std::unique_ptr<NamedBlock>> blocks;
  std::vector<Candidate> first;  // in listing order
  std::size_t total = 0;
  bool looked_up = false;  // some entry's kind was told by stat
};

// Reads the open folder `dir_fd` and keeps its first `count` entries by name. A folder larger
// than two reads is ordered while it is read: each read goes to one of a few threads, which
// keeps the first of its own reads (the order is total, so the first of all are among them).
NamedHead first_by_name(int dir_fd, SortDirection direction, const std::string& locale,
                        std::size_t count) {
  NamedHead head;
  std::mutex mutex;
  std::condition_variable more;
  bool ended = false;
  const auto read_next = [&] {
    auto block = read_named_block(dir_fd, static_cast<std::uint32_t>(head.total));
    if (block) {
      head.total += block->entries.size();
      head.looked_up =
          head.looked_up || std::any_of(block->entries.begin(), block->entries.end(),
                                        [](const OrderedEntry& e) { return e.looked_up; });
    }
    {
      const std::lock_guard lock(mutex);
      if (block)
        head.blocks.push_back(std::move(block));
      else
        ended = true;
    }
    more.notify_all();
    return !ended;
  };
  const auto take = [&](const HeadOrder& order, std::vector<Candidate>& kept,
                        const NamedBlock& block) {
    for (std::uint32_t i = 0; i < block.entries.size(); ++i)
      kept.push_back({&block.entries[i], block.first + i});
    order.keep_first(kept, count);
  };
  const std::size_t workers =
      read_next() && read_next() ? std::clamp(common::usable_processors(), 2u, 4u) - 1 : 0;
  std::vector<std::vector<Candidate>> kept(std::max<std::size_t>(workers, 1));
  if (workers == 0) {
    const HeadOrder order(SortKey::Name, direction, locale);
    for (const auto& block : head.blocks) take(order, kept[0], *block);
  } else {
    std::vector<std::jthread> threads;
    // Ends the threads' waits whatever happens here, before they are joined.
    const auto end_reads = [&] {
      {
        const std::lock_guard lock(mutex);
        ended = true;
      }
      more.notify_all();
    };
    try {
      for (std::size_t w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
          const HeadOrder order(SortKey::Name, direction, locale);
          for (std::size_t b = w;; b += workers) {
            const NamedBlock* block = nullptr;
            {
              std::unique_lock lock(mutex);
              more.wait(lock, [&] { return head.blocks.size() > b || ended; });
              if (head.blocks.size() <= b) return;
              block = head.blocks[b].get();
            }
            take(order, kept[w], *block);
          }
        });
      while (read_next()) {
      }
    } catch (...) {
      end_reads();
      throw;
    }
    threads.clear();  // joined
  }
  for (std::size_t w = 1; w < kept.size(); ++w)
    kept[0].insert(kept[0].end(), kept[w].begin(), kept[w].end());
  head.first = std::move(kept[0]);
  if (workers > 0) HeadOrder(SortKey::Name, direction, locale).keep_first(head.first, count);
  // As read: tree_of's stable sort then puts them in place.
  std::sort(head.first.begin(), head.first.end(),
            [](const Candidate& x, const Candidate& y) { return x.index < y.index; });
  return head;
}

// The names of a folder's first rows by name, as of the folder's stamp taken before it was read.
struct NameHead {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  SortDirection direction = SortDirection::Asc;
  std::string locale;
  std::size_t count = 0;
  std::vector<std::string> raw_names;  // in listing order
  std::uint64_t total = 0;

  bool answers(const struct stat& folder, SortDirection d, const std::string& l,
               std::size_t c) const {
    return device == folder.st_dev && inode == folder.st_ino &&
           modified_ns == common::nanoseconds(folder.st_mtim) &&
           changed_ns == common::nanoseconds(folder.st_ctim) && direction == d && locale == l &&
           count == c;
  }
};

// Folders listed lately by name: one made the root folder again (back, forward, a crumb) answers
// without reading and ordering every name once more, which is most of the time a 20,000-entry
// folder takes. Adding, removing or renaming an entry moves the folder's times, so a stamp
// taken before the listing vouches for the names once its change time is older than the clock
// read before it; a folder with links is not kept, since a link's target may become a folder
// or a file while the folder stays as it was.
class NameHeads {
 public:
  std::optional<NameHead> find(const struct stat& folder, SortDirection direction,
                               const std::string& locale, std::size_t count) {
    const std::lock_guard lock(mutex_);
    for (const NameHead& head : heads_)
      if (head.answers(folder, direction, locale, count)) return head;
    return std::nullopt;
  }

  void keep(NameHead head) {
    const std::lock_guard lock(mutex_);
    std::erase_if(heads_, [&](const NameHead& h) {
      return h.device == head.device && h.inode == head.inode && h.direction == head.direction &&
             h.locale == head.locale && h.count == head.count;
    });
    heads_.insert(heads_.begin(), std::move(head));
    if (heads_.size() > kKept) heads_.pop_back();
  }

 private:
  static constexpr std::size_t kKept = 8;
  std::mutex mutex_;
  std::vector<NameHead> heads_;  // the latest first
};

NameHeads& name_heads() {
  static NameHeads heads;
  return heads;
}

// The tree of `dir_path` around its entries (already listed), as the listing answers it.
DirectoryTree tree_of(std::string_view dir_path, std::vector<FileEntry> entries) {
  DirectoryTree tree;
  tree.current_path = std::string(dir_path);
  tree.current_name = final_name(dir_path).value_or(tree.current_path);
  tree.parent_path = lexical_parent(dir_path);
  tree.has_parent = tree.parent_path.has_value();
  tree.entries = std::move(entries);
  sort_directory_first(tree.entries);
  return tree;
}

// A create's answer once its attempt ended with `err` (0: created): an existing item, also a
// folder asked for by a trailing "/", is left as it is and its path returned.
Result<std::string> created_or_existing(const fs::path& path, int err) {
  const bool existing =
      err == 0 || err == EEXIST || (err == EISDIR && is_existing_folder(path.native()));
  if (!existing) return fail(common::io_error_text(err));
  return common::path_text(path);
}

// A create whose path ends in "." or ".." names an existing folder or nothing to create.
Result<std::string> existing_or_failure(const fs::path& path, std::string error) {
  if (!final_name(path.native()) && is_existing_folder(path.native()))
    return common::path_text(path);
  return fail(std::move(error));
}

// The entry `path_text` names, for an act on the entry itself: its folder made canonical and
// opened beneath `root`, and its own name (not followed).
Result<common::FileInFolder> entry_beneath(const sandbox::RootFolder& root,
                                           std::string_view path_text) {
  const auto parent = lexical_parent(path_text);
  const auto name = final_name(path_text);
  if (!parent || !name) return fail(common::io_error_text(EINVAL));
  auto folder = sandbox::canonicalize_existing(as_path(parent->empty() ? "." : *parent));
  if (!folder) return fail(folder.error());
  return root.open_folder_of(*folder / *name);
}

}  // namespace

bool is_existing_folder(std::string_view path) {
  if (!sandbox::check_path_text(path)) return false;
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// A pipe or device is refused with the system's "Invalid argument" text before it is opened;
// the readers refuse one swapped in after this check without blocking on it.
Result<void> check_readable_file(std::string_view path_text) {
  if (auto checked = sandbox::check_path_text(path_text); !checked) return fail(checked.error());
  struct stat st {};
  if (::stat(std::string(path_text).c_str(), &st) != 0) return fail(common::last_io_error_text());
  if (S_ISDIR(st.st_mode)) return fail(common::io_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(common::io_error_text(EINVAL));
  return {};
}

// Whether writing the file would be refused (its mode, its file system, an immutable file).
bool is_read_only(const std::string& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return false;
  return errno == EACCES || errno == EROFS || errno == EPERM;
}

}  // namespace

Result<std::string> read_file_content(std::string_view path) {
  if (auto readable = check_readable_file(path); !readable) return fail(readable.error());
  return common::read_text_file(as_path(path));
}

Result<StampedFile> read_file_with_stamp(std::string_view path) {
  if (auto readable = check_readable_file(path); !readable) return fail(readable.error());
  auto read = common::read_text_file_stamped(as_path(path));
  if (!read) return fail(read.error());
  return StampedFile{std::move(read->text), read->stamp.text(), is_read_only(std::string(path))};
}

Result<void> write_file_content(std::string_view path, std::string_view content) {
  if (auto checked = sandbox::check_path_text(path); !checked) return fail(checked.error());
  return common::write_file_atomic(as_path(path), content);
}

Result<std::string> write_file_content(std::string_view path, std::string_view content,
                                       std::string_view expected_stamp) {
  if (auto checked = sandbox::check_path_text(path); !checked) return fail(checked.error());
  auto expected = common::FileStamp::parse(expected_stamp);
  if (!expected) return fail(expected.error());
  auto written = common::write_file_atomic(as_path(path), content, *expected);
  if (!written) return fail(written.error());
  return written->text();
}

Result<FileStampCheck> check_file_stamp(std::string_view path, std::string_view stamp) {
  if (auto checked = sandbox::check_path_text(path); !checked) return fail(checked.error());
  auto known = common::FileStamp::parse(stamp);
  if (!known) return fail(known.error());
  auto now = common::stamp_file(as_path(path), &*known);
  if (!now) return fail(now.error());
  FileStampCheck check;
  if (!now->exists && known->exists)
    check.state = StampState::Missing;
  else
    check.state = now->same_content(*known) ? StampState::Unchanged : StampState::Changed;
  check.stamp = now->text();
  check.read_only = now->exists && is_read_only(std::string(path));
  return check;
}

std::optional<std::string> get_parent_path(std::string_view file_path) {
  return lexical_parent(file_path);
}

PathTypeReport resolve_path_type(std::string_view input_path,
                                 std::optional<std::string_view> base_dir) {
  const fs::path expanded = expand_user_path(input_path, base_dir);
  PathTypeReport report;
  report.resolved_path = common::path_text(expanded);
  struct stat st {};
  if (!sandbox::check_path_text(expanded.native()) || ::stat(expanded.c_str(), &st) != 0) {
    report.path_type = "none";
    return report;
  }
  report.exists = true;
  if (!lexical_parent(expanded.native()))
    report.path_type = "filesystem_root";
  else if (S_ISDIR(st.st_mode))
    report.path_type = "directory";
  else if (S_ISREG(st.st_mode))
    report.path_type = "file";
  else
    report.path_type = "unknown";
  return report;
}

Result<DirectoryTree> get_directory_entries(std::string_view dir_path) {
  if (auto checked = sandbox::check_path_text(dir_path); !checked) return fail(checked.error());
  if (!is_existing_folder(dir_path)) return fail(kNotAFolderText);
  const fs::path dir = as_path(dir_path);
  std::vector<FileEntry> entries;
  const common::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) list_entries_at(fd.get(), dir, entries);
  return tree_of(dir_path, std::move(entries));
}

Result<CompactDirectory> get_directory_compact(std::string_view dir_path) {
  auto tree = get_directory_entries(dir_path);
  if (!tree) return fail(tree.error());
  CompactDirectory out;
  const std::size_t count = tree->entries.size();
  out.names.reserve(count);
  out.dirs.reserve(count);
  out.modified.reserve(count);
  out.sizes.reserve(count);
  for (FileEntry& entry : tree->entries) {
    out.names.push_back(std::move(entry.name));
    out.dirs.push_back(entry.is_dir ? 1 : 0);
    out.modified.push_back(entry.modified);
    out.sizes.push_back(entry.size);
  }
  out.current_path = std::move(tree->current_path);
  out.current_name = std::move(tree->current_name);
  out.has_parent = tree->has_parent;
  out.parent_path = std::move(tree->parent_path);
  return out;
}

Result<DirectoryHead> get_directory_head(std::string_view dir_path, SortKey key,
                                         SortDirection direction, const std::string& locale,
                                         std::size_t count) {
  if (auto checked = sandbox::check_path_text(dir_path); !checked) return fail(checked.error());
  if (!is_existing_folder(dir_path)) return fail(kNotAFolderText);
  const fs::path dir = as_path(dir_path);
  const common::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::int64_t clock = common::file_clock_nanos();
  struct stat folder {};
  const bool stamped = key == SortKey::Name && fd && ::fstat(fd.get(), &folder) == 0;
  const auto answer = [&](std::vector<FileEntry> entries, std::uint64_t total) {
    DirectoryHead head;
    head.listing = tree_of(dir_path, std::move(entries));
    head.total = total;
    return head;
  };
  if (auto known = stamped ? name_heads().find(folder, direction, locale, count) : std::nullopt) {
    std::vector<FileEntry> entries;
    entries.reserve(known->raw_names.size());
    for (const std::string& raw : known->raw_names)
      entries.push_back(file_entry_at(fd.get(), raw.c_str(), dir));
    return answer(std::move(entries), known->total);
  }
  std::vector<FileEntry> entries;
  if (key == SortKey::Name) {
    const NamedHead read = fd ? first_by_name(fd.get(), direction, locale, count) : NamedHead{};
    if (stamped && !read.looked_up && common::changes_show_after(folder, clock)) {
      NameHead known{folder.st_dev,
                     folder.st_ino,
                     common::nanoseconds(folder.st_mtim),
                     common::nanoseconds(folder.st_ctim),
                     direction,
                     locale,
                     count,
                     {},
                     read.total};
      for (const Candidate& c : read.first) known.raw_names.emplace_back(c.entry->raw);
      name_heads().keep(std::move(known));
    }
    entries.reserve(read.first.size());
    for (const Candidate& c : read.first)
      entries.push_back(file_entry_at(fd.get(), c.entry->raw.data(), dir));
    return answer(std::move(entries), read.total);
  }
  // By date or size, every entry's metadata is read for the order.
  std::vector<FileEntry> full;
  if (fd)
    each_entry_at(fd.get(),
                  [&](const dirent& e) { full.push_back(file_entry_at(fd.get(), e.d_name, dir)); });
  std::vector<OrderedEntry> all(full.size());
  std::vector<Candidate> first(full.size());
  for (std::uint32_t i = 0; i < full.size(); ++i) {
    all[i].name = full[i].name;
    all[i].is_dir = full[i].is_dir;
    all[i].modified = full[i].modified;
    all[i].size = full[i].size;
    first[i] = {&all[i], i};
  }
  HeadOrder(key, direction, locale).keep_first(first, count);
  std::sort(first.begin(), first.end(),
            [](const Candidate& x, const Candidate& y) { return x.index < y.index; });
  entries.reserve(first.size());
  for (const Candidate& c : first) entries.push_back(std::move(full[c.index]));
  return answer(std::move(entries), full.size());
}

Result<std::string> create_new_file(std::string_view parent_dir, std::string_view name) {
  const fs::path path = as_path(parent_dir) / as_path(name);
  if (auto checked = sandbox::check_path_text(path.native()); !checked)
    return fail(checked.error());
  // Never follows a final link and never opens what exists: creation and the existence test
  // are one step.
  // A name ending in "/" (or empty) asks for a folder: open answers "Is a directory" for it
  // even when the folder exists, which is an existing item like any other.
  const common::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  return created_or_existing(path, fd ? 0 : errno);
}

Result<std::string> create_new_directory(std::string_view parent_dir, std::string_view name) {
  const fs::path path = as_path(parent_dir) / as_path(name);
  if (auto checked = sandbox::check_path_text(path.native()); !checked)
    return fail(checked.error());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail(common::io_error_text(ec));
  }
  return common::path_text(path);
}

Result<void> rename_item(std::string_view old_text, std::string_view new_text) {
  for (std::string_view text : {old_text, new_text})
    if (auto checked = sandbox::check_path_text(text); !checked) return fail(checked.error());
  const std::string from(old_text), to(new_text);
  struct stat a {
  }, b{};
  if (::lstat(from.c_str(), &a) == 0 && ::lstat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino) {
    // The same file under another spelling: a plain rename is what the user asked for.
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(common::last_io_error_text());
    return {};
  }
  auto renamed = common::rename_noreplace_at(AT_FDCWD, from, AT_FDCWD, to);
  if (!renamed) return fail(renamed.error());
  if (!*renamed) return fail(common::io_error_text(EEXIST));
  return {};
}

Result<void> delete_item(std::string_view path_text) {
  if (auto checked = sandbox::check_path_text(path_text); !checked) return fail(checked.error());
  const auto parent = lexical_parent(path_text);
  if (!parent) return fail(kDeleteWithoutParentText);
  const auto name = final_name(path_text);
  if (!name) return fail(common::io_error_text(EINVAL));  // "/a/.." names no entry of "/a"
  const std::string parent_dir = parent->empty() ? "." : *parent;
  const common::UniqueFd dir(::open(parent_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(common::last_io_error_text());
  return remove_entry_at(dir.get(), *name);
}

// ---------------------------------------------------------------------------------------------
// Beneath a root folder

Result<std::string> read_file_content(const sandbox::RootFolder& root, std::string_view path) {
  if (auto checked = sandbox::check_path_text(path); !checked) return fail(checked.error());
  auto target = sandbox::canonicalize_existing(as_path(path));
  if (!target) return fail(target.error());
  auto fd = root.open(*target, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return fail(fd.error());
  return common::read_text_from(*fd);
}

Result<void> write_file_content(const sandbox::RootFolder& root, std::string_view path,
                                std::string_view content) {
  if (auto checked = sandbox::check_path_text(path); !checked) return fail(checked.error());
  auto target = sandbox::resolve_target(as_path(path));
  if (!target) return fail(target.error());
  auto file = root.open_folder_of(*target);
  if (!file) return fail(file.error());
  return common::write_file_atomic_at(file->folder.get(), file->name, content);
}

Result<DirectoryTree> get_directory_entries(const sandbox::RootFolder& root,
                                            std::string_view dir_path) {
  if (auto checked = sandbox::check_path_text(dir_path); !checked) return fail(checked.error());
  auto folder = sandbox::canonicalize_existing(as_path(dir_path));
  if (!folder) return fail(kNotAFolderText);
  std::vector<FileEntry> entries;
  auto fd = root.open(*folder, O_RDONLY | O_DIRECTORY);
  if (fd) {
    list_entries_at(fd->get(), as_path(dir_path), entries);
  } else if (!root.open(*folder, O_PATH | O_DIRECTORY)) {
    // A folder that may not be read lists empty, as above; anything else is no folder now.
    return fail(kNotAFolderText);
  }
  return tree_of(dir_path, std::move(entries));
}

Result<std::string> create_new_file(const sandbox::RootFolder& root, std::string_view parent_dir,
                                    std::string_view name) {
  const fs::path path = as_path(parent_dir) / as_path(name);
  if (auto checked = sandbox::check_path_text(path.native()); !checked)
    return fail(checked.error());
  auto entry = entry_beneath(root, path.native());
  if (!entry) return existing_or_failure(path, entry.error());
  const int fd = ::openat(entry->folder.get(), entry->name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  const int err = fd < 0 ? errno : 0;
  if (fd >= 0) ::close(fd);
  return created_or_existing(path, err);
}

Result<std::string> create_new_directory(const sandbox::RootFolder& root,
                                         std::string_view parent_dir, std::string_view name) {
  const fs::path path = as_path(parent_dir) / as_path(name);
  if (auto checked = sandbox::check_path_text(path.native()); !checked)
    return fail(checked.error());
  auto entry = entry_beneath(root, path.native());
  if (!entry) return existing_or_failure(path, entry.error());
  const bool made = ::mkdirat(entry->folder.get(), entry->name.c_str(), 0777) == 0;
  return created_or_existing(path, made ? 0 : errno);
}

Result<void> rename_item(const sandbox::RootFolder& root, std::string_view old_path,
                         std::string_view new_path) {
  for (std::string_view text : {old_path, new_path})
    if (auto checked = sandbox::check_path_text(text); !checked) return fail(checked.error());
  auto from = entry_beneath(root, old_path);
  if (!from) return fail(from.error());
  auto to = entry_beneath(root, new_path);
  if (!to) return fail(to.error());
  struct stat a {};
  struct stat b {};
  if (::fstatat(from->folder.get(), from->name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
      ::fstatat(to->folder.get(), to->name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
      a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
    // The same file under another spelling: a plain rename is what the user asked for.
    if (::renameat(from->folder.get(), from->name.c_str(), to->folder.get(), to->name.c_str()) != 0)
      return fail(common::last_io_error_text());
    return {};
  }
  auto renamed =
      common::rename_noreplace_at(from->folder.get(), from->name, to->folder.get(), to->name);
  if (!renamed) return fail(renamed.error());
  if (!*renamed) return fail(common::io_error_text(EEXIST));
  return {};
}

Result<void> delete_item(const sandbox::RootFolder& root, std::string_view path) {
  if (auto checked = sandbox::check_path_text(path); !checked) return fail(checked.error());
  if (!lexical_parent(path)) return fail(kDeleteWithoutParentText);
  auto entry = entry_beneath(root, path);
  if (!entry) return fail(entry.error());
  return remove_entry_at(entry->folder.get(), entry->name);
}

}  // namespace files
