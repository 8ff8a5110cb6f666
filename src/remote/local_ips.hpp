// The IPv4 addresses under which other devices can reach this machine, best first, for the
// pairing screen: overlay-network addresses (100.64.0.0/10), then private ranges, then the
// rest. Never empty ("127.0.0.1" when nothing usable is found); asks the system on every call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace remote {

std::vector<std::string> get_local_ips();

// The ordering and filtering of get_local_ips over given inputs (addresses in host order):
// interface addresses as reported, then the outgoing address when one was learnt.
std::vector<std::string> rank_local_ips(const std::vector<std::uint32_t>& interface_addresses,
                                        const std::vector<std::uint32_t>& outgoing);

}  // namespace remote
