// What keeping the index in line with the disk costs, beside a full scan and a bare FTS5 load
// of the same text in the same run.
//
//   bench_freshness [--folder DIR | --mb N [--corpus DIR]] [--runs N] [--binary PATH]
//   bench_freshness --check-only --folder DIR --data DIR [--runs N]
//
// The folder DIR as it is (a real corpus), or else the synthetic corpus of N MB (default 50),
// is copied into a scratch folder, which is edited.
// Printed: the full scan; the incremental scan with nothing changed; the incremental scan
// after appending a line to 1% of the documents; the metadata walk a one-shot command pays to
// learn that nothing changed; and, in one MCP session, `search_docs` for a word written into a
// document just before the call (edit to answer), beside the same call without an edit.
// With --check-only, only the metadata walk and its floor are timed, on DIR itself with its index
// kept in the data folder given (scanned there on the first run), so the check can be measured
// alone and again without a copy and a full scan each time.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/line_reader.hpp"
#include "common/process.hpp"
#include "corpus.hpp"
#include "fts5_baseline.hpp"
#include "indexed_documents.hpp"
#include "search_index/search_index.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_freshness: %s\n", what.c_str());
  std::exit(1);
}

// CPU time of this process (user and system), in ms: on a machine busy with other work it
// grows far less than the wall-clock time.
double cpu_ms() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Medians of wall-clock and CPU time of `runs` calls.
struct Timed {
  double wall_ms, cpu_ms;
};
template <class Work>
Timed timed(int runs, Work&& work) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    const double cpu_before = cpu_ms();
    const auto t = Clock::now();
    work(i);
    wall.push_back(ms_since(t));
    cpu.push_back(cpu_ms() - cpu_before);
  }
  return {median(wall), median(cpu)};
}

void append_line(const fs::path& file, const std::string& line) {
  std::ofstream(file, std::ios::app) << line << "\n";
}

// One MCP session on pipes.
class Session {
 public:
  Session(const std::string& binary, const std::string& workspace) {
    common::process::Command command;
    command.program = binary;
    command.args = {"mcp", "--workspace", workspace};
    command.stdin_mode = common::process::Stdio::Pipe;
    command.stdout_mode = common::process::Stdio::Pipe;
    command.stderr_mode = common::process::Stdio::Inherit;
    auto child = common::process::Child::spawn(command);
    if (!child) die(child.error());
    child_.emplace(std::move(*child));
    lines_.emplace(child_->stdout_pipe().get(), 1 << 24);
  }
  ~Session() {
    child_->stdin_pipe().reset();
    (void)child_->wait();
  }
  // The number of results of one search_docs call.
  std::size_t search(const std::string& query) {
    const std::string request =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_docs",)"
        R"("arguments":{"query":")" +
        query +
        R"(","limit":10}}})"
        "\n";
    if (!common::process::write_all(child_->stdin_pipe().get(), request)) die("session closed");
    auto line = lines_->next();
    if (!line || !*line) die("no reply");
    const auto reply = common::json::Value::parse((*line)->text);
    const auto hits = common::json::Value::parse(
        reply["result"]["content"][0]["text"].get<std::string>(), nullptr, false);
    return hits.is_array() ? hits.size() : 0;
  }

 private:
  std::optional<common::process::Child> child_;
  std::optional<common::LineReader> lines_;
};

// Times the metadata walk that finds nothing changed, beside its floor: one stat per document,
// the paths known beforehand. Returns the documents.
std::vector<fs::path> print_check(search_index::SearchIndex& index, const fs::path& folder,
                                  int runs) {
  const auto docs = bench_documents::indexed_documents(folder);
  const Timed check = timed(runs, [&](int) {
    auto same = index.matches_disk();
    if (!same || !*same) die("the workspace should match its index");
  });
  std::printf(
      "freshness check      %8.2f ms   (metadata walk of %zu documents; CPU %.2f ms; "
      "%.2f ms per 4000 documents, goal at most 5 ms)\n",
      check.wall_ms, docs.size(), check.cpu_ms,
      check.wall_ms * 4000 / static_cast<double>(docs.size()));
  const Timed stats = timed(runs, [&](int) {
    struct stat st {};
    for (const fs::path& doc : docs)
      if (::stat(doc.c_str(), &st) != 0) die("cannot stat " + doc.string());
  });
  std::printf(
      "bare stat calls      %8.2f ms   (one stat(2) per document on one thread; the check is "
      "%.1fx this)\n",
      stats.wall_ms, check.wall_ms / stats.wall_ms);
  return docs;
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus_dir, folder, data_dir;
  bool check_only = false;
  std::uint64_t megabytes = 50;
  int runs = 7;
  std::string binary = fs::path(argv[0]).parent_path().parent_path() / "velmora";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--mb" && i + 1 < argc)
      megabytes = std::stoull(argv[++i]);
    else if (arg == "--corpus" && i + 1 < argc)
      corpus_dir = argv[++i];
    else if (arg == "--folder" && i + 1 < argc)
      folder = argv[++i];
    else if (arg == "--runs" && i + 1 < argc)
      runs = std::stoi(argv[++i]);
    else if (arg == "--binary" && i + 1 < argc)
      binary = argv[++i];
    else if (arg == "--data" && i + 1 < argc)
      data_dir = argv[++i];
    else if (arg == "--check-only")
      check_only = true;
    else
      die("usage: bench_freshness [--folder DIR | --mb N [--corpus DIR]] [--runs N] "
          "[--binary PATH] | --check-only --folder DIR --data DIR [--runs N]");
  }
  if (check_only) {
    if (folder.empty() || data_dir.empty()) die("--check-only needs --folder and --data");
    fs::create_directories(data_dir);
    setenv("XDG_DATA_HOME", data_dir.c_str(), 1);
    auto index = search_index::SearchIndex::open_workspace(folder);
    if (!index) die(index.error());
    if (auto scanned = index->has_been_scanned(); !scanned || !*scanned)
      if (auto r = index->scan_workspace(); !r) die(r.error());
    print_check(*index, folder, runs);
    return 0;
  }
  bench_corpus::Summary summary;
  if (!folder.empty()) {
    corpus_dir = folder;
    for (const fs::path& doc : bench_documents::indexed_documents(folder)) {
      ++summary.documents;
      summary.bytes += fs::file_size(doc);
    }
  } else {
    if (corpus_dir.empty())
      corpus_dir =
          (fs::temp_directory_path() / ("velmora-bench-corpus-" + std::to_string(megabytes)))
              .string();
    summary = bench_corpus::generate(corpus_dir, megabytes * 1000 * 1000);
  }

  std::string scratch = (fs::temp_directory_path() / "velmora-bench-fresh-XXXXXX").string();
  if (!mkdtemp(scratch.data())) die("cannot make a scratch folder");
  const fs::path work = fs::path(scratch) / "ws";
  fs::copy(corpus_dir, work, fs::copy_options::recursive);
  const fs::path data = fs::path(scratch) / "data";
  fs::create_directories(data);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  // The copies' change times are now; let them age past the file clock's tick.
  usleep(50 * 1000);

  std::printf("corpus               %zu documents, %.1f MB\n", summary.documents,
              summary.bytes / 1e6);
  auto index = search_index::SearchIndex::open_workspace(work.string());
  if (!index) die(index.error());
  auto start = Clock::now();
  if (auto r = index->scan_workspace(search_index::ScanMode::full); !r) die(r.error());
  const double full_ms = ms_since(start);
  const auto rows = bench_fts5::chunk_rows(index->connection());
  const double bare_ms = bench_fts5::bare_load(fs::path(scratch) / "bare.sqlite", rows) * 1000;
  std::printf("full scan            %8.1f ms\n", full_ms);
  std::printf("bare FTS5 load       %8.1f ms   (same %zu chunk texts, one transaction)\n", bare_ms,
              rows.size());

  const Timed unchanged = timed(runs, [&](int) {
    if (auto r = index->scan_workspace(); !r) die(r.error());
  });
  std::printf(
      "rescan, unchanged    %8.1f ms   (%.3fx the full scan; CPU %.1f ms; goal under 50 ms)\n",
      unchanged.wall_ms, unchanged.wall_ms / full_ms, unchanged.cpu_ms);

  const auto docs = print_check(*index, work, runs);

  const std::size_t touched = std::max<std::size_t>(1, docs.size() / 100);
  std::vector<double> touch_samples;
  for (int run = 0; run < runs; ++run) {
    for (std::size_t i = 0; i < touched; ++i)
      append_line(docs[(i * 100 + run) % docs.size()], "appended line " + std::to_string(run));
    usleep(20 * 1000);
    const auto t = Clock::now();
    if (auto r = index->scan_workspace(); !r) die(r.error());
    touch_samples.push_back(ms_since(t));
  }
  const double touch_ms = median(touch_samples);
  std::printf(
      "rescan, 1%% touched   %8.1f ms   (%zu documents appended to; %.3fx the full scan; "
      "goal under 0.1x)\n",
      touch_ms, touched, touch_ms / full_ms);
  { search_index::SearchIndex closing = std::move(*index); }

  if (!fs::exists(binary)) {
    std::printf("mcp                  skipped: no binary at %s\n", binary.c_str());
  } else {
    Session session(binary, work.string());
    session.search("warmup");
    std::vector<double> plain, edited;
    for (int i = 0; i < runs * 3; ++i) {
      auto t = Clock::now();
      session.search("zzfreshword" + std::to_string(i));
      plain.push_back(ms_since(t));
      const std::string word = "zzfreshmark" + std::to_string(i);
      t = Clock::now();
      append_line(docs[(i * 37) % docs.size()], word);
      if (session.search(word) != 1) die("the edited document was not found");
      edited.push_back(ms_since(t));
    }
    std::printf("mcp search_docs      %8.2f ms   no edit before the call (median)\n",
                median(plain));
    std::printf(
        "mcp edit to answer   %8.2f ms   one document appended to, then search_docs for "
        "its new word (median)\n",
        median(edited));
  }
  fs::remove_all(scratch);
  return 0;
}
