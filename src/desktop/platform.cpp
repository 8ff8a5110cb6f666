/*
 * Keeps one process-wide platform pointer, which file-change notices are sent through, and
 * supplies failing defaults for platforms without a clipboard or credential store. The pointer is
 * not owned here.
 */
#include "desktop/platform.hpp"

#include <atomic>
#include <string>

#include "common/json.hpp"

namespace desktop {
namespace {
std::atomic<Platform*> g_app_handle{nullptr};
}  // namespace

void Platform::read_clipboard_text(ClipboardDone done) { done(common::fail(kNoClipboardText)); }

common::Result<std::optional<std::string>> Platform::read_secret(std::string_view) {
  return common::fail(kNoCredentialStoreText);
}

common::Result<void> Platform::write_secret(std::string_view, std::string_view) {
  return common::fail(kNoCredentialStoreText);
}

bool store_app_handle_once(Platform* platform) {
  Platform* empty = nullptr;
  // Succeeds only while the handle is null; on failure the exchange writes the current pointer
  // into the local, not the handle.
  return g_app_handle.compare_exchange_strong(empty, platform, std::memory_order_acq_rel);
}

void set_app_handle(Platform* platform) { g_app_handle.store(platform, std::memory_order_release); }

Platform* app_handle() { return g_app_handle.load(std::memory_order_acquire); }

void notify_file_changed(std::string_view path) {
  // Loaded once, so the null check and the call use the same pointer.
  Platform* app = app_handle();
  if (!app) return;
  (void)app->emit(kFileChangedEvent, common::json::Value(std::string(path)));
}

}  // namespace desktop
