// The file entry and the folder level every listing answers with: the document kernel's tree
// and recent documents, the desktop's folder listings and walks, and the remote APIs that
// serve them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/record.hpp"

namespace common {

// One file or folder. `path` is the listed folder joined with the name (links not resolved);
// `is_dir` follows links. How `modified` (whole seconds since the epoch) and `size` are read
// is up to the listing; each is 0 when it cannot be told.
struct FileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t modified = 0;
  std::uint64_t size = 0;
};

// One folder level; `has_parent` is true exactly when `parent_path` is present.
struct DirectoryTree {
  std::string current_path;
  std::string current_name;
  std::vector<FileEntry> entries;
  bool has_parent = false;
  std::optional<std::string> parent_path;
};

using json::to_json;

}  // namespace common

template <>
struct common::json::RecordTraits<common::FileEntry> {
  using R = common::FileEntry;
  static constexpr std::string_view name = "FileEntry";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("path", &R::path), field("is_dir", &R::is_dir),
                      field("modified", &R::modified), field("size", &R::size));
};

template <>
struct common::json::RecordTraits<common::DirectoryTree> {
  using R = common::DirectoryTree;
  static constexpr std::string_view name = "DirectoryTree";
  static constexpr auto fields =
      std::make_tuple(field("current_path", &R::current_path),
                      field("current_name", &R::current_name), field("entries", &R::entries),
                      field("has_parent", &R::has_parent), field("parent_path", &R::parent_path));
};
