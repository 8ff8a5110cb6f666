// Records the file operations answer with (desktop commands and remote file API), written as
// JSON in declared field order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/file_entry.hpp"
#include "common/record.hpp"
#include "search_index/search.hpp"

namespace files {

// One file or folder, and one folder level. In the walks' entries `modified` and `size`
// describe the entry itself (a link's own time and length) and `is_dir` is false.
using common::DirectoryTree;
using common::FileEntry;

// One path search hit or completion; `source` is "filesystem" or "index".
struct PathSuggestion {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::string display_path;
  std::string source;
};

// One full-text hit: the index's own record, absolute path and all.
using ContentSearchEntry = search_index::ContentSearchResult;

// The answer of resolve_path_type.
struct PathTypeReport {
  bool exists = false;
  std::string path_type;  // "none", "filesystem_root", "directory", "file" or "unknown"
  std::string resolved_path;
};

// How the tree orders a folder's entries (folders always first): by name (numbers by value,
// case and accents ignored), by modification time or by size, either way up.
enum class SortKey { Name, Date, Size };
enum class SortDirection { Asc, Desc };

// The first entries of a folder in a given order, for drawing the rows in view before the whole
// listing arrives: `listing.entries` holds them in the listing's own order (as
// get_directory_entries answers them), `total` counts the folder's entries. When `total` is the
// number held, the listing is the whole one.
struct DirectoryHead {
  DirectoryTree listing;
  std::uint64_t total = 0;
};

// A folder level as get_directory_entries answers it, in a form about a quarter of its size for a
// large folder: one list per field of the entries, in the listing's order (`dirs` 1 for a folder);
// an entry's path is `current_path` joined with its name by a "/" unless it ends in one.
struct CompactDirectory {
  std::string current_path;
  std::string current_name;
  std::vector<std::string> names;
  std::vector<std::uint8_t> dirs;
  std::vector<std::uint64_t> modified;
  std::vector<std::uint64_t> sizes;
  bool has_parent = false;
  std::optional<std::string> parent_path;
};

// A document read with the stamp of what was read (common/file_stamp.hpp, as its text), and
// whether the file may be written.
struct StampedFile {
  std::string content;
  std::string stamp;
  bool read_only = false;
};

// A document's file held against the stamp of what the editor last read or wrote: `state` is
// unchanged (the same content, perhaps touched), changed or missing; `stamp` is what the file
// holds now.
enum class StampState { Unchanged, Changed, Missing };

struct FileStampCheck {
  StampState state = StampState::Unchanged;
  std::string stamp;
  bool read_only = false;
};

using common::json::to_json;

}  // namespace files

template <>
struct common::json::EnumNames<files::SortKey> {
  static constexpr std::array<std::string_view, 3> names = {"name", "date", "size"};
};

template <>
struct common::json::EnumNames<files::SortDirection> {
  static constexpr std::array<std::string_view, 2> names = {"asc", "desc"};
};

template <>
struct common::json::RecordTraits<files::CompactDirectory> {
  using R = files::CompactDirectory;
  static constexpr std::string_view name = "CompactDirectory";
  static constexpr auto fields = std::make_tuple(
      field("current_path", &R::current_path), field("current_name", &R::current_name),
      field("names", &R::names), field("dirs", &R::dirs), field("modified", &R::modified),
      field("sizes", &R::sizes), field("has_parent", &R::has_parent),
      field("parent_path", &R::parent_path));
};

template <>
struct common::json::RecordTraits<files::DirectoryHead> {
  using R = files::DirectoryHead;
  static constexpr std::string_view name = "DirectoryHead";
  static constexpr auto fields =
      std::make_tuple(field("listing", &R::listing), field("total", &R::total));
};

template <>
struct common::json::EnumNames<files::StampState> {
  static constexpr std::array<std::string_view, 3> names = {"unchanged", "changed", "missing"};
};

template <>
struct common::json::RecordTraits<files::PathSuggestion> {
  using R = files::PathSuggestion;
  static constexpr std::string_view name = "PathSuggestion";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("path", &R::path), field("is_dir", &R::is_dir),
                      field("display_path", &R::display_path), field("source", &R::source));
};

template <>
struct common::json::RecordTraits<files::PathTypeReport> {
  using R = files::PathTypeReport;
  static constexpr std::string_view name = "PathTypeReport";
  static constexpr auto fields =
      std::make_tuple(field("exists", &R::exists), field("path_type", &R::path_type),
                      field("resolved_path", &R::resolved_path));
};

template <>
struct common::json::RecordTraits<files::StampedFile> {
  using R = files::StampedFile;
  static constexpr std::string_view name = "StampedFile";
  static constexpr auto fields = std::make_tuple(
      field("content", &R::content), field("stamp", &R::stamp), field("read_only", &R::read_only));
};

template <>
struct common::json::RecordTraits<files::FileStampCheck> {
  using R = files::FileStampCheck;
  static constexpr std::string_view name = "FileStampCheck";
  static constexpr auto fields = std::make_tuple(
      field("state", &R::state), field("stamp", &R::stamp), field("read_only", &R::read_only));
};
