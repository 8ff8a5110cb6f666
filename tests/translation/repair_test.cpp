/*
 * Runs tables of source and translated text through the repair functions and compares the whole
 * result, so a change in untouched characters fails too. The narrow helpers for marker spacing and
 * heading prefixes are checked by themselves first. The heading table then goes through
 * normalize_translation_markdown, which applies both kinds of repair line by line.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "translation/repair.hpp"

namespace translation {
namespace {

// Shared by the newline and heading tables, whose repairs both depend on the source text.
struct Case {
  const char* source;
  std::string translated;
  std::string expected;
};

TEST(Repair, NewlineCollapse) {
  // Newlines collapse only when the source has no blank line; "\r\n\r\n" in the source counts as
  // one. A collapse also drops the other carriage returns, so "あ\r\n\r\nい\r\nう" becomes "あ\nい\nう".
  const Case cases[] = {
      {"A\nB", "あ\n\n\nい", "あ\nい"},           {"A\nB", "あ\r\n\r\nい", "あ\nい"},
      {"A\nB", "あ\r\nい", "あ\r\nい"},  // no blank line: unchanged, CR kept
      {"A\r\n\r\nB", "あ\n\n\nい", "あ\n\n\nい"}, {"A\n\nB", "あ\n\nい", "あ\n\nい"},
      {"A", "\n\n\n\n\nあ\n\n", "\nあ\n"},        {"A", "あ\r\n\r\nい\r\nう", "あ\nい\nう"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_translation_newlines(c.source, c.translated), c.expected)
        << c.source << " | " << c.translated;
  }
}

TEST(Repair, PairedMarkers) {
  struct M {
    const char* line;
    const char* marker;
    const char* expected;
  };
  // Markers pair from left to right and lose the spaces and tabs just inside them; U+3000 stays. A
  // marker without a partner is left as it is.
  const M cases[] = {
      {"a ** b ** c", "**", "a **b** c"},
      {"** 太字 **です", "**", "**太字**です"},
      {"__ x __", "__", "__x__"},
      {"**a** and ** b**", "**", "**a** and **b**"},
      {"a single ** marker", "**", "a single ** marker"},
      {"** **", "**", "****"},
      {"***a ***", "**", "***a***"},
      {"2 ** 3 ** 4", "**", "2 **3** 4"},
      {"**\t tab\t**", "**", "**tab**"},
      {"** \u3000x\u3000 **", "**", "**\u3000x\u3000**"},
      {"", "**", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repair_paired_marker_spacing(c.line, c.marker), c.expected) << c.line;
  }
  // Markers on different lines never pair.
  EXPECT_EQ(normalize_translation_markdown("x\ny", "a ** b\nc ** d"), "a ** b\nc ** d");
}

TEST(Repair, HeadingPrefix) {
  struct H {
    std::string line;
    std::optional<AtxHeadingPrefix> expected;
  };
  // Up to three leading spaces and six hashes are accepted, followed by a space, a tab or the end
  // of the line.
  const H cases[] = {
      {"## Title", AtxHeadingPrefix{"", 2}},
      {"   ###### x", AtxHeadingPrefix{"   ", 6}},
      {"#", AtxHeadingPrefix{"", 1}},
      {"#\tx", AtxHeadingPrefix{"", 1}},
      {"## Title\r", AtxHeadingPrefix{"", 2}},
      {"####### x", std::nullopt},
      {"    # x", std::nullopt},
      {"#Title", std::nullopt},
      {"\t# x", std::nullopt},
      {"##\r", std::nullopt},
      {"", std::nullopt},
      {"text", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_atx_heading_prefix(c.line), c.expected) << c.line;
  }
}

TEST(Repair, HeadingRestore) {
  // At most six hashes are taken off the translated line before the source prefix goes on:
  // "#######" leaves one, giving "## #".
  const Case cases[] = {
      {"## Overview", "概要", "## 概要"},
      {"## Overview", "# 概要", "## 概要"},
      {"## Overview", "### 概要", "## 概要"},
      {"  ### Steps", "### 手順", "  ### 手順"},
      {"## Notes", "", "##"},
      {"## Notes", "#", "##"},
      {"## Notes", "######", "##"},
      {"## Notes", "#######", "## #"},
      {"# A", "######## X", "# ## X"},
      {"Intro\n## H", "## 見出し\n紹介", "## 見出し\n## 紹介"},
      {"## A", "#  ** 重要 **", "## **重要**"},
      {"## A", "  \t## 題 #", "## 題 #"},
      {"## A\nbody", "題\n本文\n## extra", "## 題\n本文\n## extra"},  // beyond the source: kept
      {"A\r\nB", "あ\r\nい", "あ\r\nい"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_translation_markdown(c.source, c.translated), c.expected)
        << c.source << " | " << c.translated;
  }
}

}  // namespace
}  // namespace translation
