// Search and context-pack latency on a warm index, beside ripgrep over the same files.
//
//   bench_search [--folder DIR] [--mb N] [--corpus DIR] [--runs N] [--rg-threads N]
//                [--rare TERM] [--common TERM]
//
// Without --folder it uses the shared synthetic corpus of N MB (default 50; see corpus.hpp).
// The index is scanned once into a private data folder, then each query runs --runs times
// (default 31) and the median is printed: two path searches (one narrowed by the trigram
// lists, one too short for them), content searches for a rare English term (--rare), a
// common English term (--common) and a Japanese term, context packs of the default budget, and
// the kernel's recent-documents walk.
// Each content search is shown beside ripgrep counting the same term (fixed string, any case)
// over the same folder (with --rg-threads N, on N threads; by default as many as ripgrep
// picks), measured in the same run, with the ratios ripgrep / search ("search":
// the query on an open index; "kernel": DocumentKernel::search_docs, which opens its own
// connection and tops up with path matches, as every command-line call does). Last, the rare
// term's kernel search on one thread per processor at once, in searches per second.
//
// With --compare N it only checks the ranking instead: N queries of one or two words drawn
// (with a fixed seed) from the indexed text, each ranked as the searches rank (column sizes
// asked per match, then kept in memory) and by `ORDER BY bm25(chunk_search)`, every match in
// order; it prints the queries, the matches compared, the mismatches and both rankings' time.
// Each query ranks inside a read snapshot, as the searches do, so common terms leave heads
// that later queries of them start from; last, every query is ranked once more and its first
// 50 rows compared, with the number answered from a head.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/process.hpp"
#include "common/text.hpp"
#include "corpus.hpp"
#include "document_kernel/kernel.hpp"
#include "search_index/chunk_scan.hpp"
#include "search_index/rank.hpp"
#include "search_index/search_index.hpp"
#include "search_index/sqlite.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_search: %s\n", what.c_str());
  std::exit(1);
}

double median_ms(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  work();  // warm-up
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// ripgrep counting matching lines of `term` per file; returns the total.
std::uint64_t rg_count(const std::string& folder, const std::string& term, int threads) {
  std::vector<std::string> args = {"--count", "--ignore-case", "--fixed-strings", "--no-messages"};
  if (threads > 0) args.push_back("--threads=" + std::to_string(threads));
  args.insert(args.end(), {"--", term, folder});
  common::process::Command command{.program = "rg",
                                   .args = std::move(args),
                                   .stdin_mode = common::process::Stdio::Null,
                                   .stdout_mode = common::process::Stdio::Pipe,
                                   .stderr_mode = common::process::Stdio::Null};
  auto out = common::process::run(command, "");
  if (!out) die("cannot run rg: " + out.error());
  std::uint64_t total = 0;
  std::size_t pos = 0;
  const std::string& text = out->stdout_bytes;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::size_t colon = text.rfind(':', end);
    if (colon != std::string::npos && colon >= pos)
      total += std::strtoull(text.c_str() + colon + 1, nullptr, 10);
    pos = end + 1;
  }
  return total;
}

// The first `rows` rows of a query's ranking, drawn in one read snapshot as the searches draw
// them; `from_head` tells whether they all came from a head.
std::vector<std::int64_t> ranked_rows(sqlite3* db, const std::string& match, std::size_t rows,
                                      bool* from_head = nullptr) {
  search_index::detail::ReadSnapshot snapshot(db);
  auto ranked = search_index::detail::RankedMatches::rank(db, match);
  if (!ranked) die(ranked.error());
  std::vector<std::int64_t> got;
  while (got.size() < rows) {
    auto rowid = ranked->next();
    if (!rowid) die(rowid.error());
    if (!*rowid) break;
    got.push_back(**rowid);
  }
  if (from_head) *from_head = ranked->answered_from_head();
  return got;
}

// Ranks `queries` random queries both ways; the number of queries whose order differed.
int compare_rankings(sqlite3* db, int queries) {
  std::vector<std::string> words;
  {
    auto text = search_index::sql::Statement::prepare(
        db, "SELECT chunk_text FROM chunks WHERE id % 97 = 0");
    if (!text) die(text.error());
    while (text->step().value_or(false))
      for (const std::string& token : common::query_tokens(text->column_text(0).value_or("")))
        if (token.size() > 2) words.push_back(token);
  }
  if (words.empty()) die("no words to query");
  std::mt19937 random(7);
  auto reference = search_index::sql::Statement::prepare(
      db, "SELECT rowid FROM chunk_search WHERE chunk_search MATCH ?1 ORDER BY bm25(chunk_search)");
  if (!reference) die(reference.error());
  int mismatched = 0;
  std::size_t matches = 0;
  std::vector<std::pair<std::string, std::vector<std::int64_t>>> asked;
  double ranked_ms = 0, reference_ms = 0;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) search_index::detail::keep_column_sizes();
    for (int q = 0; q < queries; ++q) {
      std::string query = words[random() % words.size()];
      if (random() % 3 == 0) query += " " + words[random() % words.size()];
      const std::string match = search_index::fts_query(query);
      auto start = Clock::now();
      std::vector<std::int64_t> expected;
      reference->reset();
      reference->bind(1, std::string_view(match));
      while (reference->step().value_or(false)) expected.push_back(reference->column_int64(0));
      reference_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      start = Clock::now();
      const std::vector<std::int64_t> got = ranked_rows(db, match, SIZE_MAX);
      ranked_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      matches += expected.size();
      if (got != expected) {
        ++mismatched;
        std::printf("  differs: %s\n", query.c_str());
      }
      asked.emplace_back(match, std::move(expected));
    }
  }
  // The first page of each query again: common terms are answered from their heads now.
  int from_head = 0, first_pages_differing = 0;
  for (auto& [match, expected] : asked) {
    bool head = false;
    expected.resize(std::min<std::size_t>(expected.size(), 50));
    if (ranked_rows(db, match, expected.size(), &head) != expected) ++first_pages_differing;
    from_head += head;
  }
  std::printf("first 50 again     %zu queries, %d answered from a head, %d differing\n",
              asked.size(), from_head, first_pages_differing);
  mismatched += first_pages_differing;
  std::printf(
      "ranking compared   %d queries (twice: sizes per match, then kept), %zu matches in "
      "order, %d differing\n",
      queries, matches, mismatched);
  std::printf("ranking time       %.1f ms in all, ORDER BY bm25 %.1f ms\n", ranked_ms,
              reference_ms);
  return mismatched;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, corpus_dir;
  std::uint64_t megabytes = 50;
  int runs = 31;
  int rg_threads = 0;  // ripgrep's own choice
  int compare = 0;
  std::string rare = bench_corpus::rare_terms()[0], common_term = "workspace";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--folder" && i + 1 < argc)
      folder = argv[++i];
    else if (arg == "--mb" && i + 1 < argc)
      megabytes = std::stoull(argv[++i]);
    else if (arg == "--corpus" && i + 1 < argc)
      corpus_dir = argv[++i];
    else if (arg == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--rg-threads" && i + 1 < argc)
      rg_threads = std::atoi(argv[++i]);
    else if (arg == "--compare" && i + 1 < argc)
      compare = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--rare" && i + 1 < argc)
      rare = argv[++i];
    else if (arg == "--common" && i + 1 < argc)
      common_term = argv[++i];
    else
      die("usage: bench_search [--folder DIR] [--mb N] [--corpus DIR] [--runs N] "
          "[--rg-threads N] [--compare N] [--rare TERM] [--common TERM]");
  }
  if (folder.empty()) {
    if (corpus_dir.empty())
      corpus_dir =
          (fs::temp_directory_path() / ("velmora-bench-corpus-" + std::to_string(megabytes)))
              .string();
    auto summary = bench_corpus::generate(corpus_dir, megabytes * 1000 * 1000);
    std::printf("corpus             %s: %zu documents, %.1f MB\n", corpus_dir.c_str(),
                summary.documents, summary.bytes / 1e6);
    folder = corpus_dir;
  }
  // Canonical, as the kernel opens it, so the kernel rows below find the scanned index.
  folder = fs::canonical(folder).string();

  std::string data_pattern = (fs::temp_directory_path() / "velmora-bench-data-XXXXXX").string();
  if (!mkdtemp(data_pattern.data())) die("cannot make a data folder");
  setenv("XDG_DATA_HOME", data_pattern.c_str(), 1);

  auto start = Clock::now();
  auto index = search_index::SearchIndex::open_workspace(folder);
  if (!index) die(index.error());
  if (auto scan = index->scan_workspace(); !scan) die(scan.error());
  std::printf("scan               %.2f s\n",
              std::chrono::duration<double>(Clock::now() - start).count());

  if (compare) {
    const int differing = compare_rankings(index->connection(), compare);
    fs::remove_all(data_pattern);
    return differing == 0 ? 0 : 1;
  }

  auto workspace = document_kernel::Workspace::create(folder, false);
  if (!workspace) die(workspace.error());
  const document_kernel::DocumentKernel kernel(std::move(*workspace));

  const std::uint64_t limit = 10;
  double open_ms = median_ms(runs, [&] {
    auto again = search_index::SearchIndex::open_workspace(folder);
    if (!again) die(again.error());
    if (auto s = again->has_been_scanned(); !s) die(s.error());
  });
  std::printf("open + scanned?    %8.3f ms  (what every kernel call pays first)\n", open_ms);
  // The second query is too short for the trigram lists: every row is folded and tested.
  for (const std::string path_query : {"note-012", "12"}) {
    std::size_t found = 0;
    double path_ms = median_ms(runs, [&] {
      auto hits = index->search_paths(path_query, limit);
      if (!hits) die(hits.error());
      found = hits->size();
    });
    std::printf("path search        %-14s %8.3f ms  (%zu hits)\n", path_query.c_str(), path_ms,
                found);
  }

  struct Term {
    const char* label;
    std::string text;
  };
  const Term terms[] = {
      {"rare English", rare}, {"common English", common_term}, {"Japanese", "議事録"}};
  std::printf("content search       %10s %10s %10s %10s %10s\n", "search", "kernel", "rg",
              "rg/search", "rg/kernel");
  for (const Term& term : terms) {
    std::size_t lexical = 0, substring = 0;
    double search_ms = median_ms(runs, [&] {
      auto hits = index->search_content(term.text, limit);
      if (!hits) die(hits.error());
      lexical = substring = 0;
      for (const auto& h : *hits)
        (h.score_reason == search_index::kLexicalReason ? lexical : substring)++;
    });
    // The kernel's entry point opens its own connection on every call, as a command would.
    double kernel_ms = median_ms(runs, [&] {
      auto hits = kernel.search_docs(term.text, limit);
      if (!hits) die(hits.error());
    });
    std::uint64_t rg_lines = 0;
    double rg_ms = median_ms(std::max(3, runs / 4),
                             [&] { rg_lines = rg_count(folder, term.text, rg_threads); });
    std::printf(
        "  %-16s %7.3f ms %7.3f ms %7.3f ms %9.1fx %9.1fx  %s: %zu lexical + %zu substring; rg "
        "%llu lines\n",
        term.label, search_ms, kernel_ms, rg_ms, rg_ms / search_ms, rg_ms / kernel_ms,
        term.text.c_str(), lexical, substring, static_cast<unsigned long long>(rg_lines));
  }

  // A common term's first search after the index changed: the heads of the state before go
  // unused, so it walks every match and writes its head again. Beside it, the same walk that
  // writes no head (as before heads were kept).
  for (const bool write_head : {true, false}) {
    if (!write_head)
      search_index::detail::set_head_sizes(search_index::detail::kHeadRows, SIZE_MAX);
    const double anew_ms = median_ms(runs, [&] {
      if (auto r = search_index::sql::exec(index->connection(),
                                           "UPDATE chunk_heads_state SET state = x''");
          !r)
        die(r.error());
      auto hits = index->search_content(common_term, limit);
      if (!hits) die(hits.error());
    });
    std::printf("  %-16s %7.3f ms  (%s)\n", write_head ? "common, changed" : "common, no head",
                anew_ms,
                write_head ? "first search after a change: walks every match, writes the head"
                           : "walks every match, writes no head");
  }
  search_index::detail::set_head_sizes(search_index::detail::kHeadRows,
                                       search_index::detail::kHeadMinMatches);

  const std::string pack_query = "workspace budget";
  std::size_t items = 0;
  double pack_ms = median_ms(runs, [&] {
    document_kernel::ContextPackBuildRequest request;
    request.query = pack_query;
    auto pack = kernel.context_pack(std::move(request));
    if (!pack) die(pack.error());
    items = pack->items.size();
  });
  std::printf("context pack       %-14s %8.3f ms  (default budget %llu, %zu items)\n",
              pack_query.c_str(), pack_ms,
              static_cast<unsigned long long>(document_kernel::context_pack::kDefaultBudget),
              items);
  std::string rare_pack = bench_corpus::rare_terms()[1];
  double rare_pack_ms = median_ms(runs, [&] {
    document_kernel::ContextPackBuildRequest request;
    request.query = rare_pack;
    auto pack = kernel.context_pack(std::move(request));
    if (!pack) die(pack.error());
    items = pack->items.size();
  });
  std::printf("context pack       %-14s %8.3f ms  (rare term: substring phase runs; %zu items)\n",
              rare_pack.c_str(), rare_pack_ms, items);

  std::size_t recent = 0;
  double recent_ms = median_ms(std::max(3, runs / 4), [&] {
    auto docs = kernel.recent_docs(20);
    if (!docs) die(docs.error());
    recent = docs->size();
  });
  std::printf("recent documents   %8.3f ms  (walks the workspace; %zu entries)\n", recent_ms,
              recent);

  // Kernel searches side by side, as the remote API runs them on its blocking pool: each opens
  // its own connection, so what they share (locks, the allocator) shows here.
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::atomic<long> searches{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> searchers;
  for (unsigned t = 0; t < threads; ++t)
    searchers.emplace_back([&] {
      while (!stop) {
        if (!kernel.search_docs(bench_corpus::rare_terms()[0], limit)) die("parallel search");
        ++searches;
      }
    });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  for (std::thread& t : searchers) t.join();
  std::printf("kernel, %2u threads %8.0f searches/s  (%s, each on its own connection)\n", threads,
              searches / 2.0, bench_corpus::rare_terms()[0].c_str());

  { search_index::SearchIndex closing = std::move(*index); }
  fs::remove_all(data_pattern);
  return 0;
}
