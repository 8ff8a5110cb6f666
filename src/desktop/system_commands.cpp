/*
 * Finds the path given at start-up and passes reveal and terminal requests to the platform's
 * spawn, whose result is returned unchanged.
 */
#include "desktop/system_commands.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "common/text.hpp"
#include "desktop/launch.hpp"

namespace desktop {

namespace {

std::filesystem::path as_path(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

}  // namespace

std::optional<std::string> get_cli_args(const std::vector<std::string>& process_args) {
  if (process_args.size() < 2) return std::nullopt;
  struct stat st {};
  // Tests the argument's original bytes; the UTF-8 conversion comes afterwards because replaced
  // bytes could name another file. A dangling symbolic link counts as absent.
  if (::stat(process_args[1].c_str(), &st) != 0) return std::nullopt;
  return common::lossy_utf8(process_args[1]);
}

common::Result<void> reveal_in_folder(Platform& platform, std::string_view path) {
  return platform.spawn(reveal_request(as_path(path)));
}

common::Result<void> open_in_terminal(Platform& platform, std::string_view dir_path) {
  return platform.spawn(terminal_request(as_path(dir_path)));
}

}  // namespace desktop
