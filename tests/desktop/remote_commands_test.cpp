// The remote server's four commands through the table.
#include <gtest/gtest.h>

#include "desktop_support.hpp"

using desktop_testing::Bridge;

namespace {

// One server goes through its whole life, and each step depends on the state left by the one
// before. The last refused token consists of two-byte letters: it has more than 24 bytes but fewer
// than 24 characters, so its refusal shows that characters are counted.
TEST(RemoteCommands, StartStatusUpdateStop) {
  Bridge bridge;
  // The comparison stops at the address list, so the result does not depend on what an idle server
  // reports there.
  EXPECT_TRUE(
      bridge.call("get_remote_server_status")
          ->value()
          .starts_with(
              R"({"running":false,"port":8765,"pin":"","workspace":"","allow_all_files":false,"bind_lan":false,"ips":[)"));

  // Port 0: the system chooses; the status reports the port as given.
  const std::string port = "0";
  // This token has exactly 24 characters, the shortest length that is accepted.
  const auto started = bridge.call(
      "start_remote_server",
      R"({"port":)" + port +
          R"(,"pin":"secret-secret-secret-sec","workspace":"/w","allowAllFiles":false,"bindLan":false})");
  ASSERT_TRUE(*started) << started->error();
  EXPECT_EQ(**started, R"(["127.0.0.1"])");

  // Refused arguments never reach the server: it keeps running as it was.
  for (const std::string pin :
       {"", "x", "23-characters-is-short!",
        "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
        "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"})
    EXPECT_EQ(bridge
                  .call("start_remote_server",
                        R"({"port":0,"pin":")" + pin +
                            R"(","workspace":"/v","allowAllFiles":false,"bindLan":false})")
                  ->error(),
              "The remote access token must be at least 24 characters long")
        << pin;
  // 70000 is above 65535, the largest 16-bit port. The token "x" is too short as well, but the
  // arguments are converted before the token's length is judged.
  EXPECT_EQ(
      bridge
          .call("start_remote_server",
                R"({"port":70000,"pin":"x","workspace":"","allowAllFiles":false,"bindLan":false})")
          ->error(),
      "invalid args `port` for command `start_remote_server`: invalid value: integer "
      "`70000`, expected u16");
  // The other arguments are absent here, yet the port's wrong type is reported because it is read
  // first.
  EXPECT_EQ(bridge.call("start_remote_server", R"({"port":"8765"})")->error(),
            "invalid args `port` for command `start_remote_server`: invalid type: string "
            "\"8765\", expected u16");
  EXPECT_EQ(bridge.call("update_remote_workspace", R"({"workspace":"/x"})")->error(),
            "invalid args `allowAllFiles` for command `update_remote_workspace`: command "
            "update_remote_workspace missing required key allowAllFiles");
  // The whole text is compared, so none of the refused calls can have left a trace: the workspace
  // is still "/w", not the "/v" they carried.
  EXPECT_EQ(
      **bridge.call("get_remote_server_status"),
      R"({"running":true,"port":)" + port +
          R"(,"pin":"secret-secret-secret-sec","workspace":"/w","allow_all_files":false,"bind_lan":false,"ips":["127.0.0.1"]})");

  // A running server takes the new workspace and flag without another start, and the next status
  // shows both.
  EXPECT_EQ(**bridge.call("update_remote_workspace", R"({"workspace":"/x","allowAllFiles":true})"),
            "null");
  EXPECT_NE(bridge.call("get_remote_server_status")
                ->value()
                .find(R"("workspace":"/x","allow_all_files":true)"),
            std::string::npos);

  // The argument text is not JSON, and the stop succeeds all the same: this command does not
  // depend on its arguments.
  EXPECT_EQ(**bridge.call("stop_remote_server", "whatever"), "null");
  // The port is back at 8765 instead of the 0 the server was started with, so stopping resets the
  // reported settings.
  EXPECT_TRUE(bridge.call("get_remote_server_status")
                  ->value()
                  .starts_with(R"({"running":false,"port":8765)"));
  // Stopping a server that is not running succeeds too, so the page need not check first.
  EXPECT_EQ(**bridge.call("stop_remote_server"), "null");
}

// The page shows a failed start as such: a port that cannot be bound is the command's error.
TEST(RemoteCommands, TakenPortIsTheStartsError) {
  Bridge bridge;
  // This socket occupies a port for the duration of the start attempt. It has to stay open until
  // the command has answered.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at zero, so the system picks a free one at bind, and getsockname reads back
  // which. A fixed number could already be in use on the test machine.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  // The length is read and written by getsockname: it must hold the buffer's size before the call.
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  // Whatever the failing start writes to standard error is caught and dropped, which keeps the
  // test output readable.
  testing::internal::CaptureStderr();
  const auto started = bridge.call(
      "start_remote_server",
      R"({"port":)" + port +
          R"(,"pin":"secret-secret-secret-sec","workspace":"/w","allowAllFiles":false,"bindLan":false})");
  testing::internal::GetCapturedStderr();
  ::close(holder);
  ASSERT_FALSE(*started);
  // The message carries the port that was asked for and Linux's error number for an address in
  // use.
  EXPECT_EQ(started->error(),
            "Failed to bind to port " + port + ": Address already in use (os error 98)");
  // A failed start must not leave the server marked as running.
  EXPECT_TRUE(bridge.call("get_remote_server_status")->value().starts_with(R"({"running":false,)"));
}

}  // namespace
