#include "desktop/platform.hpp"

#include <atomic>
#include <string>

#include "common/json.hpp"

namespace desktop {
namespace {
std::atomic<Platform*> g_app_handle{nullptr};
}  // namespace

void set_app_handle(Platform* platform) { g_app_handle.store(platform, std::memory_order_release); }

Platform* app_handle() { return g_app_handle.load(std::memory_order_acquire); }

void notify_file_changed(std::string_view path) {
  Platform* app = app_handle();
  if (!app) return;
  (void)app->emit(kFileChangedEvent, common::json::Value(std::string(path)));
}

}  // namespace desktop
