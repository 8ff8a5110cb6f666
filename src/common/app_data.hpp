// Where per-user application data lives: $XDG_DATA_HOME when it is absolute, else
// $HOME/.local/share, then the bundle identifier.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.hpp"

namespace common {

inline constexpr const char* kBundleIdentifier = "com.velmora.desktop";
inline constexpr const char* kNoAppDataText = "Could not resolve app data directory";

// The HOME variable when it is set and not empty.
std::optional<std::filesystem::path> home_dir();

// The application-data folder of the bundle identifier (not created here).
Result<std::filesystem::path> app_data_dir();

}  // namespace common
