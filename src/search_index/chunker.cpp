/*
 * Cuts Markdown into chunks at heading lines and at a size limit, in one pass over the lines.
 * Lines gather in a buffer while byte and line counters follow the source; push_chunk turns the
 * buffer into a chunk, after which the start marks move to the next uncovered line.
 */
#include "search_index/chunker.hpp"

#include "common/text.hpp"

namespace search_index {

void push_chunk(std::vector<MarkdownChunk>& chunks, std::uint64_t byte_start,
                std::uint64_t byte_end, std::uint64_t line_start, std::uint64_t line_end,
                const std::optional<std::string>& heading, std::string_view buffer) {
  // Only the stored text is trimmed; the byte and line ranges still cover the surrounding blank
  // space.
  std::string_view text = common::trim_white_space(buffer);
  if (text.empty()) return;
  chunks.push_back(
      MarkdownChunk{std::string(text), heading, byte_start, byte_end, line_start, line_end});
}

std::vector<MarkdownChunk> chunk_markdown(std::string_view text) {
  std::vector<MarkdownChunk> chunks;
  std::string buffer;
  buffer.reserve(kChunkByteLimit + 256);
  std::optional<std::string> heading;
  std::uint64_t start_line = 1;
  std::uint64_t start_byte = 0;
  std::uint64_t position = 0;
  std::uint64_t line_number = 0;

  std::size_t cursor = 0;
  while (cursor < text.size()) {
    std::size_t newline = text.find('\n', cursor);
    std::string_view line;
    std::size_t terminator = 0;
    if (newline == std::string_view::npos) {
      line = text.substr(cursor);
      cursor = text.size();
    } else {
      line = text.substr(cursor, newline - cursor);
      terminator = 1;
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
        terminator = 2;
      }
      cursor = newline + 1;
    }
    ++line_number;

    if (!line.empty() && line.front() == '#') {
      // Blank lines before a heading are not flushed but stay in the buffer, so the heading's
      // chunk starts at the first of them. The flush precedes the new heading's assignment because
      // the finished chunk belongs to the old one.
      if (!common::trim_white_space(buffer).empty()) {
        push_chunk(chunks, start_byte, position, start_line, line_number - 1, heading, buffer);
        buffer.clear();
        start_line = line_number;
        start_byte = position;
      }
      std::size_t hashes = line.find_first_not_of('#');
      std::string_view rest =
          hashes == std::string_view::npos ? std::string_view{} : line.substr(hashes);
      heading = std::string(common::trim_white_space(rest));
    }

    buffer.append(line);
    buffer.push_back('\n');
    // Counts source bytes, not buffer bytes: "a\r\n" advances position by 3 but adds 2 to the
    // buffer.
    position += line.size() + terminator;

    // Tested after a whole line is added, so no line is split and a chunk may exceed the limit;
    // the following chunk keeps the same heading.
    if (buffer.size() >= kChunkByteLimit) {
      push_chunk(chunks, start_byte, position, start_line, line_number, heading, buffer);
      buffer.clear();
      start_line = line_number + 1;
      start_byte = position;
    }
  }

  if (!common::trim_white_space(buffer).empty()) {
    push_chunk(chunks, start_byte, text.size(), start_line, std::max(start_line, line_number),
               heading, buffer);
  }
  return chunks;
}

}  // namespace search_index
