#include "common/huge_page_allocator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char, common::HugePageAllocator<unsigned char>>;
constexpr std::size_t kMiB = std::size_t{1} << 20;

void fill(Bytes& bytes, unsigned char seed) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(seed + i);
}

bool holds(const Bytes& bytes, unsigned char seed) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != static_cast<unsigned char>(seed + i)) return false;
  return true;
}

// Sizes below, at and around the threshold and the 2 MiB page: every byte can be written and
// read back, large arrays start on a huge-page boundary, and freeing one leaves the arrays
// mapped beside it intact (an unmapped tail or head too long would take a neighbour's pages).
TEST(HugePageAllocator, GivesWholeArraysAndFreesOnlyThem) {
  for (const std::size_t size :
       {std::size_t{100}, kMiB - 1, kMiB, kMiB + 1, 2 * kMiB, 2 * kMiB + 1, 5 * kMiB + 3}) {
    std::vector<Bytes> arrays;
    for (unsigned char seed = 0; seed < 4; ++seed) {
      arrays.emplace_back(size);
      fill(arrays.back(), seed);
    }
    if (size >= common::huge_pages::kLargeArray) {
      for (const Bytes& bytes : arrays)
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes.data()) % (2 * kMiB), 0u) << size;
    }
    arrays[1] = Bytes();
    arrays[2] = Bytes();
    EXPECT_TRUE(holds(arrays[0], 0)) << size;
    EXPECT_TRUE(holds(arrays[3], 3)) << size;
  }
}

// Growing past what was reserved moves the contents to a larger mapping.
TEST(HugePageAllocator, KeepsContentsAcrossGrowth) {
  std::basic_string<char, std::char_traits<char>, common::HugePageAllocator<char>> text;
  text.reserve(kMiB + 10);
  std::string expected;
  for (int i = 0; expected.size() < 7 * kMiB; ++i) {
    const std::string piece = "path/" + std::to_string(i) + ".md";
    text.append(piece);
    expected += piece;
  }
  EXPECT_EQ(std::string(text.data(), text.size()), expected);
}

// A one-shot command's heap: the blocks it allocates next lie on the huge page just above the
// boundary, not in the stretch below it.
TEST(HeapOnHugePages, NextBlocksStartAtTheBoundary) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator does not carve blocks from the heap's top";
#endif
  common::huge_pages::start_heap_on_huge_pages(2 * kMiB);
  // Larger than any block the test's own start freed, so both come from the heap's top.
  void* first = std::malloc(200'000);
  void* second = std::malloc(600'000);
  ASSERT_TRUE(first && second);
  std::memset(first, 1, 200'000);
  std::memset(second, 2, 600'000);
  const auto at = reinterpret_cast<std::uintptr_t>(first);
  const std::uintptr_t boundary = at / (2 * kMiB) * (2 * kMiB);
  EXPECT_LT(at - boundary, 64u);
  EXPECT_GT(reinterpret_cast<std::uintptr_t>(second), at);
  EXPECT_LT(reinterpret_cast<std::uintptr_t>(second) + 600'000, boundary + 2 * kMiB);
  std::free(second);
  std::free(first);
}

}  // namespace
