// The `velmora` executable a benchmark starts: its own build's (bench/run.sh builds it), else the
// one on PATH.
#pragma once

#include <filesystem>
#include <string>

namespace bench_support {

inline std::string built_velmora() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  for (const fs::path& candidate :
       {self.parent_path().parent_path() / "velmora", self.parent_path() / "velmora"})
    if (fs::exists(candidate, ec)) return candidate.string();
  return "velmora";
}

}  // namespace bench_support
