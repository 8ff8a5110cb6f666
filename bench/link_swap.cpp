// A folder of the workspace swapped without pause for a symbolic link to an outside folder while
// requests run on every surface that reaches the workspace's files (remote file API, document
// API, MCP): how many answers carried an outside file, and how many requests changed one.
//
//   bench_link_swap [--ms N] [--max N]
//     per surface: N ms (default 1000), at most N requests (default 3000)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/link_swap_surfaces.hpp"

int main(int argc, char** argv) {
  int ms = 1000, max = 3000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--ms") == 0) ms = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--max") == 0) max = std::max(1, std::atoi(argv[i + 1]));
  }
  testing_support::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);

  // The bilingual routes trace on standard output; the figures go to the original one.
  FILE* out = ::fdopen(::dup(STDOUT_FILENO), "w");
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDOUT_FILENO);
  ::close(null);

  testing_support::LinkSwap swap;
  link_swap_testing::SwapSurfaces surfaces(swap);
  std::fprintf(out, "%-32s %9s %7s %13s %14s %9s\n", "surface", "requests", "served",
               "outside reads", "outside writes", "swaps");
  int reads = 0, writes = 0, requests = 0;
  for (const auto& surface : surfaces.all()) {
    const auto before = swap.swaps();
    const auto tally = swap.run(surface, std::chrono::milliseconds(ms), max);
    std::fprintf(out, "%-32s %9d %7d %13d %14d %9llu\n", tally.name.c_str(), tally.requests,
                 tally.served, tally.outside_reads, tally.outside_writes,
                 static_cast<unsigned long long>(swap.swaps() - before));
    std::fflush(out);
    reads += tally.outside_reads;
    writes += tally.outside_writes;
    requests += tally.requests;
  }
  std::fprintf(out, "%-32s %9d %7s %13d %14d\n", "all", requests, "", reads, writes);
  std::fclose(out);
  return 0;
}
