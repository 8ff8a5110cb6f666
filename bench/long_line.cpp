// One-line documents: the chunker keeps a line as one chunk, so a document without line ends
// is a single chunk of its whole size. For each size this prints the time to chunk the text,
// to scan a workspace holding it, and a kernel search and context pack of a word that occurs
// about every tenth word (the lexical preview scores every match), and a search that only the
// substring pass finds.
//
//   bench_long_line [--mb N]...   (default: 1 4 16 64)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "document_kernel/kernel.hpp"
#include "search_index/chunker.hpp"
#include "search_index/search_index.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_long_line: %s\n", what.c_str());
  std::exit(1);
}

double seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string one_line(std::size_t bytes) {
  static const char* words[] = {"alpha", "beta",  "gamma", "delta", "lantern",
                                "river", "stone", "cloud", "paper", "window"};
  std::mt19937 random(1);
  std::string line;
  line.reserve(bytes + 16);
  while (line.size() < bytes) line += std::string(words[random() % 10]) + " ";
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--mb") sizes.push_back(std::atoi(argv[i + 1]));
  if (sizes.empty()) sizes = {1, 4, 16, 64};

  // The index goes to a data folder of its own.
  testing_support::TempDir data;
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);

  std::printf("%8s %10s %10s %10s %10s %12s\n", "MB", "chunk s", "scan s", "search s", "pack s",
              "substring s");
  for (int mb : sizes) {
    testing_support::TempDir dir;
    const std::string text = one_line(static_cast<std::size_t>(mb) << 20);
    dir.write("one.md", text);
    std::size_t chunks = 0;
    const double chunk_s = seconds([&] { chunks = search_index::chunk_markdown(text).size(); });
    if (chunks != 1) die("expected one chunk, got " + std::to_string(chunks));
    const double scan_s = seconds([&] {
      auto index = search_index::SearchIndex::open_workspace(dir.path().string());
      if (!index) die(index.error());
      if (auto scanned = index->scan_workspace(); !scanned) die(scanned.error());
    });
    auto workspace = document_kernel::Workspace::create(dir.path().string(), false);
    if (!workspace) die(workspace.error());
    const document_kernel::DocumentKernel kernel(std::move(*workspace));
    const double search_s = seconds([&] {
      auto hits = kernel.search_docs("lantern", 10);
      if (!hits || hits->size() != 1) die(hits ? "no hit" : hits.error());
    });
    const double pack_s = seconds([&] {
      auto pack = kernel.context_pack({.query = "lantern river"});
      if (!pack || pack->items.empty()) die(pack ? "empty pack" : pack.error());
    });
    const double substring_s = seconds([&] {
      auto hits = kernel.search_docs("antern", 10);
      if (!hits || hits->size() != 1) die(hits ? "no hit" : hits.error());
    });
    std::printf("%8d %10.3f %10.3f %10.3f %10.3f %12.3f\n", mb, chunk_s, scan_s, search_s, pack_s,
                substring_s);
  }
  return 0;
}
