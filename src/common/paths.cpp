#include "common/paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text.hpp"

namespace fs = std::filesystem;

namespace common {

fs::path normalize_path(const fs::path& path) {
  fs::path out;
  for (const fs::path& part : path) {
    const std::string& name = part.native();
    if (!name.empty() && name[0] == '/') {  // the root directory
      out = "/";
    } else if (name.empty() || name == ".") {
      continue;
    } else if (name == "..") {
      if (out.has_relative_path()) out = out.parent_path();
    } else {
      out /= part;
    }
  }
  return out;
}

std::filesystem::path expand_user_path(std::string_view input,
                                       std::optional<std::string_view> base) {
  const std::string_view trimmed = trim_white_space(input);
  std::filesystem::path path;
  const char* home = nullptr;
  if ((trimmed == "~" || trimmed.starts_with("~/")) && (home = std::getenv("HOME"))) {
    path = home;
    // Joining replaces the home folder when the rest is absolute ("~//etc" gives "/etc").
    if (trimmed.size() > 1) path /= std::string(trimmed.substr(2));
  } else {
    path = std::string(trimmed);
  }
  if (!path.is_absolute()) {
    std::filesystem::path from;
    if (base) {
      from = std::string(*base);
    } else {
      std::error_code ec;
      from = std::filesystem::current_path(ec);
      if (ec) from = "/";
    }
    path = from / path;
  }
  return normalize_path(path);
}

namespace {

// The last name of the path, ignoring trailing separators and "." components; empty when the
// path ends in ".." or has no name.
std::string_view final_name(const std::string& text) {
  std::size_t end = text.size();
  while (true) {
    while (end > 0 && text[end - 1] == '/') --end;
    std::size_t start = text.rfind('/', end == 0 ? 0 : end - 1);
    start = (start == std::string::npos || end == 0) ? 0 : start + 1;
    std::string_view name(text.data() + start, end - start);
    if (name == ".") {
      end = start;
      if (end == 0) return {};
      continue;
    }
    if (name == "..") return {};
    return name;
  }
}

}  // namespace

bool is_document_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  auto is_one_of = [](std::string_view lower) {
    return lower == "md" || lower == "markdown" || lower == "txt";
  };
  if (std::all_of(extension.begin(), extension.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // The longest extension tested has 8 letters.
    if (extension.size() > 8) return false;
    char lower[8];
    for (std::size_t i = 0; i < extension.size(); ++i) {
      const char c = extension[i];
      lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return is_one_of({lower, extension.size()});
  }
  // Anything else takes the full lower-casing (a Kelvin sign lower-cases to "k").
  return is_valid_utf8(extension) && is_one_of(to_lower(extension));
}

bool is_browser_document_file(const fs::path& path) {
  return is_document_name(final_name(path.native()));
}

}  // namespace common
