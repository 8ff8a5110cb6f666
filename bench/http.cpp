// Remote server throughput and latency: an authenticated trivial route driven by wrk
// (HTTP/1.1 keep-alive) and h2load (HTTP/2 prior knowledge) at 1, 8 and 64 connections on
// loopback, then the memory an idle connection costs the server.
//
//   bench_http [--seconds N] [--idle N]
//
// Prints requests per second and p50/p99 latency per client and connection count; the run is
// bounded by --seconds per measurement (default 3).
#include <utility>  // before the Asio coroutine headers (Boost 1.74)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "remote/auth.hpp"
#include "remote/http_server.hpp"
#include "remote/router.hpp"
#include "remote/state.hpp"
#include "support/process_state.hpp"
#include "wrk.hpp"

namespace {

// Shared by the server state set up in main and by the wrk, h2load and raw socket clients, so all
// of them must present this same value to pass the route's check.
constexpr const char* kToken = "bench-token";

// Runs the line through the shell and collects its standard output until end of file, so the call
// blocks until the command is done. The exit status is dropped, and a pipe that cannot be opened
// gives an empty string, so callers judge success by the text alone.
std::string run(const std::string& line) {
  std::string out;
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  pclose(pipe);
  return out;
}

struct Figures {
  double rps = 0;
  double p50_ms = 0;
  double p99_ms = 0;
};

Figures run_wrk(const std::string& url, int connections, int seconds) {
  const auto f = bench_wrk::run_wrk(url, kToken, connections, seconds, std::min(connections, 2));
  return {f.requests_per_second, f.p50_ms, f.p99_ms};
}

// Takes the request rate from h2load's printed summary but works out the percentiles itself from
// the per-request log, which is why both outputs are needed.
Figures run_h2load(const std::string& url, int connections, int seconds) {
  // One connection gets one thread; 8 and 64 get two, the same split as the wrk runs.
  const int threads = std::min(connections, 2);
  char log_path[] = "/tmp/velmora-h2load-XXXXXX";
  // mkstemp creates the file to reserve a unique name; h2load opens it by path, so the descriptor
  // is closed at once.
  const int fd = mkstemp(log_path);
  if (fd >= 0) close(fd);
  const std::string out =
      run("h2load -t" + std::to_string(threads) + " -c" + std::to_string(connections) + " -m1 -D " +
          std::to_string(seconds) + " --log-file=" + log_path + " -H 'Authorization: Bearer " +
          kToken + "' " + url + " 2>&1");
  Figures f;
  const auto pos = out.find("finished in");
  if (pos != std::string::npos) {
    const auto comma = out.find(',', pos);
    // In a summary such as "finished in 3.00s, 51234.00 req/s", the rate follows the first comma,
    // and atof stops at the unit.
    f.rps = std::atof(out.c_str() + comma + 1);
  }
  std::vector<double> latencies;
  std::ifstream log(log_path);
  // Each log row holds three numbers. The first two are read only to reach the third, a duration
  // in microseconds: 1500 becomes 1.5 ms.
  long long start, status, micros;
  while (log >> start >> status >> micros) latencies.push_back(micros / 1000.0);
  unlink(log_path);
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    f.p50_ms = latencies[latencies.size() / 2];
    // With 200 sorted samples this picks index 198, and with a single sample index 0.
    f.p99_ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  // The command line folds standard error into the captured text, so a failed start of h2load
  // shows its message here.
  if (f.rps == 0) std::fprintf(stderr, "h2load output:\n%s\n", out.c_str());
  return f;
}

// Returns a connected descriptor that the caller must close, or -1 when the connection is refused.
int connect_loopback(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opens `count` connections that each finished one exchange and now sit idle; returns the
// growth of the server process's resident memory per connection, in KiB.
double idle_connection_cost(std::uint16_t port, int count, bool http2) {
  std::vector<int> fds;
  const long before = testing_support::resident_kib(getpid());
  const std::string h1 =
      "GET /bench HTTP/1.1\r\nHost: b\r\nAuthorization: Bearer " + std::string(kToken) + "\r\n\r\n";
  // The second string needs its explicit length of 9 because it contains zero bytes, at which a
  // plain C string would end.
  const std::string h2 =
      std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\0\0\0\x04\0\0\0\0\0", 9);
  const std::string& hello = http2 ? h2 : h1;
  char buf[4096];
  for (int i = 0; i < count; ++i) {
    const int fd = connect_loopback(port);
    if (fd < 0) break;
    if (write(fd, hello.data(), hello.size()) < 0) {
      close(fd);
      break;
    }
    // Waiting for the first bytes of the answer makes sure the server has really taken up the
    // connection before it counts as idle.
    if (read(fd, buf, sizeof buf) <= 0) {
      close(fd);
      break;
    }
    fds.push_back(fd);
  }
  // Lets the server finish its work on the last exchanges before memory is sampled, while all the
  // sockets are still open.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long after = testing_support::resident_kib(getpid());
  for (int fd : fds) close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Divides by the connections actually opened, which can be fewer than `count` after an early
  // break: 25600 KiB over 1000 gives 25.6.
  return fds.empty() ? 0 : static_cast<double>(after - before) / fds.size();
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 3;
  int idle = 1000;
  // Arguments are read as flag and value pairs, so a last flag without a value is ignored, and a
  // value that is not a number becomes 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--idle") idle = std::max(1, std::atoi(argv[i + 1]));
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // Client and server ends live in this one process, so each idle connection takes two
    // descriptors, with 200 kept for everything else. A limit of 1024 cuts the default 1000 to
    // 412.
    idle = std::min<long>(idle, (static_cast<long>(limit.rlim_cur) - 200) / 2);
  }

  remote::ServerState state;
  state.token = kToken;
  state.scopes = remote::all_scopes();
  state.workspace = "/";
  remote::install_server_state(std::move(state));

  remote::Router router;
  router.get("/bench", remote::plain_endpoint([](const remote::HeaderMap& headers) {
               if (auto ok = remote::authenticate_scope(headers, remote::RemoteScope::Read); !ok)
                 return remote::to_response(ok.error());
               return remote::json_response(200, common::json::Value{{"status", "ok"}});
             }));

  common::Runtime runtime;
  std::fflush(stdout);
  auto listener = remote::open_listener(runtime.executor(), 0, "/", false);
  if (!listener) return 1;
  // Port 0 let the system choose a free port, so the real one must be read before the listener is
  // moved into the server.
  const std::uint16_t port = listener->local_endpoint().port();
  auto [tx, rx] = remote::make_shutdown_channel();
  // The idle connections all come from 127.0.0.1, and more of them than one peer may hold.
  remote::ServerOptions options;
  // The extra 128 also leaves room for the 64 connection runs when --idle is small.
  options.max_connections = options.max_connections_per_peer = static_cast<std::size_t>(idle) + 128;
  auto done = boost::asio::co_spawn(
      boost::asio::make_strand(runtime.executor()),
      remote::serve(std::move(*listener), std::move(router), std::move(rx), options),
      boost::asio::use_future);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/bench";

  std::printf("authenticated GET /bench on loopback, %d s per run, %u hardware threads\n", seconds,
              std::thread::hardware_concurrency());
  std::printf("%-8s %11s %12s %10s %10s\n", "client", "connections", "requests/s", "p50 ms",
              "p99 ms");
  for (const char* client : {"wrk", "h2load"}) {
    for (int connections : {1, 8, 64}) {
      const Figures f = std::string(client) == "wrk" ? run_wrk(url, connections, seconds)
                                                     : run_h2load(url, connections, seconds);
      std::printf("%-8s %11d %12.0f %10.3f %10.3f\n", client, connections, f.rps, f.p50_ms,
                  f.p99_ms);
      // Shows each row as soon as its run ends, even when output goes to a pipe.
      std::fflush(stdout);
    }
  }
  std::printf(
      "idle connection memory (server RSS growth, %d connections): HTTP/1.1 %.1f KiB, "
      "HTTP/2 %.1f KiB per connection\n",
      idle, idle_connection_cost(port, idle, false), idle_connection_cost(port, idle, true));

  tx.send();
  // The wait is bounded, so a connection slow to close cannot hold it beyond 15 seconds.
  done.wait_for(std::chrono::seconds(15));
  return 0;
}
