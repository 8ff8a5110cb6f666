// The document kernel: what agents and remote clients get over one workspace. The command line,
// the MCP server and the remote document API all call this one object.
//
//   status        the workspace and its index, without scanning
//   list_tree     one folder's visible entries (folders, and documents only)
//   fetch_doc     one document's text
//   search_docs   content hits, topped up by path matches
//   context_pack  token-budgeted passages for a query (context_pack.hpp)
//   recent_docs   the most recently modified documents
//
// Every path goes through the workspace sandbox, and every entry a listing or walk meets is
// tested again by its canonical target, so a symbolic link cannot lead out of the workspace or
// into an excluded folder. The kernel never changes a document; the only thing it writes is the
// workspace's index database, which it reaches by the canonical root's text. Searches and packs
// answer from an index brought in line with the files on disk when they were asked
// (index_keeper.hpp): scanned on first use, then scanned again, incrementally, whenever
// something changed.
//
// A DocumentKernel holds only its Workspace: it is cheap to build per request and may be used
// from several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/file_entry.hpp"
#include "common/record.hpp"
#include "common/result.hpp"
#include "document_kernel/context_pack.hpp"
#include "document_kernel/workspace.hpp"
#include "search_index/index_keeper.hpp"
#include "search_index/search_index.hpp"

namespace document_kernel {

using context_pack::ContextPackBuildRequest;
using context_pack::ContextPackBuildResponse;
using workspace::Workspace;

inline constexpr const char* kNotDirectoryText = "Path is not a directory";
inline constexpr const char* kNotDocumentText = "Path is not a Markdown or text document";
// What the command line, the MCP server and the remote API ask for when the caller gives no limit.
inline constexpr std::uint64_t kDefaultSearchLimit = 10;
inline constexpr std::uint64_t kDefaultRecentLimit = 12;
inline constexpr const char* kPathMatchReason = "path match";

inline constexpr std::uint64_t kMaxSearchLimit = 50;
// The longest query a search or context pack takes, in characters. Each distinct token becomes
// a full-text term that every candidate is tested against, so the work grows faster than the
// query; real queries stay far below this.
inline constexpr std::size_t kMaxQueryChars = 4096;
inline constexpr std::uint64_t kMaxRecentLimit = 100;

struct KernelStatus {
  std::string workspace;  // canonical root
  bool allow_all_files = false;
  std::string index_state;  // "ready" or "missing"
  std::uint64_t indexed_files = 0;
  std::uint64_t stale_files = 0;
  std::optional<std::uint64_t> last_scan_time;
};

// A listed entry and a folder level, as every listing answers: `path` is the listed folder
// joined with the name, `modified` 0 when unknown or before 1970, `size` 0 for a folder.
using KernelFileEntry = common::FileEntry;
using KernelDirectoryTree = common::DirectoryTree;

struct KernelDocument {
  std::string path;  // canonical
  std::string relative_path;
  std::string content;
  std::uint64_t modified = 0;
  std::uint64_t size = 0;
};

// One search hit: the index's content hit with its path made workspace-relative, or a path
// match.
using KernelSearchResult = search_index::ContentSearchResult;

using common::json::to_json;

class DocumentKernel {
 public:
  explicit DocumentKernel(Workspace workspace) : workspace_(std::move(workspace)) {}

  const Workspace& workspace() const { return workspace_; }

  // The index status of the workspace. Opening creates the index database when missing; no
  // scan takes place.
  common::Result<KernelStatus> status() const;
  // What status() would answer, when the process already knows it without reading the index
  // or touching its lock (search_index::known_index_status); nullopt otherwise.
  std::optional<KernelStatus> known_status() const;

  // One folder: no path or a blank one is the root. Excluded names, non-document files and
  // entries the sandbox refuses are left out; folders come first, then by lower-cased name.
  // Fails with "Path is not a directory", a sandbox text, or an I/O error text (also when a
  // shown entry's metadata cannot be read).
  common::Result<KernelDirectoryTree> list_tree(std::optional<std::string_view> path) const;

  // One document's text. Fails with "Path is not a Markdown or text document", a sandbox text
  // or the reader's error text (also for content that is not UTF-8).
  common::Result<KernelDocument> fetch_doc(std::string_view path) const;

  // Content hits (limit within 1..50), then path matches (folders too) for the rest of the
  // limit, each path listed once. A query over kMaxQueryChars fails with "query is too long
  // (at most 4096 characters)", as it does in context_pack. `answered` sees each answer as it
  // is worked out, perhaps while the freshness check still walks the disk beside it (the
  // command line writes its output there); the answer returned is the last one it saw.
  using SearchAnswered = std::function<void(const std::vector<KernelSearchResult>&)>;
  common::Result<std::vector<KernelSearchResult>> search_docs(
      std::string_view query, std::uint64_t limit, const SearchAnswered& answered = {}) const;

  // Passages for the request, with the Markdown rendering when `format` asks for it.
  common::Result<ContextPackBuildResponse> context_pack(ContextPackBuildRequest request) const;

  // The documents of the whole workspace, newest first (equal times by lower-cased name),
  // limit within 1..100. Walks the file system, not the index.
  common::Result<std::vector<KernelFileEntry>> recent_docs(std::uint64_t limit) const;

  // True when the workspace's index answered read-only (its data folder may not be written):
  // searches and packs then come from its last scan, which could not be refreshed
  // (search_index::kReadOnlyIndexText says so).
  bool index_read_only() const;

  // Refuses a query longer than kMaxQueryChars.
  static common::Result<void> check_query(std::string_view query);

  // The index of `root`, scanned first when it never was and brought in line with the disk;
  // with `boundary`, only when its folder lies inside (search_index::lend_index).
  static common::Result<search_index::IndexLease> ready_index(
      std::string_view root, const sandbox::RootFolder* boundary = nullptr);
  // The same with `answer` read from it (search_index::lend_index): a one-shot process reads it
  // while the freshness check walks the disk.
  static common::Result<search_index::IndexLease> ready_index(std::string_view root,
                                                              const search_index::Answer& answer);

 private:
  Workspace workspace_;
};

}  // namespace document_kernel

template <>
struct common::json::RecordTraits<document_kernel::KernelStatus> {
  using R = document_kernel::KernelStatus;
  static constexpr std::string_view name = "KernelStatus";
  static constexpr auto fields = std::make_tuple(
      field("workspace", &R::workspace), field("allow_all_files", &R::allow_all_files),
      field("index_state", &R::index_state), field("indexed_files", &R::indexed_files),
      field("stale_files", &R::stale_files), field("last_scan_time", &R::last_scan_time));
};

template <>
struct common::json::RecordTraits<document_kernel::KernelDocument> {
  using R = document_kernel::KernelDocument;
  static constexpr std::string_view name = "KernelDocument";
  static constexpr auto fields = std::make_tuple(
      field("path", &R::path), field("relative_path", &R::relative_path),
      field("content", &R::content), field("modified", &R::modified), field("size", &R::size));
};
