// Whole-file reads and crash-safe whole-file writes. A write never truncates a document in
// place: it goes to a temporary file beside the target, is flushed, then renamed over it, so a
// crash or a full disk leaves either the old or the new content.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/file_stamp.hpp"
#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace common {

// The file's bytes; failures are I/O error texts. Links are followed. A folder fails with "Is a
// directory"; a FIFO, device or socket is refused with the system's "Invalid argument" text
// without being read, so the call cannot block or run on without end.
Result<std::string> read_file(const std::filesystem::path& path);

// The file's bytes, which must be UTF-8 ("stream did not contain valid UTF-8" otherwise).
Result<std::string> read_text_file(const std::filesystem::path& path);

// The text of an open file, refused as read_file refuses: a folder, FIFO, device or socket is
// never read. Open it with O_NONBLOCK, so opening a FIFO did not wait for a writer.
Result<std::string> read_text_from(const UniqueFd& fd);

// A file's text and the stamp of exactly those bytes.
struct StampedText {
  std::string text;
  FileStamp stamp;
};

// As read_text_file, with the stamp of what was read.
Result<StampedText> read_text_file_stamped(const std::filesystem::path& path);
// The same for `name` in the open folder `dir_fd`, never following it when it is a link.
Result<StampedText> read_text_file_stamped_at(int dir_fd, const std::string& name);

// The stamp of what the file holds now (links followed); a missing file has the absent stamp.
// When the file is untouched since `known` was taken, `known` itself, without a read.
Result<FileStamp> stamp_file(const std::filesystem::path& path, const FileStamp* known = nullptr);

// Temporary files of whole-file writes are named ".<name>.velmora-<10 of a-z and 0-9>.tmp",
// beside their target. A save that was killed leaves its temporary file behind; each later
// write into that folder, and each index scan of it, removes those last modified longer than
// kStaleTempAge ago (a save under way wrote its file moments before).
inline constexpr std::chrono::minutes kStaleTempAge{10};

// True for a name of that form.
bool is_temp_file_name(std::string_view name);

// Removes from the open folder `dir_fd` every regular file with a temporary name last modified
// longer than kStaleTempAge ago, never following a link; the folder's own listing position is
// left alone. Best effort: a folder that cannot be listed or written keeps them.
void remove_stale_temp_files(int dir_fd);
// The same for one listed `name` of the open folder `dir_fd`, for a caller listing it anyway.
void remove_if_stale_temp_file(int dir_fd, const std::string& name);

// Replaces (or creates) `name` inside the open folder `dir_fd`. The final name is never
// followed: a symbolic link there is replaced by the new file, not written through. An existing
// regular file's permission bits are kept, and its owner and group where the process may set
// them; a new file gets 0666 less the umask. A device, pipe or socket is never replaced: it is
// refused with the system's "Invalid argument" text, a folder with "Is a directory". A file the
// process may not write is refused with the text of that failure ("Permission denied (os error
// 13)"), although the rename would need only the folder's permission.
Result<void> write_file_atomic_at(int dir_fd, const std::string& name, std::string_view content);

// A file written and flushed under a temporary name beside `name` in a folder, not yet in
// place. `commit` renames it over `name`; dropped uncommitted, it is removed. Several staged
// files committed one after another replace a set of files with the least time between them.
class StagedFile {
 public:
  StagedFile(int dir_fd, std::string temp, std::string name)
      : dir_fd_(dir_fd), temp_(std::move(temp)), name_(std::move(name)) {}
  StagedFile(StagedFile&& other) noexcept
      : dir_fd_(other.dir_fd_), temp_(std::move(other.temp_)), name_(std::move(other.name_)) {
    other.temp_.clear();
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  Result<void> commit();

 private:
  int dir_fd_;
  std::string temp_;  // empty once committed or moved from
  std::string name_;
};

// Stages `content` with the permission bits `mode` (not reduced by the umask) for `name` in the
// open folder `dir_fd`, which must stay open until the file is committed or dropped.
Result<StagedFile> stage_file_at(int dir_fd, const std::string& name, std::string_view content,
                                 mode_t mode);

// An entry named inside its open folder, to act on it with the *at calls.
struct FileInFolder {
  UniqueFd folder;
  std::string name;
};

// The folder holding `path`, opened for reading (or only for search where it may not be read),
// and the name in it. A final symbolic link is followed to its target first (at most 40 hops),
// so acting on the name reaches what the path points at. A path ending in no plain name ("",
// "." or "..") fails with "Is a directory".
Result<FileInFolder> open_folder_following(const std::filesystem::path& path);

// As above for a path: write_file_atomic_at in open_folder_following's folder, so writing
// through a link updates what it points at.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content);

// As above, only while the file holds what `expected` stamps (an absent stamp: while there is no
// file, which is then made without replacing one that appears meanwhile); otherwise nothing is
// written and the write fails with kChangedOnDiskText. The file is compared before the
// temporary file is written and looked at again just before the rename. Answers the stamp of
// what it wrote.
Result<FileStamp> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                    const FileStamp& expected);
// The same for `name` in the open folder `dir_fd`.
Result<FileStamp> write_file_atomic_at(int dir_fd, const std::string& name,
                                       std::string_view content, const FileStamp& expected);

// ---------------------------------------------------------------------------------------------
// Acting inside an open folder. Paths checked by a sandbox can change between the check and the
// act (a folder or file swapped for a symbolic link); these work relative to a folder descriptor
// and never follow a final symbolic link, so such a swap makes them fail instead of reaching
// somewhere else.

// Opens `relative` below the open folder `dir_fd` one name at a time, never following a symbolic
// link: each folder on the way as O_PATH, the last name with `flags` (O_NOFOLLOW and O_CLOEXEC
// added). A link anywhere, the last name included, fails with the system's "Too many levels of
// symbolic links" text; ".." or an absolute path with "Invalid argument". The empty path opens
// the folder itself.
Result<UniqueFd> open_nofollow_at(int dir_fd, const std::filesystem::path& relative, int flags,
                                  mode_t mode = 0);

// Opens the folder at the absolute path `dir` by walking its names from "/" without following
// any symbolic link on the way; a link anywhere fails with the system's text. Opened for reading
// (so it can be listed and flushed), or as O_PATH where it may only be searched.
Result<UniqueFd> open_directory_nofollow(const std::filesystem::path& dir);

// The text of the regular file `name` in `dir_fd`, which must be UTF-8. A final symbolic link
// is not followed; a FIFO or device is refused (never read, so the call cannot block) with the
// system's "Invalid argument" text; a folder fails with "Is a directory".
Result<std::string> read_text_file_at(int dir_fd, const std::string& name);

// Creates `name` in `dir_fd` holding `content`, without ever replacing an entry: the content goes
// to a flushed temporary file that is then linked in place with a no-replace rename. False when
// an entry (a symbolic link included) already has that name.
Result<bool> create_file_exclusive_at(int dir_fd, const std::string& name,
                                      std::string_view content);

// Renames an entry (a symbolic link is moved as itself) without replacing the destination. False
// when the destination exists.
Result<bool> rename_noreplace_at(int from_dir, const std::string& from, int to_dir,
                                 const std::string& to);

}  // namespace common
