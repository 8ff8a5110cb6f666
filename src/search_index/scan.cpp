// The workspace scan: one transaction that walks the folder tree below the root, writes a row
// per folder and document, replaces each document's chunks and marks vanished paths deleted.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/file_io.hpp"
#include "common/fnv.hpp"
#include "common/io_error.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "sandbox/sandbox.hpp"
#include "search_index/chunker.hpp"
#include "search_index/gram_filter.hpp"
#include "search_index/path_filter.hpp"
#include "search_index/search_index.hpp"

namespace fs = std::filesystem;

namespace search_index {

using common::fail;
using common::Result;

namespace {

std::int64_t seconds(const struct timespec& time) { return time.tv_sec < 0 ? 0 : time.tv_sec; }

std::int64_t now_seconds() {
  std::time_t now = std::time(nullptr);
  return now < 0 ? 0 : static_cast<std::int64_t>(now);
}

struct FolderKey {
  dev_t device;
  ino_t inode;
  bool operator<(const FolderKey& other) const {
    return std::tie(device, inode) < std::tie(other.device, other.inode);
  }
};

// One scan's state: the prepared statements, the seen set and the folders already walked.
class Scanner {
 public:
  Scanner(sqlite3* db, const fs::path& root, std::int64_t now) : db_(db), root_(root), now_(now) {}

  Result<void> prepare() {
    auto prepare_one = [&](std::optional<sql::Statement>& out, const char* text) -> Result<void> {
      auto made = sql::Statement::prepare(db_, text, true);
      if (!made) return fail(made.error());
      out.emplace(std::move(*made));
      return {};
    };
    if (auto r = prepare_one(upsert_,
                             "INSERT INTO files (relative_path, absolute_path, name, is_dir, size, "
                             "modified_time, content_hash, indexed_time, deleted) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, 0) "
                             "ON CONFLICT(relative_path) DO UPDATE SET "
                             "absolute_path = excluded.absolute_path, name = excluded.name, "
                             "is_dir = excluded.is_dir, size = excluded.size, "
                             "modified_time = excluded.modified_time, "
                             "indexed_time = excluded.indexed_time, deleted = 0");
        !r)
      return r;
    if (auto r = prepare_one(file_id_, "SELECT id FROM files WHERE relative_path = ?1"); !r)
      return r;
    if (auto r = prepare_one(delete_search_,
                             "DELETE FROM chunk_search WHERE rowid = ?1");
        !r)
      return r;
    if (auto r = prepare_one(delete_chunks_, "DELETE FROM chunks WHERE file_id = ?1"); !r)
      return r;
    if (auto r = prepare_one(insert_chunk_,
                             "INSERT INTO chunks (file_id, byte_start, byte_end, line_start, "
                             "line_end, heading_path, chunk_text_hash, chunk_text) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        !r)
      return r;
    return prepare_one(insert_search_,
                       "INSERT INTO chunk_search (rowid, chunk_text, heading, path_context) "
                       "VALUES (?1, ?2, ?3, ?4)");
  }

  Result<void> scan_root() {
    struct stat st {};
    if (::stat(root_.c_str(), &st) != 0) return fail(common::last_io_error_text());
    visited_.insert({st.st_dev, st.st_ino});
    ancestors_.insert({st.st_dev, st.st_ino});
    return scan_entries(root_.native(), "");
  }

  const std::unordered_set<std::string>& seen() const { return seen_; }

 private:
  // One folder: entries in byte order of their names, folders depth first (the folder's row
  // before its contents).
  Result<void> scan_entries(const std::string& folder, const std::string& relative_folder) {
    std::vector<std::pair<std::string, unsigned char>> entries;
    {
      DIR* dir = ::opendir(folder.c_str());
      if (!dir) return fail(common::last_io_error_text());
      while (true) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) {
          int error = errno;
          ::closedir(dir);
          if (error) return fail(common::io_error_text(error));
          break;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        entries.emplace_back(std::string(name), entry->d_type);
      }
    }
    std::sort(entries.begin(), entries.end());

    for (const auto& [name, type] : entries) {
      std::string name_text = common::lossy_utf8(name);
      if (sandbox::should_exclude_name(name_text)) continue;
      std::string path = folder.ends_with('/') ? folder + name : folder + "/" + name;
      bool is_document = common::is_browser_document_file(name);
      if (type == DT_REG && !is_document) continue;  // the common case, without a stat

      bool through_link = type == DT_LNK || type == DT_UNKNOWN;
      if (through_link) {
        struct stat link_stat {};
        if (::lstat(path.c_str(), &link_stat) != 0) {
          if (errno == ENOENT) continue;  // gone since the listing
          return fail(common::last_io_error_text());
        }
        through_link = S_ISLNK(link_stat.st_mode);
      }
      if (through_link) {
        // A link is followed only to a target inside the root that no excluded name leads to,
        // so the index holds nothing the sandbox would refuse to serve. A dangling link or a
        // link loop holds nothing to index, whatever its name.
        auto target = sandbox::canonicalize_existing(path);
        if (!target) continue;
        auto below = sandbox::path_below(*target, root_);
        if (!below) continue;
        if (sandbox::has_excluded_component(*below)) continue;
      }

      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) {
        // Not a folder (cannot be told) and no document; or an entry removed since the listing,
        // which is skipped like a document that cannot be read.
        if (!is_document || errno == ENOENT) continue;
        return fail(common::last_io_error_text());
      }
      std::string relative = relative_folder.empty() ? name_text : relative_folder + "/" + name_text;
      if (S_ISDIR(st.st_mode)) {
        // Folders are known by device and inode, so a walk never enters a folder it is
        // already inside (a link cycle), and a link never leads into a folder already walked.
        FolderKey key{st.st_dev, st.st_ino};
        if (ancestors_.contains(key)) continue;
        if (through_link && visited_.contains(key)) continue;
        visited_.insert(key);
        if (auto r = upsert_entry(path, relative, name_text, true, st); !r) return r;
        ancestors_.insert(key);
        auto walked = scan_entries(path, relative);
        ancestors_.erase(key);
        if (!walked) return walked;
      } else if (is_document) {
        if (auto r = upsert_entry(path, relative, name_text, false, st); !r) return r;
      }
    }
    return {};
  }

  Result<void> upsert_entry(const std::string& path, std::string relative,
                            const std::string& name_text, bool is_dir, const struct stat& st) {
    std::replace(relative.begin(), relative.end(), '\\', '/');
    std::string absolute = common::lossy_utf8(path);
    upsert_->bind(1, std::string_view(relative))
        .bind(2, std::string_view(absolute))
        .bind(3, std::string_view(name_text))
        .bind(4, std::int64_t{is_dir ? 1 : 0})
        .bind(5, std::int64_t{is_dir ? 0 : static_cast<std::int64_t>(st.st_size)})
        .bind(6, seconds(st.st_mtim))
        .bind(7, now_seconds());
    if (auto r = upsert_->run(); !r) return r;
    seen_.insert(relative);
    if (is_dir) return {};

    file_id_->bind(1, std::string_view(relative));
    auto row = file_id_->step();
    if (!row) return fail(row.error());
    std::int64_t file_id = file_id_->column_int64(0);
    file_id_->reset();
    documents_.push_back({file_id, path, std::move(relative)});
    return {};
  }

 public:
  // Replaces the chunks of every document the walk wrote a row for. All old full-text rows go
  // first, by rowid, then the new rows follow with higher rowids. Replacing document by
  // document runs a full-text delete before every insert, and the full-text table flushes its
  // pending terms whenever a write goes below the last rowid it wrote: in the scan benchmark
  // that made a first scan 1.7x and a rescan 1.5x slower.
  Result<void> replace_chunks() {
    std::vector<std::int64_t> old_chunks;
    auto chunk_ids = sql::Statement::prepare(db_, "SELECT id FROM chunks WHERE file_id = ?1");
    if (!chunk_ids) return fail(chunk_ids.error());
    for (const Document& document : documents_) {
      chunk_ids->bind(1, document.file_id);
      while (true) {
        auto row = chunk_ids->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        old_chunks.push_back(chunk_ids->column_int64(0));
      }
      chunk_ids->reset();
    }
    std::sort(old_chunks.begin(), old_chunks.end());
    for (std::int64_t chunk_id : old_chunks) {
      delete_search_->bind(1, chunk_id);
      if (auto r = delete_search_->run(); !r) return r;
    }
    for (const Document& document : documents_) {
      delete_chunks_->bind(1, document.file_id);
      if (auto r = delete_chunks_->run(); !r) return r;
    }
    for (const Document& document : documents_)
      if (auto r = store_chunks(document); !r) return r;
    return {};
  }

 private:
  struct Document {
    std::int64_t file_id;
    std::string path;
    std::string relative;
  };

  Result<void> store_chunks(const Document& document) {
    // An unreadable or non-UTF-8 document keeps its row, without chunks.
    auto text = common::read_text_file(document.path);
    if (!text) return {};
    for (const MarkdownChunk& chunk : chunk_markdown(*text)) {
      std::string hash = std::to_string(common::fnv1a64(chunk.text));
      std::optional<std::string_view> heading;
      if (chunk.heading) heading = *chunk.heading;
      insert_chunk_->bind(1, document.file_id)
          .bind(2, static_cast<std::int64_t>(chunk.byte_start))
          .bind(3, static_cast<std::int64_t>(chunk.byte_end))
          .bind(4, static_cast<std::int64_t>(chunk.line_start))
          .bind(5, static_cast<std::int64_t>(chunk.line_end))
          .bind(6, heading)
          .bind(7, std::string_view(hash))
          .bind(8, std::string_view(chunk.text));
      if (auto r = insert_chunk_->run(); !r) return r;
      std::int64_t chunk_id = sqlite3_last_insert_rowid(db_);
      insert_search_->bind(1, chunk_id)
          .bind(2, std::string_view(chunk.text))
          .bind(3, heading)
          .bind(4, std::string_view(document.relative));
      if (auto r = insert_search_->run(); !r) return r;
      grams_.add(document.file_id, document.relative, chunk.text, heading);
    }
    return {};
  }

 public:
  // The substring pre-filter over the chunks this scan wrote.
  Result<void> store_grams() { return grams_.store(db_); }

 private:

  sqlite3* db_;
  const fs::path& root_;
  std::int64_t now_;
  std::unordered_set<std::string> seen_;
  std::set<FolderKey> visited_;    // every folder walked
  std::set<FolderKey> ancestors_;  // the folders the walk is inside
  std::vector<Document> documents_;  // in walk order
  GramFilterBuilder grams_;
  std::optional<sql::Statement> upsert_, file_id_, delete_search_, delete_chunks_, insert_chunk_,
      insert_search_;
};

}  // namespace

Result<void> SearchIndex::scan_in_transaction(std::int64_t now) {
  sqlite3* db = db_.get();
  std::string root_text = common::path_text(root_);
  auto workspace_row = sql::Statement::prepare(
      db,
      "INSERT INTO workspaces (id, root_path, schema_version, last_scan_time) "
      "VALUES (1, ?1, 1, ?2) ON CONFLICT(id) DO UPDATE SET root_path = excluded.root_path, "
      "schema_version = excluded.schema_version, last_scan_time = excluded.last_scan_time");
  if (!workspace_row) return fail(workspace_row.error());
  workspace_row->bind(1, std::string_view(root_text)).bind(2, now);
  if (auto r = workspace_row->run(); !r) return r;

  Scanner scanner(db, root_, now);
  if (auto r = scanner.prepare(); !r) return r;
  if (auto r = scanner.scan_root(); !r) return r;
  if (auto r = scanner.replace_chunks(); !r) return r;

  auto live = sql::Statement::prepare(db, "SELECT relative_path FROM files WHERE deleted = 0");
  if (!live) return fail(live.error());
  std::vector<std::string> gone;
  while (true) {
    auto row = live->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    std::string relative = live->column_text(0).value_or("");
    if (!scanner.seen().contains(relative)) gone.push_back(std::move(relative));
  }
  auto mark = sql::Statement::prepare(
      db, "UPDATE files SET deleted = 1, indexed_time = ?1 WHERE relative_path = ?2");
  if (!mark) return fail(mark.error());
  for (const std::string& relative : gone) {
    mark->bind(1, now).bind(2, std::string_view(relative));
    if (auto r = mark->run(); !r) return r;
  }
  if (auto r = scanner.store_grams(); !r) return r;
  return store_path_filter(db);
}

Result<void> SearchIndex::scan_workspace() {
  std::int64_t now = now_seconds();
  auto transaction = sql::Transaction::begin(db_.get());
  if (!transaction) return fail(transaction.error());
  if (auto r = scan_in_transaction(now); !r) return r;
  if (auto r = transaction->commit(); !r) return r;
  fold_log();
  return {};
}

Result<void> SearchIndex::scan_if_never_scanned() {
  auto transaction = sql::Transaction::begin(db_.get(), sql::Transaction::Immediate);
  if (!transaction) return fail(transaction.error());
  // Asked again under the write lock: a scan that held it meanwhile may have done the work.
  if (auto scanned = has_been_scanned(); scanned && *scanned) return {};
  if (auto r = scan_in_transaction(now_seconds()); !r) return r;
  if (auto r = transaction->commit(); !r) return r;
  fold_log();
  return {};
}

Result<void> SearchIndex::rebuild_index() {
  std::int64_t now = now_seconds();
  auto transaction = sql::Transaction::begin(db_.get());
  if (!transaction) return fail(transaction.error());
  // Dropping the full-text table and making it again is far cheaper than deleting its rows one
  // by one, and within the transaction it is undone just the same when the scan fails.
  if (auto r = sql::exec(db_.get(),
                         "DELETE FROM chunks; DELETE FROM files; DROP TABLE IF EXISTS chunk_search;");
      !r)
    return r;
  if (auto r = sql::exec(db_.get(), kCreateChunkSearch); !r) return r;
  if (auto r = scan_in_transaction(now); !r) return r;
  if (auto r = transaction->commit(); !r) return r;
  fold_log();
  return {};
}

}  // namespace search_index
