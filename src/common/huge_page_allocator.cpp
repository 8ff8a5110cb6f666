#include "common/huge_page_allocator.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace common::huge_pages {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
thread_local bool t_plain = false;

std::size_t mapped_length(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* map(std::size_t bytes) {
  const std::size_t length = mapped_length(bytes);
  // One huge page more than needed, so that an aligned start lies inside; the rest goes back.
  void* region = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(region);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) ::munmap(region, aligned - start);
  if (const std::size_t after = start + kHugePage - aligned; after > 0)
    ::munmap(reinterpret_cast<void*>(aligned + length), after);
  if (!t_plain) ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void unmap(void* start, std::size_t bytes) noexcept { ::munmap(start, mapped_length(bytes)); }

PlainPages::PlainPages() : before_(t_plain) { t_plain = true; }
PlainPages::~PlainPages() { t_plain = before_; }

}  // namespace common::huge_pages
