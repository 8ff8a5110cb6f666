#include "document_kernel/workspace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/io_error.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

namespace fs = std::filesystem;

namespace document_kernel::workspace {

using common::fail;
using common::Result;

namespace {

constexpr std::array<std::string_view, 15> kExcludedNames = {
    "dist",   "Pods",   "venv",   "build",    ".venv",      ".next",       "target",      "id_rsa",
    "id_dsa", "id_ecdsa", "build_dir", "id_ed25519", "DerivedData", ".svelte-kit", "node_modules"};

// Components for prefix tests: the root directory plus the names.
std::vector<std::string> components_of(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    parts.push_back(name[0] == '/' ? std::string("/") : name);
  }
  return parts;
}

}  // namespace

bool should_exclude_name(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '.') return true;
  for (std::string_view excluded : kExcludedNames)
    if (name == excluded) return true;
  return false;
}

bool has_excluded_component(const fs::path& path) {
  for (const fs::path& part : path) {
    const std::string& name = part.native();
    if (name.empty() || name[0] == '/' || name == "." || name == "..") continue;
    if (should_exclude_name(common::lossy_utf8(name))) return true;
  }
  return false;
}

bool is_document_file(const fs::path& path) { return common::is_browser_document_file(path); }

fs::path expand_relative(std::string_view text, const fs::path& base) {
  return common::expand_user_path(text, std::string_view(base.native()));
}

Result<fs::path> canonicalize_existing(const fs::path& path) {
  // Owned before anything can throw: building the path allocates.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return fail(common::last_io_error_text());
  return fs::path(resolved.get());
}

std::optional<fs::path> path_below(const fs::path& path, const fs::path& root) {
  std::vector<std::string> parts = components_of(path);
  std::vector<std::string> root_parts = components_of(root);
  if (parts.size() < root_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < root_parts.size(); ++i)
    if (parts[i] != root_parts[i]) return std::nullopt;
  fs::path rest;
  for (std::size_t i = root_parts.size(); i < parts.size(); ++i) rest /= parts[i];
  return rest;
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
  fs::path candidate = root_;
  if (text && !common::trim_white_space(*text).empty()) candidate = expand_relative(*text, root_);
  auto canonical = canonicalize_existing(candidate);
  if (!canonical) return canonical;
  if (auto allowed = ensure_allowed(*canonical); !allowed) return fail(allowed.error());
  return canonical;
}

Result<fs::path> Workspace::resolve_for_create_or_write(std::string_view text) const {
  fs::path full = expand_relative(text, root_);

  struct stat st {};
  if (::stat(full.c_str(), &st) == 0) return resolve_existing(text);

  // A final symbolic link whose target is missing: creating "at" it would write wherever it
  // points, so the target is what gets checked and returned. Chains are followed hop by hop,
  // each hop from the canonical folder of the link, with the kernel's own hop limit.
  for (int hops = 0;; ++hops) {
    struct stat lst {};
    if (::lstat(full.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) break;
    if (::stat(full.c_str(), &st) == 0) return resolve_existing(full.native());
    if (errno != ENOENT) return fail(common::last_io_error_text());
    if (hops >= 40) return fail(common::io_error_text(ELOOP));
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t length = ::readlink(full.c_str(), buffer.data(), buffer.size() - 1);
    if (length < 0) return fail(common::last_io_error_text());
    fs::path target(std::string(buffer.data(), static_cast<std::size_t>(length)));
    if (!full.has_relative_path()) return fail(kNoParentText);
    auto link_folder = canonicalize_existing(full.parent_path());
    if (!link_folder) return link_folder;
    full = common::normalize_path(target.is_absolute() ? target : *link_folder / target);
  }

  if (!full.has_relative_path()) return fail(kNoParentText);
  auto parent = canonicalize_existing(full.parent_path());
  if (!parent) return parent;
  if (auto allowed = ensure_allowed(*parent); !allowed) return fail(allowed.error());

  std::optional<fs::path> below;
  if (!allow_all_files_) below = path_below(full, root_);
  if (has_excluded_component(below ? *below : full)) return fail(kExcludedText);
  return full;
}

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
