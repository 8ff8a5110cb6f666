// An allocator for large arrays that a short-lived process fills once: each one of a megabyte
// or more gets an anonymous mapping of its own, aligned to 2 MiB, where the system is asked for
// huge pages. A first touch of a page costs a fault, 10-20 µs each on a busy virtual machine,
// and a huge page takes one fault per 2 MiB instead of 512 (plain pages where the system has
// none to give). Smaller arrays come from the heap as usual. The memory goes back to the
// system when the array is freed.
#pragma once

#include <cstddef>
#include <new>

namespace common {

namespace huge_pages {

// Arrays from this size up are mapped on their own.
inline constexpr std::size_t kLargeArray = std::size_t{1} << 20;

// `bytes` rounded up to whole huge pages, mapped and aligned to one; throws std::bad_alloc.
void* map(std::size_t bytes);
void unmap(void* start, std::size_t bytes) noexcept;

// Freed memory stays in the process's heaps: for processes whose operations each allocate and
// free about as much as the one before.
void keep_freed_heap();

// For a process that answers once and ends, before its work allocates: the main heap's next
// `bytes` (whole huge pages) lie on huge pages, so the hundreds of KiB a command allocates
// cost a fault or two instead of one per 4 KiB page. The stretch below the first huge page's
// boundary is taken by a block that is never touched nor freed. Changes nothing where the
// heap cannot grow or the system has no huge pages to give.
void start_heap_on_huge_pages(std::size_t bytes);

// While one lives, this thread's large arrays are mapped on plain pages: for work inside a
// process that lives on, where a small peak matters more than few faults.
class PlainPages {
 public:
  PlainPages();
  ~PlainPages();
  PlainPages(const PlainPages&) = delete;
  PlainPages& operator=(const PlainPages&) = delete;

 private:
  bool before_;
};

}  // namespace huge_pages

template <class T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < huge_pages::kLargeArray) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(huge_pages::map(bytes));
  }

  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < huge_pages::kLargeArray)
      ::operator delete(p);
    else
      huge_pages::unmap(p, bytes);
  }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace common
