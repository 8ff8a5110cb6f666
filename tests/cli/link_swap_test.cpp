// A folder of the workspace swapped without pause for a symbolic link to an outside folder while
// requests run on every surface that reaches the workspace's files: no answer may carry an
// outside file and no request may change one. bench_link_swap prints the same counts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "cli/link_swap_surfaces.hpp"

namespace {

TEST(LinkSwap, NoSurfaceReadsOrWritesOutsideTheWorkspace) {
  testing_support::LinkSwap swap;
  link_swap_testing::SwapSurfaces surfaces(swap);
  for (const auto& surface : surfaces.all()) {
    const auto tally = swap.run(surface, std::chrono::milliseconds(1500), 1500);
    std::printf("%-32s %5d requests, %4d served, %4d outside reads, %4d outside writes\n",
                tally.name.c_str(), tally.requests, tally.served, tally.outside_reads,
                tally.outside_writes);
    EXPECT_GT(tally.served, 0) << tally.name;
    EXPECT_EQ(tally.outside_reads, 0) << tally.name;
    EXPECT_EQ(tally.outside_writes, 0) << tally.name;
  }
  EXPECT_GT(swap.swaps(), 0u);
}

}  // namespace
