// A sequence of edits to a workspace, each followed by a search whose answer shows whether the
// index saw it: for the long-lived servers and the command line alike.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace testing_support {

struct WorkspaceEdit {
  std::string what;
  std::function<void(const std::filesystem::path& root)> edit;
  std::string query;
  std::vector<std::string> paths;  // relative paths of the content hits, in order
};

// Rewrites `path` with `text` (of the same size) and puts its modification time back, so only
// the change time tells the new text from the old.
inline void rewrite_keeping_times(const std::filesystem::path& path, const std::string& text) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  {
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out << text;
  }
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The workspace starts with base.md only.
inline std::vector<WorkspaceEdit> workspace_edits() {
  namespace fs = std::filesystem;
  auto write = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  return {
      {"added",
       [=](const fs::path& r) { write(r / "added.md", "kiwi fruit\n"); },
       "kiwi",
       {"added.md"}},
      {"changed",
       [=](const fs::path& r) { write(r / "added.md", "mango fruit, ripe\n"); },
       "mango",
       {"added.md"}},
      {"the old text is gone", [](const fs::path&) {}, "kiwi", {}},
      {"same size, same modification time",
       [](const fs::path& r) { rewrite_keeping_times(r / "added.md", "melon fruit, ripe\n"); },
       "melon",
       {"added.md"}},
      {"renamed into a new folder",
       [](const fs::path& r) {
         fs::create_directories(r / "moved");
         fs::rename(r / "added.md", r / "moved/renamed.md");
       },
       "melon",
       {"moved/renamed.md"}},
      {"changed in the new folder",
       [=](const fs::path& r) { write(r / "moved/renamed.md", "grape fruit\n"); },
       "grape",
       {"moved/renamed.md"}},
      {"deleted", [](const fs::path& r) { fs::remove(r / "moved/renamed.md"); }, "grape", {}},
      {"unchanged document still found", [](const fs::path&) {}, "steady", {"base.md"}},
  };
}

inline void write_base(const TempDir& dir, const std::string& ws) {
  dir.write(ws + "/base.md", "# Base\nsteady text\n");
}

}  // namespace testing_support
