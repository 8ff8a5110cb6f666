/*
 * Brings a translated block back into the line structure and heading markers of its source. The
 * newline step runs first because the Markdown step matches lines purely by index, and one extra
 * blank line would shift every heading after it. Helpers pass views into the caller's text, and
 * new strings are built only for results.
 */
#include "translation/repair.hpp"

#include <vector>

namespace translation {
namespace {

// Returns views into text, which must outlive them. A trailing line feed yields a final empty line
// and empty text yields one empty line, so joining the parts with line feeds gives the input back.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_leading_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

// Precondition: from is not empty, or pos would never advance. Replacements are not scanned again,
// so one pass over three line feeds with "\n\n" to "\n" leaves two.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string normalize_translation_newlines(std::string_view source, std::string_view translated) {
  if (source.find("\n\n") != std::string_view::npos ||
      source.find("\r\n\r\n") != std::string_view::npos) {
    return std::string(translated);
  }
  std::string candidate = replace_all(translated, "\r\n", "\n");
  // With no blank line to remove, the untouched input is returned, so its CR LF pairs survive.
  if (candidate.find("\n\n") == std::string::npos) return std::string(translated);
  // Repeats because one pass only about halves a run: four line feeds become two, then one.
  while (candidate.find("\n\n") != std::string::npos)
    candidate = replace_all(candidate, "\n\n", "\n");
  return candidate;
}

// For example, "** a ** b **c" with "**" gives "**a** b **c": the first two markers pair up, and
// the third finds no partner, so the rest is copied as it stands.
std::string repair_paired_marker_spacing(std::string_view line, std::string_view marker) {
  std::string out;
  out.reserve(line.size());
  std::size_t cursor = 0;
  while (true) {
    const std::size_t open = line.find(marker, cursor);
    if (open == std::string_view::npos) break;
    const std::size_t inner = open + marker.size();
    out.append(line.substr(cursor, inner - cursor));
    const std::size_t close = line.find(marker, inner);
    if (close == std::string_view::npos) {
      cursor = inner;
      break;
    }
    out.append(trim_blanks(line.substr(inner, close - inner))).append(marker);
    cursor = close + marker.size();
  }
  out.append(line.substr(cursor));
  return out;
}

std::optional<AtxHeadingPrefix> parse_atx_heading_prefix(std::string_view line) {
  std::size_t pos = 0;
  while (pos < 3 && pos < line.size() && line[pos] == ' ') ++pos;
  const std::size_t indent = pos;
  std::size_t hashes = 0;
  while (pos < line.size() && line[pos] == '#') {
    ++pos;
    ++hashes;
  }
  // Four leading spaces also end here, because the indent loop stops at three and the next
  // character is not '#'.
  if (hashes < 1 || hashes > 6) return std::nullopt;
  if (pos < line.size() && !is_blank(line[pos])) return std::nullopt;
  return AtxHeadingPrefix{std::string(indent, ' '), static_cast<unsigned>(hashes)};
}

std::string normalize_translation_markdown(std::string_view source, std::string_view translated) {
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(translated)) {
    lines.push_back(repair_paired_marker_spacing(repair_paired_marker_spacing(line, "**"), "__"));
  }
  const std::vector<std::string_view> source_lines = split_lines(source);
  std::string out;
  out.reserve(translated.size() + 16);
  // The translation sets the line count: its surplus lines are copied without a heading check, and
  // surplus source lines add nothing.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    std::optional<AtxHeadingPrefix> heading;
    if (i < source_lines.size()) heading = parse_atx_heading_prefix(source_lines[i]);
    if (!heading) {
      out.append(lines[i]);
      continue;
    }
    std::string_view rest = trim_leading_blanks(lines[i]);
    // Strips the engine's own marker even without a following space. With source "## Title", the
    // line "#Titel" becomes "## Titel".
    for (int removed = 0; removed < 6 && !rest.empty() && rest.front() == '#'; ++removed) {
      rest.remove_prefix(1);
    }
    rest = trim_leading_blanks(rest);
    out.append(heading->indent).append(heading->level, '#');
    // A heading without text gets no trailing space.
    if (!rest.empty()) out.append(" ").append(rest);
  }
  return out;
}

}  // namespace translation
