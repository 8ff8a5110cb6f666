/*
 * Creates the updater controller at most once per cache and lets start-up and the update command
 * share it. Both go through ControllerCache, which calls create() while empty; the command does so
 * in a main-thread task and gets the outcome back through a promise and future.
 */
#include "desktop/sparkle_update.hpp"

#include <future>
#include <memory>

#include "common/process.hpp"

namespace desktop::sparkle_update {
namespace {

using common::fail;

class LinuxBackend final : public Backend {
 public:
  // Nothing is loaded, least of all from a path made from the executable's folder.
  Object find_class(std::string_view) override { return nullptr; }
  common::Result<void> load_framework() override { return fail(kNotOnLinuxText); }
  Object create_controller(Object) override { return nullptr; }
  void check_for_updates(Object) override {}
};

// Looks for the class first and loads the framework only when it is missing, then looks again,
// since a successful load does not prove that the class exists.
common::Result<Object> create(Backend& backend) {
  Object controller_class = backend.find_class(kControllerClass);
  if (!controller_class) {
    if (auto loaded = backend.load_framework(); !loaded)
      return fail(kLoadFailedPrefix +
                  (loaded.error().empty() ? std::string("unknown dlopen error") : loaded.error()));
    controller_class = backend.find_class(kControllerClass);
    if (!controller_class) return fail(kClassMissingText);
  }
  Object controller = backend.create_controller(controller_class);
  if (!controller) return fail(kNotCreatedText);
  return controller;
}

}  // namespace

Backend& platform_backend() {
  static LinuxBackend backend;
  return backend;
}

common::Result<Object> ControllerCache::controller(Backend& backend) {
  // Held through the creation, so a second caller waits and then finds the stored controller
  // instead of making another.
  std::lock_guard lock(mutex_);
  if (poisoned_) return fail(kPoisonedLockText);
  if (controller_) return controller_;
  try {
    auto made = create(backend);
    if (made) controller_ = *made;
    return made;
  } catch (...) {
    // Set before rethrowing: the lock guard releases the mutex during unwinding, so this flag is
    // what makes later calls fail.
    poisoned_ = true;
    throw;
  }
}

ControllerCache& process_cache() {
  static ControllerCache cache;
  return cache;
}

common::Result<Object> controller() { return process_cache().controller(platform_backend()); }

void start_updater(ControllerCache& cache, Backend& backend, int fd) {
  auto made = cache.controller(backend);
  if (!made) (void)common::process::write_all(fd, kNotStartedPrefix + made.error() + "\n");
}

common::Result<void> check_for_updates(Platform& platform, ControllerCache& cache, Backend& backend,
                                       std::chrono::milliseconds wait) {
  // The channel's sending half travels with the task: a task that is dropped unrun, or that
  // ends abnormally, closes it without a result.
  auto sender = std::make_shared<std::promise<common::Result<void>>>();
  std::future<common::Result<void>> receiver = sender->get_future();
  // std::function needs a copyable callable and a promise can only be moved, hence the shared
  // pointer. The task may still run after the wait has timed out, so cache and backend must
  // outlive it, not just this call.
  platform.run_on_main([sender = std::move(sender), &cache, &backend]() mutable {
    try {
      // Moved into a local so that an exception destroys the promise without a value, even if the
      // platform still holds the task; the waiting side then gets kChannelClosedText.
      std::promise<common::Result<void>> channel = std::move(*sender);
      auto made = cache.controller(backend);
      if (made) backend.check_for_updates(*made);
      // Nobody may wait any more: the value is then dropped with the channel.
      channel.set_value(made ? common::Result<void>() : fail(made.error()));
    } catch (...) {
    }
  });
  if (receiver.wait_for(wait) != std::future_status::ready)
    return fail(std::string(kTimedOutPrefix) + kWaitTimedOutText);
  try {
    return receiver.get();
  } catch (const std::future_error&) {
    return fail(std::string(kTimedOutPrefix) + kChannelClosedText);
  }
}

}  // namespace desktop::sparkle_update
