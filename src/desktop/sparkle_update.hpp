// The software-update controller of the framework that updates the application in place on
// the desktop platforms that have it. The executable never links the framework: a backend
// finds its classes, loads it when they are missing, creates one updater controller for the
// whole process and asks it to check. On Linux the framework does not exist; its backend
// loads nothing from anywhere and reports so, and the page then takes its own update path (the
// updater plug-in).
//
// Every call into the backend runs on the main thread. The controller cache is guarded by one
// lock held for the whole creation; a creation that fails stores nothing, so every later call
// tries again. If a creation ends abnormally (an exception) while the lock is held, the cache
// counts as damaged for good and every later call fails with kPoisonedLockText.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/shared_library.hpp"
#include "desktop/platform.hpp"

namespace desktop::sparkle_update {

// An object of the framework's run time (a class or an instance); null is nil.
using Object = const void*;

inline constexpr std::string_view kControllerClass = "SPUStandardUpdaterController";

class Backend {
 public:
  virtual ~Backend() = default;
  // The class object named `name`, or null when no loaded image defines it.
  virtual Object find_class(std::string_view name) = 0;
  // Loads the framework. Failure: the loader's message (empty when it gave none).
  virtual common::Result<void> load_framework() = 0;
  // "alloc", then "initWithStartingUpdater:updaterDelegate:userDriverDelegate:" with YES, nil,
  // nil: the controller with its updater started, or null.
  virtual Object create_controller(Object controller_class) = 0;
  // "checkForUpdates:" with nil: the framework's own check starts; its outcome is not reported.
  virtual void check_for_updates(Object controller) = 0;
};

// The Linux backend: no class is ever present and loading fails with kNotOnLinuxText.
Backend& platform_backend();
inline constexpr const char* kNotOnLinuxText = "the Sparkle framework is not available on Linux";

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";
inline constexpr const char* kLoadFailedPrefix = "Failed to load Sparkle.framework: ";
inline constexpr const char* kClassMissingText =
    "Sparkle.framework loaded, but SPUStandardUpdaterController was not found";
inline constexpr const char* kNotCreatedText = "Sparkle updater controller could not be created";
inline constexpr const char* kTimedOutPrefix = "Timed out scheduling Sparkle update check: ";
inline constexpr const char* kWaitTimedOutText = "timed out waiting on channel";
inline constexpr const char* kChannelClosedText = "channel is empty and sending half is closed";
inline constexpr const char* kNotStartedPrefix = "[Velmora] Sparkle updater not started: ";

// How long a check waits for its task to report that the check was scheduled.
inline constexpr std::chrono::milliseconds kCheckWait{5000};

// CONTROLLER: empty until a creation succeeds, then holding the controller for good.
class ControllerCache {
 public:
  // The controller, created through `backend` when the cache is empty. Main thread only.
  common::Result<Object> controller(Backend& backend);

 private:
  std::mutex mutex_;
  Object controller_ = nullptr;
  bool poisoned_ = false;
};

// The process-wide cache and backend.
ControllerCache& process_cache();
common::Result<Object> controller();

// The loader's last message (see common::last_dlopen_error).
using common::last_dlopen_error;

// The start-up task, run once per desktop start on the main thread: creates the controller,
// which starts the framework's own schedule; on failure writes kNotStartedPrefix, the error
// and a line break to `fd` (standard error), and the application runs on without it.
void start_updater(ControllerCache& cache, Backend& backend, int fd);

// `sparkle_check_for_updates`: schedules the check task on the main thread through
// `platform` and waits at most `wait` for its result: success once the framework was asked to
// check, or the error text.
common::Result<void> check_for_updates(Platform& platform, ControllerCache& cache, Backend& backend,
                                       std::chrono::milliseconds wait = kCheckWait);

}  // namespace desktop::sparkle_update
