/*
 * Starts programs without waiting for them and builds the requests that show an item or open a
 * terminal. Fallbacks form a chain that spawn_detached follows by calling itself, at once when a
 * start fails or later from the waiter thread. The id it returns belongs to the first program that
 * started, not to a later fallback.
 */
#include "desktop/launch.hpp"

#include <thread>

#include "common/paths.hpp"
#include "common/process.hpp"

namespace desktop {

common::Result<pid_t> spawn_detached(const SpawnRequest& request) {
  common::process::Command command;
  command.program = request.program;
  command.args = request.args;
  command.working_dir = request.working_dir;
  command.stdin_mode = common::process::Stdio::Null;
  auto child = common::process::Child::spawn(command);
  if (!child) {
    if (request.fallback) return spawn_detached(*request.fallback);
    return common::fail(child.error());
  }
  // Read before the child moves into the waiter thread.
  const pid_t pid = child->pid();
  // The waiter owns the child: it reaps it whenever it ends, and starts the fallback when it
  // ended unsuccessfully.
  std::thread([child = std::move(*child), fallback = request.fallback]() mutable {
    auto status = child.wait();
    // A failed wait counts as an unsuccessful end. The fallback's own result is dropped, since the
    // caller has long had its answer.
    if (!(status && status->success()) && fallback) (void)spawn_detached(*fallback);
  }).detach();
  return pid;
}

std::string file_uri(const std::filesystem::path& path) {
  std::filesystem::path absolute = path;
  if (!absolute.is_absolute()) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    // If the current folder cannot be read, a relative path is taken from the root instead of
    // throwing.
    absolute = (ec ? std::filesystem::path("/") : cwd) / path;
  }
  absolute = common::normalize_path(absolute);
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // Unsigned, because a negative char would index outside kHex. A space, 0x20, gives digits 2 and
  // 0, so "%20".
  for (unsigned char c : absolute.native()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

SpawnRequest reveal_request(const std::filesystem::path& path) {
  const std::string uri = file_uri(path);
  auto open_folder = std::make_shared<SpawnRequest>();
  open_folder->program = "xdg-open";
  std::string folder_uri = uri;
  if (const auto slash = folder_uri.rfind('/'); slash > std::string("file://").size())
    folder_uri.resize(slash);
  open_folder->args = {folder_uri};

  SpawnRequest show;
  show.program = "gdbus";
  // The URI stands inside single quotes, which a path cannot end early because file_uri writes a
  // quote as %27.
  show.args = {"call",
               "--session",
               "--dest",
               "org.freedesktop.FileManager1",
               "--object-path",
               "/org/freedesktop/FileManager1",
               "--method",
               "org.freedesktop.FileManager1.ShowItems",
               "['" + uri + "']",
               "''"};
  show.fallback = std::move(open_folder);
  return show;
}

SpawnRequest terminal_request(const std::filesystem::path& dir) {
  SpawnRequest request;
  request.program = "x-terminal-emulator";
  request.working_dir = dir;
  return request;
}

}  // namespace desktop
