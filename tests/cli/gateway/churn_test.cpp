// Searches while folders and documents below the workspace come and go: every answer is an
// answer, never a 500 for an entry that vanished while the request looked at the disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gateway_harness.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using gateway_testing::Gateway;

// Standard output of one curl run (several transfers on one connection).
std::string run_curl(std::vector<std::string> args) {
  common::process::Command command;
  command.program = "curl";
  command.args = std::move(args);
  command.stdin_mode = common::process::Stdio::Null;
  command.stdout_mode = common::process::Stdio::Pipe;
  command.stderr_mode = common::process::Stdio::Null;
  auto ran = common::process::run(command, "",
                                  std::chrono::steady_clock::now() + std::chrono::seconds(120));
  return ran ? ran->stdout_bytes : "";
}

TEST(GatewayChurn, SearchesAnswerWhileFoldersComeAndGo) {
  const std::string token = "churn-token";
  testing_support::TempDir dir;
  const fs::path root = dir.mkdir("ws");
  for (int i = 0; i < 40; ++i)
    dir.write("ws/keep" + std::to_string(i % 5) + "/doc" + std::to_string(i) + ".md",
              "# Keep\nlantern steady " + std::to_string(i) + "\n");
  auto gateway = Gateway::start({"--workspace", root.string(), "--token", token});
  ASSERT_TRUE(gateway.has_value());

  // Nested folders, each with a document, made and removed again and again: a walk that listed
  // a folder finds some of its sub-folders and documents gone when it gets to them.
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int round = 0; !stop; ++round) {
      const fs::path top = root / ("churn" + std::to_string(round % 3));
      std::error_code ec;
      fs::remove_all(top, ec);
      for (int j = 0; j < 6 && !stop; ++j) {
        const fs::path deep = top / ("a" + std::to_string(j)) / "b" / "c";
        fs::create_directories(deep, ec);
        dir.write((deep / "lantern.md").lexically_relative(dir.path()), "lantern churn\n");
      }
    }
  });

  // Four clients side by side, each with its own connection for 120 searches.
  const std::string url =
      "http://127.0.0.1:" + std::to_string(gateway->port()) + "/api/v1/search?q=lantern&n=[1-120]";
  std::vector<std::string> outputs(4);
  std::vector<std::thread> clients;
  for (std::string& out : outputs)
    clients.emplace_back([&] {
      out = run_curl({"-s", "-o", "/dev/null", "-w", "%{http_code}\\n", "-H",
                      "Authorization: Bearer " + token, url});
    });
  for (auto& client : clients) client.join();
  stop = true;
  churn.join();

  std::map<std::string, int> statuses;
  for (const std::string& out : outputs) {
    std::istringstream lines(out);
    for (std::string status; std::getline(lines, status);) ++statuses[status];
  }
  EXPECT_EQ(statuses["200"], 4 * 120) << ::testing::PrintToString(statuses);
  gateway->stop();
}

}  // namespace
