// A scanned workspace, or a kernel over one, for the search, pack and kernel tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "document_kernel/kernel.hpp"
#include "search_index/search_index.hpp"
#include "support/temp_dir.hpp"

namespace search_kernel_test {

inline document_kernel::DocumentKernel kernel_for(const std::filesystem::path& root,
                                                  bool all_files = false) {
  auto ws = document_kernel::Workspace::create(root.string(), all_files);
  EXPECT_TRUE(ws.has_value()) << ws.error();
  return document_kernel::DocumentKernel(std::move(*ws));
}

// Opens the index of the temporary folder and scans it; the folder is filled by the test.
inline search_index::SearchIndex scanned_index(const testing_support::TempDir& dir) {
  auto index = search_index::SearchIndex::open_workspace(dir.path().string());
  EXPECT_TRUE(index.has_value()) << index.error();
  auto scanned = index->scan_workspace();
  EXPECT_TRUE(scanned.has_value()) << scanned.error();
  return std::move(*index);
}

inline std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace search_kernel_test
