/*
 * Decides which paths may be touched and turns typed text into absolute paths that have passed
 * that decision. Both resolvers check the text, expand it against the root and make it, or its
 * parent folder, canonical before calling ensure_allowed, so that links are judged by where they
 * lead. The result is then meant to be opened through open_root.
 */
#include "document_kernel/workspace.hpp"

#include <sys/stat.h>

#include "common/paths.hpp"
#include "common/text.hpp"

namespace fs = std::filesystem;

namespace document_kernel::workspace {

using common::fail;
using common::Result;

bool is_document_file(const fs::path& path) { return common::is_browser_document_file(path); }

fs::path expand_relative(std::string_view text, const fs::path& base) {
  return common::expand_user_path(text, std::string_view(base.native()));
}

Result<Workspace> Workspace::create(std::string root, bool allow_all_files) {
  if (root.empty()) return fail(kRootNotSetText);
  auto canonical = canonicalize_existing(fs::path(root));
  if (!canonical) return fail(canonical.error());
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(kRootNotDirectoryText);
  return Workspace(std::move(*canonical), allow_all_files);
}

std::string Workspace::root_display() const { return common::path_text(root_); }

// With the root /srv/.notes, the file /srv/.notes/a.md is allowed, since only "a.md" is tested for
// excluded names. In all-files mode the whole path is tested and the hidden ".notes" refuses it.
Result<void> Workspace::ensure_allowed(const fs::path& path) const {
  if (allow_all_files_) {
    if (has_excluded_component(path)) return fail(kExcludedText);
    return {};
  }
  std::optional<fs::path> below = path_below(path, root_);
  if (has_excluded_component(below ? *below : path)) return fail(kExcludedText);
  if (!below) return fail(kOutsideText);
  return {};
}

Result<fs::path> Workspace::resolve_existing(std::optional<std::string_view> text) const {
  if (text)
    if (auto checked = sandbox::check_path_text(*text); !checked) return fail(checked.error());
  fs::path candidate = root_;
  if (text && !common::trim_white_space(*text).empty()) candidate = expand_relative(*text, root_);
  auto canonical = canonicalize_existing(candidate);
  if (!canonical) return canonical;
  if (auto allowed = ensure_allowed(*canonical); !allowed) return fail(allowed.error());
  return canonical;
}

Result<fs::path> Workspace::resolve_for_create_or_write(std::string_view text) const {
  if (auto checked = sandbox::check_path_text(text); !checked) return fail(checked.error());
  fs::path full = expand_relative(text, root_);

  struct stat st {};
  // stat follows links, so an existing entry and a link with a live target both take the canonical
  // route.
  if (::stat(full.c_str(), &st) == 0) return resolve_existing(text);

  // A final symbolic link whose target is missing: creating "at" it would write wherever it
  // points, so the target is what gets checked and returned.
  auto end = sandbox::follow_dangling_links(full);
  if (!end) return fail(end.error());
  if (*end != full) {
    full = common::normalize_path(*end);
    // The path has changed since the first stat, so existence is asked again.
    if (::stat(full.c_str(), &st) == 0) return resolve_existing(full.native());
  }

  if (!full.has_relative_path()) return fail(kNoParentText);
  auto parent = canonicalize_existing(full.parent_path());
  if (!parent) return parent;
  if (auto allowed = ensure_allowed(*parent); !allowed) return fail(allowed.error());

  // The parent's test says nothing about the last name: a new ".env" in an allowed folder is
  // refused only here.
  std::optional<fs::path> below;
  if (!allow_all_files_) below = path_below(full, root_);
  if (has_excluded_component(below ? *below : full)) return fail(kExcludedText);
  return full;
}

Result<sandbox::RootFolder> Workspace::open_root() const {
  // All-files mode starts at "/" because allowed paths may lie outside root_.
  return sandbox::RootFolder::open(allow_all_files_ ? fs::path("/") : root_);
}

// With the root /srv/docs, /srv/docs/a/b.md gives "a/b.md", and /srv/other.md comes back whole.
std::string Workspace::relative_path(const fs::path& path) const {
  std::optional<fs::path> below = path_below(path, root_);
  if (!below) return common::path_text(path);
  if (below->empty()) return ".";
  std::string text = common::path_text(*below);
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

}  // namespace document_kernel::workspace
