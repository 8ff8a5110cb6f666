// Makes one chosen heap allocation on the calling thread throw std::bad_alloc, so a test can
// walk a call through every allocation it makes and fail each one in turn.
#pragma once

namespace failing_allocation {

// The allocation `n` allocations from now (0: the very next one) on this thread throws.
void fail_nth(long n);
// Disarms; true when the armed failure was thrown.
bool disarm();

}  // namespace failing_allocation
