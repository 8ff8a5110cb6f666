// The plain file and path operations behind the desktop's file commands and the remote file
// API. They take paths exactly as received (no sandbox: the page, or the remote server's own
// boundary, decides which paths arrive), keep no state and work from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "files/records.hpp"

namespace sandbox {
class RootFolder;
}

namespace files {

inline constexpr const char* kNotAFolderText = "Directory does not exist or is not a folder";
inline constexpr const char* kDeleteWithoutParentText =
    "Cannot delete a path without a parent folder";
inline constexpr const char* kDeleteHomeText = "Cannot delete the home folder";

// True when the text names an existing folder (links followed). Used exactly as received.
bool is_existing_folder(std::string_view path);

// The whole file as UTF-8 text. A folder fails with the system's text; a device, pipe or socket
// is refused ("Invalid argument (os error 22)") without a read that could block.
common::Result<std::string> read_file_content(std::string_view path);

// As read_file_content, with the stamp of the text read and whether the file may be written.
common::Result<StampedFile> read_file_with_stamp(std::string_view path);

// Replaces the whole file through a temporary file in the same folder (flushed, renamed over
// the target, its mode, owner and group kept); a symbolic link is written through to its
// target's folder. A device, pipe or socket is refused ("Invalid argument (os error 22)"), never
// replaced by a regular file; a file the process may not write, with the text of that failure.
common::Result<void> write_file_content(std::string_view path, std::string_view content);

// As above, only while the file still holds what `expected_stamp` stamps (the text of a stamp
// from read_file_with_stamp, check_file_stamp or an earlier checked write; "absent" for a file
// to be made anew). Otherwise nothing is written and the save fails with
// common::kChangedOnDiskText. Answers the text of the written file's stamp.
common::Result<std::string> write_file_content(std::string_view path, std::string_view content,
                                               std::string_view expected_stamp);

// Whether the file still holds what `stamp` stamps; reads it only when it was touched since.
common::Result<FileStampCheck> check_file_stamp(std::string_view path, std::string_view stamp);

std::optional<std::string> get_parent_path(std::string_view file_path);

PathTypeReport resolve_path_type(std::string_view input_path,
                                 std::optional<std::string_view> base_dir);

// One folder level, dot names hidden, in directory-first order.
common::Result<DirectoryTree> get_directory_entries(std::string_view dir_path);

// get_directory_entries(dir_path) in its compact form.
common::Result<CompactDirectory> get_directory_compact(std::string_view dir_path);

// The first `count` entries of get_directory_entries(dir_path) in the tree's order (folders
// first, then by `key` in `direction`, names compared by the rules of `locale`; ties keep the
// listing's order), answered in the listing's order. By name, only the entries answered and
// links are looked at beyond their names, and a folder unchanged since it was last answered (its
// device, inode and times the same) is not read again: only its entries answered are.
common::Result<DirectoryHead> get_directory_head(std::string_view dir_path, SortKey key,
                                                 SortDirection direction, const std::string& locale,
                                                 std::size_t count);

// `name` joined to `parent_dir` (an absolute name replaces it). An existing item, a dangling
// symbolic link included, is left untouched and its path still returned.
common::Result<std::string> create_new_file(std::string_view parent_dir, std::string_view name);
common::Result<std::string> create_new_directory(std::string_view parent_dir,
                                                 std::string_view name);

// Never replaces an existing target ("File exists"), except the same file under another name.
common::Result<void> rename_item(std::string_view old_path, std::string_view new_path);

// Removes a file or link, or a folder with everything below it, through folder descriptors
// that never follow a link. Refuses a path without a parent and the home folder itself.
common::Result<void> delete_item(std::string_view path);

// The same operations done beneath `root`, for a caller that checked the paths against it (the
// remote file API). Each path is resolved as the check judged it (a final symbolic link followed
// by reads, saves and listings; the entry itself is created, renamed or deleted), and every
// entry is then reached from the root's descriptor without following any link: a folder
// swapped for a link after the check makes the operation fail instead of leaving the root.
// Results and texts are those of the operations above; a listing's entries are looked up in
// the listed folder's descriptor.
common::Result<std::string> read_file_content(const sandbox::RootFolder& root,
                                              std::string_view path);
common::Result<void> write_file_content(const sandbox::RootFolder& root, std::string_view path,
                                        std::string_view content);
common::Result<DirectoryTree> get_directory_entries(const sandbox::RootFolder& root,
                                                    std::string_view dir_path);
common::Result<std::string> create_new_file(const sandbox::RootFolder& root,
                                            std::string_view parent_dir, std::string_view name);
common::Result<std::string> create_new_directory(const sandbox::RootFolder& root,
                                                 std::string_view parent_dir,
                                                 std::string_view name);
common::Result<void> rename_item(const sandbox::RootFolder& root, std::string_view old_path,
                                 std::string_view new_path);
common::Result<void> delete_item(const sandbox::RootFolder& root, std::string_view path);

}  // namespace files
