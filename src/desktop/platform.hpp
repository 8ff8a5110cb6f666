// What the command table needs of the window's platform. The GTK layer implements it for the
// desktop; tests implement it without a display.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_fwd.hpp"
#include "common/result.hpp"
#include "desktop/launch.hpp"

namespace desktop {

class Platform {
 public:
  virtual ~Platform() = default;

  // Native dialogs, modal on the main thread; nothing when the user cancels. The file dialog
  // offers one filter, "マークダウン・テキスト", for md, markdown and txt.
  virtual std::optional<std::string> select_file_dialog() = 0;
  virtual std::optional<std::string> select_folder_dialog() = 0;

  // Sends a named event with its JSON payload to every listener of the page. Safe from any
  // thread.
  virtual common::Result<void> emit(std::string_view event,
                                    const common::json::Value& payload) = 0;

  // Starts a program without waiting for it (see spawn_detached).
  virtual common::Result<void> spawn(const SpawnRequest& request) = 0;

  // Runs `fn` on the main thread (later, unless already there and the platform says so).
  virtual void run_on_main(std::function<void()> fn) = 0;
};

// The running application's platform, stored once when the event loop is ready; null while
// the process runs without the window (the command line's gateway) and before set-up.
void set_app_handle(Platform* platform);
Platform* app_handle();

// The event that tells the page a file changed on disk behind its back; its payload is the path.
inline constexpr const char* kFileChangedEvent = "file-changed-externally";

// Sends kFileChangedEvent to the running application's window, if there is one; a failed
// emission is ignored. The remote server reports its saves through this.
void notify_file_changed(std::string_view path);

}  // namespace desktop
