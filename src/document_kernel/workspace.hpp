// The workspace sandbox: the single gate through which the document kernel touches the file
// system. Build a `Workspace` for the served folder, then resolve every path through it:
//   resolve_existing            before reading or listing an entry,
//   resolve_for_create_or_write before creating, writing or renaming to an entry,
//   ensure_allowed              for entries reached by walking a folder,
//   relative_path               for every path shown to a person or an agent.
// A path may be touched when it lies inside the root and passes through no excluded name
// (hidden entries, build and dependency folders, SSH private-key names). In all-files mode
// paths outside the root are allowed too and only the excluded-name rule applies.
//
// Nothing is cached: every call asks the file system afresh, and a Workspace is a plain value
// that may be copied and used from any thread. A resolved path is used through open_root(),
// never by its text, so a link swapped in after the check cannot lead the use elsewhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "sandbox/root_folder.hpp"
#include "sandbox/sandbox.hpp"

namespace document_kernel::workspace {

inline constexpr const char* kRootNotSetText = "Workspace directory not set";
inline constexpr const char* kRootNotDirectoryText = "Workspace root is not a directory";
inline constexpr const char* kNoParentText = "Path has no parent directory";
using sandbox::kExcludedText;
using sandbox::kOutsideText;

class Workspace {
 public:
  // Canonicalises `root` exactly as given (no trimming, no "~" expansion; a relative root is
  // taken from the current folder). Fails with "Workspace directory not set" for the empty
  // text, the I/O error text when the root cannot be canonicalised, and "Workspace root is not
  // a directory" when it is no folder.
  static common::Result<Workspace> create(std::string root, bool allow_all_files);

  // Canonical: absolute, links resolved, no "." or "..", no trailing separator.
  const std::filesystem::path& root() const { return root_; }
  bool allow_all_files() const { return allow_all_files_; }

  // The root as text (invalid UTF-8 replaced by U+FFFD).
  std::string root_display() const;

  // The canonical path of an existing entry that may be touched. No text, or blanks only, is
  // the root itself; otherwise the text is expanded against the root (see expand_relative).
  // A missing entry fails with the I/O error text before any access test; a text holding NUL
  // fails with the system's "Invalid argument" text (sandbox::check_path_text).
  common::Result<std::filesystem::path> resolve_existing(
      std::optional<std::string_view> text) const;

  // The path of an entry that may not exist yet. An existing entry resolves as in
  // resolve_existing (canonical result). A final symbolic link whose target is missing is
  // followed to that target, and every test applies to the target, so a later create never
  // writes somewhere the sandbox has not checked. For a new entry the parent folder must exist
  // and be allowed (no folder is created), and the new names must not be excluded; the result
  // is then the lexically normalised path, not canonicalised.
  common::Result<std::filesystem::path> resolve_for_create_or_write(std::string_view text) const;

  // Success when an absolute (normally canonical) path may be touched; otherwise
  // "Access denied: excluded path" or "Access denied: outside workspace". The excluded-name
  // test runs first; the root's own names count only in all-files mode.
  common::Result<void> ensure_allowed(const std::filesystem::path& path) const;

  // The folder every use of a resolved path starts from: the root, or "/" in all-files mode.
  // Entries are opened from it by their resolved (canonical) path without following any link,
  // so what a resolver checked is what gets used (sandbox/root_folder.hpp).
  common::Result<sandbox::RootFolder> open_root() const;

  // The part below the root with "/" separators ("." for the root itself), or the whole path
  // as text when it lies outside the root. Invalid UTF-8 is replaced by U+FFFD.
  std::string relative_path(const std::filesystem::path& path) const;

 private:
  Workspace(std::filesystem::path root, bool allow_all_files)
      : root_(std::move(root)), allow_all_files_(allow_all_files) {}

  std::filesystem::path root_;
  bool allow_all_files_ = false;
};

// The sandbox's excluded-name rule and path tests (sandbox/sandbox.hpp).
using sandbox::canonicalize_existing;
using sandbox::has_excluded_component;
using sandbox::path_below;
using sandbox::should_exclude_name;

// The document test (extension "md", "markdown" or "txt" in any case); the same rule as
// common::is_browser_document_file.
bool is_document_file(const std::filesystem::path& path);

// Trims Unicode white space, expands "~" and "~/rest" from HOME (left as typed when HOME is
// unset), joins a relative path to `base`, then normalises lexically.
std::filesystem::path expand_relative(std::string_view text, const std::filesystem::path& base);

}  // namespace document_kernel::workspace
