// Bilingual read and unchanged save of a large document with a warm translation memory:
// a 10 MB English document of 50,000 blocks is read as its Japanese view and the view is saved
// back untouched. Prints both times, the peak resident memory, and a bare split-and-join of the
// same document as the baseline.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "translation/bilingual.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Letters become kana; stands in for an engine so the memory can be filled offline.
std::string to_kana(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    if (c >= 'a' && c <= 'z')
      common::append_utf8(out, U'\u3041' + (c - 'a'));
    else if (c >= 'A' && c <= 'Z')
      common::append_utf8(out, U'\u30A1' + (c - 'A'));
    else
      out.push_back(c);
  }
  return out;
}

std::string make_document(std::size_t blocks, std::size_t target_bytes) {
  std::mt19937 rng(7);
  const char* words[] = {"index",    "workspace", "Markdown",    "search", "agent",  "context",
                         "document", "block",     "translation", "memory", "remote", "server"};
  const std::size_t per_block = target_bytes / blocks;
  std::string doc;
  doc.reserve(target_bytes + blocks * 8);
  for (std::size_t b = 0; b < blocks; ++b) {
    if (b) doc += "\n\n";
    std::string block;
    switch (b % 10) {
      case 0:
        block = "## Section " + std::to_string(b) + " ";
        break;
      case 5:
        block = "- item " + std::to_string(b) + "\n- ";
        break;
      case 7:
        block = "```\ncode " + std::to_string(b) + "\n";
        break;
      default:
        block = "Paragraph " + std::to_string(b) + ": ";
        break;
    }
    while (block.size() + 4 < per_block) {
      block += words[rng() % 12];
      block += ' ';
    }
    if (b % 10 == 7) block += "\n```";
    doc += block;
  }
  return doc;
}

}  // namespace

int main() {
  constexpr std::size_t kBlocks = 50'000;
  const std::string doc = make_document(kBlocks, 10'000'000);
  const long rss_start = peak_rss_kib();

  // Warm the memory as a first read would, with the trace lines of 50,000 cache misses
  // sent to /dev/null.
  const int saved_stdout = dup(1);
  const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(devnull, 1);
  const translation::BlockTranslator engine = [](std::string_view text, std::string_view target,
                                                 std::string_view,
                                                 std::string_view) -> common::Result<std::string> {
    if (!translation::needs_translation(text, target)) return std::string(text);
    return to_kana(common::trim_white_space(text));
  };
  auto start = Clock::now();
  (void)translation::convert_en_to_jp(doc, "bench", "", engine);
  const double warm_ms = ms_since(start);
  const long rss_warm = peak_rss_kib();

  start = Clock::now();
  const std::string view = translation::convert_en_to_jp(doc, "bench", "", engine);
  const double read_ms = ms_since(start);

  start = Clock::now();
  const std::string saved = translation::convert_jp_to_en(view, doc, "bench", "", engine);
  const double save_ms = ms_since(start);
  const long rss_end = peak_rss_kib();
  fflush(stdout);
  dup2(saved_stdout, 1);

  start = Clock::now();
  std::string joined;
  joined.reserve(doc.size());
  bool first = true;
  for (std::string_view block : translation::cut_blocks(doc)) {
    if (!first) joined += "\n\n";
    first = false;
    joined += block;
  }
  const double baseline_ms = ms_since(start);

  std::printf("document: %zu bytes, %zu blocks; Japanese view: %zu bytes\n", doc.size(),
              translation::cut_blocks(doc).size(), view.size());
  std::printf("first read (engine stand-in, fills memory): %8.1f ms\n", warm_ms);
  std::printf("read with warm memory:                      %8.1f ms  (%.1fx split+join)\n", read_ms,
              read_ms / baseline_ms);
  std::printf("unchanged save:                             %8.1f ms  (%.1fx split+join)\n", save_ms,
              save_ms / baseline_ms);
  std::printf("baseline split+join:                        %8.1f ms\n", baseline_ms);
  std::printf("saved file identical to the original:       %s\n", saved == doc ? "yes" : "NO");
  std::printf("peak RSS: start %ld KiB, after first read %ld KiB, after save %ld KiB\n", rss_start,
              rss_warm, rss_end);
  return saved == doc ? 0 : 1;
}
