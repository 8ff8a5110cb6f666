#include "desktop/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/io_error.hpp"
#include "desktop/path_helpers.hpp"

extern char** environ;

namespace desktop {
namespace {

common::Result<pid_t> spawn_once(const SpawnRequest& request) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (request.working_dir)
    posix_spawn_file_actions_addchdir_np(&actions, request.working_dir->c_str());
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, request.program.c_str(), &actions, &attr, argv.data(),
                                environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return common::fail(common::io_error_text(rc));
  return pid;
}

}  // namespace

common::Result<pid_t> spawn_detached(const SpawnRequest& request) {
  auto pid = spawn_once(request);
  if (!pid) {
    if (request.fallback) return spawn_detached(*request.fallback);
    return pid;
  }
  std::thread([child = *pid, fallback = request.fallback] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!succeeded && fallback) (void)spawn_detached(*fallback);
  }).detach();
  return pid;
}

std::string file_uri(const std::filesystem::path& path) {
  std::filesystem::path absolute = path;
  if (!absolute.is_absolute()) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    absolute = (ec ? std::filesystem::path("/") : cwd) / path;
  }
  absolute = normalize_path(absolute);
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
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
