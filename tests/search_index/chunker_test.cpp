/*
 * Checks how chunk_markdown cuts a document at headings and at a size limit, and which positions
 * it records for each piece. Small literal documents pin down what counts as a heading, and
 * generated lines of known width make the size arithmetic exact. Chunk texts are trimmed, but
 * their byte ranges still cover the trimmed characters, so offsets refer to the file as given.
 */
#include "search_index/chunker.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using search_index::chunk_markdown;
using search_index::MarkdownChunk;

// Bytes b0 to b1 are half open and count from 0; lines l0 to l1 are inclusive and count from 1. In
// "# A\nx\n# B\n" the first chunk covers bytes 0 to 6 although its text has only 5, because the
// last line feed is trimmed.
MarkdownChunk chunk(std::string text, std::optional<std::string> heading, std::uint64_t b0,
                    std::uint64_t b1, std::uint64_t l0, std::uint64_t l1) {
  return MarkdownChunk{std::move(text), std::move(heading), b0, b1, l0, l1};
}

// Each line takes width bytes plus the line end, so width 49 gives 50 bytes.
std::string repeat_lines(int count, std::size_t width, const char* end = "\n") {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(width, 'a' + i % 26) + end;
  return text;
}

// Blank lines ahead of a heading join its chunk, so that range starts at byte 0. A bare "###" has
// an empty heading, which differs from having none, and a lone carriage return does not start a
// new line.
TEST(Chunker, Examples) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<MarkdownChunk> expected;
  } cases[] = {
      {"two headings",
       "# A\nx\n# B\n",
       {chunk("# A\nx", "A", 0, 6, 1, 2), chunk("# B", "B", 6, 10, 3, 3)}},
      {"heading after blank lines", "\n\n# H\n", {chunk("# H", "H", 0, 6, 1, 3)}},
      {"no heading", "plain\ntext", {chunk("plain\ntext", std::nullopt, 0, 10, 1, 2)}},
      {"blank only", " \n\n\t\n", {}},
      {"empty", "", {}},
      {"hash tag and bare hashes",
       "#tag\nx\n###\ny",
       {chunk("#tag\nx", "tag", 0, 7, 1, 2), chunk("###\ny", "", 7, 12, 3, 4)}},
      {"indented hash is no heading",
       "  # not\nx\n",
       {chunk("# not\nx", std::nullopt, 0, 10, 1, 2)}},
      {"lone carriage return stays",
       "a\rb\n# c\r",
       {chunk("a\rb", std::nullopt, 0, 4, 1, 1), chunk("# c", "c", 4, 8, 2, 2)}},
      // A byte-order mark hides the first heading: the line starts with U+FEFF, not "#".
      {"byte-order mark",
       "\xEF\xBB\xBF# Title\nbody\n",
       {chunk("\xEF\xBB\xBF# Title\nbody", std::nullopt, 0, 16, 1, 2)}},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_markdown(c.text), c.expected) << c.name;
}

TEST(Chunker, SizeLimitClosesAtFourThousandBytes) {
  // 100 lines of 49 characters: 80 lines make 4000 bytes with their line feeds.
  std::string text = repeat_lines(100, 49);
  auto chunks = chunk_markdown(text);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].line_start, 1u);
  EXPECT_EQ(chunks[0].line_end, 80u);
  EXPECT_EQ(chunks[0].byte_start, 0u);
  EXPECT_EQ(chunks[0].byte_end, 4000u);
  EXPECT_EQ(chunks[1].line_start, 81u);
  EXPECT_EQ(chunks[1].line_end, 100u);
  EXPECT_EQ(chunks[1].byte_start, 4000u);
  EXPECT_EQ(chunks[1].byte_end, 5000u);
  // One byte short of the range, since the final line feed is trimmed.
  EXPECT_EQ(chunks[0].text, text.substr(0, 3999));

  // 3999 bytes are not enough to close a chunk.
  std::string just_under = std::string(3998, 'x') + "\n";
  // The buffer holds 3999 bytes when "y" arrives, so the chunk takes that line too and ends at
  // 4001.
  EXPECT_EQ(chunk_markdown(just_under + "y\n").size(), 1u);
  // A single long line becomes one chunk longer than the limit.
  auto long_line = chunk_markdown(std::string(9000, 'z'));
  ASSERT_EQ(long_line.size(), 1u);
  EXPECT_EQ(long_line[0].text.size(), 9000u);
}

// The heading line takes 6 bytes, so the first chunk closes after 80 more lines, at byte 4006. The
// second holds no heading line of its own but still reports "Big".
TEST(Chunker, HeadingCarriesOverSizeSplits) {
  std::string text = "# Big\n" + repeat_lines(120, 49);
  auto chunks = chunk_markdown(text);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].heading, "Big");
  EXPECT_EQ(chunks[1].heading, "Big");
  EXPECT_EQ(chunks[0].byte_end, chunks[1].byte_start);
  EXPECT_EQ(chunks[1].byte_end, text.size());
}

TEST(Chunker, BlankBufferClosedBySizeIsDropped) {
  std::string text = std::string(4000, '\n') + "x\n";
  auto chunks = chunk_markdown(text);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], chunk("x", std::nullopt, 4000, 4002, 4001, 4001));
}

TEST(Chunker, CrlfGivesSameTextsAndLinesWithFileOffsets) {
  // The second section closes after 80 lines, at 6 + 80 * 50 = 4006 bytes. Counting carriage
  // returns would close it after 79, at 7 + 79 * 51 = 4036, so equal texts require a limit
  // measured without them.
  std::string lf = "# One\nalpha\n\n# Two\n" + repeat_lines(90, 49) + "tail";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  auto a = chunk_markdown(lf);
  auto b = chunk_markdown(crlf);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.size(), 3u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].text, b[i].text);
    EXPECT_EQ(a[i].heading, b[i].heading);
    EXPECT_EQ(a[i].line_start, b[i].line_start);
    EXPECT_EQ(a[i].line_end, b[i].line_end);
    // Each line end before the chunk adds one byte in the CRLF file.
    EXPECT_EQ(b[i].byte_start, a[i].byte_start + (a[i].line_start - 1));
  }
  EXPECT_EQ(b[0].byte_end, 16u);  // "# One\r\nalpha\r\n\r\n"
  EXPECT_EQ(b.back().byte_end, crlf.size());
  EXPECT_EQ(b.back().text.find('\r'), std::string::npos);
}

}  // namespace
