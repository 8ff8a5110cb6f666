/*
 * Checks the text helpers, from UTF-8 handling and lower-casing to query tokens and quoting, along
 * with the system error texts, the FNV hash and the app data folder. Most tests compare fixed
 * inputs with exact bytes. The app data test differs in that it changes the process environment
 * and has to put it back.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

#include "common/app_data.hpp"
#include "common/fnv.hpp"
#include "common/io_error.hpp"

using namespace common;

TEST(Utf8, ValidityAndLossyDecoding) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
    // Counted in bytes, not characters: "日本語" gives 9, and a cut inside a third character after
    // "日本" gives 6.
    std::size_t valid_prefix;
  };
  const Case cases[] = {
      {"plain", true, "plain", 5},
      {"日本語", true, "日本語", 9},
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b",
       1},
      {"\xC0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD", 0},                  // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0},  // surrogate
      {"\xE6\x97", false, "\xEF\xBF\xBD", 0},  // truncated: one maximal subpart
      {"\xE6\x97x", false, "\xEF\xBF\xBDx", 0},
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0},
      {"日本\xE8\xAA", false, "日本\xEF\xBF\xBD", 6},  // cut after whole characters
  };
  for (const auto& c : cases) {
    // The three functions must agree on each row: valid text comes through lossy decoding
    // unchanged, and its valid prefix is the whole length.
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(lossy_utf8(c.in), c.lossy) << c.in;
    EXPECT_EQ(valid_utf8_prefix(c.in), c.valid_prefix) << c.in;
  }
}

TEST(Text, FullLowerCasing) {
  EXPECT_EQ(to_lower("README.MD"), "readme.md");
  EXPECT_EQ(to_lower("ÄÖÜ"), "äöü");
  EXPECT_EQ(to_lower("İ"), "i\xCC\x87");  // full mapping grows the text
  // The result depends on position: the first sigma becomes "σ" and the one ending the word "ς",
  // so mapping characters one at a time would not do.
  EXPECT_EQ(to_lower("ΣΑΣ"), "σας");      // final sigma
  EXPECT_EQ(to_lower("日本語"), "日本語");
}

TEST(Text, WhiteSpaceTrimAndCounting) {
  EXPECT_EQ(trim_white_space("  \t a b \n"), "a b");
  EXPECT_EQ(trim_white_space("\u3000全角\u3000"), "全角");  // ideographic space
  EXPECT_EQ(trim_white_space("\u00A0x\u2029"), "x");
  EXPECT_EQ(trim_white_space("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
  EXPECT_EQ(trim_white_space("   "), "");
  // Counts code points: the text is 1 + 2 + 3 + 4 = 10 bytes but 4 characters. Taking 3 therefore
  // cuts at byte 6, and asking for more than there is returns the whole text.
  EXPECT_EQ(char_count("aé日😀"), 4u);
  EXPECT_EQ(take_chars("aé日😀", 3), "aé日");
  EXPECT_EQ(take_chars("ab", 5), "ab");
}

TEST(Text, QueryTokens) {
  struct Case {
    std::string query;
    std::vector<std::string> tokens;
  };
  // Punctuation is stripped at the edges of a word but kept inside it: "C++" becomes "C", while
  // "snake_case.md" stays whole. A word of nothing but punctuation gives no token.
  const Case cases[] = {
      {"hello world", {"hello", "world"}},
      {"  (foo),  \"bar\"! ", {"foo", "bar"}},
      {"C++ c#", {"C", "c"}},
      {"snake_case.md", {"snake_case.md"}},
      {"!!! ??? ...", {}},
      {"日本語\u3000検索", {"日本語", "検索"}},
      {"", {}},
      // Control characters separate tokens like white space.
      {std::string("foo\0bar", 7), {"foo", "bar"}},
      {"a\x01"
       "b\x1f"
       "c\x7f"
       "d\xC2\x9F"
       "e",
       {"a", "b", "c", "d", "e"}},
      // Each token once, in the order of first occurrence (case is kept: "Foo" is another).
      {"foo Foo foo (foo) bar foo", {"foo", "Foo", "bar"}},
  };
  for (const auto& c : cases) EXPECT_EQ(query_tokens(c.query), c.tokens) << c.query;
}

TEST(Text, DebugQuoting) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {std::string("\x01\x1f\x7f", 3), R"("\u{1}\u{1f}\u{7f}")"},
      {std::string("nul\0!", 5), R"("nul\u{0}!")"},
      {"caf\xC3\xA9 \xE6\x97\xA5", "\"caf\xC3\xA9 \xE6\x97\xA5\""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(debug_quoted(text), quoted) << quoted;
}

TEST(IoError, TextCarriesDescriptionAndNumber) {
  EXPECT_EQ(io_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(io_error_text(32), "Broken pipe (os error 32)");
}

TEST(Fnv, PublishedVectors) {
  // Being a static_assert, this also requires that the hash can be computed at compile time. Empty
  // input leaves the FNV-1a starting value unchanged.
  static_assert(fnv1a64("") == 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

TEST(AppData, XdgThenHomeThenFailure) {
  const std::string saved_home = getenv("HOME");
  const std::string saved_xdg = getenv("XDG_DATA_HOME");
  setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(app_data_dir().value(), "/x/data/com.velmora.desktop");
  setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  setenv("HOME", "/h", 1);
  EXPECT_EQ(app_data_dir().value(), "/h/.local/share/com.velmora.desktop");
  unsetenv("XDG_DATA_HOME");
  // Both have to be unset to reach the failure, since HOME alone is enough for a result.
  unsetenv("HOME");
  EXPECT_EQ(app_data_dir().error(), "Could not resolve app data directory");
  // Later tests in this process see the same environment. The checks above are EXPECTs, so a
  // mismatch still gets as far as this restore.
  setenv("HOME", saved_home.c_str(), 1);
  setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
}
