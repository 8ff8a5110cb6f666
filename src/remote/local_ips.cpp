/*
 * Lists this machine's IPv4 addresses as dotted text, best candidates first. Addresses come from
 * the network interfaces and from the route a UDP socket would take, are merged without
 * duplicates, then sorted by rank. They stay 32-bit numbers in host byte order until the end,
 * which the octet shifts rely on.
 */
#include "remote/local_ips.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace remote {

namespace {

int rank(std::uint32_t a) {
  const unsigned o1 = a >> 24, o2 = (a >> 16) & 0xff;
  if (o1 == 100 && o2 >= 64 && o2 <= 127) return 0;
  if (o1 == 10 || (o1 == 172 && o2 >= 16 && o2 <= 31) || (o1 == 192 && o2 == 168)) return 1;
  return 2;
}

// Unspecified, loopback and link-local (169.254.x.x) addresses.
bool excluded(std::uint32_t a) {
  const unsigned o1 = a >> 24, o2 = (a >> 16) & 0xff;
  return a == 0 || o1 == 127 || (o1 == 169 && o2 == 254);
}

std::string dotted(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." +
         std::to_string((a >> 8) & 0xff) + "." + std::to_string(a & 0xff);
}

std::vector<std::uint32_t> interface_addresses() {
  std::vector<std::uint32_t> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // An interface may carry no address, so the null test must precede the family test.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    out.push_back(ntohl(reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr));
  }
  freeifaddrs(list);
  return out;
}

// Connecting a UDP socket only picks the route: nothing is sent.
std::vector<std::uint32_t> outgoing_address() {
  std::vector<std::uint32_t> out;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(80);
  remote.sin_addr.s_addr = htonl((8u << 24) | (8u << 16) | (8u << 8) | 8u);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
      local.sin_family == AF_INET) {
    out.push_back(ntohl(local.sin_addr.s_addr));
  }
  close(fd);
  return out;
}

}  // namespace

std::vector<std::string> rank_local_ips(const std::vector<std::uint32_t>& interface_addresses,
                                        const std::vector<std::uint32_t>& outgoing) {
  std::vector<std::uint32_t> list;
  for (auto a : interface_addresses) {
    if (excluded(a)) continue;
    if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
  }
  // Added after the interfaces, so an address already listed keeps its earlier place.
  for (auto a : outgoing) {
    if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
  }
  std::stable_sort(list.begin(), list.end(),
                   [](std::uint32_t x, std::uint32_t y) { return rank(x) < rank(y); });
  std::vector<std::string> out;
  for (auto a : list) out.push_back(dotted(a));
  // The result is never empty, so a caller can take the first element.
  if (out.empty()) out.push_back("127.0.0.1");
  return out;
}

std::vector<std::string> get_local_ips() {
  return rank_local_ips(interface_addresses(), outgoing_address());
}

}  // namespace remote
