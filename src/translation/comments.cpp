/*
 * Finds comments by plain substring search, without parsing Markdown or HTML; the block lookup
 * rejects placeholders, while the document scan keeps them for its caller to judge.
 */
#include "translation/comments.hpp"

#include "common/text.hpp"

namespace translation {

namespace {
constexpr std::string_view kPlaceholderStart = "[日本語訳:";
}

bool is_placeholder_comment(std::string_view trimmed_text) {
  return trimmed_text.starts_with(kPlaceholderStart);
}

std::optional<std::string> parse_block_to_japanese(std::string_view block) {
  const std::size_t open = block.find(kCommentOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t start = open + kCommentOpen.size();
  // The search starts after the opener's line feed, so that one cannot also begin the closing
  // marker.
  const std::size_t close = block.find(kCommentClose, start);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view text = common::trim_white_space(block.substr(start, close - start));
  if (is_placeholder_comment(text)) return std::nullopt;
  // A blank comment gives an empty string, not an absent result.
  return std::string(text);
}

std::vector<std::string> extract_japanese_comments(std::string_view document) {
  std::vector<std::string> texts;
  std::string_view rest = document;
  while (true) {
    const std::size_t open = rest.find(kCommentOpen);
    if (open == std::string_view::npos) break;
    rest.remove_prefix(open + kCommentOpen.size());
    const std::size_t close = rest.find(kCommentClose);
    // An unclosed comment ends the scan, but the texts already collected are still returned.
    if (close == std::string_view::npos) break;
    texts.emplace_back(common::trim_white_space(rest.substr(0, close)));
    rest.remove_prefix(close + kCommentClose.size());
  }
  return texts;
}

}  // namespace translation
