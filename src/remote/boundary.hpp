// The remote path boundary: remote clients name files by full paths of this machine, and these
// functions keep those paths inside the served workspace (or anywhere that exists, in all-files
// mode). The workspace text is canonicalised anew at every test.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "remote/http_types.hpp"
#include "sandbox/root_folder.hpp"

namespace remote {

// True when the absolute path lies inside the boundary. An existing path is judged by its
// canonical form. A missing final component is judged through its canonical parent, and a final
// symbolic link whose target is missing is judged by that target, so a later write through
// the link cannot land outside.
bool validate_path(std::string_view path, std::string_view workspace, bool allow_all_files);

// True when the part of `path` below the workspace passes through a name the sandbox excludes
// (dot names, build and dependency folders, private-key names), judged both as spelled and by
// its resolved form. A path outside the workspace is not judged here.
bool is_excluded_below(std::string_view path, std::string_view workspace);

// 400 with the system's "Invalid argument" text for a path text holding NUL, which the
// system would cut short; nothing otherwise.
std::optional<Refusal> refuse_invalid_path_text(std::string_view path);

// The test with the file API's refusals: 400 "Invalid argument (os error 22)" (a path holding
// NUL), 500 "Server workspace not set" (no server state), 400 "Workspace directory not set",
// 403 "Access denied: outside workspace", and in workspace mode 403 "Access denied: excluded
// path" for a path through an excluded name, as the sandbox refuses it. Success carries the
// state's workspace text.
std::expected<std::string, Refusal> check_path(std::string_view path);

// The folder the file operations act beneath once their paths passed check_path: the canonical
// workspace (the folder holding it when it is a file), or "/" in all-files mode, opened without
// following links. 500 "Server workspace
// not set" without a state, 403 "Access denied: outside workspace" when the workspace no longer
// resolves, 500 with the system's text when it cannot be opened.
std::expected<sandbox::RootFolder, Refusal> open_served_root();

// The folder served when a request names none: the workspace; in all-files mode without one,
// HOME (or "/"); otherwise the empty text.
std::string default_remote_root(std::string_view workspace, bool allow_all_files);

// Whether a listing of `current_path` may keep its link to `parent_path`.
bool keep_parent_link(std::string_view current_path, const std::optional<std::string>& parent_path,
                      std::string_view root, bool allow_all_files);

// Removes a listing's parent link where it would lead out of the root.
template <class Tree>
Tree apply_remote_boundary(Tree tree, std::string_view root, bool allow_all_files) {
  if (!keep_parent_link(tree.current_path, tree.parent_path, root, allow_all_files)) {
    tree.has_parent = false;
    tree.parent_path.reset();
  }
  return tree;
}

}  // namespace remote
