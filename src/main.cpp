// Process entry: the command line answers first; without a command word the desktop
// application would start.
#include <unistd.h>

#include <csignal>
#include <string>

#include "cli/cli.hpp"
#include "common/process.hpp"

int main() {
  // A closed output must surface as an error text ("Broken pipe (os error 32)"), not kill the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  const auto dispatch = cli::run_from_env();
  if (!dispatch) {
    (void)common::process::write_all(STDERR_FILENO, dispatch.error() + "\n");
    return 2;
  }
  if (*dispatch == cli::Dispatch::ran) return 0;
  if (*dispatch == cli::Dispatch::failed) return 2;
  (void)common::process::write_all(STDERR_FILENO, std::string("velmora ") + VELMORA_VERSION +
                                             ": the desktop window is not available in this "
                                             "build\n");
  return 0;
}
