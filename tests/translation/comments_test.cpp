/*
 * Runs one table of texts through both readers of the Japanese comment convention, so that their
 * shared syntax and their one difference stay pinned together. parse_block_to_japanese yields the
 * first comment or nullopt, and extract_japanese_comments lists them all in order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "translation/comments.hpp"

namespace translation {
namespace {

// The opener includes its line feed and the closer starts with another, so "<!-- jp:\n-->" holds
// no comment, while "<!-- jp:\n\n-->" holds an empty one. Empty text differs from nullopt. The
// placeholder, recognised with an ASCII colon, is nullopt for the parser yet still listed by the
// extractor.
TEST(JapaneseComments, Convention) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> block;  // parse_block_to_japanese
    std::vector<std::string> all;      // extract_japanese_comments
  };
  const std::vector<Case> cases = {
      {"plain", "Hello\n<!-- jp:\nこんにちは\n-->", "こんにちは", {"こんにちは"}},
      {"trimmed inside", "<!-- jp:\n  こんにちは\u3000\n-->", "こんにちは", {"こんにちは"}},
      {"empty text", "<!-- jp:\n\n-->", "", {""}},
      {"opening line feed is not shared", "<!-- jp:\n-->", std::nullopt, {}},
      {"runs to a later close", "<!-- jp:\n-->\nあ\n-->", "-->\nあ", {"-->\nあ"}},
      {"one line", "<!-- jp: こんにちは -->", std::nullopt, {}},
      {"no space", "<!--jp:\nあ\n-->", std::nullopt, {}},
      {"two spaces", "<!--  jp:\nあ\n-->", std::nullopt, {}},
      {"upper case", "<!-- JP:\nあ\n-->", std::nullopt, {}},
      {"CR LF", "Hello\r\n<!-- jp:\r\nあ\r\n-->", std::nullopt, {}},
      {"placeholder",
       "<!-- jp:\n[日本語訳: ここに翻訳]\n-->",
       std::nullopt,
       {"[日本語訳: ここに翻訳]"}},
      {"full-width colon is no placeholder",
       "<!-- jp:\n[日本語訳：訳]\n-->",
       "[日本語訳：訳]",
       {"[日本語訳：訳]"}},
      {"short text is no placeholder", "<!-- jp:\n[日本語訳\n-->", "[日本語訳", {"[日本語訳"}},
      {"two comments", "<!-- jp:\nA\n-->\n<!-- jp:\nB\n-->", "A", {"A", "B"}},
      {"no nesting", "<!-- jp:\nA\n<!-- jp:\nB\n-->", "A\n<!-- jp:\nB", {"A\n<!-- jp:\nB"}},
      {"second unterminated", "<!-- jp:\nA\n-->\n<!-- jp:\nB", "A", {"A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_block_to_japanese(c.text), c.block);
    EXPECT_EQ(extract_japanese_comments(c.text), c.all);
  }
}

}  // namespace
}  // namespace translation
