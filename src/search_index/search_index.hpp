// The per-workspace index database: one SQLite file per root text that catalogues the
// workspace's folders and documents and keeps the documents' text cut into chunks under an
// FTS5 table. `SearchIndex` is an open handle on one such file, made for one operation and
// dropped when it ends; the database file is the only state kept between operations.
//
// Location: <app data>/search-index/<FNV-1a 64 of the root text, lower-case hex>.sqlite. The
// root text is hashed exactly as passed (not trimmed, expanded or canonicalised), so two
// spellings of one folder use two databases.
//
// Nothing here scans on its own account: callers decide whether an index that was never
// scanned is scanned first (has_been_scanned), and clamp their own limits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "search_index/pack.hpp"
#include "search_index/search.hpp"
#include "search_index/sqlite.hpp"
#include "search_index/walk.hpp"

namespace search_index {

// What a scan reads again: only the documents whose stamp (size, modification and change
// times, inode) differs from the one stored when they were last read, or every document.
enum class ScanMode { incremental, full };

// What `SearchIndex::status` reads. Never written as JSON itself; the desktop and kernel status
// records are filled from it value by value.
struct IndexStatus {
  std::string state;             // "ready" once a scan has completed, "missing" before
  std::int64_t file_count = 0;   // live rows of `files`, folders included
  std::int64_t stale_count = 0;  // rows marked deleted
  std::optional<std::uint64_t> last_scan_time;  // seconds since the epoch; absent when missing
  std::string source;                           // always "sqlite-metadata"
};

class SearchIndex {
 public:
  // Opens (creating when needed) the database of `root_text`: finds the app-data folder
  // ("Could not resolve app data directory"), creates its "search-index" folder, canonicalises
  // the root (the folder stays when this fails), opens the connection (busy timeout 5000 ms,
  // write-ahead log), makes the schema and runs the one migration. A database with a schema
  // that may be read but not written (a read-only data folder or file) is opened read-only.
  static common::Result<SearchIndex> open_workspace(std::string_view root_text);

  // The page size of a database this build makes (an existing one keeps its own).
  static constexpr int kPageBytes = 16384;

  // The file `open_workspace` uses for `root_text` (nothing is created).
  static common::Result<std::filesystem::path> database_path(std::string_view root_text);

  // The canonical workspace root.
  const std::filesystem::path& root() const { return root_; }

  // True when the database could only be opened for reading (its file or the data folder may
  // not be written): it answers from its last scan and cannot be scanned again.
  bool read_only() const { return read_only_; }
  // The open connection; used by one thread at a time, never shared.
  sqlite3* connection() const { return db_.get(); }

  // The counts are read again only when the database changed since the last call on this
  // connection: a process that lives on answers status requests without counting rows.
  common::Result<IndexStatus> status() const;
  // The status read while this connection holds the database's write lock, so that no commit is
  // half done when it is read (its log written, not yet shown to readers); nullopt at once,
  // without waiting, when another connection holds the lock (or the read fails). Writes nothing.
  std::optional<IndexStatus> status_between_commits() const;
  // True once a scan has completed (the `workspaces` row exists); reads nothing else.
  common::Result<bool> has_been_scanned() const;

  // Brings the database in line with the folder on disk in one transaction: a row per folder
  // and document met, the chunks of each changed document replaced, vanished paths marked
  // deleted (a path that reappears keeps its id). Documents whose stamp is unchanged keep
  // their rows and chunks; `ScanMode::full` reads every document again. Waits for the write
  // lock first (within the busy timeout), so scans from several connections run one after
  // another. A failure changes nothing and returns its error text.
  common::Result<void> scan_workspace(ScanMode mode = ScanMode::incremental);

  // The incremental scan, telling `observer` each folder just before the walk lists it (a
  // watcher adds the folder there). True when it wrote more than documents' stamps.
  common::Result<bool> refresh(WalkVisitor* observer = nullptr);

  // Whether the index was scanned and every folder and document on disk is as stored, by a
  // walk that reads metadata only (no document is opened and nothing is written).
  common::Result<bool> matches_disk() const;
  // The same for an index known to have been scanned. With `alongside`, this thread runs it
  // while the walk's helper threads look at the disk, and all of it reads one snapshot of
  // the index: what `alongside` reads is what the check compared with the disk. `rows_kept` is
  // set when the check read its rows from the one blob (so they are not missing).
  common::Result<bool> scanned_matches_disk(const std::function<void()>* alongside = nullptr,
                                            bool* rows_kept = nullptr) const;
  // True when the rows the check reads are not kept as one blob though the database has room
  // for them (a write since the last scan, an older build's scan): the next scan keeps them.
  bool walk_rows_missing() const;

  // scan_workspace when the index was never scanned. The write lock is taken first (waiting
  // within the busy timeout for a scan another connection is running) and the question is
  // asked again under it, so operations that meet a new index together scan it once and the
  // others answer from that scan instead of scanning it again one after another.
  common::Result<void> scan_if_never_scanned();

  // Empties the folder, document and chunk tables and scans anew, in one transaction: a failed
  // rebuild leaves the previous index in place.
  common::Result<void> rebuild_index();

  // Folders and documents whose name or relative path contains the trimmed, lower-cased query:
  // folders first, then exact name, name prefix, the rest; by name within each.
  common::Result<std::vector<IndexedPathSuggestion>> search_paths(std::string_view query,
                                                                  std::uint64_t limit) const;
  // Full-text matches ranked by bm25, topped up by a case-folded substring pass over every
  // chunk when they are fewer than `limit` (search.hpp).
  common::Result<std::vector<ContentSearchResult>> search_content(std::string_view query,
                                                                  std::uint64_t limit) const;
  // The chunks to read for `query` within `budget` tokens and `limit` items (pack.hpp).
  common::Result<std::vector<ContextPackChunk>> context_pack(
      std::string_view query, std::uint64_t budget, std::uint64_t limit,
      const std::vector<std::string>& path_filters) const;

 private:
  SearchIndex(std::filesystem::path root, sql::Connection db, bool read_only)
      : root_(std::move(root)), db_(std::move(db)), read_only_(read_only) {}

  // After a scan's commit: its pages go from the write-ahead log into the database and the log
  // is emptied, waiting (up to the busy timeout) for readers of the older state; the connection
  // then checkpoints as it closes, as reading ones do not. Left undone when it fails, which
  // loses nothing: readers still find every page in the log.
  void fold_log();

  // The scan's work inside a write transaction the caller owns; true when it wrote more than
  // documents' stamps.
  common::Result<bool> scan_in_transaction(ScanMode mode, WalkVisitor* observer);

  common::Result<IndexStatus> read_status() const;

  // The last status read and what shows it still holds: the data version moves with every
  // commit of another connection, the change count with every row this one writes.
  struct KnownStatus {
    std::int64_t data_version = 0;
    std::int64_t own_changes = 0;
    IndexStatus status;
  };

  std::filesystem::path root_;
  sql::Connection db_;
  bool read_only_ = false;
  mutable std::optional<KnownStatus> known_status_;
  // Declared after the connection, so finalized before it closes.
  mutable std::optional<sql::Statement> data_version_;
};

// The schema statement of the full-text table over chunks; a rebuild recreates the table with it.
// Its text comes from `chunks` through the view `chunk_search_source` (external content), so
// the text is stored once. Rows are written with the same values the view gives and deleted
// while their chunk rows still exist (the table reads them back to find the terms to drop).
inline constexpr const char* kCreateChunkSearch =
    "CREATE VIRTUAL TABLE IF NOT EXISTS chunk_search USING fts5(chunk_text, heading, path_context, "
    "content='chunk_search_source', content_rowid='id')";

}  // namespace search_index
