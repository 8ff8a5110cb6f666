// The commands that hand an item to the system: the file manager, a terminal, and the path the
// application was started with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "desktop/platform.hpp"

namespace desktop {

// The first argument after the program when it names an existing path.
std::optional<std::string> get_cli_args(const std::vector<std::string>& process_args);

common::Result<void> reveal_in_folder(Platform& platform, std::string_view path);
common::Result<void> open_in_terminal(Platform& platform, std::string_view dir_path);

}  // namespace desktop
