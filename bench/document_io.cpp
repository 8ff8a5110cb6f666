// The native half of the page's document flows: a 1 MB save and a 1 MB open as the page calls
// them, from the call's JSON text through the command table to the file on disk and back. The
// page's own half (keystroke to this call, in jsdom) is web/bench/documents.bench.tsx; the two
// add up to a keystroke's way to the disk.
//
//   bench_document_io [--rounds N]     (default 20)
//
// The files go to a private temporary folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "desktop/desktop_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// About 1 MB of Markdown, the shape the page bench uses.
std::string document(const std::string& seed) {
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) {
    const std::string n = std::to_string(i);
    text += "## " + seed + " section " + n + "\n\nParagraph " + n +
            " with **strong**, _emphasis_ and \"quotes\".\n\n";
    text += "- item " + n + "\n- item \u00e9\u6587 " + n +
            "\n\n| col | value |\n| --- | --- |\n| " + n + " | x |\n\n";
  }
  return text;
}

struct Figures {
  double median;
  double slowest;
};

Figures summary(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples.back()};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

  const fs::path dir =
      fs::temp_directory_path() / ("velmora-bench-io-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  desktop_testing::Bridge bridge;
  const std::string texts[] = {document("alpha"), document("beta")};
  const std::string paths[] = {(dir / "a.md").string(), (dir / "b.md").string()};

  std::vector<double> saves, opens;
  for (int i = 0; i < rounds; ++i) {
    const int which = i % 2;
    const std::string args = common::json::compact(
        common::json::Value{{"path", paths[which]}, {"content", texts[which] + std::to_string(i)}});
    auto start = Clock::now();
    auto saved = bridge.call("write_file_content", args);
    saves.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!saved || !*saved) {
      std::fprintf(stderr, "write failed: %s\n", saved ? saved->error().c_str() : "not a command");
      return 1;
    }
    start = Clock::now();
    auto read = bridge.call("read_file_content",
                            common::json::compact(common::json::Value{{"path", paths[which]}}));
    opens.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!read || !*read) {
      std::fprintf(stderr, "read failed\n");
      return 1;
    }
  }
  fs::remove_all(dir);

  const auto save = summary(saves);
  const auto open = summary(opens);
  std::printf("document io (%d rounds, %zu bytes)\n", rounds, texts[0].size());
  std::printf("%-52s median %7.2f ms   slowest %7.2f ms\n",
              "write_file_content: call text to file on disk", save.median, save.slowest);
  std::printf("%-52s median %7.2f ms   slowest %7.2f ms\n",
              "read_file_content: call text to reply text", open.median, open.slowest);
  return 0;
}
