// A reversible stand-in engine for conversion tests: ASCII letters become kana (a-z hiragana,
// A-Z katakana) into Japanese and back into English; everything else is kept. The blocks
// "Note" and "Notes" both become "注記", as real engines merge near-synonyms.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "translation/block_translation.hpp"

namespace testing_support {

inline std::string to_kana(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') {
      common::append_utf8(out, U'\u3041' + (c - 'a'));
    } else if (c >= 'A' && c <= 'Z') {
      common::append_utf8(out, U'\u30A1' + (c - 'A'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

inline std::string from_kana(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = common::next_code_point(text, pos);
    if (cp >= U'\u3041' && cp < U'\u3041' + 26) {
      out.push_back(static_cast<char>('a' + (cp - U'\u3041')));
    } else if (cp >= U'\u30A1' && cp < U'\u30A1' + 26) {
      out.push_back(static_cast<char>('A' + (cp - U'\u30A1')));
    } else {
      common::append_utf8(out, cp);
    }
  }
  return out;
}

// Engine "fake" runs the real skip rules, then the mapping; `calls` counts engine requests.
// Engine "broken" fails every block; any other engine is left to translate_text's rules.
inline translation::BlockTranslator fake_translator(std::atomic<int>* calls) {
  return [calls](std::string_view text, std::string_view target, std::string_view engine,
                 std::string_view) -> common::Result<std::string> {
    if (engine != "fake" && engine != "broken") return std::string(text);  // names no engine
    if (!translation::needs_translation(text, target)) return std::string(text);
    if (calls) ++*calls;
    if (engine == "broken") return common::fail("Ollama connection error: refused");
    const std::string_view trimmed = common::trim_white_space(text);
    if (target == "en") return trimmed == "注記" ? std::string("Note") : from_kana(trimmed);
    if (trimmed == "Note" || trimmed == "Notes") return std::string("注記");
    return to_kana(trimmed);
  };
}

}  // namespace testing_support
