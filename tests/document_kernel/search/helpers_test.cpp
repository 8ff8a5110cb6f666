// The text helpers of the path and content search: LIKE escaping, the FTS5 query, terms,
// folded containment, previews and display paths, plus the fast lower-casing they rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/case_fold.hpp"
#include "common/text.hpp"
#include "search_index/search.hpp"

using namespace search_index;

TEST(SearchHelpers, EscapeLikeEscapesBackslashFirst) {
  EXPECT_EQ(escape_like("a%b_c\\d"), "a\\%b\\_c\\\\d");
  EXPECT_EQ(escape_like("plain"), "plain");
  EXPECT_EQ(escape_like(""), "");
}

TEST(SearchHelpers, FtsQueryQuotesEveryToken) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"foo bar", "\"foo\" AND \"bar\""},
      {"  (foo)  NEAR  ", "\"foo\" AND \"NEAR\""},
      {"say\"hi\"there", "\"say\"\"hi\"\"there\""},
      {"c++ rust*", "\"c\" AND \"rust\""},
      {"!!", ""},
      {"   ", ""},
      {"東京 タワー", "\"東京\" AND \"タワー\""},
      {std::string("foo\0bar", 7), "\"foo\" AND \"bar\""},
      {"foo\tfoo\x01"
       "foo",
       "\"foo\""},
  };
  for (const auto& [query, expected] : cases) EXPECT_EQ(fts_query(query), expected) << query;
}

TEST(SearchHelpers, SubstringTermsAreLowerCasedTokens) {
  EXPECT_EQ(substring_terms("Foo, BAR! Straße"),
            (std::vector<std::string>{"foo", "bar", "straße"}));
  EXPECT_TRUE(substring_terms("?? --").empty());
  EXPECT_EQ(substring_terms("Foo foo FOO bar"), (std::vector<std::string>{"foo", "bar"}));
}

TEST(SearchHelpers, ContainsFolded) {
  EXPECT_TRUE(contains_folded("The FOOD court", "foo"));
  EXPECT_TRUE(contains_folded("anything", ""));
  EXPECT_FALSE(contains_folded("bar", "foo"));
  EXPECT_TRUE(contains_folded("ΟΔΟΣ", "οδος"));  // final sigma by context
  EXPECT_TRUE(contains_folded("東京タワーへ行く", "タワー"));
  EXPECT_TRUE(contains_folded("İstanbul", "i\xCC\x87stanbul"));
}

TEST(SearchHelpers, SubstringPreviewCutsAroundTheFirstTerm) {
  std::string text;
  for (int i = 0; i < 300; ++i)
    text.push_back(static_cast<char>('a' + i % 23));  // a..w: no x, y or z
  // A term at character 100: "..." then characters 52..211.
  std::string at100 = text;
  at100.replace(100, 3, "XQZ");
  EXPECT_EQ(substring_preview(at100, {"xqz"}), "..." + at100.substr(52, 160));
  // At character 30: the first 160 characters, no marker.
  std::string at30 = text;
  at30.replace(30, 3, "XQZ");
  EXPECT_EQ(substring_preview(at30, {"xqz"}), at30.substr(0, 160));
  // Exactly 48 characters in front: no cut yet.
  std::string at48 = text;
  at48.replace(48, 3, "XQZ");
  EXPECT_EQ(substring_preview(at48, {"xqz"}), at48.substr(0, 160));
  // A missing first term, or no terms: the beginning.
  EXPECT_EQ(substring_preview(text, {"nope"}), text.substr(0, 160));
  EXPECT_EQ(substring_preview(text, {}), text.substr(0, 160));
  EXPECT_EQ(substring_preview("short", {"or"}), "short");
}

TEST(SearchHelpers, SubstringPreviewCountsCharactersNotBytes) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "あ";
  text += "目標";
  for (int i = 0; i < 200; ++i) text += "い";
  const std::string preview = substring_preview(text, {"目標"});
  ASSERT_TRUE(preview.starts_with("..."));
  const std::string body = preview.substr(3);
  EXPECT_EQ(common::char_count(body), 160u);
  EXPECT_EQ(std::string(common::take_chars(body, 48)), [] {
    std::string s;
    for (int i = 0; i < 48; ++i) s += "あ";
    return s;
  }());
}

TEST(SearchHelpers, DisplayPathForRelative) {
  EXPECT_EQ(display_path_for_relative("a/b/c.md"), "a/b");
  EXPECT_EQ(display_path_for_relative("top.md"), ".");
  EXPECT_EQ(display_path_for_relative("docs"), ".");
  EXPECT_EQ(display_path_for_relative("x\\y/z.md"), "x/y");
}

// The fast lower-casing must agree with ICU's full lower-casing everywhere, so the substring
// pass finds exactly what the plain definition finds.
TEST(CaseFold, AgreesWithToLowerOnEveryScalarValue) {
  std::string folded, text;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    text.clear();
    common::append_utf8(text, cp);
    text += "Ab";
    common::to_lower_into(folded, text);
    ASSERT_EQ(folded, common::to_lower(text)) << "U+" << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(CaseFold, AgreesWithToLowerOnMixedTexts) {
  const std::vector<std::string> texts = {
      "",
      "HELLO WORLD, Hello World 0123456789 !@#$%^&*()_+[]{}",
      "ΟΔΟΣ ΣΑΣ Σ",
      "İSTANBUL und STRASSE ẞ",
      "東京タワーへ行くＡＢＣ全角",
      "KELVIN \xE2\x84\xAA sign",
      "mixed ÀÉÎÕÜ 𐐀𐐁 emoji 😀 text with a long ASCII run ABCDEFGHIJKLMNOPQRSTUVWXYZ",
      std::string("bad \xFF utf8 ABC"),
  };
  std::string folded;
  for (const std::string& t : texts) {
    common::to_lower_into(folded, t);
    EXPECT_EQ(folded, common::to_lower(t)) << t;
  }
}
