/*
 * Turns the arguments of `serve` into GatewayOptions or the first refusal met. An unusable port
 * falls back to the default, but a missing workspace, an empty token or an unusable host ends in
 * an error. The address is resolved before the final token check, which depends on whether it is
 * loopback.
 */
#include "cli/gateway_options.hpp"

#include <arpa/inet.h>

#include "cli/arguments.hpp"
#include "common/text.hpp"

namespace cli {

std::uint16_t gateway_port(std::optional<std::string_view> text) {
  if (!text) return kDefaultGatewayPort;
  const auto value = parse_unsigned(*text);
  // The range is checked before narrowing, since 65536 would become 0; a given 0 is kept.
  if (!value || *value > 65535) return kDefaultGatewayPort;
  return static_cast<std::uint16_t>(*value);
}

common::Result<std::uint32_t> gateway_bind_address(std::string_view host) {
  if (common::equals_ignoring_ascii_case(host, "localhost")) return std::uint32_t{0x7F000001};
  // inet_pton takes only the four-part dotted-decimal form (no "127.1", no hexadecimal, no
  // leading zeros), so what is bound is what the start line shows.
  in_addr addr{};
  const std::string text(host);
  if (text.find('\0') == std::string::npos && ::inet_pton(AF_INET, text.c_str(), &addr) == 1)
    return ntohl(addr.s_addr);
  return common::fail("--host must be an IPv4 address or localhost, not \"" + text + "\"");
}

common::Result<GatewayOptions> read_gateway_options(std::span<const std::string> args,
                                                    const char* env_token) {
  // `args` begins with the command word, so the options begin at 1.
  const auto option = [&args](std::string_view name) { return option_value(args, name, 1); };

  const auto workspace = option("--workspace");
  if (!workspace) return common::fail("--workspace is required");

  GatewayOptions options;
  options.workspace = std::string(*workspace);
  options.host = std::string(option("--host").value_or(kDefaultGatewayHost));
  options.port = gateway_port(option("--port"));
  const auto token = option("--token");
  // Presence decides, not content: an empty --token still wins over the environment and is then
  // refused below.
  if (token)
    options.token = std::string(*token);
  else if (env_token)
    options.token = env_token;
  else
    options.token = std::string(kDefaultGatewayToken);
  if (options.token.empty()) return common::fail(std::string(kEmptyGatewayTokenText));

  auto address = gateway_bind_address(options.host);
  if (!address) return common::fail(std::move(address.error()));
  options.bind_address = *address;
  options.bind_lan = (*address >> 24) != 127;
  if (options.bind_lan && !token && !env_token)
    return common::fail(std::string(kDefaultTokenOffLoopbackText) + options.host);
  return options;
}

}  // namespace cli
