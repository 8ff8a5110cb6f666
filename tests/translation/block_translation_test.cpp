/*
 * Checks translate_text and contains_japanese without a network. A block meets the skip rules
 * first, and one that gets past them goes to the engine the caller names. RecordingEngines stands
 * in for those engines and logs what it was handed, while captured stdout shows which skip rule
 * fired, if one did. The last test probes contains_japanese directly at the edges of its code
 * point ranges.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "translation/block_translation.hpp"

namespace translation {
namespace {

// Engines that record what reached them and answer with a marked, padded translation.
struct RecordingEngines {
  std::vector<std::string> calls;
  // The lambdas capture this and append to calls, so the returned Engines must not be used once
  // this object is gone. Callers keep both in one scope.
  Engines engines() {
    return Engines{
        [this](Direction d, std::string_view block, std::string_view key) {
          calls.push_back("gemini " + std::string(d == Direction::IntoEnglish ? "en" : "ja") +
                          " key=" + std::string(key) + " [" + std::string(block) + "]");
          return common::Result<std::string>("G");
        },
        [this](Direction d, std::string_view block) {
          calls.push_back("ollama " + std::string(d == Direction::IntoEnglish ? "en" : "ja") +
                          " [" + std::string(block) + "]");
          return common::Result<std::string>("O");
        },
        [this](std::string_view block, std::string_view target) {
          // Sequoia is handed the target string itself, not a Direction, so an empty target leaves
          // two spaces in the record: "sequoia  [Hello]".
          calls.push_back("sequoia " + std::string(target) + " [" + std::string(block) + "]");
          return common::Result<std::string>("S");
        },
    };
  }
};

// The traces are compared with the whole of stdout, so the closing line feed counts and one extra
// printed character fails a case.
constexpr const char* kCode = "[Velmora Debug] translate_text skipped: code block detected\n";
constexpr const char* kEnSkip =
    "[Velmora Debug] translate_text skipped: English target, but no Japanese text in source\n";
constexpr const char* kJpSkip =
    "[Velmora Debug] translate_text skipped: Japanese target, but Japanese text already present "
    "in source\n";

struct SkipCase {
  const char* name;
  std::string text;
  std::string target;
  std::string engine;
  std::string expected_call;  // empty: the text comes back unchanged without a call
  std::string expected_trace;
};

// The rows pin the order of the rules: blank text returns silently, then a fenced block is
// skipped, then the language is checked, and the engine name is looked at last. That is why
// "mock", which calls nothing, still prints a skip trace. Targets match by exact spelling: "jp"
// with こんにちは is skipped, while "ja" and "JP" send the same text on as Japanese. A fence needs
// separate opening and closing marks, so six backticks are skipped but five are sent.
TEST(TranslateText, SkipRulesAndDispatch) {
  const std::vector<SkipCase> cases = {
      {"blank with gemini", " \t\n\r\n ", "jp", "gemini", "", ""},
      {"empty", "", "jp", "gemini", "", ""},
      {"ideographic space only", "\u3000", "jp", "gemini", "", ""},
      {"fenced", "```rust\nfn main() {}\n```", "jp", "gemini", "", kCode},
      {"fenced with blank lines around", "\n\n```\nx\n```\n\n", "en", "gemini", "", kCode},
      {"six backticks", "``````", "jp", "gemini", "", kCode},
      {"three backticks", "```", "jp", "gemini", "gemini ja key=k [```]", ""},
      {"five backticks", "`````", "jp", "gemini", "gemini ja key=k [`````]", ""},
      {"fence then prose", "```\nx\n```\nprose", "jp", "ollama", "ollama ja [```\nx\n```\nprose]",
       ""},
      {"tilde fence", "~~~\nx\n~~~", "jp", "ollama", "ollama ja [~~~\nx\n~~~]", ""},
      {"en target, English", "Hello world", "en", "gemini", "", kEnSkip},
      {"en target, one hiragana", "Hello あ", "en", "gemini", "gemini en key=k [Hello あ]", ""},
      {"en target, one kanji", "Hello 漢", "en", "ollama", "ollama en [Hello 漢]", ""},
      {"jp target, hiragana", "こんにちは", "jp", "gemini", "", kJpSkip},
      {"jp target, English", "Hello", "jp", "gemini", "gemini ja key=k [Hello]", ""},
      {"jp target, CJK punctuation only", "「Hello」。", "jp", "gemini",
       "gemini ja key=k [「Hello」。]", ""},
      {"jp target, full-width forms", "ＡＢＣ", "jp", "ollama", "ollama ja [ＡＢＣ]", ""},
      {"jp target, katakana phonetic ext", "ㇰ", "jp", "ollama", "ollama ja [ㇰ]", ""},
      {"jp target, Chinese", "你好世界", "jp", "gemini", "", kJpSkip},
      {"jp target, compatibility ideograph", "\uF900", "jp", "gemini", "", kJpSkip},
      {"target ja, Japanese", "こんにちは", "ja", "gemini", "gemini ja key=k [こんにちは]", ""},
      {"target EN", "Hello", "EN", "ollama", "ollama ja [Hello]", ""},
      {"target JP", "こんにちは", "JP", "ollama", "ollama ja [こんにちは]", ""},
      {"empty target", "Hello", "", "sequoia", "sequoia  [Hello]", ""},
      {"sequoia gets target", "漢字", "en", "sequoia", "sequoia en [漢字]", ""},
      {"mock", "Hello", "jp", "mock", "", ""},
      {"empty engine", "Hello", "jp", "", "", ""},
      {"capital Gemini", "Hello", "jp", "Gemini", "", ""},
      {"sequoia with blank", "Hello", "jp", "sequoia ", "", ""},
      {"mock still traces the language skip", "あいう", "jp", "mock", "", kJpSkip},
      {"mock still traces the fence skip", "```\nx\n```", "jp", "mock", "", kCode},
      {"untrimmed block is sent", "\n Hello \n", "jp", "gemini", "gemini ja key=k [\n Hello \n]",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder per row keeps calls from one case out of the next.
    RecordingEngines rec;
    // Capture ends before the assertions below, so their own output cannot land in the trace and
    // an early return from ASSERT_TRUE leaves no capture open.
    testing::internal::CaptureStdout();
    auto out = translate_text(c.text, c.target, c.engine, "k", rec.engines());
    const std::string trace = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(trace, c.expected_trace);
    if (c.expected_call.empty()) {
      EXPECT_TRUE(rec.calls.empty());
      EXPECT_EQ(*out, c.text);  // byte for byte, surrounding white space included
    } else {
      // Exactly one call is required, which also guards the index on the next line.
      ASSERT_EQ(rec.calls.size(), 1u);
      EXPECT_EQ(rec.calls[0], c.expected_call);
    }
  }
}

// The other two engines are left empty because the name "gemini" does not select them. The error
// text must arrive without an added prefix.
TEST(TranslateText, EngineFailureComesBackUnchanged) {
  Engines engines{[](Direction, std::string_view, std::string_view) -> common::Result<std::string> {
                    return common::fail("Gemini connection error: refused");
                  },
                  nullptr, nullptr};
  auto out = translate_text("Hello", "jp", "gemini", "", engines);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "Gemini connection error: refused");
}

// Three inclusive ranges are probed at both ends with the neighbour just outside: U+3040 to
// U+30FF, U+3400 to U+9FFF and U+F900 to U+FAFF. U+303F is therefore false and U+3040 true.
TEST(ContainsJapanese, RangeEdges) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"\u3040", true},        {"\u30FF", true},  {"\u303F", false},     {"\u3100", false},
      {"\u3400", true},        {"\u9FFF", true},  {"\u33FF", false},     {"\uA000", false},
      {"\uF900", true},        {"\uFAFF", true},  {"\uF8FF", false},     {"\uFB00", false},
      {"\u3000", false},       {"\uFF01", false}, {"\U00020000", false}, {"plain", false},
      {"mixed あ text", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contains_japanese(c.text), c.expected) << c.text;
  }
  // Ill-formed bytes are stepped over, not misread.
  EXPECT_FALSE(contains_japanese(std::string("\xE3\x81", 2)));
  // 0xFF cannot start a UTF-8 sequence, so decoding has to resume at the very next byte for E3 81
  // 82 to be read as あ (U+3042).
  EXPECT_TRUE(contains_japanese(std::string("\xFF\xE3\x81\x82", 4)));
}

}  // namespace
}  // namespace translation
