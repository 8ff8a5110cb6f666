// How `serve` reads its options: lookup, port, host and the token setting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/gateway_options.hpp"

namespace {

using cli::GatewayOptions;
using cli::read_gateway_options;

// Checks how an argument list and an optional environment token become the settings `serve` runs
// with, without starting a server or opening a port. The tests hand `read_gateway_options` a list
// that begins with the command word, directly or through `with_workspace`, which puts the required
// workspace first so that a case spells out only the options it is about. Accepted input goes
// through `read_ok` and is compared field by field; refused input is read directly so that its
// error text can be compared. The environment value is passed as an argument, with null for an
// unset variable, so the test process's own environment plays no part here.
std::vector<std::string> with_workspace(std::vector<std::string> rest) {
  std::vector<std::string> args = {"serve", "--workspace", "/w"};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// A refusal is recorded as a non-fatal failure and default options are returned, so the caller's
// comparisons still run and no empty result is dereferenced.
GatewayOptions read_ok(const std::vector<std::string>& args, const char* env = nullptr) {
  auto options = read_gateway_options(args, env);
  EXPECT_TRUE(options.has_value()) << (options ? "" : options.error());
  return options ? *options : GatewayOptions{};
}

TEST(GatewayOptions, Defaults) {
  const auto o = read_ok({"serve", "--workspace", " ~/notes "});
  EXPECT_EQ(o.workspace, " ~/notes ");  // unchanged
  EXPECT_EQ(o.host, "127.0.0.1");
  EXPECT_EQ(o.bind_address, 0x7F000001u);
  EXPECT_EQ(o.port, 8765);
  EXPECT_EQ(o.token, "jumbo-vex-kylix");
  EXPECT_FALSE(o.bind_lan);
}

TEST(GatewayOptions, WorkspaceLookup) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"serve"},
                                             {"serve", "--workspace"},
                                             {"serve", "--port", "80", "--workspace"},
                                             {"serve", "--workspace=/w"},
                                             {"serve", "--Workspace", "/w"}}) {
    // `--workspace` counts only as an exact, case-sensitive word with another argument after it;
    // the `=` form and a last-place `--workspace` give the same error as leaving it out.
    auto o = read_gateway_options(args, nullptr);
    ASSERT_FALSE(o.has_value()) << args.size();
    EXPECT_EQ(o.error(), "--workspace is required");
  }
  // First occurrence wins; options in any order; a value that looks like an option is taken.
  EXPECT_EQ(read_ok({"serve", "--port", "9", "--workspace", "/a", "--workspace", "/b"}).workspace,
            "/a");
  EXPECT_EQ(read_ok({"serve", "--workspace", "--port"}).workspace, "--port");
  // An empty value is still a value: it is accepted, unlike an absent one.
  EXPECT_EQ(read_ok({"serve", "--workspace", ""}).workspace, "");
}

// A port that can't be read is no error: the default 8765 stands in. Digits with an optional
// leading plus are read as a number up to 65535, so "007" gives 7, while "65536", "8x" and " 80"
// fall back.
TEST(GatewayOptions, PortTable) {
  const struct {
    std::vector<std::string> rest;
    std::uint16_t port;
  } cases[] = {
      {{"--port", "9000"}, 9000},
      {{"--port", "+80"}, 80},
      {{"--port", "0"}, 0},
      {{"--port", "007"}, 7},
      {{"--port", "65535"}, 65535},
      {{"--port", "65536"}, 8765},
      {{"--port", "70000"}, 8765},
      {{"--port", "-1"}, 8765},
      {{"--port", ""}, 8765},
      {{"--port", "+"}, 8765},
      {{"--port", "8x"}, 8765},
      {{"--port", " 80"}, 8765},
      {{"--port=80"}, 8765},
      {{"--port"}, 8765},
      {{"--port", "1", "--port", "2"}, 1},
  };
  for (const auto& c : cases) {
    // The rows with a single word have no value to print, so the failure message shows the option
    // itself.
    EXPECT_EQ(read_ok(with_workspace(c.rest)).port, c.port)
        << (c.rest.size() > 1 ? c.rest[1] : c.rest[0]);
  }
}

TEST(GatewayOptions, HostIsBoundAsGiven) {
  const struct {
    std::string host;
    std::uint32_t address;
    bool lan;
  } accepted[] = {
      {"127.0.0.1", 0x7F000001, false},   {"localhost", 0x7F000001, false},
      {"LocalHost", 0x7F000001, false},   {"LOCALHOST", 0x7F000001, false},
      {"127.0.0.2", 0x7F000002, false},   {"0.0.0.0", 0, true},
      {"192.168.1.20", 0xC0A80114, true},
  };
  for (const auto& c : accepted) {
    // The token is needed because the rows beyond loopback would be refused with the built-in one.
    const auto o = read_ok(with_workspace({"--host", c.host, "--token", "t"}));
    EXPECT_EQ(o.host, c.host);  // the start line shows the text as typed
    EXPECT_EQ(o.bind_address, c.address) << c.host;
    EXPECT_EQ(o.bind_lan, c.lan) << c.host;
  }
  // Unlike a bad port, a bad host is refused and never replaced by a default. Only four plain
  // decimal octets pass, so short forms, leading zeros, hex and surrounding spaces all fail.
  for (const std::string host :
       {"", "::1", "[::1]", "example.com", "127.1", "192.168.1", "192.168.001.020", "256.1.1.1",
        "0x7f.0.0.1", " 127.0.0.1", "127.0.0.1 ", "--port", "localhost."}) {
    auto o = read_gateway_options(with_workspace({"--host", host, "--token", "t"}), nullptr);
    ASSERT_FALSE(o.has_value()) << host;
    EXPECT_EQ(o.error(), "--host must be an IPv4 address or localhost, not \"" + host + "\"");
  }
  auto nul = read_gateway_options(
      with_workspace({"--host", std::string("127.0.0.1\0x", 11), "--token", "t"}), nullptr);
  EXPECT_FALSE(nul.has_value());
}

TEST(GatewayOptions, TokenSetting) {
  // --token wins over the environment, the environment over the built-in default.
  EXPECT_EQ(read_ok(with_workspace({"--token", "from-option"}), "from-env").token, "from-option");
  EXPECT_EQ(read_ok(with_workspace({}), "from-env").token, "from-env");
  EXPECT_EQ(read_ok(with_workspace({}), nullptr).token, "jumbo-vex-kylix");
  // An option standing last is absent.
  EXPECT_EQ(read_ok(with_workspace({"--token"}), "from-env").token, "from-env");
  EXPECT_EQ(read_ok(with_workspace({"--token"}), nullptr).token, "jumbo-vex-kylix");
  // Taken unchanged.
  EXPECT_EQ(read_ok(with_workspace({"--token", " spaced "}), nullptr).token, " spaced ");

  // An empty token would admit a bare "Bearer ": refused wherever it comes from.
  for (const auto& [rest, env] : std::vector<std::pair<std::vector<std::string>, const char*>>{
           {{"--token", ""}, nullptr}, {{"--token", ""}, "from-env"}, {{}, ""}}) {
    // An empty option doesn't fall through to "from-env", and an empty environment value doesn't
    // fall through to the default as a null one does.
    auto o = read_gateway_options(with_workspace(rest), env);
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error(), cli::kEmptyGatewayTokenText);
  }
}

TEST(GatewayOptions, TheBuiltInTokenServesLoopbackOnly) {
  // Everyone knows the built-in token: off 127.0.0.0/8 a token of one's own is required.
  for (const std::string host : {"127.0.0.1", "localhost", "127.255.0.9"})
    EXPECT_EQ(read_ok(with_workspace({"--host", host}), nullptr).token, "jumbo-vex-kylix") << host;
  for (const std::string host : {"0.0.0.0", "192.168.1.20", "128.0.0.1", "126.255.255.255"}) {
    auto o = read_gateway_options(with_workspace({"--host", host}), nullptr);
    ASSERT_FALSE(o.has_value()) << host;
    EXPECT_EQ(o.error(),
              "The built-in gateway token serves only loopback addresses (127.0.0.0/8): give a "
              "token of your own with --token or VELMORA_GATEWAY_TOKEN to listen on " +
                  host);
    // The same hosts are accepted once a token comes from either source.
    EXPECT_EQ(read_ok(with_workspace({"--host", host, "--token", "own"}), nullptr).token, "own");
    EXPECT_EQ(read_ok(with_workspace({"--host", host}), "from-env").token, "from-env");
  }
}

}  // namespace
