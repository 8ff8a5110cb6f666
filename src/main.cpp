// Process entry: the command line answers first; without a command word the desktop window
// starts from the shared module beside the executable (velmora_desktop.so). The module is
// opened only here, so command-line runs never load GTK or WebKit.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "cli/cli.hpp"
#include "common/process.hpp"

namespace {

constexpr int kDesktopFailed = 101;

int fatal(const std::string& text) {
  (void)common::process::write_all(STDERR_FILENO, "velmora: " + text + "\n");
  return kDesktopFailed;
}

// The module resolves the core's symbols against this executable, which exports them: one copy
// of every process-wide state (APP_HANDLE, SERVER_STATE, AUDIT_EVENTS, pending patches).
int run_desktop(int argc, char** argv) {
  auto exe = common::process::current_executable();
  if (!exe) return fatal("cannot find the running executable: " + exe.error());
  const std::string module = (exe->parent_path() / "velmora_desktop.so").string();
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return fatal("cannot load the desktop window module: " + std::string(why ? why : module));
  }
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "velmora_desktop_main"));
  if (!entry) return fatal("the desktop window module " + module + " has no entry point");
  return entry(argc, argv);
}

// A one-shot command leaves without running the exit handlers: the static destructors and
// the close of its index connection cost every search a few tenths of a millisecond.
// Sanitized builds run them, so that their leak check covers these commands too.
int leave(int status) {
#if defined(__SANITIZE_ADDRESS__)
  return status;
#endif
  if (!cli::answered_once()) return status;
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed output must surface as an error text ("Broken pipe (os error 32)"), not kill the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  const auto dispatch = cli::run_from_env();
  if (!dispatch) {
    (void)common::process::write_all(STDERR_FILENO, dispatch.error() + "\n");
    return leave(2);
  }
  if (*dispatch == cli::Dispatch::ran) return leave(0);
  if (*dispatch == cli::Dispatch::failed) return leave(2);
  return run_desktop(argc, argv);
}
