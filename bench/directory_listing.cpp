// The native half of drawing a folder and of opening a document in it: `get_directory_entries`
// (the whole listing), `get_directory_compact` (the same in its compact form) and
// `get_directory_head` (the first 100 rows in the tree's name order, of a folder asked again and
// of one changed before each call, which it reads and orders anew) as the page calls them, from
// the call's JSON text through the command table to the reply's JSON text, for folders of 20,
// 3,000 and 20,000 entries, with each figure's ratio to the 20-entry folder's. The page's half in
// the real window is bench/page/folders.mjs.
//
//   bench_directory_listing [--rounds N]     (default 15)
//
// The folders go to a private temporary folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "desktop/desktop_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Markdown and text files, and one folder in 2,000, as the window benchmark makes them.
void fill(const fs::path& folder, int size) {
  fs::create_directories(folder);
  for (int i = 0; i < size; ++i) {
    char name[32];
    if (i % 2000 == 1999) {
      std::snprintf(name, sizeof name, "section-%d", i);
      fs::create_directory(folder / name);
    } else {
      std::snprintf(name, sizeof name, "note-%05d.%s", i, i % 3 == 0 ? "txt" : "md");
      std::ofstream(folder / name) << "# Note " << i << "\n\nThe end of note " << i << ".\n";
    }
  }
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));

  const fs::path dir =
      fs::temp_directory_path() / ("velmora-bench-listing-" + std::to_string(::getpid()));
  desktop_testing::Bridge bridge;
  const int sizes[] = {20, 3000, 20000};
  struct Command {
    const char* label;
    const char* name;
    const char* more_args;
    // An entry made and removed before each call (not timed): the folder's times move, so a
    // head by name reads and orders it again instead of answering from the one it kept.
    bool change_first = false;
    double base = 0;
  };
  constexpr const char* kHeadArgs =
      R"(,"sortKey":"name","sortDirection":"asc","locale":"en-US","count":100)";
  Command commands[] = {
      {"get_directory_entries", "get_directory_entries", ""},
      {"get_directory_compact", "get_directory_compact", ""},
      {"get_directory_head", "get_directory_head", kHeadArgs},
      {"  (folder changed)", "get_directory_head", kHeadArgs, true},
  };
  std::printf("call text to reply text; %d rounds each, median\n", rounds);
  for (int size : sizes) {
    const fs::path folder = dir / ("folder-" + std::to_string(size));
    fill(folder, size);
    for (Command& command : commands) {
      const std::string args = R"({"dirPath":)" +
                               common::json::compact(common::json::Value(folder.string())) +
                               command.more_args + "}";
      std::vector<double> times;
      std::size_t bytes = 0;
      for (int round = 0; round < rounds; ++round) {
        if (command.change_first) {
          std::ofstream(folder / "changed.md") << "x";
          fs::remove(folder / "changed.md");
        }
        const auto start = Clock::now();
        const auto reply = bridge.call(command.name, args);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!reply || !*reply) {
          std::fprintf(stderr, "%s failed: %s\n", command.name,
                       reply ? reply->error().c_str() : "no reply");
          return 1;
        }
        bytes = (*reply)->size();
      }
      const double figure = median(times);
      if (size == sizes[0]) command.base = figure;
      std::printf("%-22s %6d entries: %8.2f ms  (x%.1f the 20-entry folder; reply %zu bytes)\n",
                  command.label, size, figure, figure / command.base, bytes);
    }
  }
  fs::remove_all(dir);
  return 0;
}
