/*
 * Starts detached threads and counts the processors that the affinity mask allows. The work
 * travels as a heap-allocated function, which belongs to the new thread once pthread_create
 * succeeds and to the starter until then.
 */
#include "common/thread_start.hpp"

#include <pthread.h>
#include <sched.h>

#include <memory>
#include <new>
#include <thread>
#include <utility>

namespace common {

namespace {

void* run_work(void* arg) {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(arg));
  (*work)();
  return nullptr;
}

}  // namespace

bool start_elsewhere(std::function<void()> work) {
  auto* held = new (std::nothrow) std::function<void()>(std::move(work));
  if (!held) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete held;
    return false;
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Every processor it may use but this one, when there is another.
  cpu_set_t allowed;
  const int here = sched_getcpu();
  if (here >= 0 && here < CPU_SETSIZE && sched_getaffinity(0, sizeof allowed, &allowed) == 0 &&
      CPU_ISSET(here, &allowed) && CPU_COUNT(&allowed) > 1) {
    // With processors 0 to 3 allowed and the caller on 2, the mask becomes 0, 1 and 3. The count
    // check above keeps it from becoming empty.
    CPU_CLR(here, &allowed);
    pthread_attr_setaffinity_np(&attr, sizeof allowed, &allowed);
  }
  pthread_t thread;
  const bool started = pthread_create(&thread, &attr, run_work, held) == 0;
  pthread_attr_destroy(&attr);
  if (!started) delete held;
  return started;
}

unsigned usable_processors() {
  cpu_set_t allowed;
  const unsigned processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0
                                  ? static_cast<unsigned>(CPU_COUNT(&allowed))
                                  : std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when it cannot tell.
  return processors > 0 ? processors : 1;
}

}  // namespace common
