// What an agent pays per call: whole `velmora search` and `velmora context --format markdown`
// processes (start, open, query, print, exit) on the shared corpus with a warm index, beside
// `rg -l` for the same term in the same run; then the latency of 1000 `search_docs` calls in one
// MCP session.
//
//   bench_cli [--folder DIR | --corpus DIR] [--mb N] [--runs N] [--calls N] [--binary PATH]
//             [--rare TERM] [--common TERM]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/line_reader.hpp"
#include "common/process.hpp"
#include "corpus.hpp"
#include "velmora_binary.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using common::process::Command;
using common::process::Stdio;

namespace {

// Measures in two ways that never mix: median_run_ms times whole child processes, while main's
// exchange lambda times single requests on one long-lived child. Both keep raw millisecond samples
// and reduce them with percentile. Order matters in main: the corpus must exist before its path is
// resolved, the data folder must be in the environment before the first child starts, and a
// discarded first search must run before the timed ones. A failure found on the way goes through
// die, which prints one line and exits with 1.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_cli: %s\n", what.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the samples by value, so sorting leaves the caller's order alone. The index is p percent
// of the count, rounded down: 15 samples at p 50 give 7, the eighth smallest, and 500 at p 99 give
// 495. The min keeps p 100 inside the vector. There must be at least one sample, since size() - 1
// wraps on an empty one.
double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const std::size_t i =
      std::min(samples.size() - 1, static_cast<std::size_t>(p / 100.0 * samples.size()));
  return samples[i];
}

// Median wall time of whole runs of one command, its output discarded.
double median_run_ms(const std::string& program, const std::vector<std::string>& args, int runs,
                     bool zero_exit_only = true) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    Command command;
    command.program = program;
    command.args = args;
    command.stdout_mode = Stdio::Null;
    // Standard error is captured rather than discarded so that a failed run can be reported with
    // the child's own message.
    command.stderr_mode = Stdio::Pipe;
    const auto start = Clock::now();
    auto out = common::process::run(command, "");
    // The sample is taken before the result is examined, so the checks below add nothing to the
    // figure.
    samples.push_back(ms_since(start));
    if (!out) die(program + ": " + out.error());
    // A command that could not be run is fatal in either mode; only the exit status check can be
    // switched off.
    if (zero_exit_only && !out->status.success())
      die(program + " " + args.front() + ": " + out->status.text() + " " + out->stderr_bytes);
  }
  return percentile(samples, 50);
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, corpus_dir, binary = bench_support::built_velmora();
  std::uint64_t megabytes = 50;
  int runs = 15, calls = 500;
  std::string rare = bench_corpus::rare_terms().front(), common_term = "latency";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--folder" && i + 1 < argc)
      folder = argv[++i];
    else if (arg == "--corpus" && i + 1 < argc)
      corpus_dir = argv[++i];
    else if (arg == "--mb" && i + 1 < argc)
      megabytes = std::stoull(argv[++i]);
    else if (arg == "--runs" && i + 1 < argc)
      runs = std::stoi(argv[++i]);
    else if (arg == "--calls" && i + 1 < argc)
      calls = std::stoi(argv[++i]);
    else if (arg == "--binary" && i + 1 < argc)
      binary = argv[++i];
    else if (arg == "--rare" && i + 1 < argc)
      rare = argv[++i];
    else if (arg == "--common" && i + 1 < argc)
      common_term = argv[++i];
    else
      die("usage: bench_cli [--folder DIR | --corpus DIR] [--mb N] [--runs N] [--calls N] "
          "[--binary PATH]");
  }
  // Zero runs or calls would leave percentile without a sample to pick.
  if (runs < 1 || calls < 1) die("--runs and --calls must be at least 1");
  if (!fs::exists(binary)) die("no velmora binary at " + binary + " (use --binary)");

  // A folder given with --folder is used as it stands and wins over --corpus; generate is called
  // only without it.
  if (folder.empty()) {
    if (corpus_dir.empty())
      corpus_dir =
          (fs::temp_directory_path() / ("velmora-bench-corpus-" + std::to_string(megabytes)))
              .string();
    const auto start = Clock::now();
    // Megabytes are decimal here, so the default 50 asks for 50,000,000 bytes of documents.
    const auto summary = bench_corpus::generate(corpus_dir, megabytes * 1000 * 1000);
    std::printf("corpus              %s: %zu documents, %.1f MB (ready in %.1f s)\n",
                corpus_dir.c_str(), summary.documents, summary.bytes / 1e6, ms_since(start) / 1e3);
    folder = corpus_dir;
  }
  // canonical needs an existing path and throws otherwise, so it comes after the corpus has been
  // made.
  folder = fs::canonical(folder).string();

  // The children inherit a private data folder, so the index never lands in the user's.
  std::string data = (fs::temp_directory_path() / "velmora-bench-data-XXXXXX").string();
  // mkdtemp replaces the trailing X's inside the string itself, so data then holds the real folder
  // name for setenv and for the removal at the end.
  if (!mkdtemp(data.data())) die("cannot make a data folder");
  setenv("XDG_DATA_HOME", data.c_str(), 1);

  // Warm the index: the first search scans the workspace.
  {
    const auto start = Clock::now();
    // The returned median is dropped; the outer clock gives the printed time.
    median_run_ms(binary, {"search", "warmup", "--workspace", folder}, 1);
    std::printf("first search        %.2f s (scans the workspace into its index)\n",
                ms_since(start) / 1e3);
  }

  std::printf("cold process, median of %d runs each, whole process:\n", runs);
  std::printf("  %-14s %16s %16s %16s %16s\n", "term", "velmora search", "velmora context",
              "rg -l -i", "search / rg");
  for (const std::string& term : {rare, common_term}) {
    const double search = median_run_ms(binary, {"search", term, "--workspace", folder}, runs);
    const double context = median_run_ms(
        binary, {"context", term, "--workspace", folder, "--format", "markdown"}, runs);
    // rg exits with 1 when nothing matches, which is a valid timing here, so its exit status is
    // not checked.
    const double rg = median_run_ms("rg", {"-l", "-i", term, folder}, runs, false);
    std::printf("  %-14s %13.2f ms %13.2f ms %13.2f ms %15.2fx\n", term.c_str(), search, context,
                rg, search / rg);
  }
  std::printf("  (goal: velmora search at most 0.5x rg -l -i)\n");

  // One MCP session, `calls` search_docs requests one after another.
  Command command;
  command.program = binary;
  command.args = {"mcp", "--workspace", folder};
  command.stdin_mode = Stdio::Pipe;
  command.stdout_mode = Stdio::Pipe;
  auto child = common::process::Child::spawn(command);
  if (!child) die(child.error());
  common::LineReader replies(child->stdout_pipe().get(), std::size_t{64} << 20);
  // Sends one line and blocks until one line comes back. With a single request outstanding, the
  // next line is taken as its answer without comparing ids.
  auto exchange = [&](const std::string& request) {
    if (auto w = common::process::write_all(child->stdin_pipe().get(), request + "\n"); !w)
      die(w.error());
    auto line = replies.next();
    if (!line || !*line) die("the MCP server did not answer");
    return (*line)->text;
  };
  // The protocol opens with initialize, so this goes out before any tool call and is not timed. It
  // uses id 0; the calls below count from 1 and go on counting across both terms.
  exchange(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  int id = 0;
  std::vector<double> p50s;
  for (const std::string& term : {rare, common_term}) {
    std::vector<double> samples;
    samples.reserve(calls);
    for (int i = 0; i < calls; ++i) {
      const common::json::Value request = common::json::Value::object(
          {{"jsonrpc", "2.0"},
           {"id", ++id},
           {"method", "tools/call"},
           {"params", {{"name", "search_docs"}, {"arguments", {{"query", term}, {"limit", 10}}}}}});
      const auto start = Clock::now();
      // The request value is built before the clock starts, but turning it into text is part of
      // the sample, as are the write and the wait for the reply.
      const std::string reply = exchange(common::json::compact(request));
      samples.push_back(ms_since(start));
      // The keys are looked for by presence alone, whatever value they carry.
      if (reply.find("\"isError\"") != std::string::npos ||
          reply.find("\"error\"") != std::string::npos)
        die("search_docs failed: " + reply);
    }
    std::printf("mcp search_docs     %-14s %d calls in one session: p50 %.2f ms  p99 %.2f ms\n",
                term.c_str(), calls, percentile(samples, 50), percentile(samples, 99));
    // Filled in loop order, rare first and common second, which the ratio below relies on.
    p50s.push_back(percentile(samples, 50));
  }
  std::printf("ratio               mcp search_docs p50, common / rare = %.2fx (goal at most 2x)\n",
              p50s[1] / p50s[0]);
  // Closing the child's input tells the server that no more requests will come. It must precede
  // the wait, or both sides could wait for each other.
  child->stdin_pipe().reset();
  (void)child->wait();

  fs::remove_all(data);
  return 0;
}
