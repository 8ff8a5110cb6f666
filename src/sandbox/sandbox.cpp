/*
 * Decides by name which entries are off limits and brings paths into a form that can be compared.
 * The name tests and path_below work on text alone, while canonicalize_existing and
 * follow_dangling_links ask the file system. A path that may contain links therefore has to be
 * made canonical before its place below a root means anything. Failures come back as the system's
 * error text, and nothing is kept between calls.
 */
#include "sandbox/sandbox.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/io_error.hpp"
#include "common/text.hpp"

namespace fs = std::filesystem;

namespace sandbox {

using common::fail;
using common::Result;

namespace {

template <std::size_t N>
bool is_dot_or_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  if (name.empty()) return false;
  if (name.front() == '.') return true;
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Components for prefix tests: the root directory plus the names.
std::vector<std::string> components_of(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path) {
    const std::string& name = part.native();
    // A trailing slash yields an empty last element; dropping it makes /a/b/ equal to /a/b. A ".."
    // stays, since text alone cannot resolve it across links.
    if (name.empty() || name == ".") continue;
    parts.push_back(name[0] == '/' ? std::string("/") : name);
  }
  return parts;
}

}  // namespace

bool should_exclude_name(std::string_view name) { return is_dot_or_one_of(name, kExcludedNames); }

bool should_skip_browser_name(std::string_view name) {
  return is_dot_or_one_of(name, kBrowserSkippedNames);
}

bool has_excluded_component(const fs::path& path) {
  for (const fs::path& part : path) {
    const std::string& name = part.native();
    // Must precede the name test, which matches on a leading dot and would take "." and ".." for
    // excluded names.
    if (name.empty() || name[0] == '/' || name == "." || name == "..") continue;
    if (should_exclude_name(common::lossy_utf8(name))) return true;
  }
  return false;
}

Result<void> check_path_text(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail(common::io_error_text(EINVAL));
  return {};
}

Result<fs::path> canonicalize_existing(const fs::path& path) {
  if (auto checked = check_path_text(path.native()); !checked) return fail(checked.error());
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
  // For /a/b/c and root /a/b this leaves "c". A ".." survives, so /a/b/../x gives "../x", which
  // RootFolder::open refuses.
  for (std::size_t i = root_parts.size(); i < parts.size(); ++i) rest /= parts[i];
  return rest;
}

Result<fs::path> follow_dangling_links(fs::path path) {
  if (auto checked = check_path_text(path.native()); !checked) return fail(checked.error());
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (::stat(path.c_str(), &st) == 0) return path;
    // errno is still that of the stat above: only ENOENT means a missing target, so a link loop or
    // an unsearchable folder ends here.
    if (errno != ENOENT) return fail(common::last_io_error_text());
    // With hops counted from 0, 40 links are followed and a 41st fails.
    if (hops >= kMaxLinkHops) return fail(common::io_error_text(ELOOP));
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    if (length < 0) return fail(common::last_io_error_text());
    // readlink writes no terminating NUL, so the length alone bounds the target.
    const fs::path target(std::string(buffer.data(), static_cast<std::size_t>(length)));
    if (target.is_absolute()) {
      path = target;
      continue;
    }
    auto link_folder = canonicalize_existing(path.parent_path());
    if (!link_folder) return link_folder;
    path = *link_folder / target;
  }
}

}  // namespace sandbox
