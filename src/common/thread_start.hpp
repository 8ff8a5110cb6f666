// Short-lived helper threads that start working at once.
#pragma once

#include <functional>

namespace common {

// Runs `work` on a new detached thread kept off the calling thread's processor; false when no
// thread could be started (`work` then never runs). This machine's scheduler puts a new thread
// on its starter's processor, where it waited for the starter's time slice to end (5.9 ms
// here, 0.15 ms elsewhere), so helpers of a busy thread did not start before it was done.
bool start_elsewhere(std::function<void()> work);

// The processors this process may run on (at least one), read from its affinity: no file is
// read, as std::thread::hardware_concurrency() does on every call.
unsigned usable_processors();

}  // namespace common
