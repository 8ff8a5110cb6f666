/*
 * Derives per-user folders from environment variables read on each call, without touching the
 * disk.
 */
#include "common/app_data.hpp"

#include <cstdlib>

namespace common {

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home);
}

Result<std::filesystem::path> app_data_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // An empty or relative value is treated as unset and falls through to the HOME branch.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    auto home = home_dir();
    if (!home) return fail(kNoAppDataText);
    base = *home / ".local" / "share";
  }
  return base / kBundleIdentifier;
}

}  // namespace common
