/*
 * Answers the remote status, tree, read, save, create, rename and delete requests on the calling
 * thread. A handler checks the token's scope before anything else, so an unauthorised caller
 * learns nothing about paths or the workspace. Paths named by the request then pass check_path,
 * followed where needed by the special-file or protected-folder test, and only then is the served
 * root opened and handed to the matching operation in `files`. The first step that fails decides
 * the response, so the order of the checks also fixes which refusal a client sees.
 */
#include "remote/file_api.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "files/file_operations.hpp"
#include "remote/auth.hpp"
#include "remote/boundary.hpp"
#include "remote/state.hpp"
#include "sandbox/sandbox.hpp"

namespace remote {

namespace fs = std::filesystem;
using common::json::Value;

namespace {

struct Served {
  std::string workspace;
  bool allow_all_files = false;
};

// The two fields the file API reads, copied under the lock; empty and false without a state.
Served served() {
  auto state = snapshot_server_state();
  if (!state) return {};
  return {state->workspace, state->allow_all_files};
}

// Empty text and a path that cannot be canonicalised both give nullopt, so an unset workspace or
// home never compares equal to a target.
std::optional<fs::path> canonical_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto c = sandbox::canonicalize_existing(fs::path(std::string(text)));
  if (!c) return std::nullopt;
  return *c;
}

// True for the served root, "/" and the home folder, reached by whatever spelling. A symbolic
// link naming one of them is not protected (removing or moving a link leaves its target alone),
// unless it is the served root's own path: the workspace may be served through a link.
bool is_protected_folder(std::string_view path, const Served& s) {
  struct stat st {};
  const std::string p(path);
  // lstat looks at the link itself, which the link test below depends on. A path it cannot examine
  // counts as unprotected, and the later file operation reports the error.
  if (::lstat(p.c_str(), &st) != 0) return false;
  // This comparison must come before the link test. With the workspace served as /srv/ws, a link
  // to /data/ws, a request for /srv/ws stops here, another link to /data/ws is let through below,
  // and /data/ws itself is caught by the canonical comparison.
  if (!s.workspace.empty() &&
      common::normalize_path(fs::path(p)) == common::normalize_path(fs::path(s.workspace)))
    return true;
  if (S_ISLNK(st.st_mode)) return false;
  // Comparing canonical paths catches indirect spellings: with HOME=/home/u, the path
  // /home/u/docs/.. resolves to /home/u and is protected.
  auto target = canonical_of(path);
  if (!target) return false;
  if (*target == fs::path("/")) return true;
  if (auto root = canonical_of(s.workspace); root && *target == *root) return true;
  // getenv returns null when HOME is unset, and the home comparison is then skipped.
  if (const char* home = std::getenv("HOME")) {
    if (auto h = canonical_of(home); h && *target == *h) return true;
  }
  return false;
}

Response saved() { return json_response(200, Value{{"status", "saved"}}); }
Response success() { return json_response(200, Value{{"status", "success"}}); }
// Carries the file operation's own error text to the client with status 500.
Response failure(const std::string& text) { return text_response(500, text); }

}  // namespace

bool is_special_file(std::string_view path) {
  struct stat st {};
  const std::string p(path);
  // stat follows links, so a link to a pipe counts as a pipe. A missing path gives false, which
  // lets a save to a new file go on.
  if (::stat(p.c_str(), &st) != 0) return false;
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

Response api_status(const HeaderMap& headers) {
  if (auto auth = authenticate_scope(headers, RemoteScope::Read); !auth)
    return to_response(auth.error());
  // Without a server state the answer is still 200, with an empty workspace and allow_all_files
  // false.
  const Served s = served();
  return json_response(
      200,
      Value{{"allow_all_files", s.allow_all_files}, {"status", "ok"}, {"workspace", s.workspace}});
}

Response api_get_tree(const HeaderMap& headers, const PathQuery& query) {
  if (auto auth = authenticate_scope(headers, RemoteScope::Read); !auth)
    return to_response(auth.error());
  // One copy of the state serves the whole listing, so the default folder and the boundary applied
  // to the result use the same workspace and flag.
  const Served s = served();
  if (s.workspace.empty() && !s.allow_all_files) return text_response(400, kNoActiveWorkspaceText);
  std::string folder;
  if (query.path) {
    if (auto allowed = check_path(*query.path); !allowed) return to_response(allowed.error());
    folder = *query.path;
  } else {
    folder = default_remote_root(s.workspace, s.allow_all_files);
  }
  auto root = open_served_root();
  if (!root) return to_response(root.error());
  auto tree = files::get_directory_entries(*root, folder);
  if (!tree) return failure(tree.error());
  return json_response(
      200, files::to_json(apply_remote_boundary(std::move(*tree), s.workspace, s.allow_all_files)));
}

Response api_get_file(const HeaderMap& headers, const FileQuery& query) {
  if (auto auth = authenticate_scope(headers, RemoteScope::Read); !auth)
    return to_response(auth.error());
  if (auto allowed = check_path(query.path); !allowed) return to_response(allowed.error());
  // Tested after the boundary, so a path refused there does not reveal what kind of node it is.
  if (is_special_file(query.path)) return failure(kNotRegularFileText);
  auto root = open_served_root();
  if (!root) return to_response(root.error());
  auto content = files::read_file_content(*root, query.path);
  if (!content) return failure(content.error());
  return json_response(200, Value{{"content", std::move(*content)}, {"path", query.path}});
}

Response api_save_file(const HeaderMap& headers, const SaveFileRequest& request) {
  if (auto auth = authenticate_scope(headers, RemoteScope::Write); !auth)
    return to_response(auth.error());
  if (auto allowed = check_path(request.path); !allowed) return to_response(allowed.error());
  if (is_special_file(request.path)) return failure(kNotRegularFileText);
  auto root = open_served_root();
  if (!root) return to_response(root.error());
  if (auto written = files::write_file_content(*root, request.path, request.content); !written)
    return failure(written.error());
  // Reported only once the write has succeeded; a failed save returns before this.
  report_file_saved(request.path);
  return saved();
}

Response api_create_item(const HeaderMap& headers, const CreateRequest& request) {
  if (auto auth = authenticate_scope(headers, RemoteScope::Write); !auth)
    return to_response(auth.error());
  if (auto allowed = check_path(request.parent_dir); !allowed) return to_response(allowed.error());
  // Joined as the create operations join: an absolute name replaces the parent, and ".." or
  // separators inside the name stay part of it, so the joined path is what must pass.
  const std::string joined =
      common::path_text(fs::path(request.parent_dir) / fs::path(request.name));
  // With parent /ws/a, the name /etc/x joins to /etc/x and ../b to /ws/a/../b, so passing the
  // parent alone would not cover either.
  if (auto allowed = check_path(joined); !allowed) return to_response(allowed.error());
  auto root = open_served_root();
  if (!root) return to_response(root.error());
  auto created = request.is_dir
                     ? files::create_new_directory(*root, request.parent_dir, request.name)
                     : files::create_new_file(*root, request.parent_dir, request.name);
  if (!created) return failure(created.error());
  return json_response(200, Value{{"path", std::move(*created)}});
}

Response api_rename_item(const HeaderMap& headers, const RenameRequest& request) {
  if (auto auth = authenticate_scope(headers, RemoteScope::Write); !auth)
    return to_response(auth.error());
  if (auto allowed = check_path(request.old_path); !allowed) return to_response(allowed.error());
  // Both ends must pass, since a rename could otherwise move an item across the boundary.
  if (auto allowed = check_path(request.new_path); !allowed) return to_response(allowed.error());
  if (is_protected_folder(request.old_path, served()))
    return text_response(403, kProtectedFolderText);
  auto root = open_served_root();
  if (!root) return to_response(root.error());
  if (auto renamed = files::rename_item(*root, request.old_path, request.new_path); !renamed)
    return failure(renamed.error());
  return success();
}

Response api_delete_item(const HeaderMap& headers, const DeleteRequest& request) {
  // Deleting asks for its own scope, not the Write scope used by save, create and rename.
  if (auto auth = authenticate_scope(headers, RemoteScope::Delete); !auth)
    return to_response(auth.error());
  if (auto allowed = check_path(request.path); !allowed) return to_response(allowed.error());
  // A separate test from the boundary: a path that passes check_path is still refused if it is the
  // served root, "/" or the home folder.
  if (is_protected_folder(request.path, served())) return text_response(403, kProtectedFolderText);
  auto root = open_served_root();
  if (!root) return to_response(root.error());
  if (auto deleted = files::delete_item(*root, request.path); !deleted)
    return failure(deleted.error());
  return success();
}

}  // namespace remote
