// LEB128 varints: seven bits a byte, lowest first, the high bit set on every byte but the last;
// and SQLite's own, which its records and FTS5's use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace search_index::detail {

inline void append_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// The bytes append_varint writes for `v`.
inline std::size_t varint_size(std::uint64_t v) {
  std::size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

// Reads one varint at `at` and moves past it; false when the bytes end inside it.
inline bool read_varint(const unsigned char*& at, const unsigned char* end, std::uint64_t* out) {
  std::uint64_t v = 0;
  for (int shift = 0; at < end && shift < 64; shift += 7) {
    const unsigned char byte = *at++;
    v |= std::uint64_t{byte & 0x7fu} << shift;
    if (!(byte & 0x80)) {
      *out = v;
      return true;
    }
  }
  return false;
}

// One SQLite varint: seven bits a byte, highest first, the ninth byte whole; false when the bytes
// end inside it.
inline bool read_sqlite_varint(const unsigned char*& at, const unsigned char* end,
                               std::uint64_t* out) {
  std::uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    if (at >= end) return false;
    const unsigned char byte = *at++;
    if (i == 8) {
      *out = (value << 8) | byte;
      return true;
    }
    value = (value << 7) | (byte & 0x7f);
    if (!(byte & 0x80)) {
      *out = value;
      return true;
    }
  }
  return false;
}

}  // namespace search_index::detail
