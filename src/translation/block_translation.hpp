// `translate_text`: the one entry point that translates a Markdown block. It skips blocks that
// need no translation (blank, a fenced code block, already in the target language) and hands
// the rest to the engine the identifier names:
//   "gemini"  the Gemini API (uses the caller's API key)
//   "ollama"  a local Ollama server
//   "sequoia" the on-device translation helper
// Identifiers compare byte for byte; any other text (the web interface's "mock", "", "Gemini")
// names no engine and the block comes back unchanged, silently.
//
// Target "en" translates into English, "jp" into Japanese, and any other text into Japanese
// without the language check. Calls block their thread until the engine answers; callers run
// them on a task or the blocking pool.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace translation {

enum class Direction { IntoJapanese, IntoEnglish };

// Into English exactly for target "en".
Direction direction_for(std::string_view target);

// U+3040–U+30FF, U+3400–U+9FFF or U+F900–U+FAFF: kana and CJK ideographs (Chinese counts too;
// CJK punctuation and full-width forms do not).
bool is_japanese_char(char32_t cp);
bool contains_japanese(std::string_view text);

// The skip rules, in order (blank, fenced code, language); writes their trace lines. True when
// the block goes on to an engine.
bool needs_translation(std::string_view text, std::string_view target);

// The engines as `translate_text` calls them. Tests swap in engines pointed at local fakes.
struct Engines {
  std::function<common::Result<std::string>(Direction, std::string_view block,
                                            std::string_view api_key)>
      gemini;
  std::function<common::Result<std::string>(Direction, std::string_view block)> ollama;
  std::function<common::Result<std::string>(std::string_view block, std::string_view target)>
      sequoia;
};

// The real engines: the public Gemini endpoint, Ollama on localhost:11434, the helper.
const Engines& default_engines();

// A skipped block (or an engine identifier naming no engine) comes back byte for byte; a
// translated one comes back trimmed; an engine failure is the engine's text, unchanged.
common::Result<std::string> translate_text(std::string_view text, std::string_view target,
                                           std::string_view engine, std::string_view api_key);
common::Result<std::string> translate_text(std::string_view text, std::string_view target,
                                           std::string_view engine, std::string_view api_key,
                                           const Engines& engines);

// What the conversions call per block: `translate_text` unless a test substitutes a fake.
using BlockTranslator =
    std::function<common::Result<std::string>(std::string_view text, std::string_view target,
                                              std::string_view engine, std::string_view api_key)>;

}  // namespace translation
