// The documents a scan of `folder` indexes, in the order of its walk: the baselines of the
// benchmarks read or stat exactly these.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sandbox/sandbox.hpp"
#include "search_index/walk.hpp"

namespace bench_documents {

inline std::vector<std::filesystem::path> indexed_documents(const std::filesystem::path& folder) {
  struct Collect : search_index::WalkVisitor {
    std::vector<std::filesystem::path> paths;
    common::Result<void> entry(const search_index::WalkEntry& e) override {
      if (!e.is_dir) paths.emplace_back(e.path);
      return {};
    }
  } collect;
  auto walked = [&]() -> common::Result<void> {
    auto canonical = sandbox::canonicalize_existing(folder);
    if (!canonical) return common::fail(canonical.error());
    auto root = sandbox::RootFolder::open(*canonical);
    if (!root) return common::fail(root.error());
    return search_index::walk_workspace(*root, collect);
  }();
  if (!walked) {
    std::fprintf(stderr, "cannot walk %s: %s\n", folder.c_str(), walked.error().c_str());
    std::exit(1);
  }
  return std::move(collect.paths);
}

}  // namespace bench_documents
