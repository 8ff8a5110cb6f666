/*
 * Maps a page URL to the path of an embedded file and picks the content type for a path. The URL
 * is first checked against the app origin, then cut, decoded and checked again, so later steps see
 * only a decoded absolute path.
 */
#include "desktop/page_paths.hpp"

#include <utility>

#include "common/text.hpp"
#include "desktop/navigation.hpp"

namespace desktop {

std::optional<std::string> asset_path_for_url(std::string_view url) {
  if (!is_app_page_url(url)) return std::nullopt;
  std::string_view rest = url.substr(kAppOrigin.size());
  // Cut before decoding, so an escaped %3F or %23 stays part of the file name instead of starting
  // a query or fragment.
  if (const auto end = rest.find_first_of("?#"); end != std::string_view::npos)
    rest = rest.substr(0, end);
  std::string path = common::percent_decode(rest);
  if (path == "/") path = "/index.html";
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // Walks the decoded segments, so "%2e%2e" is caught like "..". For "/a/../b" it sees "a", then
  // ".." and refuses; a name such as "a..b" passes because only a whole segment counts.
  for (std::size_t start = 0; start < path.size();) {
    const auto slash = path.find('/', start + 1);
    const std::string_view segment = std::string_view(path).substr(
        start + 1, slash == std::string::npos ? std::string::npos : slash - start - 1);
    if (segment == "..") return std::nullopt;
    if (slash == std::string::npos) break;
    start = slash;
  }
  return path;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
  };
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Searched in the last segment only: "/v1.2/readme" has no extension and gets the fallback type.
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = name.substr(dot + 1);
    for (const auto& [known, type] : kTypes)
      if (common::equals_ignoring_ascii_case(ext, known)) return type;
  }
  return "application/octet-stream";
}

}  // namespace desktop
