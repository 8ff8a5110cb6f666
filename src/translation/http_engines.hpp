// The Gemini and Ollama engines: one POST per block with a fixed instruction and the block,
// the translation taken from the JSON answer and trimmed. Nothing is traced; failures are
// returned as texts:
//   "<Engine> connection error: ..."   not sent, no response head, or a time-out
//   "<Engine> response parse error: ..." body unreadable, too large or not JSON
//   "Gemini response format invalid. Response: <answer as compact JSON>"
//   "Ollama response key 'response' not found"
// The Gemini key travels only in the x-goog-api-key header: never in the URL, a trace or an
// error text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "translation/block_translation.hpp"

namespace translation {

inline constexpr std::string_view kGeminiEndpoint =
    "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.0-flash:generateContent";
inline constexpr std::string_view kOllamaEndpoint = "http://localhost:11434/api/generate";
inline constexpr std::string_view kOllamaModel = "gemma2:2b";

struct HttpEngineOptions {
  std::string endpoint;
  long connect_timeout_ms = 10'000;
  // Local models on a slow machine take minutes for a long block.
  long total_timeout_ms = 300'000;
  std::size_t max_reply_bytes = 16u * 1024 * 1024;
};

// The production settings; tests point `endpoint` at a local fake and shorten the limits.
HttpEngineOptions gemini_options();
HttpEngineOptions ollama_options();

// The instruction, two line feeds, "Markdown:", a line feed and the block as received.
std::string gemini_prompt(Direction direction, std::string_view block);
std::string ollama_prompt(Direction direction, std::string_view block);

common::Result<std::string> gemini_translate(Direction direction, std::string_view block,
                                             std::string_view api_key,
                                             const HttpEngineOptions& options = gemini_options());
common::Result<std::string> ollama_translate(Direction direction, std::string_view block,
                                             const HttpEngineOptions& options = ollama_options());

}  // namespace translation
