// Handing an item to the system: starting a program without a shell and without waiting for
// it. Children are reaped by a small waiter thread, so none is left as a zombie.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace desktop {

struct SpawnRequest {
  std::string program;            // looked up on PATH
  std::vector<std::string> args;  // after the program name; never read by a shell
  std::optional<std::filesystem::path> working_dir;
  // Started instead when this program cannot be started, or once it ends unsuccessfully.
  std::shared_ptr<const SpawnRequest> fallback;
};

// Starts the program (stdin from /dev/null, default signal dispositions) and returns its
// process id at once. Fails with the I/O error text when neither it nor its
// fallback can be started.
common::Result<pid_t> spawn_detached(const SpawnRequest& request);

// "file://" + the absolute path, percent-encoded, so no path text can be read as an option.
std::string file_uri(const std::filesystem::path& path);

// Shows the item in the file manager (FileManager1 over D-Bus, falling back to opening the
// item's folder).
SpawnRequest reveal_request(const std::filesystem::path& path);

// Opens a terminal window in the folder; the folder is its working directory, not an argument.
SpawnRequest terminal_request(const std::filesystem::path& dir);

}  // namespace desktop
