// Requests that arrive while the first scan of a workspace runs: searches and packs wait for
// that scan (within the busy timeout) and answer from it, status reads answer at once; none
// fails with a locked database or scans the workspace a second time.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "document_kernel/kernel.hpp"
#include "search_index/search_index.hpp"
#include "search_index/sql_rows.hpp"
#include "support/temp_dir.hpp"

namespace {

using document_kernel::DocumentKernel;
using document_kernel::Workspace;
using testing_support::TempDir;

TEST(FirstScan, ConcurrentRequestsWaitForItAndAnswerFromIt) {
  TempDir dir;
  // Enough text that the first scan takes a noticeable time (a few hundred milliseconds).
  std::string body;
  for (int line = 0; line < 60; ++line)
    body += "filler words on a line of some length " + std::to_string(line) + "\n";
  constexpr int kFiles = 2500;
  for (int i = 0; i < kFiles; ++i)
    dir.write("d" + std::to_string(i % 25) + "/n" + std::to_string(i) + ".md",
              "# Note " + std::to_string(i) + "\n\nlighthouse\n" + body);
  auto workspace = Workspace::create(dir.path().string(), false);
  ASSERT_TRUE(workspace) << workspace.error();
  const DocumentKernel kernel(std::move(*workspace));
  // Each scan writes the workspace row once; the database counts those writes.
  auto index = search_index::SearchIndex::open_workspace(dir.path().string());
  ASSERT_TRUE(index);
  ASSERT_EQ(sqlite3_exec(index->connection(),
                         "CREATE TABLE scans (n INTEGER); INSERT INTO scans VALUES (0);"
                         "CREATE TRIGGER scan_inserts AFTER INSERT ON workspaces "
                         "BEGIN UPDATE scans SET n = n + 1; END;"
                         "CREATE TRIGGER scan_updates AFTER UPDATE ON workspaces "
                         "BEGIN UPDATE scans SET n = n + 1; END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);

  constexpr int kThreads = 12, kRequestsEach = 6;
  std::latch start(kThreads + 1);
  std::atomic<int> answered = 0;
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  const auto started = std::chrono::steady_clock::now();
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int r = 0; r < kRequestsEach && errors[t].empty(); ++r) {
        switch ((t + r) % 3) {
          case 0:
            if (auto hits = kernel.search_docs("lighthouse", 5); !hits)
              errors[t] = hits.error();
            else if (hits->size() != 5)
              errors[t] = "short answer: " + std::to_string(hits->size());
            break;
          case 1:
            if (auto pack = kernel.context_pack({.query = "lighthouse"}); !pack)
              errors[t] = pack.error();
            else if (pack->items.empty())
              errors[t] = "empty pack";
            break;
          default:
            if (auto status = kernel.status(); !status) errors[t] = status.error();
        }
        ++answered;
      }
    });
  start.arrive_and_wait();
  // The first search starts the scan; the threads above meet it in every stage.
  auto first = kernel.search_docs("lighthouse", 5);
  ASSERT_TRUE(first) << first.error();
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(errors[t], "") << "thread " << t;
  EXPECT_EQ(answered, kThreads * kRequestsEach);
  auto status = kernel.status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->indexed_files, kFiles + 25u);
  // The first search scanned; every other request answered from that scan.
  EXPECT_EQ(search_index_test::query_rows(index->connection(), "SELECT n FROM scans"), "1");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

}  // namespace
