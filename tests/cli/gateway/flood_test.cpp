// What a client with a read token can make `velmora serve` hold by reading nothing: it shrinks
// its HTTP/2 window to zero and asks for a 5 MB file on 100 streams. The server builds only a
// bounded share of those answers, keeps serving others meanwhile, and gives the memory back
// once the connection has gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "gateway_harness.hpp"
#include "support/eventually.hpp"
#include "support/h2_frames.hpp"
#include "support/percent_encode.hpp"
#include "support/process_state.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using gateway_testing::Gateway;
using gateway_testing::Protocol;
using testing_support::resident_kib;
using testing_support::ZeroWindowFlood;

const std::string kFloodToken = "flood-test-token-4Rz";

TEST(ZeroWindowFlood, HoldsABoundedShareOfTheAnswersAndGivesTheMemoryBack) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident sizes mean "
                  "nothing there";
#endif
  testing_support::TempDir dir;
  const auto big = dir.write("ws/big.md", std::string(5 << 20, 'x'));
  dir.write("ws/small.md", "# small\n");
  auto g = Gateway::start({"--workspace", (dir / "ws").string(), "--token", kFloodToken});
  ASSERT_TRUE(g);
  const pid_t pid = g->child().pid();
  const std::string big_file = "/api/file?path=" + testing_support::percent_encode(big.string());
  const std::string small_file =
      "/api/file?path=" + testing_support::percent_encode((dir / "ws/small.md").string());
  // The run time's threads and heaps exist before the baseline is taken.
  ASSERT_EQ(g->request(Protocol::Http2, "GET", big_file, kFloodToken).status, 200);
  ASSERT_EQ(g->request(Protocol::Http2, "GET", small_file, kFloodToken).status, 200);
  const long baseline = resident_kib(pid);
  ASSERT_GT(baseline, 0);

  long peak = baseline;
  {
    ZeroWindowFlood flood(g->port(), big_file, kFloodToken, 100);
    ASSERT_TRUE(flood.sent());
    // Every answer built at once would be 500 MB and more; watch the server for a while (or
    // until it has answered every stream, as it did when it held them all).
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until && flood.answered() < 100) {
      peak = std::max(peak, resident_kib(pid));
      std::this_thread::sleep_for(20ms);
    }
    peak = std::max(peak, resident_kib(pid));
    EXPECT_LT(peak - baseline, 128 * 1024) << "KiB above the baseline";
    EXPECT_GE(flood.answered(), 1u);  // served, only not all at once
    EXPECT_LT(flood.answered(), 100u);
    EXPECT_EQ(flood.body_bytes(), 0u);
    // Another client is served meanwhile.
    EXPECT_EQ(g->request(Protocol::Http2, "GET", small_file, kFloodToken).status, 200);
    EXPECT_EQ(g->request(Protocol::Http1, "GET", small_file, kFloodToken).status, 200);
  }
  // The connection is gone: what it held goes back to the system.
  long after = 0;
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        after = resident_kib(pid);
        return after - baseline < 16 * 1024;
      },
      10s))
      << "baseline " << baseline << " KiB, peak " << peak << " KiB, after " << after << " KiB";
  g->stop();
}

}  // namespace
