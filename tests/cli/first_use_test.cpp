// Several `velmora search` processes started together on a workspace whose index does not
// exist yet: all of them answer, none fails because another one is making the database.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "velmora_process.hpp"

namespace {

using cli_testing::Ran;
using cli_testing::run_velmora;
using testing_support::TempDir;

TEST(FirstUse, ProcessesStartedTogetherOnANewIndexAllAnswer) {
  constexpr int kRounds = 4, kProcesses = 6;
  TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    // A new folder each round, so each round meets a database that does not exist yet.
    const std::string ws = "ws" + std::to_string(round);
    for (int i = 0; i < 200; ++i)
      dir.write(
          ws + "/d" + std::to_string(i % 10) + "/note" + std::to_string(i) + ".md",
          "# Note " + std::to_string(i) + "\n\nwords about topic " + std::to_string(i) + "\n");
    std::latch ready(kProcesses);
    std::vector<Ran> runs(kProcesses);
    std::vector<std::thread> threads;
    for (int p = 0; p < kProcesses; ++p)
      threads.emplace_back([&, p] {
        ready.arrive_and_wait();
        runs[p] = run_velmora({"search", "topic", "--workspace", (dir / ws).string()});
      });
    for (auto& thread : threads) thread.join();
    for (const Ran& ran : runs) {
      EXPECT_EQ(ran.status, 0) << "round " << round << ": " << ran.err;
      EXPECT_NE(ran.out.find("\"lexical body match\""), std::string::npos) << ran.out;
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

}  // namespace
