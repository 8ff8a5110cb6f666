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
// workspace's index database, which it opens per operation by the canonical root's text and
// scans once, on the first search or pack, when it was never scanned.
//
// A DocumentKernel holds only its Workspace: it is cheap to build per request and may be used
// from several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "document_kernel/context_pack.hpp"
#include "document_kernel/workspace.hpp"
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

struct KernelFileEntry {
  std::string name;
  std::string path;  // the listed folder joined with the name (links not resolved)
  bool is_dir = false;
  std::uint64_t modified = 0;  // seconds since the epoch; 0 when unknown or before 1970
  std::uint64_t size = 0;      // 0 for a folder
};

struct KernelDirectoryTree {
  std::string current_path;
  std::string current_name;
  std::vector<KernelFileEntry> entries;
  bool has_parent = false;
  std::optional<std::string> parent_path;
};

struct KernelDocument {
  std::string path;  // canonical
  std::string relative_path;
  std::string content;
  std::uint64_t modified = 0;
  std::uint64_t size = 0;
};

struct KernelSearchResult {
  std::string path;  // workspace-relative
  std::string name;
  std::string display_path;
  std::optional<std::string> heading_path;
  std::uint64_t line_start = 0;
  std::uint64_t line_end = 0;
  std::string preview;
  std::string score_reason;
};

common::json::OrderedValue to_json(const KernelStatus& status);
common::json::OrderedValue to_json(const KernelFileEntry& entry);
common::json::OrderedValue to_json(const KernelDirectoryTree& tree);
common::json::OrderedValue to_json(const KernelDocument& document);
common::json::OrderedValue to_json(const KernelSearchResult& result);
template <class T>
common::json::OrderedValue to_json(const std::vector<T>& list) {
  common::json::OrderedValue out = common::json::OrderedValue::array();
  for (const T& item : list) out.push_back(to_json(item));
  return out;
}

class DocumentKernel {
 public:
  explicit DocumentKernel(Workspace workspace) : workspace_(std::move(workspace)) {}

  const Workspace& workspace() const { return workspace_; }

  // The index status of the workspace. Opening creates the index database when missing; no
  // scan takes place.
  common::Result<KernelStatus> status() const;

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
  // (at most 4096 characters)", as it does in context_pack.
  common::Result<std::vector<KernelSearchResult>> search_docs(std::string_view query,
                                                              std::uint64_t limit) const;

  // Passages for the request, with the Markdown rendering when `format` asks for it.
  common::Result<ContextPackBuildResponse> context_pack(ContextPackBuildRequest request) const;

  // The documents of the whole workspace, newest first (equal times by lower-cased name),
  // limit within 1..100. Walks the file system, not the index.
  common::Result<std::vector<KernelFileEntry>> recent_docs(std::uint64_t limit) const;

  // Refuses a query longer than kMaxQueryChars.
  static common::Result<void> check_query(std::string_view query);

  // The index of `root`, scanned first when it never was.
  static common::Result<search_index::SearchIndex> ready_index(std::string_view root);

 private:
  Workspace workspace_;
};

}  // namespace document_kernel
