// Scan throughput against the engine's own limit.
//
//   bench_scan [--folder DIR] [--mb N] [--corpus DIR] [--runs N]
//
// Without --folder it builds (or reuses) the synthetic corpus of N MB (default 50) in --corpus
// (default $TMPDIR/velmora-bench-corpus-N). It prints the first scan and the rescan (MB/s and
// documents/s), the database size, the time to open an existing database, and the time to
// bulk-load the same chunk texts into a bare FTS5 table in one transaction, with the ratio of
// the first scan to that load. With --runs N (default 3) first scans into new databases and
// bare loads alternate N times and the medians are compared, so a machine shared with other
// work weighs on both alike. The index database goes to a temporary data folder.
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_io.hpp"
#include "corpus.hpp"
#include "fts5_baseline.hpp"
#include "indexed_documents.hpp"
#include "search_index/chunker.hpp"
#include "search_index/search_index.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_scan: %s\n", what.c_str());
  std::exit(1);
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, corpus_dir;
  std::uint64_t megabytes = 50;
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--folder" && i + 1 < argc)
      folder = argv[++i];
    else if (arg == "--mb" && i + 1 < argc)
      megabytes = std::stoull(argv[++i]);
    else if (arg == "--corpus" && i + 1 < argc)
      corpus_dir = argv[++i];
    else if (arg == "--runs" && i + 1 < argc)
      runs = std::max(1, std::stoi(argv[++i]));
    else
      die("usage: bench_scan [--folder DIR] [--mb N] [--corpus DIR] [--runs N]");
  }

  if (folder.empty()) {
    if (corpus_dir.empty())
      corpus_dir =
          (fs::temp_directory_path() / ("velmora-bench-corpus-" + std::to_string(megabytes)))
              .string();
    auto start = Clock::now();
    auto summary = bench_corpus::generate(corpus_dir, megabytes * 1000 * 1000);
    std::printf("corpus            %s: %zu documents, %.1f MB (ready in %.2f s)\n",
                corpus_dir.c_str(), summary.documents, summary.bytes / 1e6, seconds_since(start));
    folder = corpus_dir;
  }

  // The index database lives in a private data folder, never in the user's.
  std::string data_pattern = (fs::temp_directory_path() / "velmora-bench-data-XXXXXX").string();
  if (!mkdtemp(data_pattern.data())) die("cannot make a data folder");
  setenv("XDG_DATA_HOME", data_pattern.c_str(), 1);

  auto start = Clock::now();
  auto index = search_index::SearchIndex::open_workspace(folder);
  if (!index) die(index.error());
  if (auto scan = index->scan_workspace(); !scan) die(scan.error());
  double first = seconds_since(start);
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const double first_scan_peak_mb = usage.ru_maxrss / 1024.0;

  sqlite3* db = index->connection();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT count(*), coalesce(sum(size), 0) FROM files "
                     "WHERE is_dir = 0 AND deleted = 0",
                     -1, &stmt, nullptr);
  sqlite3_step(stmt);
  double documents = static_cast<double>(sqlite3_column_int64(stmt, 0));
  double megabytes_scanned = static_cast<double>(sqlite3_column_int64(stmt, 1)) / 1e6;
  sqlite3_finalize(stmt);
  auto rows = bench_fts5::chunk_rows(db);

  start = Clock::now();
  if (auto scan = index->scan_workspace(); !scan) die(scan.error());
  double rescan = seconds_since(start);

  auto db_path = search_index::SearchIndex::database_path(folder).value();
  sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  std::uint64_t db_size = file_size_or_zero(db_path);

  const int opens = 200;
  start = Clock::now();
  for (int i = 0; i < opens; ++i) {
    auto again = search_index::SearchIndex::open_workspace(folder);
    if (!again) die(again.error());
  }
  double open_ms = seconds_since(start) * 1000 / opens;

  // The documents the scan indexes, in walk order, for the per-file baseline.
  const std::vector<fs::path> document_paths = bench_documents::indexed_documents(folder);
  auto per_file = [&] {
    return bench_fts5::bare_file_load(fs::path(data_pattern) / "bare-files.sqlite", folder,
                                      document_paths);
  };

  std::vector<double> firsts{first};
  std::vector<double> bares{
      bench_fts5::bare_load(fs::path(data_pattern) / "bare-fts5.sqlite", rows)};
  std::vector<double> file_loads{per_file()};
  for (int run = 1; run < runs; ++run) {
    // Another first scan, into a database of its own (another spelling of the root).
    const std::string spelling = folder + std::string(static_cast<std::size_t>(run), '/');
    start = Clock::now();
    auto fresh = search_index::SearchIndex::open_workspace(spelling);
    if (!fresh) die(fresh.error());
    if (auto scan = fresh->scan_workspace(); !scan) die(scan.error());
    { search_index::SearchIndex closing = std::move(*fresh); }
    firsts.push_back(seconds_since(start));
    bares.push_back(bench_fts5::bare_load(fs::path(data_pattern) / "bare-fts5.sqlite", rows));
    file_loads.push_back(per_file());
  }
  first = median(firsts);
  const double bare = median(bares);
  const double file_load = median(file_loads);

  std::printf("documents         %.0f (%.1f MB of text, %zu chunks)\n", documents,
              megabytes_scanned, rows.size());
  std::printf("first scan        %.2f s  %.1f MB/s  %.0f docs/s  (median of %d)\n", first,
              megabytes_scanned / first, documents / first, runs);
  std::printf("rescan            %.2f s  %.1f MB/s  %.0f docs/s\n", rescan,
              megabytes_scanned / rescan, documents / rescan);
  std::printf("database size     %.1f MB  (%.2fx the text)\n", db_size / 1e6,
              db_size / 1e6 / megabytes_scanned);
  std::printf("peak RSS          %.1f MB after the first scan (the whole benchmark process)\n",
              first_scan_peak_mb);
  std::printf("open (existing)   %.3f ms\n", open_ms);
  std::printf(
      "bare FTS5 load    %.2f s  %.1f MB/s (same chunk texts, one transaction; median of %d)\n",
      bare, megabytes_scanned / bare, runs);
  std::printf(
      "bare per-file     %.2f s  (%zu documents read and loaded whole with their paths, "
      "one transaction; median of %d)\n",
      file_load, document_paths.size(), runs);
  std::printf("ratio             first scan / bare load = %.2fx, rescan / bare load = %.2fx\n",
              first / bare, rescan / bare);
  std::printf("ratio             first scan / bare per-file load = %.2fx (goal at most 1.0x)\n",
              first / file_load);

  { search_index::SearchIndex closing = std::move(*index); }
  fs::remove_all(data_pattern);
  return 0;
}
