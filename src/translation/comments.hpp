// Japanese renderings embedded in English Markdown as HTML comments, one per block:
//
//   Hello
//   <!-- jp:
//   こんにちは
//   -->
//
// The opening marker is "<!-- jp:" directly followed by a line feed; the comment ends at the
// first line feed directly followed by "-->". Nothing in the system writes such comments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace translation {

inline constexpr std::string_view kCommentOpen = "<!-- jp:\n";
inline constexpr std::string_view kCommentClose = "\n-->";

// A trimmed comment text beginning with "[日本語訳:" stands for a missing translation.
bool is_placeholder_comment(std::string_view trimmed_text);

// The trimmed text of the block's first comment; absent without a complete first comment or
// when it is a placeholder.
std::optional<std::string> parse_block_to_japanese(std::string_view block);

// The trimmed texts of all complete comments in order, placeholders included.
std::vector<std::string> extract_japanese_comments(std::string_view document);

}  // namespace translation
