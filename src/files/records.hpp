// Records the file operations answer with (desktop commands and remote file API), written as
// JSON in declared field order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace files {

// One file or folder. `modified` and `size` describe the entry itself (a link's own time and
// length), 0 when they cannot be read; `is_dir` follows links.
struct FileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t modified = 0;
  std::uint64_t size = 0;
};

// One folder level.
struct DirectoryTree {
  std::string current_path;
  std::string current_name;
  std::vector<FileEntry> entries;
  bool has_parent = false;
  std::optional<std::string> parent_path;
};

// One path search hit or completion; `source` is "filesystem" or "index".
struct PathSuggestion {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::string display_path;
  std::string source;
};

// One full-text hit, copied from the index's answer.
struct ContentSearchEntry {
  std::string path;
  std::string name;
  std::string display_path;
  std::optional<std::string> heading_path;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
  std::string preview;
  std::string score_reason;
};

// The answer of resolve_path_type.
struct PathTypeReport {
  bool exists = false;
  std::string path_type;  // "none", "filesystem_root", "directory", "file" or "unknown"
  std::string resolved_path;
};

common::json::OrderedValue to_json(const FileEntry& e);
common::json::OrderedValue to_json(const DirectoryTree& t);
common::json::OrderedValue to_json(const PathSuggestion& s);
common::json::OrderedValue to_json(const ContentSearchEntry& e);
common::json::OrderedValue to_json(const PathTypeReport& r);

template <class T>
common::json::OrderedValue to_json(const std::vector<T>& items) {
  auto out = common::json::OrderedValue::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace files
