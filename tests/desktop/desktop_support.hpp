// Shared pieces of the desktop tests: a platform without a display, a command-table harness
// that pumps the main-thread queue, and running a piece of a test as an unprivileged user.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json_fwd.hpp"
#include "common/runtime.hpp"
#include "desktop/command_table.hpp"
#include "desktop/platform.hpp"
#include "support/unprivileged.hpp"

namespace desktop_testing {

class FakePlatform : public desktop::Platform {
 public:
  std::optional<std::string> file_choice;
  std::optional<std::string> folder_choice;
  std::vector<desktop::SpawnRequest> spawns;
  std::vector<std::pair<std::string, std::string>> events;  // name and compact payload
  // A credential store; without one (nullopt) the base class answers.
  std::optional<std::map<std::string, std::string>> secrets;
  // What the clipboard answers; without an answer (nullopt) the base class does.
  std::optional<common::Result<std::optional<std::string>>> clipboard;

  void select_file_dialog(desktop::DialogDone done) override { done(file_choice); }
  void select_folder_dialog(desktop::DialogDone done) override { done(folder_choice); }
  void read_clipboard_text(desktop::ClipboardDone done) override {
    if (!clipboard) return Platform::read_clipboard_text(std::move(done));
    done(*clipboard);
  }
  common::Result<void> emit(std::string_view event, const common::json::Value& payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(event), common::json::compact(payload));
    return {};
  }
  common::Result<void> spawn(const desktop::SpawnRequest& request) override {
    spawns.push_back(request);
    return {};
  }
  common::Result<std::optional<std::string>> read_secret(std::string_view name) override {
    std::lock_guard lock(mutex_);
    if (!secrets) return Platform::read_secret(name);
    auto it = secrets->find(std::string(name));
    if (it == secrets->end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  common::Result<void> write_secret(std::string_view name, std::string_view value) override {
    std::lock_guard lock(mutex_);
    if (!secrets) return Platform::write_secret(name, value);
    (*secrets)[std::string(name)] = std::string(value);
    return {};
  }
  // Like the window: at once when called on the main thread (the one that made this
  // platform), otherwise queued for `pump_until`.
  void run_on_main(std::function<void()> fn) override {
    if (std::this_thread::get_id() == main_thread_) {
      fn();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_all();
  }

  // Runs queued main-thread work until `done` holds or the time is up.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return false;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
    return true;
  }

 private:
  std::thread::id main_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// A table on a small run time, answering calls as the page would see them.
struct Bridge {
  explicit Bridge(std::vector<std::string> args = {"velmora"})
      : runtime(2, 4), table(platform, runtime, std::move(args)) {}

  // Dispatches one call and waits for its reply; nullopt when the table did not handle it.
  std::optional<desktop::CommandReply> call(std::string_view name, std::string args = "{}") {
    std::optional<desktop::CommandReply> answer;
    desktop::ReplyFn reply = [&answer](desktop::CommandReply r) { answer = std::move(r); };
    if (!table.dispatch(name, std::move(args), reply)) return std::nullopt;
    if (!platform.pump_until([&] { return answer.has_value(); }))
      return desktop::CommandReply(common::fail("no reply in time"));
    return answer;
  }

  FakePlatform platform;
  common::Runtime runtime;
  desktop::CommandTable table;
};

// Sets (or, with nullopt, unsets) an environment variable until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

using testing_support::as_unprivileged;
using testing_support::open_to_everyone;

}  // namespace desktop_testing
