#include "desktop/platform.hpp"

#include <atomic>

namespace desktop {
namespace {
std::atomic<Platform*> g_app_handle{nullptr};
}  // namespace

void set_app_handle(Platform* platform) { g_app_handle.store(platform, std::memory_order_release); }

Platform* app_handle() { return g_app_handle.load(std::memory_order_acquire); }

}  // namespace desktop
