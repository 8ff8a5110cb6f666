#include "common/case_fold.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

#include "common/text.hpp"

namespace common {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Lower-cases eight ASCII bytes at once: a byte gets 0x20 added when it lies in 'A'..'Z'.
std::uint64_t lower_ascii_word(std::uint64_t w) {
  const std::uint64_t above_z = w + kOnes * (0x7F - 'Z');
  const std::uint64_t from_a = w + kOnes * (0x80 - 'A');
  const std::uint64_t upper = (from_a ^ above_z) & kHighBits;
  return w | (upper >> 2);
}

}  // namespace

void to_lower_into(std::string& out, std::string_view text) {
  out.clear();
  out.reserve(text.size());
  const char* data = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  bool checked_utf8 = false;
  while (i < n) {
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, data + i, 8);
      if (w & kHighBits) break;
      w = lower_ascii_word(w);
      out.append(reinterpret_cast<const char*>(&w), 8);
      i += 8;
    }
    if (i >= n) break;
    const auto b = static_cast<unsigned char>(data[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 0x20) : static_cast<char>(b));
      ++i;
      continue;
    }
    if (!checked_utf8) {
      // Ill-formed input is decoded lossily by to_lower; leave that rare case to it.
      if (!is_valid_utf8(text.substr(i))) {
        out = to_lower(text);
        return;
      }
      checked_utf8 = true;
    }
    // U+3000..U+9FFF (kana, CJK symbols and ideographs) has no case mappings.
    if (b >= 0xE3 && b <= 0xE9) {
      out.append(data + i, 3);
      i += 3;
      continue;
    }
    const char32_t cp = next_code_point(text, i);
    if (cp == 0x130) {
      out.append("i\xCC\x87");  // i + COMBINING DOT ABOVE, its one unconditional full mapping
    } else if (cp == 0x3A3) {
      // Capital sigma lower-cases by context (final or not): let ICU see the whole text.
      out = to_lower(text);
      return;
    } else {
      append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))));
    }
  }
}

}  // namespace common
