// Loopback helpers for tests that start servers. A server under test binds port 0 and the test
// reads back the port the system chose (a port is never picked, released and bound again, so no
// other process can take it in between): from the listener in this process, from the server's
// state, or with `await_listening` from a child's own listening socket.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "common/process.hpp"
#include "support/eventually.hpp"

namespace testing_support {

// A listener of the test's own on 127.0.0.1 and a port the system chose, held until it is
// dropped: a port in use, for tests of a failing bind.
class HeldPort {
 public:
  HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 1) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    port_ = ntohs(addr.sin_port);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  ~HeldPort() { ::close(fd_); }

  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// True when something accepts connections on the IPv4 address and port.
inline bool accepts_connections(const std::string& ip, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  const bool ok = ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) == 1 &&
                  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

inline bool accepts_connections(std::uint16_t port) {
  return accepts_connections("127.0.0.1", port);
}

// A connection to 127.0.0.1:port from the loopback address `source` (127.0.0.2 is another peer
// to the server than 127.0.0.1), whose reads give up after `read_limit`; -1 when it cannot
// connect.
inline int connect_loopback_from(const char* source, std::uint16_t port,
                                 std::chrono::seconds read_limit = std::chrono::seconds(5)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The port comes with the connect, so many connections from one source need not share one.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{static_cast<time_t>(read_limit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// A connection to 127.0.0.1:port whose reads give up after `read_limit`; -1 when it cannot
// connect.
inline int connect_loopback(std::uint16_t port,
                            std::chrono::seconds read_limit = std::chrono::seconds(5)) {
  return connect_loopback_from("127.0.0.1", port, read_limit);
}

namespace detail {

// One row of /proc/<pid>/net/tcp: addresses as the kernel stores them (network order), ports
// in host order.
struct TcpRow {
  std::uint32_t local_address = 0, remote_address = 0;
  std::uint16_t local_port = 0, remote_port = 0;
  unsigned state = 0;  // 0x0A: listening
  unsigned long tx_queue = 0, rx_queue = 0;
  unsigned long inode = 0;
};

template <class Visit>
void for_each_tcp_row(const std::string& table, Visit visit) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    TcpRow row;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> row.inode;
    if (!fields) continue;
    row.local_address = static_cast<std::uint32_t>(std::stoul(local.substr(0, 8), nullptr, 16));
    row.local_port = static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16));
    row.remote_address = static_cast<std::uint32_t>(std::stoul(remote.substr(0, 8), nullptr, 16));
    row.remote_port = static_cast<std::uint16_t>(std::stoul(remote.substr(9), nullptr, 16));
    row.state = static_cast<unsigned>(std::stoul(state, nullptr, 16));
    row.tx_queue = std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
    row.rx_queue = std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    visit(row);
  }
}

}  // namespace detail

// The sockets a process holds open, by inode.
inline std::set<unsigned long> sockets_of(pid_t pid) {
  namespace fs = std::filesystem;
  std::set<unsigned long> sockets;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) sockets.insert(st.st_ino);
  }
  return sockets;
}

// The IPv4 TCP port a process listens on, if it does.
inline std::optional<std::uint16_t> listening_port(pid_t pid) {
  const std::set<unsigned long> sockets = sockets_of(pid);
  std::optional<std::uint16_t> port;
  detail::for_each_tcp_row("/proc/" + std::to_string(pid) + "/net/tcp",
                           [&](const detail::TcpRow& row) {
                             if (!port && row.state == 0x0A && sockets.contains(row.inode))
                               port = row.local_port;
                           });
  return port;
}

// Connections to a server process on `port`: those it has accepted and keeps open, and those
// still waiting in its listener's backlog.
struct ServerConnections {
  std::size_t held = 0;
  std::size_t waiting = 0;
};
inline ServerConnections server_connections(pid_t pid, std::uint16_t port) {
  const std::set<unsigned long> sockets = sockets_of(pid);
  ServerConnections counts;
  detail::for_each_tcp_row("/proc/" + std::to_string(pid) + "/net/tcp",
                           [&](const detail::TcpRow& row) {
                             if (row.state != 0x01 || row.local_port != port)
                               return;  // established, the server's side
                             if (sockets.contains(row.inode))
                               ++counts.held;
                             else if (row.inode == 0)
                               ++counts.waiting;
                           });
  return counts;
}

// Serve start-up: waits until the child listens and returns its port, or nothing once the
// child has ended (reaped: its status is in `child.status()`) or `within` has passed.
inline std::optional<std::uint16_t> await_listening(
    common::process::Child& child, std::chrono::milliseconds within = std::chrono::seconds(15)) {
  std::optional<std::uint16_t> port;
  eventually(
      [&] {
        port = listening_port(child.pid());
        if (port) return true;
        auto ended = child.try_wait();
        return !ended || ended->has_value();
      },
      within);
  return port;
}

// How many connections to 127.0.0.1:port are open on the server's side.
inline std::size_t open_connections(std::uint16_t port) {
  std::size_t open = 0;
  detail::for_each_tcp_row("/proc/self/net/tcp", [&](const detail::TcpRow& row) {
    if (row.state == 0x01 && row.local_port == port) ++open;  // established
  });
  return open;
}

// True once the other end of a loopback connection has read every byte sent on `fd`: they are
// acknowledged (so they reached the peer's socket) and its receive queue is empty.
inline bool peer_has_read(int fd) {
  sockaddr_in self{}, peer{};
  socklen_t len = sizeof self;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0) return false;
  len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
  std::optional<unsigned long> unacknowledged, unread;
  detail::for_each_tcp_row("/proc/self/net/tcp", [&](const detail::TcpRow& row) {
    const auto is = [&](const sockaddr_in& a, const sockaddr_in& b) {
      return row.local_address == a.sin_addr.s_addr && row.local_port == ntohs(a.sin_port) &&
             row.remote_address == b.sin_addr.s_addr && row.remote_port == ntohs(b.sin_port);
    };
    if (is(self, peer)) unacknowledged = row.tx_queue;
    if (is(peer, self)) unread = row.rx_queue;
  });
  return unacknowledged == 0ul && unread == 0ul;
}

}  // namespace testing_support
