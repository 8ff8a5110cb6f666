// Requests per second and latency of the document API through `velmora serve`, with wrk over
// loopback, beside the server's floor measured in the same run: a request without a token,
// refused before any work.
//
//   bench_gateway_requests [--mb N] [--corpus DIR | --folder DIR] [--rare T] [--common T]
//                          [--seconds S] [--velmora PATH] [--only ROUTE,...] [--rounds N]
//
// It builds (or reuses) the synthetic corpus of N MB (default 50), indexes it once into a
// temporary data folder, starts `velmora serve` over it on a loopback port the system chooses,
// and runs wrk for S seconds (default 5) per route and connection count (1, 8, 64). Routes:
//   floor     GET /api/v1/status without a token (401: the server's own cost)
//   trivial   GET /api/v1/audit?limit=1  (token check and one lock, no kernel)
//   status    GET /api/v1/status  (the index's counts)
//   search    GET /api/v1/search?q=<rare term>  and  ?q=<common term>
//   docs      GET /api/v1/docs?path=<one document of about 12 KB>
// Then the rare-term search again while a folder below the workspace changes every 10 ms (a
// document written, a folder tree made or removed): its errors and latency.
// Printed ratios: common- to rare-term search p99 and status to floor p99, at 64 connections.
// --only runs the routes named (e.g. floor,status) and leaves out the churn.
// --rounds N then measures status and the floor at 64 connections N times more, one right after
// the other (their order swapped each round), and prints each round's p99 ratio and the median:
// under a load that comes and goes, two runs half a minute apart measure different machines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/process.hpp"
#include "corpus.hpp"
#include "document_kernel/kernel.hpp"
#include "search_index/walk.hpp"
#include "support/loopback.hpp"
#include "velmora_binary.hpp"
#include "wrk.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::string kToken = "bench-token-not-secret";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_gateway_requests: %s\n", what.c_str());
  std::exit(1);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using bench_wrk::Figures;

Figures run_wrk(const std::string& url, int connections, int seconds,
                const std::string& token = kToken) {
  return bench_wrk::run_wrk(url, token, connections, seconds, connections < 4 ? connections : 4);
}

// Changes below `folder` every 10 ms until stopped: a document rewritten, a document added, a
// folder tree with documents made, the oldest tree removed.
class Churn {
 public:
  explicit Churn(fs::path folder) : folder_(std::move(folder)) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    thread_ = std::thread([this] { run(); });
  }
  ~Churn() {
    stop_ = true;
    thread_.join();
    fs::remove_all(folder_);
  }
  long changes() const { return changes_; }

 private:
  void run() {
    for (long i = 0; !stop_; ++i) {
      std::error_code ec;
      const fs::path tree = folder_ / ("tree" + std::to_string(i / 4 % 8));
      switch (i % 4) {
        case 0:
          fs::remove_all(tree, ec);
          break;
        case 1:
          fs::create_directories(tree / "a" / "b", ec);
          break;
        case 2:
          std::ofstream(tree / "a" / "b" / "note.md") << "# Churn\nchurned " << i << "\n";
          break;
        case 3:
          std::ofstream(folder_ / "live.md") << "# Live\nedit " << i << "\n";
          break;
      }
      ++changes_;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  fs::path folder_;
  std::atomic<bool> stop_{false};
  std::atomic<long> changes_{0};
  std::thread thread_;
};

// Waits until the server has worked off what an earlier run left queued on its blocking pool
// (wrk stops without waiting for answers): one reading request answered quickly means the
// pool is idle again.
void settle(const std::string& url) {
  for (int i = 0; i < 600; ++i) {
    common::process::Command cmd;
    cmd.program = "curl";
    cmd.args = {"-s",
                "-o",
                "/dev/null",
                "--max-time",
                "30",
                "-w",
                "%{time_total}",
                "-H",
                "Authorization: Bearer " + kToken,
                url};
    cmd.stdin_mode = common::process::Stdio::Null;
    cmd.stdout_mode = common::process::Stdio::Pipe;
    cmd.stderr_mode = common::process::Stdio::Null;
    auto ran = common::process::run(cmd, "", Clock::now() + 35s);
    if (!ran) die("curl: " + ran.error());
    if (std::atof(ran->stdout_bytes.c_str()) < 0.05) return;
  }
  die("the server did not settle");
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t megabytes = 50;
  int seconds = 5;
  std::string corpus_dir, folder, velmora = bench_support::built_velmora();
  std::string rare = bench_corpus::rare_terms()[0], common_term = "workspace";
  std::string only;
  int rounds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mb" && i + 1 < argc)
      megabytes = std::stoull(argv[++i]);
    else if (arg == "--folder" && i + 1 < argc)
      folder = argv[++i];
    else if (arg == "--rare" && i + 1 < argc)
      rare = argv[++i];
    else if (arg == "--common" && i + 1 < argc)
      common_term = argv[++i];
    else if (arg == "--corpus" && i + 1 < argc)
      corpus_dir = argv[++i];
    else if (arg == "--seconds" && i + 1 < argc)
      seconds = std::stoi(argv[++i]);
    else if (arg == "--velmora" && i + 1 < argc)
      velmora = argv[++i];
    else if (arg == "--only" && i + 1 < argc)
      only = "," + std::string(argv[++i]) + ",";
    else if (arg == "--rounds" && i + 1 < argc)
      rounds = std::stoi(argv[++i]);
    else
      die("usage: bench_gateway_requests [--mb N] [--corpus DIR | --folder DIR] [--rare T] "
          "[--common T] [--seconds S] [--velmora PATH] [--only ROUTE,...] [--rounds N]");
  }
  if (seconds < 1 || seconds > 60) die("--seconds must be within 1..60");
  if (corpus_dir.empty())
    corpus_dir = (fs::temp_directory_path() / ("velmora-bench-corpus-" + std::to_string(megabytes)))
                     .string();

  auto start = Clock::now();
  if (folder.empty()) {
    const auto summary = bench_corpus::generate(corpus_dir, megabytes * 1000 * 1000);
    std::printf("corpus      %s: %zu documents, %.1f MB (ready in %.2f s)\n", corpus_dir.c_str(),
                summary.documents, summary.bytes / 1e6, seconds_since(start));
  } else {
    corpus_dir = folder;
    std::printf("corpus      %s\n", corpus_dir.c_str());
  }

  // The index goes to a data folder of our own, shared with the server through the
  // environment it inherits.
  std::string data = (fs::temp_directory_path() / "velmora-bench-gateway-XXXXXX").string();
  if (!mkdtemp(data.data())) die("cannot make a data folder");
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  start = Clock::now();
  auto index = document_kernel::DocumentKernel::ready_index(fs::canonical(corpus_dir).string());
  if (!index) die("index: " + index.error());
  std::printf("index       first scan %.2f s\n", seconds_since(start));

  // A document of middling size for the docs route, in no folder the workspace refuses to
  // serve (".github", "build"...).
  std::string doc;
  for (auto it = fs::recursive_directory_iterator(corpus_dir);
       it != fs::recursive_directory_iterator(); ++it) {
    if (search_index::walk_skips_name(it->path().filename().native())) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && it->path().extension() == ".md" && it->file_size() > 10000 &&
        it->file_size() < 14000) {
      doc = fs::relative(it->path(), corpus_dir).string();
      break;
    }
  }
  if (doc.empty()) die("no document of about 12 KB in the corpus");

  common::process::Command cmd;
  cmd.program = velmora;
  cmd.args = {"serve", "--workspace", corpus_dir, "--port", "0", "--token", kToken};
  cmd.stdin_mode = common::process::Stdio::Null;
  cmd.stdout_mode = common::process::Stdio::Null;
  cmd.stderr_mode = common::process::Stdio::Null;
  cmd.own_process_group = true;
  auto server = common::process::Child::spawn(cmd);
  if (!server) die("cannot start " + velmora + ": " + server.error());
  const auto listening = testing_support::await_listening(*server);
  if (!listening) die("serve did not start");
  const std::uint16_t port = *listening;

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const struct {
    const char* name;
    std::string target;
    std::string token;
  } routes[] = {
      {"floor", "/api/v1/status", "not-the-token"},
      {"trivial", "/api/v1/audit?limit=1", kToken},
      {"status", "/api/v1/status", kToken},
      {"search-rare", "/api/v1/search?q=" + rare, kToken},
      {"search-common", "/api/v1/search?q=" + common_term, kToken},
      {"docs", "/api/v1/docs?path=" + doc, kToken},
  };
  std::printf("serve       %s, %d s per run, wrk over loopback\n", base.c_str(), seconds);
  std::printf("%-14s %5s %12s %10s %10s %8s\n", "route", "conns", "requests/s", "p50 ms", "p99 ms",
              "errors");
  std::map<std::string, Figures> at64;
  for (const auto& route : routes) {
    if (!only.empty() && only.find("," + std::string(route.name) + ",") == std::string::npos)
      continue;
    for (int connections : {1, 8, 64}) {
      settle(base + "/api/v1/status");
      const Figures f = run_wrk(base + route.target, connections, seconds, route.token);
      // The floor's answers are all refusals; that is the point of it.
      std::printf("%-14s %5d %12.0f %10.2f %10.2f %8ld\n", route.name, connections,
                  f.requests_per_second, f.p50_ms, f.p99_ms, route.token == kToken ? f.errors : 0L);
      std::fflush(stdout);
      if (connections == 64) at64[route.name] = f;
    }
  }
  if (at64.contains("search-common") && at64.contains("search-rare"))
    std::printf(
        "ratio       search p99 at 64 connections, common / rare = %.2f / %.2f ms = %.2fx "
        "(goal at most 2x)\n",
        at64["search-common"].p99_ms, at64["search-rare"].p99_ms,
        at64["search-common"].p99_ms / at64["search-rare"].p99_ms);
  if (at64.contains("status") && at64.contains("floor"))
    std::printf(
        "ratio       status p99 at 64 connections / floor = %.2f / %.2f ms = %.2fx "
        "(goal at most 2x)\n",
        at64["status"].p99_ms, at64["floor"].p99_ms, at64["status"].p99_ms / at64["floor"].p99_ms);
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    Figures floor, status;
    for (int turn = 0; turn < 2; ++turn) {
      const bool floor_turn = (turn == 0) == (round % 2 == 0);
      settle(base + "/api/v1/status");
      if (floor_turn)
        floor = run_wrk(base + "/api/v1/status", 64, seconds, "not-the-token");
      else
        status = run_wrk(base + "/api/v1/status", 64, seconds);
    }
    ratios.push_back(status.p99_ms / floor.p99_ms);
    std::printf("round %-5d status / floor p99 at 64 connections = %.2f / %.2f ms = %.2fx\n",
                round + 1, status.p99_ms, floor.p99_ms, ratios.back());
    std::fflush(stdout);
  }
  if (!ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    std::printf(
        "ratio       status / floor p99 at 64 connections, median of %zu rounds = %.2fx "
        "(from %.2fx to %.2fx)\n",
        ratios.size(), ratios[ratios.size() / 2], ratios.front(), ratios.back());
  }

  if (only.empty()) {
    Churn churn(fs::path(corpus_dir) / "velmora-bench-churn");
    for (int connections : {8, 64}) {
      const Figures f = run_wrk(base + "/api/v1/search?q=" + rare, connections, seconds);
      std::printf(
          "churn         %5d %12.0f %10.2f %10.2f %8ld   (search-rare, a change every "
          "10 ms)\n",
          connections, f.requests_per_second, f.p50_ms, f.p99_ms, f.errors);
      std::fflush(stdout);
    }
    std::printf("churn       %ld changes made during the runs\n", churn.changes());
  }

  server->kill_and_reap();
  std::error_code ec;
  fs::remove_all(data, ec);
  return 0;
}
