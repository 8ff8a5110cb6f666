/*
 * Decides which paths a remote client may name and opens the folder that file operations start
 * from. check_path puts the single tests in order and turns each failure into its refusal;
 * open_served_root then resolves the root anew from its own snapshot. Containment is judged on
 * resolved paths, so links and ".." cannot disguise where a path leads.
 */
#include "remote/boundary.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/io_error.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "document_kernel/workspace.hpp"
#include "remote/state.hpp"
#include "sandbox/root_folder.hpp"
#include "sandbox/sandbox.hpp"

namespace remote {

namespace fs = std::filesystem;
using sandbox::canonicalize_existing;
using sandbox::path_below;

namespace {

std::optional<fs::path> canonical_form(const fs::path& p) {
  auto c = canonicalize_existing(p);
  if (!c) return std::nullopt;
  return *c;
}

// The form a path is judged by: canonical when it exists; for a missing entry its canonical
// parent joined with its name, a dangling final link followed to its target first.
std::optional<fs::path> resolve(const fs::path& path) {
  auto target = sandbox::resolve_target(path);
  if (!target) return std::nullopt;
  return *target;
}

}  // namespace

// Two passes are needed. With workspace /w, the path /w/.git/config is caught as spelled, while
// /w/a, a link to /w/.git, looks harmless until it is resolved.
bool is_excluded_below(std::string_view path, std::string_view workspace) {
  const fs::path given(std::string{path});
  const fs::path root(std::string{workspace});
  // Judged as spelled and as resolved: either form naming an excluded entry is refused.
  auto below = path_below(common::normalize_path(given), common::normalize_path(root));
  if (below && sandbox::has_excluded_component(*below)) return true;
  auto resolved = resolve(given);
  auto canonical_root = canonical_form(root);
  // False here means "not judged", not "allowed": check_path has validate_path refuse unresolvable
  // paths before it asks this.
  if (!resolved || !canonical_root) return false;
  below = path_below(*resolved, *canonical_root);
  return below && sandbox::has_excluded_component(*below);
}

bool validate_path(std::string_view path, std::string_view workspace, bool allow_all_files) {
  // The emptiness test must come before front(). A relative path is refused because it would
  // depend on the process's current folder.
  if (path.empty() || path.front() != '/') return false;
  auto resolved = resolve(fs::path(std::string(path)));
  // In all-files mode the workspace is ignored and resolving is enough.
  if (allow_all_files) return resolved.has_value();
  if (workspace.empty() || !resolved) return false;
  auto root = canonical_form(fs::path(std::string(workspace)));
  if (!root) return false;
  return path_below(*resolved, *root).has_value();
}

std::optional<Refusal> refuse_invalid_path_text(std::string_view path) {
  if (!sandbox::check_path_text(path)) return Refusal{400, common::io_error_text(EINVAL)};
  return std::nullopt;
}

// The order matters: the text is tested before any file system call sees it, and the boundary
// before the exclusions. In all-files mode the exclusions are skipped and the returned workspace
// may be empty.
std::expected<std::string, Refusal> check_path(std::string_view path) {
  if (auto refused = refuse_invalid_path_text(path)) return std::unexpected(std::move(*refused));
  auto state = snapshot_server_state();
  if (!state) return std::unexpected(Refusal{500, "Server workspace not set"});
  if (state->workspace.empty() && !state->allow_all_files)
    return std::unexpected(Refusal{400, "Workspace directory not set"});
  if (!validate_path(path, state->workspace, state->allow_all_files))
    return std::unexpected(Refusal{403, "Access denied: outside workspace"});
  if (!state->allow_all_files && is_excluded_below(path, state->workspace))
    return std::unexpected(Refusal{403, document_kernel::workspace::kExcludedText});
  return state->workspace;
}

std::expected<sandbox::RootFolder, Refusal> open_served_root() {
  auto state = snapshot_server_state();
  if (!state) return std::unexpected(Refusal{500, "Server workspace not set"});
  auto root = state->allow_all_files ? std::optional<fs::path>("/")
                                     : canonical_form(fs::path(state->workspace));
  if (!root) return std::unexpected(Refusal{403, sandbox::kOutsideText});
  // A workspace that is a file lets only its own path through the boundary: it is acted on
  // beneath its folder.
  struct stat st {};
  // For a workspace /srv/notes.md the root becomes /srv. If stat fails, the root is left as it is
  // and the open below reports the error.
  if (::stat(root->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) root = root->parent_path();
  auto opened = sandbox::RootFolder::open(std::move(*root));
  if (!opened) return std::unexpected(Refusal{500, std::move(opened.error())});
  return std::move(*opened);
}

// An empty result means that there is nothing to serve. A HOME that is not valid UTF-8 is passed
// over for "/".
std::string default_remote_root(std::string_view workspace, bool allow_all_files) {
  if (!workspace.empty()) return std::string(workspace);
  if (!allow_all_files) return {};
  const char* home = std::getenv("HOME");
  if (!home || !common::is_valid_utf8(home)) return "/";
  return home;
}

// A listing of the root itself loses its link, since the parent lies outside. A listing without a
// parent path has nothing to test and passes.
bool keep_parent_link(std::string_view current_path, const std::optional<std::string>& parent_path,
                      std::string_view root, bool allow_all_files) {
  if (allow_all_files) return true;
  auto current = canonical_form(fs::path(std::string(current_path)));
  auto canonical_root = canonical_form(fs::path(std::string(root)));
  // Canonical forms are compared so that another spelling of the root, such as a link to it, is
  // still recognised.
  if (current && canonical_root && *current == *canonical_root) return false;
  if (parent_path && !validate_path(*parent_path, root, false)) return false;
  return true;
}

}  // namespace remote
