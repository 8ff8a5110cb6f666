// 64-bit FNV-1a: names index databases and fingerprints chunk texts, so its value is part of
// stored data and must never change.
#pragma once

#include <cstdint>
#include <string_view>

namespace common {

constexpr std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace common
