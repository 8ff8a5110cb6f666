/*
 * Takes paths apart as text, without touching the disk, to shorten them for display and to find
 * their parent and last name. The display form, lexical_parent and final_name all rest on
 * components_of, which records byte ranges into the caller's text, so they agree on what counts as
 * a component. The ranges hold no text of their own and mean something only together with the text
 * they were taken from.
 */
#include "files/path_helpers.hpp"

#include <system_error>

namespace files {
namespace {

// One component of a path text: a byte range. Empty segments (repeated or trailing
// separators) and "." segments other than a leading one do not count, so "a/./b/" has the
// components "a" and "b" while "./a" keeps its leading ".".
struct Components {
  bool rooted = false;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;  // [begin, end)
};

Components components_of(std::string_view text) {
  Components out;
  out.rooted = !text.empty() && text.front() == '/';
  std::size_t pos = 0;
  // The bound includes size(): a text ending in a separator takes one more turn with an empty
  // segment, which is dropped.
  while (pos <= text.size()) {
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view segment = text.substr(pos, end - pos);
    const bool leading = pos == 0;
    // For "a/./b/" this keeps the ranges 0..1 and 4..5.
    if (!segment.empty() && !(segment == "." && !(leading && !out.rooted)))
      out.ranges.emplace_back(pos, end);
    pos = end + 1;
  }
  return out;
}

std::string_view range_text(std::string_view text, std::pair<std::size_t, std::size_t> r) {
  return text.substr(r.first, r.second - r.first);
}

}  // namespace

std::string display_path_for(const std::filesystem::path& path,
                             const std::optional<std::filesystem::path>& base) {
  if (base) {
    const std::string_view p = path.native(), b = base->native();
    const Components pc = components_of(p), bc = components_of(b);
    // A rooted path never matches a relative base. The count test also keeps the loop's index
    // inside both lists.
    bool prefix = pc.rooted == bc.rooted && bc.ranges.size() <= pc.ranges.size();
    // Whole components are compared, so "/a/b" is not taken as a base of "/a/bc".
    for (std::size_t i = 0; prefix && i < bc.ranges.size(); ++i)
      prefix = range_text(p, pc.ranges[i]) == range_text(b, bc.ranges[i]);
    if (prefix) {
      if (pc.ranges.size() == bc.ranges.size()) return ".";
      std::string rest;
      for (std::size_t i = bc.ranges.size(); i < pc.ranges.size(); ++i) {
        if (!rest.empty()) rest += '/';
        rest += range_text(p, pc.ranges[i]);
      }
      return "./" + common::lossy_utf8(rest);
    }
  }
  return common::path_text(path);
}

PathSuggestion filesystem_suggestion(const std::filesystem::path& path, std::string name,
                                     bool is_dir,
                                     const std::optional<std::filesystem::path>& base) {
  PathSuggestion hit;
  hit.display_path = display_path_for(path, base);
  hit.name = std::move(name);
  hit.path = common::path_text(path);
  hit.is_dir = is_dir;
  hit.source = "filesystem";
  return hit;
}

std::optional<std::string> lexical_parent(std::string_view path) {
  const Components c = components_of(path);
  if (c.ranges.empty()) return std::nullopt;
  // "/a" answers "/", while "a" answers an empty text.
  if (c.ranges.size() == 1) return std::string(c.rooted ? "/" : "");
  // Cuts at the end of the last component but one: "/a/b//c/" gives "/a/b".
  return std::string(path.substr(0, c.ranges[c.ranges.size() - 2].second));
}

std::optional<std::string> final_name(std::string_view path) {
  const Components c = components_of(path);
  if (c.ranges.empty()) return std::nullopt;
  const std::string_view last = range_text(path, c.ranges.back());
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

}  // namespace files
