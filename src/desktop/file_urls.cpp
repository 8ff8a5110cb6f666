/*
 * Turns a file URL into a local path in one pass: check the scheme, cut the query and fragment,
 * check the host, then resolve and decode the path segment by segment. Splitting comes before
 * decoding, so an escaped slash can never act as a separator.
 */
#include "desktop/file_urls.hpp"

#include <vector>

#include "common/text.hpp"

namespace desktop {

namespace {

// "." and ".." also in their escaped spellings, as URL parsers read them.
bool is_dot(std::string_view raw) {
  return raw == "." || common::equals_ignoring_ascii_case(raw, "%2e");
}
bool is_dot_dot(std::string_view raw) {
  for (std::string_view s : {"..", ".%2e", "%2e.", "%2e%2e"})
    if (common::equals_ignoring_ascii_case(raw, s)) return true;
  return false;
}

}  // namespace

std::optional<std::string> path_from_file_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  if (!common::equals_ignoring_ascii_case(url.substr(0, colon), "file")) return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  // Cut before decoding, so an escaped %3F or %23 stays part of a file name.
  if (const auto end = rest.find_first_of("?#"); end != std::string_view::npos)
    rest = rest.substr(0, end);

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !common::equals_ignoring_ascii_case(host, "localhost"))
      return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;  // not a hierarchical path
  rest.remove_prefix(1);

  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const auto slash = rest.find('/', start);
    // For the last segment slash is npos, and the huge length makes substr stop at the end of the
    // text.
    const std::string_view raw = rest.substr(start, slash - start);
    const bool last = slash == std::string_view::npos;
    if (is_dot_dot(raw)) {
      if (!segments.empty()) segments.pop_back();
      // The empty segment keeps the trailing slash: "/a/b/.." leaves "a", then adds "", giving
      // "/a/". At the root there is nothing to pop, so ".." cannot climb higher.
      if (last) segments.emplace_back();
    } else if (is_dot(raw)) {
      if (last) segments.emplace_back();
    } else {
      std::string decoded = common::percent_decode(raw);
      if (decoded.find('/') != std::string::npos || decoded.find('\0') != std::string::npos)
        return std::nullopt;
      segments.push_back(std::move(decoded));
    }
    if (last) break;
    start = slash + 1;
  }

  if (segments.empty()) return std::string("/");
  std::string path;
  for (const auto& segment : segments) path += "/" + segment;
  return common::lossy_utf8(path);
}

}  // namespace desktop
