// Repair of translated Markdown. Engines tend to add blank lines inside a block, put spaces
// inside emphasis markers and drop or change heading markers; these pure functions repair a
// translation by comparing it with its source block. Apply `normalize_translation_newlines`
// first, then `normalize_translation_markdown` on its result, both with the source block.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace translation {

// When the source has no blank line, every run of line feeds in the translation becomes one
// (and its CR LF pairs become LF); otherwise the translation is returned as it is.
std::string normalize_translation_newlines(std::string_view source, std::string_view translated);

// Trims blanks inside "**" and "__" pairs on every line, then restores each line's ATX heading
// prefix from the source line with the same number.
std::string normalize_translation_markdown(std::string_view source, std::string_view translated);

// Pairs `marker` (two characters) left to right within one line and removes spaces and tabs
// just inside each pair; unpaired markers and text outside pairs are copied unchanged.
std::string repair_paired_marker_spacing(std::string_view line, std::string_view marker);

struct AtxHeadingPrefix {
  std::string indent;  // 0 to 3 spaces
  unsigned level;      // 1 to 6
  bool operator==(const AtxHeadingPrefix&) const = default;
};

// Up to three spaces, one to six '#', then a space, a tab or the end of the line.
std::optional<AtxHeadingPrefix> parse_atx_heading_prefix(std::string_view line);

}  // namespace translation
