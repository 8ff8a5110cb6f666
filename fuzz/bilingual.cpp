// The bilingual conversion and the repair of translations. A document is cut into blocks at
// every empty line, whatever the line ending. With a reversible stand-in engine and a fresh
// translation memory per input: the Japanese view of a document, saved unchanged,
// converts back to the document byte for byte (lenient and checked forms, first read and a
// read served from the memory). The repairs keep every character but blanks, never leave an
// empty line where the source had none, and give each line the heading marker of its source
// line.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "checks.hpp"
#include "common/text.hpp"
#include "translation/bilingual.hpp"
#include "translation/fake_engine.hpp"
#include "translation/memory.hpp"
#include "translation/repair.hpp"

namespace {

using fuzz::shown;

// The blocks and, between them, a line break and an empty line ("\n" or "\r\n" each) give the
// document back, and no block holds an empty line.
void check_blocks(std::string_view document) {
  const std::vector<std::string_view> blocks = translation::cut_blocks(document);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) {
      std::size_t separator = document.substr(pos).starts_with("\r\n") ? 2 : 1;
      FUZZ_CHECK(document.substr(pos + separator - 1).starts_with('\n'), shown(document));
      if (document.substr(pos + separator).starts_with("\r\n"))
        separator += 2;
      else if (document.substr(pos + separator).starts_with('\n'))
        separator += 1;
      else
        fuzz::fail(
            "no empty line between blocks " + std::to_string(i - 1) + " and " + std::to_string(i),
            shown(document));
      pos += separator;
    }
    FUZZ_CHECK(document.substr(pos).starts_with(blocks[i]), shown(document));
    FUZZ_CHECK(blocks[i].find("\n\n") == std::string_view::npos &&
                   blocks[i].find("\n\r\n") == std::string_view::npos,
               "block " + std::to_string(i) + " " + shown(blocks[i]) + " holds an empty line\n" +
                   "document " + shown(document));
    pos += blocks[i].size();
  }
  FUZZ_CHECK(pos == document.size(), shown(document));
}

void check_round_trip(std::string_view document) {
  translation::clear_translation_memory();
  const auto engine = testing_support::fake_translator(nullptr);
  for (int read = 0; read < 2; ++read) {  // the second read is served from the memory
    const std::string view = translation::convert_en_to_jp(document, "fake", "", engine);
    const std::string back = translation::convert_jp_to_en(view, document, "fake", "", engine);
    FUZZ_CHECK(back == document, "read " + std::to_string(read + 1) + "\ndocument " +
                                     shown(document) + "\nview " + shown(view) + "\nback " +
                                     shown(back));
    const auto checked = translation::convert_jp_to_en_checked(view, document, "fake", "", engine);
    FUZZ_CHECK(checked && *checked == document, shown(document));
  }
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) return lines;
    start = nl + 1;
  }
}

std::string without_blanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t') out += c;
  return out;
}

void check_repairs(std::string_view source, std::string_view translated) {
  const std::string at = "source " + shown(source) + "\ntranslated " + shown(translated);
  const std::string joined = translation::normalize_translation_newlines(source, translated);
  const bool source_has_blank_line = source.find("\n\n") != std::string_view::npos ||
                                     source.find("\r\n\r\n") != std::string_view::npos;
  if (source_has_blank_line)
    FUZZ_CHECK(joined == translated, at);
  else
    FUZZ_CHECK(joined.find("\n\n") == std::string::npos, at + "\njoined " + shown(joined));

  const std::string repaired = translation::normalize_translation_markdown(source, joined);
  const auto source_lines = lines_of(source);
  const auto joined_lines = lines_of(joined);
  const auto repaired_lines = lines_of(repaired);
  FUZZ_CHECK(repaired_lines.size() == joined_lines.size(), at + "\nrepaired " + shown(repaired));
  for (std::size_t i = 0; i < repaired_lines.size(); ++i) {
    const auto want = i < source_lines.size()
                          ? translation::parse_atx_heading_prefix(source_lines[i])
                          : std::nullopt;
    if (want)
      FUZZ_CHECK(translation::parse_atx_heading_prefix(repaired_lines[i]) == want,
                 at + "\nline " + std::to_string(i + 1) + " " + shown(repaired_lines[i]));
    else
      FUZZ_CHECK(without_blanks(repaired_lines[i]) == without_blanks(joined_lines[i]),
                 at + "\nline " + std::to_string(i + 1) + " " + shown(repaired_lines[i]));
  }
}

void check_all(std::string_view input) {
  // Documents are read as UTF-8 text before they are converted.
  const std::string document =
      common::is_valid_utf8(input) ? std::string(input) : common::lossy_utf8(input);
  check_blocks(document);
  check_round_trip(document);
  // A NUL splits the input into a source block and an engine's answer for the repairs.
  const std::size_t nul = input.find('\0');
  if (nul != std::string_view::npos) check_repairs(input.substr(0, nul), input.substr(nul + 1));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The conversions write trace lines on standard output; libFuzzer reports on standard error.
  if (!std::freopen("/dev/null", "w", stdout)) fuzz::fail("cannot silence standard output");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Two conversions each way per read: thousands of tiny blocks cost more per KiB than a reader.
  fuzz::run_within_linear_time(fuzz::as_text(data, size), {.ms_per_kb = 60, .stretch_one_in = 128},
                               check_all);
  return 0;
}
