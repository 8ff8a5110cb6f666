/*
 * Routes the plain and array operator new through a malloc wrapper that counts down a per-thread
 * number and throws std::bad_alloc once when it reaches zero; fail_nth sets that number and disarm
 * stops the count.
 */
#include "failing_allocation.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local long countdown = -1;
thread_local bool fired = false;

void* allocate(std::size_t size) {
  if (countdown >= 0) {
    if (countdown == 0) {
      // Disarmed before the throw, so allocations made while the failure is handled succeed.
      countdown = -1;
      fired = true;
      throw std::bad_alloc();
    }
    --countdown;
  }
  // malloc(0) may return null, which would look like exhaustion, so zero bytes becomes one.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

namespace failing_allocation {
void fail_nth(long n) {
  fired = false;
  countdown = n;
}
bool disarm() {
  countdown = -1;
  return fired;
}
}  // namespace failing_allocation

// Replacing the global allocation functions covers the library under test, which is linked
// into this executable.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
