/*
 * Checks the ranking of local addresses and the life of the remote server: start, status,
 * workspace change, restart, failed bind and stop. The server's state belongs to the process
 * rather than to an object, so tests that need a stopped server call stop_remote_server first, and
 * those that start one stop it before their local Runtime is destroyed. Most starts pass port 0
 * and let the system choose, which keeps runs from clashing over a fixed port. Console output is
 * captured around each start, because the printed lines are part of what is checked.
 */
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "http_client.hpp"
#include "remote/auth.hpp"
#include "remote/local_ips.hpp"
#include "remote/state.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"

namespace {

using namespace remote;
using namespace remote_testing;
using testing_support::eventually;
using testing_support::HeldPort;

// Packs the first octet into the top byte, so ip(10, 0, 0, 5) is 0x0A000005. The unsigned operands
// keep a shift such as 192 << 24 from overflowing a signed int.
std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(LocalIps, RankedDeduplicatedAndNeverEmpty) {
  using V = std::vector<std::string>;
  // The 100.x address moves ahead of the private ones, which keep their input order. The outgoing
  // address is already in the list, so it does not appear twice.
  EXPECT_EQ(rank_local_ips({ip(192, 168, 1, 20), ip(100, 101, 102, 103), ip(10, 0, 0, 5)},
                           {ip(192, 168, 1, 20)}),
            (V{"100.101.102.103", "192.168.1.20", "10.0.0.5"}));
  EXPECT_EQ(rank_local_ips({ip(100, 128, 0, 1), ip(172, 32, 0, 1), ip(172, 31, 255, 255),
                            ip(100, 64, 0, 0), ip(172, 16, 0, 1)},
                           {}),
            (V{"100.64.0.0", "172.31.255.255", "172.16.0.1", "100.128.0.1", "172.32.0.1"}));
  EXPECT_EQ(rank_local_ips({ip(10, 1, 1, 1), ip(8, 8, 4, 4), ip(10, 1, 1, 1)}, {ip(9, 9, 9, 9)}),
            (V{"10.1.1.1", "8.8.4.4", "9.9.9.9"}));
  EXPECT_EQ(rank_local_ips({ip(127, 0, 0, 1), ip(169, 254, 3, 4), ip(0, 0, 0, 0)}, {}),
            (V{"127.0.0.1"}));
  // The outgoing address is not filtered.
  EXPECT_EQ(rank_local_ips({ip(127, 0, 0, 1)}, {ip(169, 254, 1, 1)}), (V{"169.254.1.1"}));
  // The real addresses depend on the machine, so only non-emptiness can be checked.
  const auto live = get_local_ips();
  EXPECT_FALSE(live.empty());
}

std::string url(std::uint16_t port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

TEST(ServerState, StatusBeforeAnyStart) {
  stop_remote_server();
  auto status = get_remote_server_status();
  // Comparing the whole text fixes the key order as well as the defaults. The addresses come from
  // a live call because they differ between machines.
  EXPECT_EQ(common::json::compact(to_json(status)),
            R"({"running":false,"port":8765,"pin":"","workspace":"","allow_all_files":false,)"
            R"("bind_lan":false,"ips":)" +
                common::json::compact(common::json::OrderedValue(get_local_ips())) + "}");
  // Changing the workspace of a stopped server does nothing; stopping twice is fine.
  update_remote_workspace("/w", true);
  stop_remote_server();
  stop_remote_server();
  EXPECT_FALSE(get_remote_server_status().running);
  EXPECT_EQ(get_remote_server_status().workspace, "");
}

// Follows one loopback server from start to stop. The capture stays open until after the stop, so
// both the starting and the shutdown line land in it.
TEST(ServerState, StartServesStatusAndStopEnds) {
  common::Runtime runtime(2, 2);
  testing::internal::CaptureStdout();
  auto ips = start_remote_server(runtime, 0, "pin1", "/ws", false, false);
  ASSERT_TRUE(ips) << ips.error();
  EXPECT_EQ(*ips, std::vector<std::string>{"127.0.0.1"});
  // The status keeps the requested port, here 0, so the port to connect to has to come from
  // bound_remote_port.
  const auto bound = bound_remote_port();
  ASSERT_TRUE(bound.has_value());
  const std::uint16_t port = *bound;
  EXPECT_NE(port, 0);
  auto status = get_remote_server_status();
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.port, 0);  // as given
  EXPECT_EQ(status.pin, "pin1");
  EXPECT_EQ(status.workspace, "/ws");
  EXPECT_EQ(status.ips, std::vector<std::string>{"127.0.0.1"});
  // Bound before start returned: it answers at once (a path outside the table: 404).
  EXPECT_EQ(request(Protocol::Http1, "GET", url(port, "/api/none")).status, 404);

  // Only the workspace and the file flag change on a running server; pin and port must survive the
  // update.
  update_remote_workspace("/other", true);
  status = get_remote_server_status();
  EXPECT_EQ(status.workspace, "/other");
  EXPECT_TRUE(status.allow_all_files);
  EXPECT_EQ(status.pin, "pin1");
  EXPECT_EQ(status.port, 0);

  stop_remote_server();
  EXPECT_FALSE(get_remote_server_status().running);
  HeaderMap h;
  // This is the pin the server was started with, so the refusal below comes from the missing
  // server and not from a wrong token.
  h.add("Authorization", "Bearer pin1");
  EXPECT_EQ(authenticate_scope(h, RemoteScope::Read).error().message, "Server not running");
  EXPECT_FALSE(bound_remote_port().has_value());
  // The listener closes: new connections are refused.
  EXPECT_TRUE(eventually([&] { return !testing_support::accepts_connections(port); }));
  // Exit code 7 is curl's "could not connect", which tells a closed port from an HTTP error.
  EXPECT_EQ(request(Protocol::Http1, "GET", url(port, "/")).curl_exit, 7);
  const std::string out = testing::internal::GetCapturedStdout();
  // Started on port 0, the line names the port the system chose.
  EXPECT_NE(out.find("[Velmora Remote] Starting server on 127.0.0.1:" + std::to_string(port) +
                     " for workspace: /ws\n"),
            std::string::npos);
  EXPECT_NE(out.find("[Velmora Remote] Shutting down server\n"), std::string::npos);
  // The pin must not leak into the console output.
  EXPECT_EQ(out.find("pin1"), std::string::npos);
}

// A restart on the same port waits for the old listener instead of failing to bind.
TEST(ServerState, RestartOnTheSamePortTakesOverTheListener) {
  common::Runtime runtime(2, 2);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start_remote_server(runtime, 0, "first", "/a", false, false));
  const std::uint16_t port = bound_remote_port().value_or(0);
  ASSERT_NE(port, 0);
  // No stop comes between the starts. The first round replaces the "first" server, and the later
  // rounds replace one with identical settings.
  for (int i = 0; i < 3; ++i) {
    auto again = start_remote_server(runtime, port, "second", "/b", false, false);
    ASSERT_TRUE(again) << again.error();
  }
  testing::internal::GetCapturedStdout();
  auto status = get_remote_server_status();
  EXPECT_EQ(status.pin, "second");
  EXPECT_EQ(status.workspace, "/b");
  EXPECT_EQ(bound_remote_port(), port);
  EXPECT_EQ(request(Protocol::Http2, "GET", url(port, "/x")).status, 404);
  HeaderMap old_token;
  old_token.add("Authorization", "Bearer first");
  // A 401 shows that the server is up and rejects the replaced pin; a stopped server would give
  // "Server not running" instead.
  EXPECT_EQ(authenticate_scope(old_token, RemoteScope::Read).error().status, 401u);
  stop_remote_server();
}

// A port that cannot be bound is a failed start: no state, the failure text returned.
TEST(ServerState, TakenPortFailsTheStartAndStoresNothing) {
  common::Runtime runtime(2, 2);
  // Keeps the port occupied until the test ends, so the bind below has to fail.
  const HeldPort held;
  const std::uint16_t port = held.port();

  // Clears any earlier server, so that the final check for a stopped state reflects the failed
  // start alone.
  stop_remote_server();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto result = start_remote_server(runtime, port, "p", "/w", false, false);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  const std::string text =
      "Failed to bind to port " + std::to_string(port) + ": Address already in use (os error 98)";
  EXPECT_EQ(result.error(), text);
  EXPECT_EQ(err, "[Velmora Remote] " + text + "\n");
  // The starting line is printed even though the bind fails, and it is all that reaches stdout;
  // the failure goes to stderr.
  EXPECT_EQ(out, "[Velmora Remote] Starting server on 127.0.0.1:" + std::to_string(port) +
                     " for workspace: /w\n");
  EXPECT_FALSE(get_remote_server_status().running);
}

TEST(ServerState, UnvalidatedArgumentsAreStoredAsGiven) {
  common::Runtime runtime(2, 2);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start_remote_server(runtime, 0, "", "", false, false));
  testing::internal::GetCapturedStdout();
  auto status = get_remote_server_status();
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.port, 0);
  EXPECT_EQ(status.pin, "");
  EXPECT_EQ(status.workspace, "");
  stop_remote_server();
}

TEST(ServerState, LanStartListsTheLocalAddresses) {
  common::Runtime runtime(2, 2);
  testing::internal::CaptureStdout();
  auto ips = start_remote_server(runtime, 0, "p", "/w", false, true);
  // Ends the capture before the assertion, which may leave the test early.
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ips) << ips.error();
  EXPECT_EQ(*ips, get_local_ips());
  // The port is left out of the search text because the system picks it.
  EXPECT_NE(out.find("Starting server on 0.0.0.0:"), std::string::npos);
  EXPECT_EQ(get_remote_server_status().ips, get_local_ips());
  stop_remote_server();
}

}  // namespace
