// Two floods against `velmora serve` on loopback, with the server's own figures beside an
// unflooded baseline measured in the same run.
//
//   bench_flood [--velmora PATH] [--idle N] [--watch S]
//
// The server runs with 1,024 descriptors, the usual soft limit of a desktop session.
//
// zero-window: C connections (1, then 4) that each announce an HTTP/2 receive window of 0 and
//   ask for a 5 MB file on 100 streams. Printed: the server's resident memory before, its peak
//   over S seconds of the flood (default 10), and after the connections have closed (the lowest
//   within 5 s), with the streams answered meanwhile.
// idle: N connections (default 20000, fewer when the descriptor limit is lower) from 127.0.0.2
//   that send nothing; then one ordinary request from 127.0.0.1. Printed: how many of them the
//   server holds, whether the request is answered and in what time (against the same request
//   without the flood), and how many the server still holds after its header time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/process.hpp"
#include "support/h2_frames.hpp"
#include "support/loopback.hpp"
#include "support/percent_encode.hpp"
#include "support/process_state.hpp"
#include "velmora_binary.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::string kToken = "bench-flood-token-not-secret";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_flood: %s\n", what.c_str());
  std::exit(1);
}

double mib(long kib) { return kib / 1024.0; }

// A connection begun from `source` to 127.0.0.1:port without waiting for it to complete; -1 on
// failure.
int begin_connect(const char* source, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits until `fd` is ready for `events` or `until` has passed.
bool ready(int fd, short events, Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  pollfd p{fd, events, 0};
  return left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) == 1;
}

// One authenticated HTTP/1.1 request from 127.0.0.1 on a new connection, given 10 s in all:
// milliseconds until the whole answer, or a negative number when none came.
double timed_request(std::uint16_t port, const std::string& target) {
  const auto start = Clock::now();
  const auto until = start + 10s;
  const int fd = begin_connect("127.0.0.1", port);
  if (fd < 0) return -1;
  const std::string request = "GET " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
                              "\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (ready(fd, POLLOUT, until) &&
      ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; ready(fd, POLLIN, until) && (n = ::read(fd, buf, sizeof buf)) > 0;)
      answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!answer.starts_with("HTTP/1.1 200")) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Server {
  common::process::Child child;
  std::uint16_t port;
};

// The descriptors a desktop session gives a program (its usual soft limit); the flood's own
// connections need many more, on this side only.
constexpr rlim_t kServerDescriptors = 1024;

Server start_server(const std::string& velmora, const fs::path& workspace) {
  rlimit mine{};
  getrlimit(RLIMIT_NOFILE, &mine);
  rlimit server_limit = mine;
  server_limit.rlim_cur = std::min(mine.rlim_cur, kServerDescriptors);
  setrlimit(RLIMIT_NOFILE, &server_limit);  // the child inherits it
  common::process::Command cmd;
  cmd.program = velmora;
  cmd.args = {"serve", "--workspace", workspace.string(), "--port", "0", "--token", kToken};
  cmd.stdin_mode = common::process::Stdio::Null;
  cmd.stdout_mode = common::process::Stdio::Null;
  cmd.stderr_mode = common::process::Stdio::Null;
  cmd.own_process_group = true;
  auto child = common::process::Child::spawn(cmd);
  setrlimit(RLIMIT_NOFILE, &mine);
  if (!child) die("cannot start " + velmora + ": " + child.error());
  const auto port = testing_support::await_listening(*child);
  if (!port) die("serve did not start");
  return Server{std::move(*child), *port};
}

void zero_window(Server& server, const std::string& file, int connections, int watch_seconds) {
  const pid_t pid = server.child.pid();
  const long before = testing_support::resident_kib(pid);
  long peak = before;
  std::size_t answered = 0;
  {
    std::vector<std::unique_ptr<testing_support::ZeroWindowFlood>> floods;
    for (int i = 0; i < connections; ++i)
      floods.push_back(
          std::make_unique<testing_support::ZeroWindowFlood>(server.port, file, kToken, 100));
    const auto until = Clock::now() + std::chrono::seconds(watch_seconds);
    while (Clock::now() < until) {
      peak = std::max(peak, testing_support::resident_kib(pid));
      std::this_thread::sleep_for(20ms);
    }
    for (auto& f : floods) answered += f->answered();
  }
  long after = testing_support::resident_kib(pid);
  for (const auto until = Clock::now() + 5s; Clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    after = std::min(after, testing_support::resident_kib(pid));
  }
  std::printf(
      "zero-window %2d conn x 100 streams: RSS before %7.1f MiB, peak %7.1f MiB (x%.1f), "
      "after close %7.1f MiB; streams answered %zu of %d\n",
      connections, mib(before), mib(peak), static_cast<double>(peak) / before, mib(after), answered,
      connections * 100);
  std::fflush(stdout);
}

// HTTP/1.1's counterpart: connections that send 100 requests for the file in one go and read
// nothing.
void pipelined_without_reading(Server& server, const std::string& file, int connections,
                               int watch_seconds) {
  const pid_t pid = server.child.pid();
  const long before = testing_support::resident_kib(pid);
  long peak = before;
  std::string requests;
  for (int i = 0; i < 100; ++i)
    requests += "GET " + file + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
                "\r\n\r\n";
  std::vector<int> fds;
  for (int i = 0; i < connections; ++i) {
    const int fd = testing_support::connect_loopback(server.port);
    if (fd >= 0 && ::write(fd, requests.data(), requests.size()) > 0) fds.push_back(fd);
  }
  const auto until = Clock::now() + std::chrono::seconds(watch_seconds);
  while (Clock::now() < until) {
    peak = std::max(peak, testing_support::resident_kib(pid));
    std::this_thread::sleep_for(20ms);
  }
  for (int fd : fds) ::close(fd);
  std::printf(
      "http/1.1    %2d conn x 100 requests, nothing read: RSS before %7.1f MiB, peak %7.1f "
      "MiB (x%.1f)\n",
      connections, mib(before), mib(peak), static_cast<double>(peak) / before);
  std::fflush(stdout);
}

void idle_flood(Server& server, int count) {
  const std::string target = "/api/v1/audit?limit=1";
  double quiet = -1;
  for (int i = 0; i < 5; ++i) {
    const double ms = timed_request(server.port, target);
    if (ms >= 0 && (quiet < 0 || ms < quiet)) quiet = ms;
  }
  // Every connection begun at once, then given up to 15 s to be taken (or refused).
  std::vector<int> fds;
  fds.reserve(count);
  for (int i = 0; i < count; ++i) {
    const int fd = begin_connect("127.0.0.2", server.port);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  std::vector<pollfd> pending;
  for (int fd : fds) pending.push_back({fd, POLLOUT, 0});
  const auto settle_until = Clock::now() + 15s;
  while (!pending.empty() && Clock::now() < settle_until) {
    ::poll(pending.data(), pending.size(), 100);
    std::erase_if(pending, [](const pollfd& p) { return p.revents != 0; });
  }
  const pid_t pid = server.child.pid();
  const std::size_t held = testing_support::server_connections(pid, server.port).held;
  const double flooded = timed_request(server.port, target);
  std::printf(
      "idle flood: %zu connections from 127.0.0.2, %zu still connecting after 15 s, %zu "
      "held by the server\n",
      fds.size(), pending.size(), held);
  if (flooded < 0)
    std::printf("idle flood: an ordinary request from 127.0.0.1 got no answer within 10 s\n");
  else
    std::printf(
        "idle flood: an ordinary request from 127.0.0.1 answered in %.2f ms (%.2f ms "
        "without the flood, x%.1f)\n",
        flooded, quiet, quiet > 0 ? flooded / quiet : 0.0);
  std::fflush(stdout);
  // What the server still holds once its header time has passed.
  std::this_thread::sleep_for(12s);
  std::printf("idle flood: %zu still held 12 s later\n",
              testing_support::server_connections(pid, server.port).held);
  for (int fd : fds) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::string velmora = bench_support::built_velmora();
  int idle = 20000;
  int watch = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--velmora" && i + 1 < argc)
      velmora = argv[++i];
    else if (arg == "--idle" && i + 1 < argc)
      idle = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--watch" && i + 1 < argc)
      watch = std::clamp(std::atoi(argv[++i]), 1, 60);
    else
      die("usage: bench_flood [--velmora PATH] [--idle N] [--watch S]");
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    idle = static_cast<int>(std::min<rlim_t>(idle, limit.rlim_cur - 64));
  }

  std::string dir = (fs::temp_directory_path() / "velmora-bench-flood-XXXXXX").string();
  if (!mkdtemp(dir.data())) die("cannot make a folder");
  const fs::path workspace = fs::path(dir) / "ws";
  fs::create_directories(workspace);
  setenv("XDG_DATA_HOME", (fs::path(dir) / "data").c_str(), 1);
  const fs::path big = workspace / "big.md";
  {
    std::FILE* f = std::fopen(big.c_str(), "w");
    if (!f) die("cannot write " + big.string());
    const std::string line(1023, 'x');
    for (int i = 0; i < 5 * 1024; ++i) std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
  const std::string file = "/api/file?path=" + testing_support::percent_encode(big.string());

  std::printf("velmora serve: %s, %ju descriptors\n", velmora.c_str(),
              static_cast<std::uintmax_t>(kServerDescriptors));
  for (int connections : {1, 4}) {
    Server server = start_server(velmora, workspace);
    // Threads and heaps as a server that has answered once has them.
    if (timed_request(server.port, file) < 0) die("the 5 MB file is not served");
    zero_window(server, file, connections, watch);
    pipelined_without_reading(server, file, connections, watch);
    server.child.kill_and_reap();
  }
  Server server = start_server(velmora, workspace);
  idle_flood(server, idle);
  server.child.kill_and_reap();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
