// Cuts a document's text into chunks at heading lines and at a size limit, keeping exact
// byte and line ranges so a chunk can be found again in the file.
//
// A heading line is any line whose first character is "#". A chunk closes before a heading line
// (unless only blank lines precede it), and after the line that brings its buffer to 4000 bytes
// or more (one "\n" counted per line, whatever the file's line ends). Chunk texts are trimmed of
// white space and never empty; "\r\n" in the file becomes "\n" in the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace search_index {

inline constexpr std::size_t kChunkByteLimit = 4000;

struct MarkdownChunk {
  std::string text;                    // trimmed, never empty
  std::optional<std::string> heading;  // latest heading line's text; absent before the first
  std::uint64_t byte_start = 0;        // where the chunk's first line starts
  std::uint64_t byte_end = 0;          // just after its last line and line end
  std::uint64_t line_start = 0;        // from 1
  std::uint64_t line_end = 0;

  bool operator==(const MarkdownChunk&) const = default;
};

// Appends a chunk made of `buffer` trimmed, unless that is empty (a buffer of blank lines).
void push_chunk(std::vector<MarkdownChunk>& chunks, std::uint64_t byte_start,
                std::uint64_t byte_end, std::uint64_t line_start, std::uint64_t line_end,
                const std::optional<std::string>& heading, std::string_view buffer);

// The chunks of one document's text (valid UTF-8), in order.
std::vector<MarkdownChunk> chunk_markdown(std::string_view text);

}  // namespace search_index
