// Text helpers shared by every module: UTF-8 checks and lossy decoding, ICU lower-casing,
// the Unicode White_Space trim, character counting and the query token splitter.
// Lengths and cuts count Unicode scalar values, never UTF-16 units.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// The offset of the first byte of the first ill-formed sequence; the size when there is none.
std::size_t valid_utf8_prefix(std::string_view bytes);

// Replaces each maximal ill-formed subsequence with U+FFFD, as WHATWG decoders do.
std::string lossy_utf8(std::string_view bytes);

// A path as text: its bytes decoded lossily.
std::string path_text(const std::filesystem::path& path);

// Decodes one scalar value at `pos` of valid UTF-8 and advances `pos`.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);

// The text in double quotes with quotes, backslashes and control characters escaped ("\n",
// "\u{1}"), as error messages quote a value.
std::string debug_quoted(std::string_view text);

// The value of one hexadecimal digit, or -1.
int hex_value(char c);

// Percent-decoding of URL text; a "%" not followed by two hex digits stays as it is. With
// `plus_is_space` (form data) "+" becomes a space.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// Equal when only ASCII letters differ in case ("LocalHost" and "localhost"); other bytes
// must match exactly. For protocol words, not for text people typed.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Full Unicode lower-casing in the root locale (so "İ" becomes "i̇", "ẞ" becomes "ß").
std::string to_lower(std::string_view text);

bool is_white_space(char32_t cp);   // Unicode White_Space
bool is_alphanumeric(char32_t cp);  // Unicode Alphabetic or Numeric

// Removes characters with the White_Space property from both ends.
std::string_view trim_white_space(std::string_view text);

// Number of Unicode scalar values in valid UTF-8.
std::size_t char_count(std::string_view text);

// The first `count` scalar values (the whole text when it is shorter).
std::string_view take_chars(std::string_view text, std::size_t count);

// Byte offset of the scalar value with index `char_index`, or text.size() past the end.
std::size_t byte_offset_of_char(std::string_view text, std::size_t char_index);

// Query tokens: split at runs of White_Space and control characters; strip leading and trailing
// characters that are neither Alphabetic nor Numeric from each piece; drop pieces left empty and
// repeats of an earlier token.
std::vector<std::string> query_tokens(std::string_view query);

}  // namespace common
