/*
 * Checks, repairs, decodes and encodes UTF-8 by hand, and leaves lower-casing and the property
 * tests above ASCII to ICU. One strict scanner decides what is well-formed; the validator and the
 * lossy decoder both step through it, so they agree on where a bad sequence begins. The decoder
 * under trimming and token splitting makes no such checks and expects text that is already valid.
 * No function keeps state between calls. Those that return a string_view return a slice of the
 * caller's bytes, which must outlive it.
 */
#include "common/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <stdexcept>
#include <unordered_set>

namespace common {
namespace {

// Length of the well-formed sequence starting at `pos`, or the length of the maximal
// ill-formed prefix as a negative number (at least 1 byte is always consumed).
int sequence_length(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return 1;
  int need;
  // These bound the second byte of the sequence. E0 and F0 raise lo to shut out overlong forms, ED
  // lowers hi to shut out surrogates, and F4 lowers hi to stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong forms, so they end in the last branch, together with stray
  // continuation bytes and F5 to FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2;
    hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3;
    hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    // Byte i is missing or does not fit, so the i bytes before it are the bad prefix. E2 82 41
    // returns -2, which leaves 41 to be read as a letter of its own.
    if (pos + i >= s.size()) return -i;
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (b < lo || b > hi) return -i;
    // Only the second byte can have a narrowed range; later ones take the full 80 to BF.
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const int n = sequence_length(bytes, pos);
    // A sequence cut off by the end of the bytes counts as ill-formed too, so the result is then
    // the offset of its lead byte.
    if (n < 0) return pos;
    pos += static_cast<std::size_t>(n);
  }
  return pos;
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Enough for valid input; a single bad byte turns into three, so the string may still grow.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const int n = sequence_length(bytes, pos);
    if (n > 0) {
      out.append(bytes.substr(pos, static_cast<std::size_t>(n)));
      pos += static_cast<std::size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      // -n is at least 1, so the loop moves on even over garbage. E2 82 41 comes out as one U+FFFD
      // followed by "A".
      pos += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// Needs `pos` below the size, since the first byte is read without a check. A sequence cut short
// by the end gives a value made from the bytes present, and `pos` stops at the size.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
  // The shift keeps just the payload bits of the lead byte. For E3 81 82, extra is 2 and the mask
  // 0x0F, so cp starts as 3, and the loop takes it through 0xC1 to U+3042.
  char32_t cp = b0 & (0x3F >> extra);
  ++pos;
  for (int i = 0; i < extra && pos < s.size(); ++i, ++pos)
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos]) & 0x3F);
  return cp;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Bytes of multi-byte sequences are all 0x80 or above, so they pass through untouched.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Picks the shortest form for the size of `cp`. It does not test for surrogates or values above
// U+10FFFF, so the caller must pass a scalar value.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // The decoded byte is appended raw, so the result can hold NUL or ill-formed UTF-8. "%41"
      // gives 4 * 16 + 1 = 65, which is "A".
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Skips both digits, so decoded output is not decoded again: "%2541" becomes "%41".
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Bytes above ASCII fall outside A to Z whether char is signed or not, so they are compared
  // unchanged.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string to_lower(std::string_view text) {
  if (all_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // ICU's conversion fails on ill-formed input, so the text is repaired first.
  const std::string valid = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
  UErrorCode err = U_ZERO_ERROR;
  int32_t u16_len = 0;
  // With no buffer this call just measures, and leaves a buffer overflow in err. ICU functions do
  // nothing when err already holds a failure, hence the reset before each following call.
  u_strFromUTF8(nullptr, 0, &u16_len, valid.data(), static_cast<int32_t>(valid.size()), &err);
  std::u16string in(static_cast<std::size_t>(u16_len), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(in.data()), u16_len, nullptr, valid.data(),
                static_cast<int32_t>(valid.size()), &err);
  // Full lower-casing can grow a string (U+0130 becomes two code points).
  std::u16string lowered(in.size() * 3 + 1, u'\0');
  err = U_ZERO_ERROR;
  const int32_t lowered_len =
      u_strToLower(reinterpret_cast<UChar*>(lowered.data()), static_cast<int32_t>(lowered.size()),
                   reinterpret_cast<const UChar*>(in.data()), u16_len, "", &err);
  // On failure the caller gets the text repaired but not lower-cased.
  if (U_FAILURE(err)) return valid;
  lowered.resize(static_cast<std::size_t>(lowered_len));
  std::string out;
  int32_t out_len = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &out_len, reinterpret_cast<const UChar*>(lowered.data()), lowered_len,
              &err);
  out.resize(static_cast<std::size_t>(out_len));
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_len, nullptr, reinterpret_cast<const UChar*>(lowered.data()),
              lowered_len, &err);
  return out;
}

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80)
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  const auto c = static_cast<UChar32>(cp);
  // Digits and signs such as U+00BD are not Alphabetic, so the three number categories are tested
  // separately below.
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  // When the first loop consumed everything, end equals begin and the result is an empty view.
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte of the last character. For a trailing
    // U+3000 (E3 80 80) start moves back two bytes, and all three are cut together.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!is_white_space(next_code_point(text, probe))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t char_count(std::string_view text) {
  // Each character of valid UTF-8 has exactly one byte that is not a continuation byte, so
  // counting those needs no decoding.
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::size_t byte_offset_of_char(std::string_view text, std::size_t char_index) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Tested before seen grows, so the offset is that of a lead byte. In "aあb" index 2 gives 4,
      // and index 3 gives the size, 5.
      if (seen == char_index) return i;
      ++seen;
    }
  }
  return text.size();
}

std::string_view take_chars(std::string_view text, std::size_t count) {
  return text.substr(0, byte_offset_of_char(text, count));
}

namespace {

// Control characters (NUL among them) split a query like white space: inside a token they
// would end the full-text query's quoted phrase early.
bool is_token_separator(char32_t cp) {
  return is_white_space(cp) || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

std::vector<std::string> query_tokens(std::string_view query) {
  std::vector<std::string> tokens;
  // Holds views into `query`, not into `tokens`, whose strings may move as the vector grows.
  std::unordered_set<std::string_view> seen;
  std::size_t pos = 0;
  while (pos < query.size()) {
    // Skip a run of separators, then take the piece up to the next one.
    std::size_t piece_start = pos;
    while (piece_start < query.size()) {
      std::size_t next = piece_start;
      if (!is_token_separator(next_code_point(query, next))) break;
      piece_start = next;
    }
    std::size_t piece_end = piece_start;
    while (piece_end < query.size()) {
      std::size_t next = piece_end;
      if (is_token_separator(next_code_point(query, next))) break;
      piece_end = next;
    }
    // Set before the stripping, so a piece that strips to nothing still moves the outer loop on.
    pos = piece_end;
    std::string_view piece = query.substr(piece_start, piece_end - piece_start);
    // Strip non-alphanumerics at both ends.
    std::size_t b = 0;
    while (b < piece.size()) {
      std::size_t next = b;
      if (is_alphanumeric(next_code_point(piece, next))) break;
      b = next;
    }
    std::size_t e = piece.size();
    while (e > b) {
      std::size_t start = e - 1;
      while (start > b && (static_cast<unsigned char>(piece[start]) & 0xC0) == 0x80) --start;
      std::size_t probe = start;
      if (is_alphanumeric(next_code_point(piece, probe))) break;
      e = start;
    }
    // A repeated token adds nothing to a query whose tokens must all occur.
    const std::string_view token = piece.substr(b, e - b);
    // The query foo, "bar" -- foo gives foo and bar: "--" strips to nothing and the second foo is
    // a repeat. Repeats are compared byte by byte, so Foo and foo both stay.
    if (!token.empty() && seen.insert(token).second) tokens.emplace_back(token);
  }
  return tokens;
}

}  // namespace common
