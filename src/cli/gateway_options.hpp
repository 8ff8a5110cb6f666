// The options of `velmora serve`, the context gateway: the remote access server in the
// foreground with one token that holds every scope.
//
//   velmora serve --workspace <folder> [--host <IPv4 address>] [--port <n>] [--token <text>]
//
// Options are looked up as for the other commands (the argument after the first occurrence of
// the option word; an option standing last is absent). The token comes from --token, else from
// the environment variable VELMORA_GATEWAY_TOKEN, else from the built-in default; an empty
// token is refused, since it would be sent as a bare "Bearer ". The host is bound as given:
// an IPv4 address in dotted-decimal form, or "localhost" in any letter case for 127.0.0.1.
// The built-in default is known to everyone, so it is kept for loopback (127.0.0.0/8) only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace cli {

inline constexpr std::string_view kDefaultGatewayToken = "jumbo-vex-kylix";
inline constexpr const char* kGatewayTokenVariable = "VELMORA_GATEWAY_TOKEN";
inline constexpr std::string_view kDefaultGatewayHost = "127.0.0.1";
inline constexpr std::uint16_t kDefaultGatewayPort = 8765;

inline constexpr std::string_view kEmptyGatewayTokenText =
    "The gateway token must not be empty (--token or VELMORA_GATEWAY_TOKEN)";
inline constexpr std::string_view kDefaultTokenOffLoopbackText =
    "The built-in gateway token serves only loopback addresses (127.0.0.0/8): give a token of "
    "your own with --token or VELMORA_GATEWAY_TOKEN to listen on ";

struct GatewayOptions {
  std::string workspace;       // as typed: not trimmed or expanded (serve makes it absolute)
  std::string host;            // as typed, for the start line
  std::uint32_t bind_address;  // IPv4, host byte order; 0 binds every interface
  std::uint16_t port = kDefaultGatewayPort;
  std::string token;      // never printed
  bool bind_lan = false;  // the address is not a loopback address
};

// `args` begins with the command word "serve". `env_token` is the environment variable's value
// (nullptr when unset). Fails with "--workspace is required", the empty-token text, the host
// text, or the default-token text followed by the host.
common::Result<GatewayOptions> read_gateway_options(std::span<const std::string> args,
                                                    const char* env_token);

// A decimal port with an optional leading "+"; anything else, or a value above 65535, is 8765.
std::uint16_t gateway_port(std::optional<std::string_view> text);

// The IPv4 address (host byte order) to bind for a host text, or the refusal
// "--host must be an IPv4 address or localhost, not \"<host>\"".
common::Result<std::uint32_t> gateway_bind_address(std::string_view host);

}  // namespace cli
