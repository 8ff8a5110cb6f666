// The Markdown chunker: chunks come in order without overlap, each range starts and ends on
// line boundaries with the right line numbers, only blank text lies between them, each text is
// its range trimmed (with "\r\n" read as "\n"), each heading is the latest heading line, and
// every line that starts with "#" opens a chunk unless only blank lines precede it.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "checks.hpp"
#include "common/text.hpp"
#include "search_index/chunker.hpp"

namespace {

using fuzz::shown;
using search_index::MarkdownChunk;

// Line i (from 1) starts at starts[i - 1]; one more entry for the end of the text.
std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts = {0};
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && i + 1 < text.size()) starts.push_back(i + 1);
  return starts;
}

std::string lf_only(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

bool blank(std::string_view text) { return common::trim_white_space(text).empty(); }

std::string describe(const MarkdownChunk& c) {
  return "chunk bytes " + std::to_string(c.byte_start) + ".." + std::to_string(c.byte_end) +
         " lines " + std::to_string(c.line_start) + ".." + std::to_string(c.line_end) + " text " +
         shown(c.text, 80) + " heading " + (c.heading ? shown(*c.heading, 80) : "none");
}

void check_chunks(std::string_view input) {
  const std::string owned =
      common::is_valid_utf8(input) ? std::string(input) : common::lossy_utf8(input);
  const std::string_view text = owned;
  const std::vector<MarkdownChunk> chunks = search_index::chunk_markdown(text);
  const std::vector<std::size_t> starts = line_starts(text);
  const std::size_t lines = text.empty() ? 0 : starts.size();

  std::optional<std::string> heading;  // of the latest heading line before `next_line`
  std::size_t next_line = 1;
  auto heading_through = [&](std::size_t last) {
    for (; next_line <= last; ++next_line) {
      const std::size_t begin = starts[next_line - 1];
      const std::size_t end = next_line < starts.size() ? starts[next_line] : text.size();
      const std::string_view line = text.substr(begin, end - begin);
      if (!line.starts_with('#')) continue;
      const std::size_t hashes = std::min(line.find_first_not_of('#'), line.size());
      // White space trimming takes the line end too.
      heading = std::string(common::trim_white_space(line.substr(hashes)));
    }
  };

  std::uint64_t covered = 0;  // end of the previous chunk
  for (const MarkdownChunk& c : chunks) {
    const auto at = [&] { return describe(c) + "\ninput " + shown(text); };
    FUZZ_CHECK(covered <= c.byte_start && c.byte_start < c.byte_end && c.byte_end <= text.size(),
               at());
    FUZZ_CHECK(blank(text.substr(covered, c.byte_start - covered)), at());
    FUZZ_CHECK(c.line_start >= 1 && c.line_start <= c.line_end && c.line_end <= lines, at());
    FUZZ_CHECK(starts[c.line_start - 1] == c.byte_start, at());
    const std::size_t after_last = c.line_end < starts.size() ? starts[c.line_end] : text.size();
    FUZZ_CHECK(after_last == c.byte_end, at());
    const std::string_view range = text.substr(c.byte_start, c.byte_end - c.byte_start);
    FUZZ_CHECK(!c.text.empty() && c.text == common::trim_white_space(lf_only(range)), at());
    heading_through(c.line_end);
    FUZZ_CHECK(c.heading == heading, at());
    // A heading line inside the chunk follows nothing but blank lines.
    for (std::size_t line = c.line_start + 1; line <= c.line_end; ++line)
      if (text[starts[line - 1]] == '#')
        FUZZ_CHECK(blank(text.substr(c.byte_start, starts[line - 1] - c.byte_start)), at());
    // It closed at a heading line or at the size limit, and not a line later than it had to.
    const std::string buffer = lf_only(range);
    const std::size_t last_line = starts[c.line_end - 1] - c.byte_start;
    FUZZ_CHECK(lf_only(range.substr(0, last_line)).size() < search_index::kChunkByteLimit, at());
    if (&c != &chunks.back())
      FUZZ_CHECK(buffer.size() >= search_index::kChunkByteLimit || text[c.byte_end] == '#', at());
    covered = c.byte_end;
  }
  FUZZ_CHECK(blank(text.substr(covered)), "text after the last chunk\ninput " + shown(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::run_within_linear_time(fuzz::as_text(data, size), {}, check_chunks);
  return 0;
}
