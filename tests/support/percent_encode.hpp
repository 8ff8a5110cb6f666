// Percent-encoding of URL paths and query values built by tests: every byte but ASCII letters,
// digits and "-_.~/" becomes %XX, so any text (spaces, "+", "&", "=", "%", non-ASCII) arrives as
// it was.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

inline std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace testing_support
