// What the command table needs of the window's platform. The GTK layer (src/platform)
// implements it for the desktop; tests implement it without a display.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_fwd.hpp"
#include "common/result.hpp"
#include "desktop/launch.hpp"

namespace desktop {

// Receives a dialog's answer on the main thread: the chosen path, or nothing when cancelled.
using DialogDone = std::move_only_function<void(std::optional<std::string>)>;
// Receives the clipboard's text on the main thread: the text, nothing when the clipboard holds
// none, or why it could not be read.
using ClipboardDone = std::move_only_function<void(common::Result<std::optional<std::string>>)>;

class Platform {
 public:
  virtual ~Platform() = default;

  // Native dialogs, shown without a nested loop: `done` runs once, later, on the main thread.
  // The file dialog offers one filter, "マークダウン・テキスト", for md, markdown and txt in any
  // letter case.
  virtual void select_file_dialog(DialogDone done) = 0;
  virtual void select_folder_dialog(DialogDone done) = 0;

  // The system clipboard's text, read without a nested loop (its owner may be another program):
  // `done` runs once, later, on the main thread. Without a clipboard it fails with a text saying
  // so.
  virtual void read_clipboard_text(ClipboardDone done);

  // Sends a named event with its JSON payload to every listener of the page. Safe from any
  // thread.
  virtual common::Result<void> emit(std::string_view event, const common::json::Value& payload) = 0;

  // Starts a program without waiting for it (see spawn_detached).
  virtual common::Result<void> spawn(const SpawnRequest& request) = 0;

  // Runs `fn` on the main thread (later, unless already there and the platform says so).
  virtual void run_on_main(std::function<void()> fn) = 0;

  // The system's credential store: a named secret's text, or nothing when none is stored.
  // Called on the blocking pool. Without a credential store both fail with a text saying so.
  virtual common::Result<std::optional<std::string>> read_secret(std::string_view name);
  virtual common::Result<void> write_secret(std::string_view name, std::string_view value);
};

inline constexpr const char* kNoCredentialStoreText =
    "no credential store is available in this process";
inline constexpr const char* kNoClipboardText = "no clipboard is available in this process";

// APP_HANDLE: the running application's platform, stored once when the event loop is ready;
// null while the process runs without the window (the command line's gateway) and before
// set-up. A second store is discarded (the answer is false).
bool store_app_handle_once(Platform* platform);
Platform* app_handle();
// Replaces the handle whatever it holds: for tests that install and remove a fake window.
void set_app_handle(Platform* platform);

// The event that tells the page a file changed on disk behind its back; its payload is the path.
inline constexpr const char* kFileChangedEvent = "file-changed-externally";
// The event that hands the page a document the system asked us to open; its payload is the path.
inline constexpr const char* kOpenFileEvent = "open-file-event";

// Sends kFileChangedEvent to the running application's window, if there is one; a failed
// emission is ignored. The remote server reports its saves through this.
void notify_file_changed(std::string_view path);

}  // namespace desktop
