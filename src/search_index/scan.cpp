// The workspace scan: one transaction that walks the folder tree below the root, writes a row
// per folder and document, brings each document's chunks in line with its text and marks
// vanished paths deleted.
//
// A document whose size, modification and change times (to the nanosecond) and inode are those
// stored when it was last read keeps its row and chunks untouched; so does a folder whose
// modification time is unchanged. Every other document is read again, and its chunks are
// replaced only when they differ from the stored ones. The result is the state a scan that
// rereads everything gives, except for the clock columns of rows it had no reason to write
// and the ids of the chunks it kept. Folders get stamps too, taken before they are listed, for
// the freshness check.
//
// A file changed twice within one tick of the clock that stamps files keeps its times and
// perhaps its size. So a stamp whose change time is not older than that clock at the start of
// the scan (and on a file system that keeps whole seconds only, not older by a few seconds) is
// stored as unsure, and every later scan reads the document again until it is.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/file_io.hpp"
#include "common/file_stamp.hpp"
#include "common/fnv.hpp"
#include "common/text.hpp"
#include "sandbox/root_folder.hpp"
#include "search_index/ahead_queue.hpp"
#include "search_index/chunk_scan.hpp"
#include "search_index/chunker.hpp"
#include "search_index/fresh_walk.hpp"
#include "search_index/gram_filter.hpp"
#include "search_index/path_filter.hpp"
#include "search_index/rank.hpp"
#include "search_index/search_index.hpp"
#include "search_index/walk.hpp"

namespace fs = std::filesystem;

namespace search_index {

using common::fail;
using common::Result;

namespace {

std::int64_t now_seconds() {
  std::time_t now = std::time(nullptr);
  return now < 0 ? 0 : static_cast<std::int64_t>(now);
}

// A `files` row with the stamp of its document.
struct StoredFile {
  std::int64_t id = 0;
  bool is_dir = false;
  bool deleted = false;
  std::int64_t modified = 0;
  std::optional<Stamp> stamp;
  bool sure = false;
  bool seen = false;  // met by the current walk
};
// Looked up by the text of a path wherever it is kept.
struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view path) const {
    return std::hash<std::string_view>{}(path);
  }
};
using StoredFiles = std::unordered_map<std::string, StoredFile, PathHash, std::equal_to<>>;

Result<StoredFiles> load_stored(sqlite3* db, bool live_only) {
  auto rows = sql::Statement::prepare(
      db, std::string("SELECT f.relative_path, f.id, f.is_dir, f.deleted, f.modified_time, "
                      "s.size, s.mtime_ns, s.ctime_ns, s.inode, s.sure FROM files f "
                      "LEFT JOIN file_stamps s ON s.file_id = f.id") +
              (live_only ? " WHERE f.deleted = 0" : ""));
  if (!rows) return fail(rows.error());
  StoredFiles out;
  while (true) {
    auto more = rows->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    StoredFile file;
    file.id = rows->column_int64(1);
    file.is_dir = rows->column_int64(2) != 0;
    file.deleted = rows->column_int64(3) != 0;
    file.modified = rows->column_int64(4);
    if (rows->column_type(5) != SQLITE_NULL) {
      file.stamp = Stamp{rows->column_int64(5), rows->column_int64(6), rows->column_int64(7),
                         rows->column_int64(8)};
      file.sure = rows->column_int64(9) != 0;
    }
    out.emplace(rows->column_text(0).value_or(""), file);
  }
  return out;
}

// Whether a walked entry is exactly as stored: nothing of its row would change and, for a
// document, its stamp is certain and equal.
bool unchanged(const StoredFile& stored, const WalkEntry& entry) {
  if (stored.deleted || stored.is_dir != entry.is_dir) return false;
  if (entry.is_dir) return stored.modified == modified_seconds(entry.st);
  return stored.stamp && stored.sure && *stored.stamp == stamp_of(entry.st);
}

// Stops the freshness check's walk at the first difference. A failure is how a visitor ends
// the walk; `differs` tells that stop from a failure of the walk itself.
class ChangeFinder : public WalkVisitor {
 public:
  explicit ChangeFinder(StoredFiles& stored) : stored_(stored) {}
  Result<void> entry(const WalkEntry& entry) override {
    auto it = stored_.find(entry.relative);
    if (it == stored_.end() || !unchanged(it->second, entry)) {
      differs_ = true;
      return fail("the workspace differs from its index");
    }
    ++seen_;
    return {};
  }
  std::size_t seen() const { return seen_; }
  bool differs() const { return differs_; }

 private:
  StoredFiles& stored_;
  std::size_t seen_ = 0;
  bool differs_ = false;
};

// The paths a scan keeps, one after another in blocks that never move: a first scan keeps
// every document's, and a string of its own each cost nearly twice its bytes.
class PathTexts {
 public:
  // A copy of `a` followed by `b`, kept as long as this lives.
  const char* keep(std::string_view a, std::string_view b) {
    const std::size_t bytes = a.size() + b.size();
    if (blocks_.empty() || kBlock - used_ < bytes) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(kBlock, bytes)));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::copy(a.begin(), a.end(), at);
    std::copy(b.begin(), b.end(), at + a.size());
    used_ += bytes;
    return at;
  }

 private:
  static constexpr std::size_t kBlock = 64 << 10;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;
};

// One document to read again after the walk. A first scan keeps one for every document, so
// it is small: its paths lie in the scan's `PathTexts`.
struct Document {
  std::int64_t file_id;
  Stamp stamp;
  const char* paths;  // `relative`, then the walk's path
  // The walk's path is kept only when it is not the root's joined with `relative`, as it is
  // unless a name is not UTF-8 or holds a backslash: a second copy of each path was a tenth
  // of a first scan's peak memory.
  std::uint32_t relative_size, path_size;
  bool sure;
  bool row_written;  // its row was written by the walk
  bool stored_row;   // it had a row, and so perhaps chunks
  bool compare;      // its stored chunks may still hold

  std::string_view relative() const { return {paths, relative_size}; }
  std::string_view path() const { return {paths + relative_size, path_size}; }
};

// The document's chunks as its text gives them now; none when it cannot be read as UTF-8.
// Read beneath the root (never through a link the walk did not check), so a folder swapped
// for a link since the walk listed it brings no outside text into the index.
std::vector<MarkdownChunk> chunks_of(const sandbox::RootFolder& root, const Document& document) {
  std::string joined;
  if (document.path().empty()) {
    joined = root.path().native();
    if (!joined.ends_with('/')) joined += '/';
    joined += document.relative();
  } else {
    joined = document.path();
  }
  auto file = root.open_walked(joined, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) return {};
  auto text = common::read_text_from(*file);
  if (!text) return {};
  return chunk_markdown(*text);
}

// A chunk's hash as the text stored, without a string of its own: a string per chunk was a
// free on the writing thread of memory the reader's thread took.
class HashText {
 public:
  explicit HashText(std::uint64_t hash)
      : size_(static_cast<std::uint8_t>(std::to_chars(digits_, digits_ + sizeof digits_, hash).ptr -
                                        digits_)) {}
  std::string_view view() const { return {digits_, size_}; }

 private:
  char digits_[20];  // of the largest 64-bit number
  std::uint8_t size_;
};

// A document made ready to be written: its chunks, their hashes and the filter's buckets.
struct ReadDocument {
  std::vector<MarkdownChunk> chunks;
  std::vector<HashText> hashes;
  DocumentGrams grams;
};

ReadDocument read_document(const sandbox::RootFolder& root, const Document& document) {
  ReadDocument out;
  out.chunks = chunks_of(root, document);
  out.hashes.reserve(out.chunks.size());
  for (const MarkdownChunk& chunk : out.chunks)
    out.hashes.emplace_back(common::fnv1a64(chunk.text));
  out.grams = fold_document_grams(document.relative(), out.chunks);
  return out;
}

// Reads, chunks and folds documents on a thread of its own, in order, while the scan's thread
// writes the ones before them: writing is most of a scan, and the rest now runs beside it. At
// most kAheadBytes of chunk text (or one document) wait, so memory stays bounded; the reader
// is woken again once half of that is taken, not for every document. With 64 KiB the writer
// waited a tenth of a 6x first scan for a reader the busy machine had put aside.
class DocumentReader {
 public:
  static constexpr std::size_t kAheadBytes = 256 << 10;

  // `documents` outlives the reader: the writer walks the same list.
  DocumentReader(const sandbox::RootFolder& root, const std::vector<const Document*>& documents)
      : root_(root), documents_(documents), thread_([this](std::stop_token stop) { run(stop); }) {}
  // The next document in order; waits for it.
  ReadDocument next() { return queue_.take(); }

 private:
  void run(std::stop_token stop) {
    for (const Document* document : documents_) {
      ReadDocument read = read_document(root_, *document);
      std::size_t bytes = 0;
      for (const MarkdownChunk& chunk : read.chunks) bytes += chunk.text.size();
      if (!queue_.put(std::move(read), bytes, stop)) return;
    }
  }

  const sandbox::RootFolder& root_;
  const std::vector<const Document*>& documents_;
  AheadQueue<ReadDocument> queue_{kAheadBytes};
  std::jthread thread_;  // last: started once the rest is made, stopped and joined first
};

class Scanner : public WalkVisitor {
 public:
  Scanner(sqlite3* db, ScanMode mode, StoredFiles stored, std::int64_t start_ns,
          const sandbox::RootFolder& root)
      : db_(db),
        full_(mode == ScanMode::full),
        stored_(std::move(stored)),
        start_ns_(start_ns),
        root_(root) {}

  void keep_heads(detail::HeadKeeper* heads) { heads_ = heads; }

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
    if (auto r = prepare_one(touch_, "UPDATE files SET indexed_time = ?2 WHERE id = ?1"); !r)
      return r;
    if (auto r = prepare_one(old_chunks_,
                             "SELECT c.id, c.byte_start, c.byte_end, c.line_start, c.line_end, "
                             "c.heading_path, c.chunk_text_hash, c.chunk_text, f.relative_path "
                             "FROM chunks c JOIN files f ON f.id = c.file_id "
                             "WHERE c.file_id = ?1 ORDER BY c.id");
        !r)
      return r;
    if (auto r = prepare_one(delete_search_, "DELETE FROM chunk_search WHERE rowid = ?1"); !r)
      return r;
    if (auto r = prepare_one(delete_chunks_, "DELETE FROM chunks WHERE file_id = ?1"); !r) return r;
    if (auto r = prepare_one(insert_chunk_,
                             "INSERT INTO chunks (file_id, byte_start, byte_end, line_start, "
                             "line_end, heading_path, chunk_text_hash, chunk_text) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        !r)
      return r;
    if (auto r = prepare_one(insert_search_,
                             "INSERT INTO chunk_search (rowid, chunk_text, heading, path_context) "
                             "VALUES (?1, ?2, ?3, ?4)");
        !r)
      return r;
    return prepare_one(stamp_,
                       "INSERT OR REPLACE INTO file_stamps (file_id, size, mtime_ns, ctime_ns, "
                       "inode, sure) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  }

  Result<void> entry(const WalkEntry& entry) override {
    auto it = stored_.find(entry.relative);
    StoredFile* stored = it == stored_.end() ? nullptr : &it->second;
    if (stored) stored->seen = true;
    doubt_folder_of(entry);
    if (!full_ && stored && unchanged(*stored, entry)) {
      if (entry.is_dir) add_folder(stored->id, entry);
      return {};
    }

    // A row whose columns stay as they are is written only when its content turns out to
    // have changed; new rows are written now, so their ids follow the walk.
    const bool row_same =
        !full_ && stored && !stored->deleted && stored->is_dir == entry.is_dir &&
        stored->modified == modified_seconds(entry.st) &&
        (entry.is_dir || (stored->stamp && stored->stamp->size == entry.st.st_size));
    std::int64_t file_id = stored ? stored->id : 0;
    if (!row_same) {
      auto id = upsert(entry, stored);
      if (!id) return fail(id.error());
      file_id = *id;
      changed_ = true;
    }
    if (entry.is_dir) {
      add_folder(file_id, entry);
      return {};
    }
    const Stamp stamp = stamp_of(entry.st);
    const std::string& root = root_.path().native();
    const std::size_t at = root.ends_with('/') ? root.size() : root.size() + 1;
    const bool joined = entry.path.size() == at + entry.relative.size() &&
                        entry.path.starts_with(root) && entry.path.ends_with(entry.relative) &&
                        (at == root.size() || entry.path[root.size()] == '/');
    const std::string_view path = joined ? std::string_view() : std::string_view(entry.path);
    documents_.push_back(Document{
        file_id, stamp, paths_.keep(entry.relative, path),
        static_cast<std::uint32_t>(entry.relative.size()), static_cast<std::uint32_t>(path.size()),
        sure(entry.st), !row_same, stored != nullptr, !full_ && stored && !stored->is_dir});
    return {};
  }

  // Rows of paths the walk did not meet are marked deleted; their chunks stay.
  Result<void> mark_gone(std::int64_t now) {
    auto mark = sql::Statement::prepare(
        db_, "UPDATE files SET deleted = 1, indexed_time = ?1 WHERE id = ?2");
    if (!mark) return fail(mark.error());
    for (const auto& [relative, stored] : stored_) {
      if (stored.seen || stored.deleted) continue;
      mark->bind(1, now).bind(2, stored.id);
      if (auto r = mark->run(); !r) return r;
      changed_ = true;
    }
    return {};
  }

  // Reads the documents the walk could not vouch for and replaces the chunks that differ. All
  // old full-text rows go first, by rowid, then the new rows follow with higher rowids:
  // replacing document by document runs a full-text delete before every insert, and the
  // full-text table flushes its pending terms whenever a write goes below the last rowid it
  // wrote (in the scan benchmark that made a first scan 1.7x and a rescan 1.5x slower).
  Result<void> update_chunks(GramFilterWriter& grams) {
    std::vector<const Document*> replace;
    replace.reserve(documents_.size());
    std::vector<std::int64_t> old_ids;
    for (const Document& document : documents_) {
      if (document.compare) {
        auto same = same_chunks(document);
        if (!same) return fail(same.error());
        if (*same) continue;
      }
      replace.push_back(&document);
      if (!document.stored_row) continue;
      old_chunks_->bind(1, document.file_id);
      while (true) {
        auto row = old_chunks_->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        old_ids.push_back(old_chunks_->column_int64(0));
        if (heads_)
          if (auto r = heads_->row_changed(detail::column_view(*old_chunks_, 7),
                                           detail::column_optional_view(*old_chunks_, 5),
                                           detail::column_view(*old_chunks_, 8));
              !r)
            return r;
      }
      old_chunks_->reset();
    }
    if (replace.empty()) return {};
    changed_ = true;
    // Two documents whose names read the same share a row, and so its chunks: each full-text
    // row is deleted once (a second delete corrupts the table).
    std::sort(old_ids.begin(), old_ids.end());
    old_ids.erase(std::unique(old_ids.begin(), old_ids.end()), old_ids.end());
    for (std::int64_t id : old_ids) {
      delete_search_->bind(1, id);
      if (auto r = delete_search_->run(); !r) return r;
    }
    for (const Document* document : replace) {
      if (auto r = grams.remove_file(document->file_id); !r) return r;
      delete_chunks_->bind(1, document->file_id);
      if (auto r = delete_chunks_->run(); !r) return r;
    }
    const bool bulk = replace.size() >= kBulkDocuments;
    if (bulk)
      if (auto r = write_full_text_in_bulk(true); !r) return r;
    DocumentReader reader(root_, replace);
    for (const Document* document : replace) {
      if (!document->row_written) {
        touch_->bind(1, document->file_id).bind(2, now_seconds());
        if (auto r = touch_->run(); !r) return r;
      }
      if (auto r = store_chunks(*document, reader.next(), grams); !r) return r;
    }
    if (bulk) return write_full_text_in_bulk(false);
    return {};
  }

  // The stamps of the documents read and of the folders listed; writes nothing when they are
  // as stored.
  Result<void> store_stamps() {
    auto store = [&](std::int64_t file_id, std::string_view relative, const Stamp& stamp,
                     bool sure) -> Result<void> {
      auto it = stored_.find(relative);
      if (it != stored_.end() && it->second.stamp == stamp && it->second.sure == sure &&
          it->second.id == file_id)
        return {};
      stamp_->bind(1, file_id)
          .bind(2, stamp.size)
          .bind(3, stamp.mtime_ns)
          .bind(4, stamp.ctime_ns)
          .bind(5, stamp.inode)
          .bind(6, std::int64_t{sure ? 1 : 0});
      return stamp_->run();
    };
    for (const Document& document : documents_)
      if (auto r = store(document.file_id, document.relative(), document.stamp, document.sure); !r)
        return r;
    for (const Folder& folder : folders_)
      if (auto r = store(folder.file_id, folder.relative, folder.stamp, folder.sure); !r) return r;
    return {};
  }

  bool changed() const { return changed_; }
  bool added_rows() const { return added_rows_; }

 private:
  // A folder's stamp is read before it is listed, so a sure one vouches for the names listed:
  // adding, removing or renaming an entry moves the folder's change time past it.
  struct Folder {
    std::int64_t file_id;
    std::string relative;
    Stamp stamp;
    bool sure;
  };

  bool sure(const struct stat& st) const { return common::changes_show_after(st, start_ns_); }

  void add_folder(std::int64_t file_id, const WalkEntry& entry) {
    folder_at_.emplace(entry.path, folders_.size());
    folders_.push_back(Folder{file_id, entry.relative, stamp_of(entry.st), sure(entry.st)});
  }

  // A name whose stored text is not its bytes cannot be looked up by that text, so its folder
  // must be listed each time.
  void doubt_folder_of(const WalkEntry& entry) {
    const std::size_t slash = entry.path.rfind('/');
    if (slash == std::string::npos) return;
    const std::string_view raw = std::string_view(entry.path).substr(slash + 1);
    if (raw == entry.name && entry.name.find('\\') == std::string::npos) return;
    if (auto it = folder_at_.find(entry.path.substr(0, slash)); it != folder_at_.end())
      folders_[it->second].sure = false;
  }

  // The row's id comes without RETURNING, which made every row written seven times dearer:
  // a stored row keeps its id, a new one is the row inserted, unless an entry written earlier
  // in this walk has the same path text (names that are not UTF-8), whose row it updated.
  Result<std::int64_t> upsert(const WalkEntry& entry, const StoredFile* stored) {
    const std::string absolute = common::lossy_utf8(entry.path);
    upsert_->bind(1, std::string_view(entry.relative))
        .bind(2, std::string_view(absolute))
        .bind(3, std::string_view(entry.name))
        .bind(4, std::int64_t{entry.is_dir ? 1 : 0})
        .bind(5, std::int64_t{entry.is_dir ? 0 : static_cast<std::int64_t>(entry.st.st_size)})
        .bind(6, modified_seconds(entry.st))
        .bind(7, now_seconds());
    const std::int64_t last_inserted = sqlite3_last_insert_rowid(db_);
    if (auto done = upsert_->run(); !done) return fail(done.error());
    if (stored) return stored->id;
    added_rows_ = true;
    if (const std::int64_t id = sqlite3_last_insert_rowid(db_); id != last_inserted) return id;
    auto same_text = sql::Statement::prepare(db_, "SELECT id FROM files WHERE relative_path = ?1");
    if (!same_text) return fail(same_text.error());
    same_text->bind(1, std::string_view(entry.relative));
    auto row = same_text->step();
    if (!row) return fail(row.error());
    if (!*row) return fail("a written row cannot be found again");
    return same_text->column_int64(0);
  }

  // The full-text table merges a level's segments as soon as it holds this many; in a scan
  // that writes many documents, merging at the default of 4 was a fifth of the writing
  // thread's work. On 16 KiB pages its leaves take up to 8000 bytes of terms instead of 4050
  // meanwhile: half as many leaf rows to write, and to read again when merging (2% of the
  // instructions of a first scan's writing thread at 6x and 12x), and a term is found on its
  // leaf as quickly (on smaller pages such a leaf would spill to an overflow page). The defaults
  // hold again once the documents are written, so later scans and searches meet the usual structure
  // (later writes merge what is left as usual).
  static constexpr std::size_t kBulkDocuments = 256;
  Result<void> write_full_text_in_bulk(bool bulk) {
    auto page_size = sql::Statement::prepare(db_, "PRAGMA page_size");
    if (!page_size) return fail(page_size.error());
    auto row = page_size->step();
    if (!row) return fail(row.error());
    const bool large_pages = *row && page_size->column_int64(0) >= SearchIndex::kPageBytes;
    auto set = sql::Statement::prepare(
        db_, "INSERT INTO chunk_search (chunk_search, rank) VALUES (?1, ?2)");
    if (!set) return fail(set.error());
    for (const auto& [name, value] : {std::pair{"automerge", bulk ? 16 : 4},
                                      std::pair{"pgsz", bulk && large_pages ? 8000 : 4050}}) {
      set->bind(1, std::string_view(name)).bind(2, std::int64_t{value});
      if (auto r = set->run(); !r) return r;
    }
    return {};
  }

  Result<bool> same_chunks(const Document& document) {
    const std::vector<MarkdownChunk> now = chunks_of(root_, document);
    old_chunks_->bind(1, document.file_id);
    std::size_t i = 0;
    bool same = true;
    while (same) {
      auto row = old_chunks_->step();
      if (!row) {
        old_chunks_->reset();
        return fail(row.error());
      }
      if (!*row) break;
      if (i >= now.size()) {
        same = false;
        break;
      }
      const MarkdownChunk& chunk = now[i++];
      const auto& s = *old_chunks_;
      same = s.column_int64(1) == static_cast<std::int64_t>(chunk.byte_start) &&
             s.column_int64(2) == static_cast<std::int64_t>(chunk.byte_end) &&
             s.column_int64(3) == static_cast<std::int64_t>(chunk.line_start) &&
             s.column_int64(4) == static_cast<std::int64_t>(chunk.line_end) &&
             s.column_text(5) == chunk.heading &&
             s.column_text(6) == std::to_string(common::fnv1a64(chunk.text)) &&
             s.column_text(7) == chunk.text;
    }
    old_chunks_->reset();
    return same && i == now.size();
  }

  Result<void> store_chunks(const Document& document, const ReadDocument& read,
                            GramFilterWriter& grams) {
    std::vector<std::int64_t> chunk_ids;
    chunk_ids.reserve(read.chunks.size());
    for (std::size_t i = 0; i < read.chunks.size(); ++i) {
      const MarkdownChunk& chunk = read.chunks[i];
      std::optional<std::string_view> heading;
      if (chunk.heading) heading = *chunk.heading;
      insert_chunk_->bind(1, document.file_id)
          .bind(2, static_cast<std::int64_t>(chunk.byte_start))
          .bind(3, static_cast<std::int64_t>(chunk.byte_end))
          .bind(4, static_cast<std::int64_t>(chunk.line_start))
          .bind(5, static_cast<std::int64_t>(chunk.line_end))
          .bind(6, heading)
          .bind(7, read.hashes[i].view())
          .bind(8, std::string_view(chunk.text));
      if (auto r = insert_chunk_->run(); !r) return r;
      const std::int64_t chunk_id = sqlite3_last_insert_rowid(db_);
      insert_search_->bind(1, chunk_id)
          .bind(2, std::string_view(chunk.text))
          .bind(3, heading)
          .bind(4, document.relative());
      if (auto r = insert_search_->run(); !r) return r;
      if (heads_)
        if (auto r = heads_->row_changed(chunk.text, heading, document.relative()); !r) return r;
      chunk_ids.push_back(chunk_id);
    }
    return grams.add_document(document.file_id, chunk_ids, read.grams);
  }

  sqlite3* db_;
  bool full_;
  StoredFiles stored_;
  std::int64_t start_ns_;
  const sandbox::RootFolder& root_;
  bool changed_ = false;
  bool added_rows_ = false;
  PathTexts paths_;
  // In walk order; in blocks that never move, so that no copy of them lies beside them as
  // they grow.
  std::deque<Document> documents_;
  std::vector<Folder> folders_;
  std::unordered_map<std::string, std::size_t> folder_at_;  // by path, into folders_
  std::optional<sql::Statement> upsert_, touch_, old_chunks_, delete_search_, delete_chunks_,
      insert_chunk_, insert_search_, stamp_;
  detail::HeadKeeper* heads_ = nullptr;  // told of every full-text row written or deleted
};

}  // namespace

Result<bool> SearchIndex::matches_disk() const {
  auto scanned = has_been_scanned();
  if (!scanned) return fail(scanned.error());
  if (!*scanned) return false;
  return scanned_matches_disk();
}

bool SearchIndex::walk_rows_missing() const { return search_index::walk_rows_missing(db_.get()); }

Result<bool> SearchIndex::scanned_matches_disk(const std::function<void()>* alongside,
                                               bool* rows_kept) const {
  auto opened = sandbox::RootFolder::open(root_);
  if (!opened) return fail(opened.error());
  const auto root = std::make_shared<const sandbox::RootFolder>(std::move(*opened));
  std::optional<sql::Transaction> snapshot;
  if (alongside) {
    auto begun = sql::Transaction::begin(db_.get());
    if (!begun) return fail(begun.error());
    snapshot.emplace(std::move(*begun));
  }
  // What the answer beside the walk wrote in the snapshot (a common term's head, rank.hpp)
  // is kept when the disk is as stored, so the next process answers from it.
  const auto as_stored = [&](bool same) {
    if (same && snapshot) (void)snapshot->commit();
    return same;
  };
  auto quick = fresh_walk(db_.get(), root, alongside, rows_kept);
  if (!quick) return fail(quick.error());
  if (*quick != FreshWalk::undecided) return as_stored(*quick == FreshWalk::matches);
  auto stored = load_stored(db_.get(), true);
  if (!stored) return fail(stored.error());
  ChangeFinder finder(*stored);
  auto walked = walk_workspace(*root, finder);
  if (!walked) {
    if (finder.differs()) return false;
    return fail(walked.error());
  }
  return as_stored(finder.seen() == stored->size());
}

Result<bool> SearchIndex::scan_in_transaction(ScanMode mode, WalkVisitor* observer) {
  sqlite3* db = db_.get();
  const std::int64_t now = now_seconds();
  const std::int64_t start_ns = common::file_clock_nanos();
  auto scanned = has_been_scanned();
  if (!scanned) return fail(scanned.error());
  // A first or full scan writes every row: the triggers that drop the check's kept rows are
  // taken off while it does, and put back before it ends.
  const bool every_row = !*scanned || mode == ScanMode::full;
  if (every_row)
    if (auto r = lift_walk_row_triggers(db); !r) return fail(r.error());
  auto stored = load_stored(db, false);
  if (!stored) return fail(stored.error());
  auto path_lists_current = path_filter_current(db);
  if (!path_lists_current) return fail(path_lists_current.error());

  auto root = sandbox::RootFolder::open(root_);
  if (!root) return fail(root.error());
  Scanner scanner(db, mode, std::move(*stored), start_ns, *root);
  if (auto r = scanner.prepare(); !r) return fail(r.error());
  auto heads = detail::HeadKeeper::begin(db);
  if (!heads) return fail(heads.error());
  if (heads->active()) scanner.keep_heads(&*heads);
  // The walk tells the observer (a watcher of the folders) each folder before listing it, on
  // the walking thread, while this one writes the rows of the entries walked.
  struct Tee : WalkVisitor {
    Scanner& scanner;
    WalkVisitor* observer;
    Tee(Scanner& s, WalkVisitor* o) : scanner(s), observer(o) {}
    void entering_folder(const std::string& path, int dir_fd) override {
      if (observer) observer->entering_folder(path, dir_fd);
    }
    // What killed saves left here goes as the walk lists it (a listing of its own cost every
    // folder a second one); the walk never indexes it either way (a dot name).
    void passed_over(int dir_fd, const std::string& name) override {
      common::remove_if_stale_temp_file(dir_fd, name);
    }
    Result<void> entry(const WalkEntry& e) override { return scanner.entry(e); }
  } tee(scanner, observer);
  if (auto r = walk_workspace_beside(*root, tee); !r) return fail(r.error());
  if (auto r = scanner.mark_gone(now); !r) return fail(r.error());

  auto grams = GramFilterWriter::begin(db);
  if (!grams) return fail(grams.error());
  if (auto r = scanner.update_chunks(*grams); !r) return fail(r.error());
  if (auto r = scanner.store_stamps(); !r) return fail(r.error());
  // Nothing but stamps changed: the index answers as before, and its scan time stays. Filters
  // that do not describe the index are made again all the same.
  const bool changed = scanner.changed() || !*scanned;
  if (changed) {
    std::string root_text = common::path_text(root_);
    auto workspace_row = sql::Statement::prepare(
        db,
        "INSERT INTO workspaces (id, root_path, schema_version, last_scan_time) "
        "VALUES (1, ?1, 1, ?2) ON CONFLICT(id) DO UPDATE SET root_path = excluded.root_path, "
        "schema_version = excluded.schema_version, last_scan_time = excluded.last_scan_time");
    if (!workspace_row) return fail(workspace_row.error());
    workspace_row->bind(1, std::string_view(root_text)).bind(2, now);
    if (auto r = workspace_row->run(); !r) return fail(r.error());
  }
  const bool grams_anew = grams->building_anew();
  if (changed || grams_anew)
    if (auto r = grams->finish(); !r) return fail(r.error());
  if (*path_lists_current && !scanner.added_rows()) {
    if (changed)
      if (auto r = keep_path_filter(db); !r) return fail(r.error());
  } else if (auto r = store_path_filter(db); !r) {
    return fail(r.error());
  }
  if (auto r = heads->finish(); !r) return fail(r.error());
  if (every_row)
    if (auto r = make_walk_rows_table(db); !r) return fail(r.error());
  auto walk_rows = store_walk_rows(db);
  if (!walk_rows) return fail(walk_rows.error());
  return changed || grams_anew || !*path_lists_current || *walk_rows;
}

Result<void> SearchIndex::scan_workspace(ScanMode mode) {
  auto transaction = sql::Transaction::begin(db_.get(), sql::Transaction::Immediate);
  if (!transaction) return fail(transaction.error());
  auto changed = scan_in_transaction(mode, nullptr);
  if (!changed) return fail(changed.error());
  if (auto r = transaction->commit(); !r) return r;
  if (*changed) fold_log();
  return {};
}

Result<void> SearchIndex::scan_if_never_scanned() {
  auto transaction = sql::Transaction::begin(db_.get(), sql::Transaction::Immediate);
  if (!transaction) return fail(transaction.error());
  // Asked again under the write lock: a scan that held it meanwhile may have done the work.
  if (auto scanned = has_been_scanned(); scanned && *scanned) return {};
  auto changed = scan_in_transaction(ScanMode::incremental, nullptr);
  if (!changed) return fail(changed.error());
  if (auto r = transaction->commit(); !r) return r;
  fold_log();
  return {};
}

Result<bool> SearchIndex::refresh(WalkVisitor* observer) {
  auto transaction = sql::Transaction::begin(db_.get(), sql::Transaction::Immediate);
  if (!transaction) return fail(transaction.error());
  auto changed = scan_in_transaction(ScanMode::incremental, observer);
  if (!changed) return fail(changed.error());
  if (auto r = transaction->commit(); !r) return fail(r.error());
  if (*changed) fold_log();
  return *changed;
}

Result<void> SearchIndex::rebuild_index() {
  auto transaction = sql::Transaction::begin(db_.get(), sql::Transaction::Immediate);
  if (!transaction) return fail(transaction.error());
  // Dropping the full-text table and making it again is far cheaper than deleting its rows one
  // by one, and within the transaction it is undone just the same when the scan fails.
  if (auto r = lift_walk_row_triggers(db_.get()); !r) return r;
  if (auto r = sql::exec(db_.get(),
                         "DELETE FROM chunks; DELETE FROM files; DELETE FROM file_stamps; "
                         "DROP TABLE IF EXISTS chunk_search;");
      !r)
    return r;
  if (auto r = sql::exec(db_.get(), kCreateChunkSearch); !r) return r;
  auto changed = scan_in_transaction(ScanMode::full, nullptr);
  if (!changed) return fail(changed.error());
  if (auto r = transaction->commit(); !r) return r;
  fold_log();
  return {};
}

}  // namespace search_index
