#include "common/huge_page_allocator.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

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

// With glibc's default thresholds each free of the heap's top hands it back to the system
// (madvise, a TLB shootdown across every thread of the process) and the next allocation
// faults it in again. Setting the trim threshold also stops glibc from raising its mmap
// threshold as large blocks are freed, so every allocation of 128 KiB or more was mapped and
// unmapped again (a search's sort buffers, several times per search): fixed above those sizes.
void keep_freed_heap() {
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
}

namespace {

// Holds the stretch of the heap below the first huge page; reachable, so never a leak.
void* g_heap_gap = nullptr;

}  // namespace

void start_heap_on_huge_pages(std::size_t bytes) {
  if (g_heap_gap) return;
  keep_freed_heap();
  const std::size_t length = mapped_length(bytes);
  // Grows the heap past a huge page's boundary plus `length`; freed, the block joins the
  // heap's top, which stays, and the next allocations are carved from where it began.
  void* block = std::malloc(length + kHugePage);
  if (!block) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  std::free(block);
  // Before anything touches it: a page already there keeps its 2 MiB on plain pages.
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  // Its header lies before `start`, so it ends at the boundary and the next block's header
  // lies on the huge page.
  g_heap_gap = std::malloc(aligned - start);
}

PlainPages::PlainPages() : before_(t_plain) { t_plain = true; }
PlainPages::~PlainPages() { t_plain = before_; }

}  // namespace common::huge_pages
