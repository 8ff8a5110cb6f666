// Process entry: the command line answers first; without a command word the desktop
// application would start.
#include <csignal>
#include <cstdio>

int main(int, char**) {
  // A closed output must surface as an error text ("Broken pipe"), not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::fprintf(stderr, "velmora %s: the desktop window is not available in this build\n",
               VELMORA_VERSION);
  return 0;
}
