// Where the callers of the index get it from: a handle on a workspace's index that answers as
// the files on disk were when it was asked for.
//
// The first request for a never-scanned index scans it; after that, a request finds out
// whether anything changed and scans again, incrementally, only when it did. How it finds out
// depends on the process:
//   - by default (one-shot commands, tests) it walks the workspace reading metadata only
//     (SearchIndex::matches_disk);
//   - a process that lives on calls watch_workspaces() once: each index then gets a watcher
//     on its workspace's folders, and a request scans again only after the watcher reported a
//     change (or lost track: its queue overflowed or a folder could not be watched, and then
//     the walk decides). Such a process also keeps its index connections open between
//     requests; each request still reads a fresh snapshot.
//
// Scans of one index never run twice at once within the process: a request that finds a scan
// under way waits for it and answers from it. Across processes the database's write lock
// orders them (SearchIndex::scan_workspace).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "sandbox/root_folder.hpp"
#include "search_index/search_index.hpp"

namespace search_index {

class IndexKeeper;

// An index lent for one operation, used by one thread at a time. Dropping it gives the
// connection back (kept for the next request in a process that watches, closed otherwise).
class IndexLease {
 public:
  IndexLease(IndexLease&&) noexcept;
  IndexLease& operator=(IndexLease&&) noexcept;
  ~IndexLease();

  SearchIndex& operator*() { return *index_; }
  SearchIndex* operator->() { return index_.get(); }
  const SearchIndex& operator*() const { return *index_; }
  const SearchIndex* operator->() const { return index_.get(); }

 private:
  friend class IndexKeeper;
  IndexLease(std::shared_ptr<IndexKeeper> keeper, std::unique_ptr<SearchIndex> index);
  std::shared_ptr<IndexKeeper> keeper_;
  std::unique_ptr<SearchIndex> index_;
};

enum class Freshness {
  as_stored,   // no scan
  if_scanned,  // brought in line with the disk when it was ever scanned; never scanned first
  current,     // scanned first when it never was, then brought in line with the disk
};

// The index of `root_text` (SearchIndex::open_workspace's errors), made `fresh` as asked; a
// failed scan's error text is passed on. With `boundary`, the folder the index serves (the
// canonical form its text had when the index was opened) must lie inside it through no excluded
// name, else the lend fails with "Access denied: outside workspace" or "Access denied: excluded
// path"; the index's walks reach that folder from "/" without following a link, so they never
// leave it either.
common::Result<IndexLease> lend_index(std::string_view root_text, Freshness fresh,
                                      const sandbox::RootFolder* boundary = nullptr);

// What a caller reads from a lent index.
using Answer = std::function<common::Result<void>(SearchIndex&)>;

// lend_index, with `answer` run on the index once it is as fresh as asked, before it is lent
// (its failure fails the lend). A one-shot process runs it while its freshness check walks the
// disk, in the snapshot the check compares; when the check finds a change, the answer is
// dropped, the index scanned, and `answer` runs again. So `answer` must start from nothing
// each time it runs.
common::Result<IndexLease> lend_index(std::string_view root_text, Freshness fresh,
                                      const sandbox::RootFolder* boundary, const Answer& answer);

// The status of the index of `root_text` as last committed (lend_index's errors), read without
// scanning. In a process that watches its workspaces it is kept for known_index_status.
common::Result<IndexStatus> index_status(std::string_view root_text);

// What index_status would answer now, when this process can tell without reading the database:
// it watches the database's folder, and nothing was written there since index_status last read
// it. Nullopt otherwise, and always in a process that does not watch. Takes no lock, does no
// file work beyond asking the watch, so a network thread may ask.
std::optional<IndexStatus> known_index_status(std::string_view root_text);

// What a caller says when an index answered read-only (answers_read_only).
inline constexpr const char* kReadOnlyIndexText =
    "The search index cannot be refreshed (its data folder is read-only); answers come from its "
    "last scan";

// True when the index of `root_text` was last opened read-only in this process: its data
// folder or file may not be written, so lend_index answers from its last scan without bringing
// it in line with the disk (and fails with SQLite's "attempt to write a readonly database" when
// it never was scanned and `current` is asked for).
bool answers_read_only(std::string_view root_text);

// SearchIndex::rebuild_index on the index of `root_text`, in turn with this process's scans.
common::Result<IndexLease> rebuild_index(std::string_view root_text);

// From now on, indexes follow their workspaces by watching their folders, and connections stay
// open between requests. For processes that live on (the MCP server, the gateway, the window).
void watch_workspaces();

// For a process that answers once and ends (the one-shot commands), before its first index
// operation: its connections read the database into SQLite's page cache instead of mapping the
// file, and its heap, the page cache's pages among its blocks, lies on huge pages. Each page of
// a map costs a fault on first touch (10-20 us on this virtual machine, several hundred per
// search at 6x), as does each 4 KiB of heap (four per page of the cache); a huge page takes one
// per 2 MiB, and a read into the cache costs a copy. Its connections stay open to its end.
void answer_once();

}  // namespace search_index
