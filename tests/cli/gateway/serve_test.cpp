// `velmora serve` as a process: its start lines, the host it binds, the token setting, and how
// it ends when it cannot start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "gateway_harness.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"

namespace {

using gateway_testing::accepts_connections;
using gateway_testing::Gateway;
using gateway_testing::Protocol;
using testing_support::HeldPort;
using testing_support::TempDir;

// Has to equal the token the binary falls back on when neither --token nor the environment gives
// one. The tests send it as a credential and also search the output for it, since the gateway must
// not print it.
const std::string kDefaultToken = "jumbo-vex-kylix";

// Each test gets a fresh workspace with one document. Servers expected to stay up go through
// Gateway::start and are stopped by the test; command lines expected to fail go through
// run_to_end, which waits for the process to exit.
class Serve : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("ws/a.md", "# A\n");
    ws_ = (dir_ / "ws").string();
    // The variable belongs to the whole test process and is inherited by the serve processes it
    // starts. Some tests set it without restoring it, so clearing it here keeps the tests
    // independent of their order.
    unsetenv("VELMORA_GATEWAY_TOKEN");
  }

  // Runs serve to its end (it must end by itself): exit code, stdout, stderr.
  struct Ended {
    // -1 stands for a run that could not be spawned or ended without an exit code, so it cannot be
    // mistaken for the status 2 the tests expect.
    int code = -1;
    std::string out, err;
  };
  // `args` follow the word serve. A failure to run is recorded here and a default Ended returned,
  // so the caller's own comparisons fail too instead of reading a missing result.
  Ended run_to_end(std::vector<std::string> args) {
    common::process::Command cmd;
    cmd.program = testing_support::velmora_binary();
    cmd.args = {"serve"};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    cmd.stdin_mode = common::process::Stdio::Null;
    cmd.stdout_mode = common::process::Stdio::Pipe;
    cmd.stderr_mode = common::process::Stdio::Pipe;
    // The deadline matters when a command line that should be refused is accepted: the server
    // would listen on without end, and the 20 seconds turn that into a test failure instead of a
    // hang.
    auto ran =
        common::process::run(cmd, "", common::process::Clock::now() + std::chrono::seconds(20));
    Ended e;
    if (!ran) {
      // ADD_FAILURE rather than an ASSERT macro, because those return void and this function
      // returns a value.
      ADD_FAILURE() << ran.error();
      return e;
    }
    EXPECT_FALSE(ran->timed_out) << "serve did not end";
    e.code = ran->status.code().value_or(-1);
    e.out = ran->stdout_bytes;
    e.err = ran->stderr_bytes;
    return e;
  }

  TempDir dir_;
  std::string ws_;
};

TEST_F(Serve, StartLinesAndDefaultToken) {
  auto g = Gateway::start({"--workspace", ws_});
  ASSERT_TRUE(g);
  // With neither --token nor the environment, the default token holds every scope, admin too.
  for (Protocol p : {Protocol::Http1, Protocol::Http2}) {
    EXPECT_EQ(g->request(p, "GET", "/api/v1/status", kDefaultToken).status, 200);
    EXPECT_EQ(g->request(p, "GET", "/api/v1/audit", kDefaultToken).status, 200);
    // The id names no proposal, so this answer comes from the approval handler itself: the request
    // got past the token and scope checks, and nothing is changed.
    EXPECT_EQ(g->request(p, "POST", "/api/v1/approve", kDefaultToken,
                         std::string(R"({"patch_id":"none","approve":false})"))
                  .body,
              "Patch proposal not found");
  }
  // Both streams are compared whole, so they are read after the stop: a line printed while serving
  // or shutting down would break the equality.
  g->stop();
  const std::string p = std::to_string(g->port());
  EXPECT_EQ(g->err(), "Velmora context gateway listening on http://127.0.0.1:" + p + "\n");
  EXPECT_EQ(g->out(),
            "[Velmora Remote] Starting server on 127.0.0.1:" + p + " for workspace: " + ws_ + "\n");
  // The EXPECT checks above do not end the test, so if the wording of the lines changes, these two
  // still tell whether the token leaked into them.
  EXPECT_EQ(g->out().find(kDefaultToken), std::string::npos);
  EXPECT_EQ(g->err().find(kDefaultToken), std::string::npos);
}

TEST_F(Serve, TokenFromTheEnvironmentAndTheOptionWins) {
  setenv("VELMORA_GATEWAY_TOKEN", "env-token-Kd8", 1);
  {
    auto g = Gateway::start({"--workspace", ws_});
    ASSERT_TRUE(g);
    EXPECT_EQ(g->request(Protocol::Http1, "GET", "/api/v1/status", "env-token-Kd8").status, 200);
    EXPECT_EQ(g->request(Protocol::Http1, "GET", "/api/v1/status", kDefaultToken).status, 401);
    g->stop();
    EXPECT_EQ((g->out() + g->err()).find("env-token-Kd8"), std::string::npos);
  }
  {
    // The variable is still set from the block above, so this start has both sources: the option's
    // token is accepted and the environment's gets 401.
    auto g = Gateway::start({"--token", "option-token-3Lp", "--workspace", ws_});
    ASSERT_TRUE(g);
    EXPECT_EQ(g->request(Protocol::Http2, "GET", "/api/v1/status", "option-token-3Lp").status, 200);
    EXPECT_EQ(g->request(Protocol::Http2, "GET", "/api/v1/status", "env-token-Kd8").status, 401);
    g->stop();
    EXPECT_EQ((g->out() + g->err()).find("option-token-3Lp"), std::string::npos);
  }
}

TEST_F(Serve, RefusalsEndWithStatusTwoBeforeAnythingStarts) {
  // Set but empty is not the same as unset: it counts as a given token. The case below with
  // neither an empty --token nor any other therefore ends in the empty-token refusal instead of
  // falling back on the built-in token.
  setenv("VELMORA_GATEWAY_TOKEN", "", 1);
  const std::string port = "0";  // refused before anything binds
  // The order of the checks shows here too: the first three cases also have an empty token, yet
  // the workspace is what they report. An option at the end without its value, and the
  // --workspace=value spelling, both count as no workspace given.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "--workspace is required\n"},
      {{"--port", "1", "--workspace"}, "--workspace is required\n"},
      {{"--workspace=" + ws_}, "--workspace is required\n"},
      {{"--workspace", ws_, "--token", "", "--port", port},
       "The gateway token must not be empty (--token or VELMORA_GATEWAY_TOKEN)\n"},
      {{"--workspace", ws_, "--port", port},
       "The gateway token must not be empty (--token or VELMORA_GATEWAY_TOKEN)\n"},
      {{"--workspace", ws_, "--token", "t", "--host", "example.com"},
       "--host must be an IPv4 address or localhost, not \"example.com\"\n"},
      {{"--workspace", ws_, "--token", "t", "--host", "::1"},
       "--host must be an IPv4 address or localhost, not \"::1\"\n"},
  };
  for (const auto& c : cases) {
    const auto e = run_to_end(c.args);
    EXPECT_EQ(e.code, 2) << c.err;
    // The start line goes to stdout, so an empty stdout shows the refusal came before the server's
    // start.
    EXPECT_EQ(e.out, "") << c.err;
    EXPECT_EQ(e.err, c.err);
  }
  // Without any token of its own, the gateway does not listen beyond loopback.
  unsetenv("VELMORA_GATEWAY_TOKEN");
  // With the variable now unset the built-in token applies, so the token check passes and the host
  // is what gets refused.
  const auto e = run_to_end({"--workspace", ws_, "--host", "0.0.0.0", "--port", port});
  EXPECT_EQ(e.code, 2);
  EXPECT_EQ(e.out, "");
  EXPECT_EQ(e.err,
            "The built-in gateway token serves only loopback addresses (127.0.0.0/8): give a token "
            "of your own with --token or VELMORA_GATEWAY_TOKEN to listen on 0.0.0.0\n");
}

TEST_F(Serve, BindsTheAddressGiven) {
  // 127.0.0.2 is loopback too: a listener bound to 127.0.0.1 does not answer there, and one
  // bound to 127.0.0.2 does not answer on 127.0.0.1.
  {
    // The host name is matched without regard to case. The stderr line below repeats it as typed,
    // while the stdout line names the address it became, 127.0.0.1.
    auto g = Gateway::start({"--workspace", ws_, "--host", "LocalHost", "--token", "t"});
    ASSERT_TRUE(g);
    EXPECT_TRUE(accepts_connections("127.0.0.1", g->port()));
    EXPECT_FALSE(accepts_connections("127.0.0.2", g->port()));
    g->stop();
    const std::string p = std::to_string(g->port());
    EXPECT_EQ(g->err(), "Velmora context gateway listening on http://LocalHost:" + p + "\n");
    EXPECT_EQ(g->out(), "[Velmora Remote] Starting server on 127.0.0.1:" + p +
                            " for workspace: " + ws_ + "\n");
  }
  {
    auto g = Gateway::start({"--workspace", ws_, "--host", "127.0.0.2", "--token", "t"});
    ASSERT_TRUE(g);
    EXPECT_TRUE(accepts_connections("127.0.0.2", g->port()));
    EXPECT_FALSE(accepts_connections("127.0.0.1", g->port()));
    g->stop();
    EXPECT_EQ(g->out(), "[Velmora Remote] Starting server on 127.0.0.2:" +
                            std::to_string(g->port()) + " for workspace: " + ws_ + "\n");
  }
}

TEST_F(Serve, BindFailureEndsWithStatusTwo) {
  // The port is held by a listener of our own.
  const HeldPort held;
  const std::string port = std::to_string(held.port());

  const auto e = run_to_end({"--workspace", ws_, "--port", port, "--token", "t"});
  EXPECT_EQ(e.code, 2);
  EXPECT_EQ(e.out, "[Velmora Remote] Starting server on 127.0.0.1:" + port +
                       " for workspace: " + ws_ + "\n");
  // The start line first (it is written before binding), then the server's bind-failure line.
  EXPECT_EQ(e.err.rfind("Velmora context gateway listening on http://127.0.0.1:" + port +
                            "\n"
                            "[Velmora Remote] Failed to bind to port " +
                            port + ": Address already in use",
                        0),
            0u)
      << e.err;
  // Nothing after the server's own line.
  EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 2) << e.err;
}

// Port 0 asks the system for a free port: the lines must name the port actually bound (read
// here from the process's own listening socket), the only way a client learns where to connect.
TEST_F(Serve, PortZeroNamesThePortTheSystemChose) {
  auto g = Gateway::start({"--workspace", ws_, "--token", "t"});
  ASSERT_TRUE(g);
  const std::uint16_t port = g->port();
  // Stops here on 0, since the connection and the line comparisons below would mean nothing
  // without a real port; stderr is shown to tell why.
  ASSERT_NE(port, 0) << g->err();
  EXPECT_TRUE(accepts_connections("127.0.0.1", port));
  EXPECT_EQ(g->request(Protocol::Http1, "GET", "/api/v1/status", std::string("t")).status, 200);
  g->stop();
  const std::string p = std::to_string(port);
  EXPECT_EQ(g->err(), "Velmora context gateway listening on http://127.0.0.1:" + p + "\n");
  EXPECT_EQ(g->out(),
            "[Velmora Remote] Starting server on 127.0.0.1:" + p + " for workspace: " + ws_ + "\n");
}

// A relative workspace is taken from the folder serve started in, once: the routes that serve
// the workspace by default compare canonical paths with it.
TEST_F(Serve, RelativeWorkspaceIsMadeAbsoluteAtStart) {
  // The second argument is the folder the process starts in, so "ws" there is the same folder as
  // the absolute ws_.
  auto g = Gateway::start({"--workspace", "ws", "--token", "t"}, dir_.path());
  ASSERT_TRUE(g);
  // A workspace kept as "ws" could still answer 200 with nothing in it, so each body must also
  // name a.md.
  for (const std::string target :
       {"/api/recent", "/api/search?query=a", "/api/context-pack?query=A", "/api/v1/search?q=A"}) {
    const auto r = g->request(Protocol::Http1, "GET", target, std::string("t"));
    EXPECT_EQ(r.status, 200) << target << ": " << r.body;
    EXPECT_NE(r.body.find("a.md"), std::string::npos) << target << ": " << r.body;
  }
  // The status reports the absolute path although the option was relative.
  EXPECT_EQ(g->request(Protocol::Http1, "GET", "/api/status", std::string("t")).json()["workspace"],
            ws_);
  g->stop();
  EXPECT_EQ(g->out(), "[Velmora Remote] Starting server on 127.0.0.1:" + std::to_string(g->port()) +
                          " for workspace: " + ws_ + "\n");
}

TEST_F(Serve, EmptyWorkspaceStillServesTheAuditRoute) {
  // An empty value is accepted at start, unlike a missing option, which ends serve with status 2.
  auto g = Gateway::start({"--workspace", "", "--token", "t"});
  ASSERT_TRUE(g);
  for (Protocol p : {Protocol::Http1, Protocol::Http2}) {
    const auto status = g->request(p, "GET", "/api/v1/status", std::string("t"));
    // 400 rather than 401 or 403: the token is accepted and only the workspace is lacking.
    EXPECT_EQ(status.status, 400);
    EXPECT_EQ(status.body, "Workspace directory not set");
    const auto search = g->request(p, "GET", "/api/v1/search?q=x", std::string("t"));
    EXPECT_EQ(search.status, 400);
    EXPECT_EQ(search.body, "Workspace directory not set");
    const auto patch = g->request(p, "POST", "/api/v1/patches", std::string("t"),
                                  std::string(R"({"operation":"delete","path":"a.md"})"));
    EXPECT_EQ(patch.status, 400);
    EXPECT_EQ(patch.body, "Workspace directory not set");
    // The audit route does not depend on the workspace, so it answers where the three routes above
    // cannot.
    EXPECT_EQ(g->request(p, "GET", "/api/v1/audit", std::string("t")).status, 200);
  }
  g->stop();
}

}  // namespace
