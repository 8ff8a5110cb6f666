/*
 * Decides per block whether an engine is needed and, if so, calls the one named. The skip rules
 * run before the engine name is looked at, so a skipped block costs no call and keeps its outer
 * white space. The overload without engines passes in the shared default set, and engine errors
 * travel back untouched.
 */
#include "translation/block_translation.hpp"

#include "common/text.hpp"
#include "translation/http_engines.hpp"
#include "translation/swift_helper.hpp"
#include "translation/trace.hpp"

namespace translation {

Direction direction_for(std::string_view target) {
  return target == "en" ? Direction::IntoEnglish : Direction::IntoJapanese;
}

bool is_japanese_char(char32_t cp) {
  return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x9FFF) ||
         (cp >= 0xF900 && cp <= 0xFAFF);
}

bool contains_japanese(std::string_view text) {
  // Every Japanese character is a three-byte sequence; other bytes are stepped over, so even
  // ill-formed input is scanned safely.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Testing i + 2 < n rather than i < n - 2 keeps texts under two bytes from wrapping the unsigned
  // size.
  for (std::size_t i = 0; i + 2 < n; ++i) {
    if ((p[i] & 0xF0) != 0xE0) continue;
    if ((p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) continue;
    // Joins 4 + 6 + 6 payload bits: E3 81 82 gives 0x3000 + 0x40 + 0x02 = U+3042, which is in
    // range.
    const char32_t cp = (char32_t(p[i] & 0x0F) << 12) | (char32_t(p[i + 1] & 0x3F) << 6) |
                        char32_t(p[i + 2] & 0x3F);
    if (is_japanese_char(cp)) return true;
    // With the loop's own step this passes the whole three-byte sequence.
    i += 2;
  }
  return false;
}

bool needs_translation(std::string_view text, std::string_view target) {
  const std::string_view trimmed = common::trim_white_space(text);
  if (trimmed.empty()) return false;
  // Six characters are needed so that a lone "```" cannot count as both opening and closing fence.
  if (trimmed.size() >= 6 && trimmed.starts_with("```") && trimmed.ends_with("```")) {
    trace("translate_text skipped: code block detected");
    return false;
  }
  if (target == "en" && !contains_japanese(text)) {
    trace("translate_text skipped: English target, but no Japanese text in source");
    return false;
  }
  // One Japanese character is enough to skip the block, even if the rest is English.
  if (target == "jp" && contains_japanese(text)) {
    trace("translate_text skipped: Japanese target, but Japanese text already present in source");
    return false;
  }
  return true;
}

const Engines& default_engines() {
  // Built once, on the first call, and kept, so the returned reference stays valid for later
  // calls.
  static const Engines engines{
      [](Direction d, std::string_view block, std::string_view key) {
        return gemini_translate(d, block, key);
      },
      [](Direction d, std::string_view block) { return ollama_translate(d, block); },
      [](std::string_view block, std::string_view target) {
        return translate_via_sequoia(block, target);
      },
  };
  return engines;
}

common::Result<std::string> translate_text(std::string_view text, std::string_view target,
                                           std::string_view engine, std::string_view api_key) {
  return translate_text(text, target, engine, api_key, default_engines());
}

common::Result<std::string> translate_text(std::string_view text, std::string_view target,
                                           std::string_view engine, std::string_view api_key,
                                           const Engines& engines) {
  if (!needs_translation(text, target)) return std::string(text);
  const Direction direction = direction_for(target);
  if (engine == "ollama") return engines.ollama(direction, text);
  if (engine == "gemini") return engines.gemini(direction, text, api_key);
  // Takes the target text itself, where the other two take the direction derived from it.
  if (engine == "sequoia") return engines.sequoia(text, target);
  return std::string(text);
}

}  // namespace translation
