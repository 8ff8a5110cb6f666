// Requests per second and latency of the remote file API under load, beside the trivial route
// measured in the same run.
//
//   bench_file_api [--mb N] [--seconds S] [--connections C] [--threads T]
//
// The server runs in this process as the desktop starts it, on a loopback port, over a
// synthetic workspace of N MB (default 10; see corpus.hpp) that also holds one 4 KiB document.
// wrk (Debian package wrk) drives each route for S seconds (default 5) with C connections
// (default 64) on T threads (default 2):
//   GET /api/status                         the trivial route: token check and a state copy
//   GET /api/file  (4 KiB document)         boundary test, read, JSON
//   GET /api/search, index never scanned    a bounded walk per request (a common query stops
//                                           early; a query that matches nothing walks up to
//                                           the 4000-entry budget)
//   GET /api/search, index scanned          the index's path search
// The index goes to a private data folder, never the user's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "common/runtime.hpp"
#include "corpus.hpp"
#include "remote/state.hpp"
#include "search_index/search_index.hpp"
#include "support/percent_encode.hpp"
#include "wrk.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kToken = "bench-token";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_file_api: %s\n", what.c_str());
  std::exit(1);
}

using bench_wrk::Figures;

Figures load(const std::string& url, int seconds, int connections, int threads) {
  return bench_wrk::run_wrk(url, kToken, connections, seconds, threads);
}

void print(const char* name, const Figures& f, double baseline) {
  std::printf("%-38s %10.0f req/s  p50 %7.2f ms  p99 %7.2f ms  %5.2fx trivial  errors %ld\n", name,
              f.requests_per_second, f.p50_ms, f.p99_ms,
              baseline > 0 ? f.requests_per_second / baseline : 0.0, f.errors);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t megabytes = 10;
  int seconds = 5, connections = 64, threads = 2;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--mb" && i + 1 < argc)
      megabytes = std::stoull(argv[++i]);
    else if (arg == "--seconds" && i + 1 < argc)
      seconds = std::stoi(argv[++i]);
    else if (arg == "--connections" && i + 1 < argc)
      connections = std::stoi(argv[++i]);
    else if (arg == "--threads" && i + 1 < argc)
      threads = std::stoi(argv[++i]);
    else
      die("usage: bench_file_api [--mb N] [--seconds S] [--connections C] [--threads T]");
  }

  const fs::path folder =
      fs::temp_directory_path() / ("velmora-bench-fileapi-" + std::to_string(megabytes));
  auto summary = bench_corpus::generate(folder, megabytes * 1000 * 1000);
  const fs::path document = folder / "bench-4k.md";
  {
    std::string text = "# Four kilobytes\n\n";
    while (text.size() < 4096) text += "The lantern keeper walks the harbour wall at dusk. ";
    text.resize(4095);
    text += '\n';
    std::ofstream(document, std::ios::binary) << text;
  }

  std::string data = (fs::temp_directory_path() / "velmora-bench-data-XXXXXX").string();
  if (!mkdtemp(data.data())) die("cannot make a data folder");
  setenv("XDG_DATA_HOME", data.c_str(), 1);

  common::Runtime runtime;
  auto started = remote::start_remote_server(runtime, 0, kToken, folder.string(), false, false);
  if (!started) die(started.error());
  const std::uint16_t port = remote::bound_remote_port().value_or(0);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  std::printf("workspace  %s: %zu documents, %.1f MB\n", folder.c_str(), summary.documents,
              summary.bytes / 1e6);
  std::printf("load       wrk, %d connections, %d threads, %d s per route, loopback\n", connections,
              threads, seconds);

  const Figures trivial = load(base + "/api/status", seconds, connections, threads);
  print("GET /api/status (trivial)", trivial, trivial.requests_per_second);
  print("GET /api/file (4 KiB)",
        load(base + "/api/file?path=" + testing_support::percent_encode(document.string()), seconds,
             connections, threads),
        trivial.requests_per_second);
  print("GET /api/search, unscanned, common",
        load(base + "/api/search?query=note", seconds, connections, threads),
        trivial.requests_per_second);
  print("GET /api/search, unscanned, no match",
        load(base + "/api/search?query=zzqx", seconds, connections, threads),
        trivial.requests_per_second);

  auto index = search_index::SearchIndex::open_workspace(folder.string());
  if (!index) die(index.error());
  if (auto scan = index->scan_workspace(); !scan) die(scan.error());
  print("GET /api/search, scanned, common",
        load(base + "/api/search?query=note", seconds, connections, threads),
        trivial.requests_per_second);
  print("GET /api/search, scanned, no match",
        load(base + "/api/search?query=zzqx", seconds, connections, threads),
        trivial.requests_per_second);

  remote::stop_remote_server();
  std::error_code ec;
  fs::remove_all(data, ec);
  return 0;
}
