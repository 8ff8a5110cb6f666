#include "search_index/fresh_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/huge_page_allocator.hpp"
#include "common/io_error.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "search_index/sqlite.hpp"
#include "search_index/varint.hpp"
#include "search_index/walk.hpp"

namespace fs = std::filesystem;

namespace search_index {

using common::fail;
using common::Result;

namespace {

using detail::append_varint;

// Below this many stored rows the walk stays on the calling thread: starting threads would
// cost more than they save.
constexpr std::size_t kRowsForThreads = 512;
constexpr unsigned kMaxThreads = 4;

// A few threads; two when the processors are busy already (measured with the machine's load
// above its processor count: two walked 12 times the real corpus in 102 ms, one in 131 ms,
// four in 139 ms and eight in 205 ms, as threads waited for processors and for each other).
unsigned walk_threads() {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  unsigned threads = std::min(processors, kMaxThreads);
  double load = 0;
  if (::getloadavg(&load, 1) == 1 && load >= processors) threads = std::min(threads, 2u);
  return threads;
}

// Folders opened ahead by the walk of their parent and not yet listed; past this many a
// folder is opened by its path when its turn comes, so a wide tree cannot run out of
// descriptors.
constexpr int kMaxOpenAhead = 256;

// One live `files` row. Its relative path lies in the shared text at [at, at + size).
struct Row {
  std::uint32_t at = 0, size = 0;
  std::uint32_t end = 0;  // a folder's: the index just after its stored contents
  bool is_dir = false;
  bool stamped = false, sure = false;
  std::int64_t modified = 0;
  Stamp stamp;
};

// Walk order: names compared byte by byte, a folder's contents right after the folder (as if
// "/" sorted before every other byte).
bool walk_less(std::string_view a, std::string_view b) {
  const auto [in_a, in_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (in_b == b.end()) return false;
  if (in_a == a.end()) return true;
  auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  return rank(*in_a) < rank(*in_b);
}

// Whether `path` lies inside the folder at `folder`.
bool below(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path[folder.size()] == '/' && path.starts_with(folder);
}

// Room for each row's path: twice what a path of the real corpus takes on average.
constexpr std::size_t kPathBytesReserved = 128;

// The rows and paths are each touched first by the check: large, they are put on huge pages
// (at 12 times the real corpus they were 1,300 of a whole search's 1,800 page faults).
struct Stored {
  // every relative path, one after another
  std::basic_string<char, std::char_traits<char>, common::HugePageAllocator<char>> text;
  std::vector<Row, common::HugePageAllocator<Row>> rows;
  std::string_view path(const Row& row) const { return {text.data() + row.at, row.size}; }
};

// The live rows of `files` with their stamps, in id order: two passes in rowid order merged
// here, rather than a join (the join looked each live row up through the index on `deleted`
// and its stamp by a search of its own).
class TableRows {
 public:
  static Result<TableRows> open(sqlite3* db) {
    auto files = sql::Statement::prepare(
        db,
        "SELECT id, relative_path, is_dir, modified_time FROM files WHERE +deleted = 0 "
        "ORDER BY id");
    if (!files) return fail(files.error());
    auto stamps = sql::Statement::prepare(
        db,
        "SELECT file_id, size, mtime_ns, ctime_ns, inode, sure FROM file_stamps ORDER BY "
        "file_id");
    if (!stamps) return fail(stamps.error());
    auto first_stamp = stamps->step();
    if (!first_stamp) return fail(first_stamp.error());
    return TableRows(std::move(*files), std::move(*stamps), *first_stamp);
  }

  // Steps to the next live row; false after the last.
  Result<bool> next() {
    auto more = files_.step();
    if (!more || !*more) return more;
    sqlite3_stmt* f = files_.handle();
    sqlite3_stmt* s = stamps_.handle();
    const std::int64_t id = sqlite3_column_int64(f, 0);
    while (stamps_left_ && sqlite3_column_int64(s, 0) < id) {
      auto next = stamps_.step();
      if (!next) return fail(next.error());
      stamps_left_ = *next;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(f, 1));
    path_ = text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(f, 1)))
                 : std::string_view();
    row_ = Row{};
    row_.size = static_cast<std::uint32_t>(path_.size());
    row_.is_dir = sqlite3_column_int64(f, 2) != 0;
    row_.modified = sqlite3_column_int64(f, 3);
    row_.stamped = stamps_left_ && sqlite3_column_int64(s, 0) == id;
    if (row_.stamped) {
      row_.stamp = {sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2),
                    sqlite3_column_int64(s, 3), sqlite3_column_int64(s, 4)};
      row_.sure = sqlite3_column_int64(s, 5) != 0;
    }
    return true;
  }
  // The current row (its `at` and `end` unset) and its path, until the next step.
  const Row& row() const { return row_; }
  std::string_view path() const { return path_; }

 private:
  TableRows(sql::Statement files, sql::Statement stamps, bool stamps_left)
      : files_(std::move(files)), stamps_(std::move(stamps)), stamps_left_(stamps_left) {}

  sql::Statement files_, stamps_;
  bool stamps_left_;
  Row row_;
  std::string_view path_;
};

Result<Stored> rows_from_tables(sqlite3* db) {
  auto table = TableRows::open(db);
  if (!table) return fail(table.error());
  Stored stored;
  // Room for every row at once (ids run from 1, and rows are never removed but by a rebuild):
  // grown row by row, the copies cost more than the reading. A damaged id asks for no more
  // than a few million.
  auto last_id = sql::Statement::prepare(db, "SELECT max(id) FROM files");
  if (!last_id) return fail(last_id.error());
  if (auto row = last_id->step(); !row) return fail(row.error());
  const auto rows =
      static_cast<std::size_t>(std::clamp<std::int64_t>(last_id->column_int64(0), 0, 1 << 22));
  stored.rows.reserve(rows);
  // The paths too, at more than most take (only the part written is ever touched): doubled
  // step by step, the copies and the fresh pages each copy wrote were half the page faults of
  // a whole search at 12 times the real corpus, some microseconds each on this machine.
  stored.text.reserve(rows * kPathBytesReserved);
  while (true) {
    auto more = table->next();
    if (!more) return fail(more.error());
    if (!*more) break;
    Row row = table->row();
    row.at = static_cast<std::uint32_t>(stored.text.size());
    stored.text.append(table->path());
    stored.rows.push_back(row);
  }
  auto less = [&](const Row& a, const Row& b) { return walk_less(stored.path(a), stored.path(b)); };
  // Rows are written in walk order, so only a workspace that gained entries needs the sort.
  if (!std::is_sorted(stored.rows.begin(), stored.rows.end(), less))
    std::sort(stored.rows.begin(), stored.rows.end(), less);
  // Each folder's stored contents end where the first row not below it begins.
  std::vector<std::uint32_t> open;
  for (std::uint32_t i = 0; i < stored.rows.size(); ++i) {
    while (!open.empty() &&
           !below(stored.path(stored.rows[i]), stored.path(stored.rows[open.back()]))) {
      stored.rows[open.back()].end = i;
      open.pop_back();
    }
    if (stored.rows[i].is_dir) open.push_back(i);
  }
  for (std::uint32_t folder : open)
    stored.rows[folder].end = static_cast<std::uint32_t>(stored.rows.size());
  return stored;
}

// The stored walk: the rows above as each scan leaves them, in one blob that the check reads
// instead of both tables (at 12 times the real corpus, 1.5 MB of wide `files` rows and their
// stamps took 15 ms to step through, more than half the walk itself). Triggers on both tables
// delete it with any write, whoever writes (an older build too), so it is never read for rows
// it does not describe; the next scan writes it again.
//
// After a tag and the row count, one record per row in walk order, numbers as LEB128: the
// length of the path's start shared with the path before, the length of the rest, flags, a
// folder's end and modification time, a stamp's four numbers, then the rest of the path.
constexpr std::string_view kWalkBlobTag = "walkrow2";
constexpr std::uint64_t kIsDir = 1, kStamped = 2, kSure = 4;

// One row's record, after the path before it, put to `sink` (a folder's end apart: it may not
// be known yet).
template <class Sink>
void put_record(Sink& sink, std::string_view before, std::string_view path, const Row& row) {
  const auto shared = static_cast<std::size_t>(
      std::mismatch(before.begin(), before.end(), path.begin(), path.end()).second - path.begin());
  sink.varint(shared);
  sink.varint(path.size() - shared);
  sink.varint((row.is_dir ? kIsDir : 0) | (row.stamped ? kStamped : 0) | (row.sure ? kSure : 0));
  if (row.is_dir) {
    sink.end(row.end);
    sink.varint(static_cast<std::uint64_t>(row.modified));
  }
  if (row.stamped)
    for (const std::int64_t n :
         {row.stamp.size, row.stamp.mtime_ns, row.stamp.ctime_ns, row.stamp.inode})
      sink.varint(static_cast<std::uint64_t>(n));
  sink.bytes(path.substr(shared));
}

struct Append {
  std::string& out;
  void varint(std::uint64_t v) { append_varint(out, v); }
  void end(std::uint64_t v) { append_varint(out, v); }
  void bytes(std::string_view text) { out.append(text); }
};

void append_record(std::string& out, std::string_view before, std::string_view path,
                   const Row& row) {
  Append sink{out};
  put_record(sink, before, path, row);
}

std::string blob_head(std::size_t rows) {
  std::string out(kWalkBlobTag);
  append_varint(out, rows);
  return out;
}

std::string pack_rows(const Stored& stored) {
  std::string out = blob_head(stored.rows.size());
  std::string_view before;
  for (const Row& row : stored.rows) {
    const std::string_view path = stored.path(row);
    append_record(out, before, path, row);
    before = path;
  }
  return out;
}

// The blob written into place a piece at a time: SQLite is given a zero blob of its final size
// and the pieces are written over it. Bound whole, it was copied into a record of its own and
// then into pages, beside the rows it was made from, at the end of a scan's peak.
class BlobWriter {
 public:
  static constexpr std::size_t kPiece = 64 << 10;

  static Result<BlobWriter> open(sqlite3* db, std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(std::numeric_limits<int>::max()))
      return fail("the check's stored rows are too large to keep");
    auto insert = sql::Statement::prepare(
        db, "INSERT OR REPLACE INTO stored_walk (id, rows) VALUES (1, zeroblob(?1))");
    if (!insert) return fail(insert.error());
    insert->bind(1, static_cast<std::int64_t>(bytes));
    if (auto r = insert->run(); !r) return fail(r.error());
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(db, "main", "stored_walk", "rows", 1, 1, &blob) != SQLITE_OK) {
      sqlite3_blob_close(blob);
      return fail(sql::error_text(db));
    }
    return BlobWriter(db, blob, bytes);
  }
  BlobWriter(BlobWriter&& other) noexcept
      : db_(other.db_),
        blob_(std::exchange(other.blob_, nullptr)),
        size_(other.size_),
        written_(other.written_),
        piece_(std::move(other.piece_)) {}
  BlobWriter& operator=(BlobWriter&&) = delete;
  ~BlobWriter() { sqlite3_blob_close(blob_); }

  // Bytes to append; written out once a piece is full.
  std::string& piece() { return piece_; }
  Result<void> flush_if_full() { return piece_.size() >= kPiece ? flush() : Result<void>{}; }
  // Writes the rest; fails unless the blob is then exactly full.
  Result<void> finish() {
    if (auto r = flush(); !r) return r;
    if (written_ != size_) return fail("the check's stored rows changed while they were kept");
    return {};
  }

 private:
  BlobWriter(sqlite3* db, sqlite3_blob* blob, std::size_t size)
      : db_(db), blob_(blob), size_(size) {
    piece_.reserve(kPiece + 256);
  }
  Result<void> flush() {
    if (piece_.empty()) return {};
    if (piece_.size() > size_ - written_)
      return fail("the check's stored rows changed while they were kept");
    if (sqlite3_blob_write(blob_, piece_.data(), static_cast<int>(piece_.size()),
                           static_cast<int>(written_)) != SQLITE_OK)
      return fail(sql::error_text(db_));
    written_ += piece_.size();
    piece_.clear();
    return {};
  }

  sqlite3* db_;
  sqlite3_blob* blob_;
  std::size_t size_, written_ = 0;
  std::string piece_;
};

// The records of rows in walk order as they are read, each folder's end left out until the rows
// below it are read: in blocks of a piece each (a megabyte in all at 12 times the real corpus,
// taken from the room the scan freed), so no array of rows, no paths and no copy of the whole
// blob are ever held. Reading the tables twice instead, for the ends first, cost as much again
// as the rest of keeping them.
class HeldRecords {
 public:
  // Holds the next row's record; false, holding nothing more, when it is not in walk order.
  bool add(std::string_view path, const Row& row) {
    if (rows_ > 0 && !walk_less(before_, path)) return false;
    const auto i = static_cast<std::uint32_t>(rows_++);
    while (!open_.empty() && !below(path, open_.back().path)) {
      ends_[open_.back().folder] = i;
      open_.pop_back();
    }
    if (blocks_.empty() || blocks_.back().size() >= BlobWriter::kPiece) {
      blocks_.emplace_back();
      blocks_.back().reserve(BlobWriter::kPiece + 256);
    }
    Sink sink{*this, blocks_.back()};
    put_record(sink, before_, path, row);
    if (row.is_dir)
      open_.push_back({static_cast<std::uint32_t>(ends_.size() - 1), std::string(path)});
    before_.assign(path);
    return true;
  }

  // Writes the blob: the records with each folder's end in its place.
  Result<void> write(sqlite3* db) {
    for (const Open& folder : open_) ends_[folder.folder] = static_cast<std::uint32_t>(rows_);
    const std::string head = blob_head(rows_);
    std::size_t bytes = head.size();
    for (const std::string& block : blocks_) bytes += block.size();
    for (const std::uint32_t end : ends_) bytes += detail::varint_size(end);
    auto out = BlobWriter::open(db, bytes);
    if (!out) return fail(out.error());
    out->piece() = head;
    std::size_t folder = 0;
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::string_view block = blocks_[b];
      std::size_t at = 0;
      for (; folder < ends_.size() && gaps_[folder].block == b; ++folder) {
        out->piece().append(block.substr(at, gaps_[folder].at - at));
        append_varint(out->piece(), ends_[folder]);
        at = gaps_[folder].at;
      }
      out->piece().append(block.substr(at));
      if (auto r = out->flush_if_full(); !r) return r;
    }
    return out->finish();
  }

 private:
  // Where a folder's end goes: an offset into a block.
  struct Gap {
    std::uint32_t block, at;
  };
  struct Open {
    std::uint32_t folder;  // into `ends_`
    std::string path;
  };
  struct Sink {
    HeldRecords& held;
    std::string& block;
    void varint(std::uint64_t v) { append_varint(block, v); }
    void end(std::uint64_t) {
      held.gaps_.push_back({static_cast<std::uint32_t>(held.blocks_.size() - 1),
                            static_cast<std::uint32_t>(block.size())});
      held.ends_.push_back(0);
    }
    void bytes(std::string_view text) { block.append(text); }
  };

  std::vector<std::string> blocks_;
  std::vector<Gap> gaps_;            // one per folder, in walk order
  std::vector<std::uint32_t> ends_;  // the same folders' ends
  std::vector<Open> open_;           // the folders the rows read lie in
  std::string before_;
  std::size_t rows_ = 0;
};

// Writes the blob as the rows are read when they are in walk order (as a first or full scan
// writes them); false, with nothing written, when they are not.
Result<bool> write_held_blob(sqlite3* db) {
  HeldRecords held;
  {
    auto table = TableRows::open(db);
    if (!table) return fail(table.error());
    while (true) {
      auto more = table->next();
      if (!more) return fail(more.error());
      if (!*more) break;
      if (!held.add(table->path(), table->row())) return false;
    }
  }
  if (auto r = held.write(db); !r) return fail(r.error());
  return true;
}

// Rows out of walk order (a workspace that gained entries) are sorted in memory first.
Result<void> write_sorted_blob(sqlite3* db) {
  std::string packed;
  {
    // A scan goes on after this: plain pages keep its peak small, and the rows are gone
    // before the blob is written.
    common::huge_pages::PlainPages plain;
    auto stored = rows_from_tables(db);
    if (!stored) return fail(stored.error());
    packed = pack_rows(*stored);
  }
  auto out = BlobWriter::open(db, packed.size());
  if (!out) return fail(out.error());
  for (std::size_t at = 0; at < packed.size(); at += BlobWriter::kPiece) {
    out->piece().assign(packed, at, BlobWriter::kPiece);
    if (auto r = out->flush_if_full(); !r) return r;
  }
  return out->finish();
}

// Reads the blob a piece at a time into a small buffer: taken whole, SQLite copies it into a
// block of its own, whose first touch cost more page faults than reading the tables saved.
class BlobReader {
 public:
  explicit BlobReader(sqlite3_blob* blob) : blob_(blob), left_(sqlite3_blob_bytes(blob)) {}
  ~BlobReader() { sqlite3_blob_close(blob_); }
  BlobReader(const BlobReader&) = delete;
  BlobReader& operator=(const BlobReader&) = delete;

  bool bytes(char* to, std::size_t n) {
    while (n > 0) {
      if (at_ == end_ && !fill()) return false;
      const std::size_t take = std::min(n, static_cast<std::size_t>(end_ - at_));
      std::memcpy(to, buffer_ + at_, take);
      at_ += static_cast<int>(take);
      to += take;
      n -= take;
    }
    return true;
  }
  std::optional<std::uint64_t> number() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ == end_ && !fill()) return std::nullopt;
      const auto byte = static_cast<unsigned char>(buffer_[at_++]);
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
  }
  bool done() const { return at_ == end_ && left_ == 0; }

 private:
  bool fill() {
    const int n = std::min(left_, static_cast<int>(sizeof buffer_));
    if (n == 0 || sqlite3_blob_read(blob_, buffer_, n, offset_) != SQLITE_OK) return false;
    offset_ += n;
    left_ -= n;
    at_ = 0;
    end_ = n;
    return true;
  }

  sqlite3_blob* blob_;
  int left_, offset_ = 0, at_ = 0, end_ = 0;
  char buffer_[16384];
};

// Nullopt for a blob this build did not write or that does not hold together.
std::optional<Stored> unpack_rows(BlobReader& in) {
  char tag[kWalkBlobTag.size()];
  if (!in.bytes(tag, sizeof tag) || std::string_view(tag, sizeof tag) != kWalkBlobTag)
    return std::nullopt;
  const auto count = in.number();
  if (!count || *count >= (1u << 22)) return std::nullopt;
  Stored stored;
  stored.rows.reserve(*count);
  stored.text.reserve(*count * kPathBytesReserved);
  std::uint32_t before_at = 0, before_size = 0;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto shared = in.number(), rest = in.number(), flags = in.number();
    if (!flags || *shared > before_size || *rest > (1u << 20)) return std::nullopt;
    Row row;
    row.is_dir = *flags & kIsDir;
    row.stamped = *flags & kStamped;
    row.sure = *flags & kSure;
    if (row.is_dir) {
      const auto end = in.number(), modified = in.number();
      if (!modified || *end <= i || *end > *count) return std::nullopt;
      row.end = static_cast<std::uint32_t>(*end);
      row.modified = static_cast<std::int64_t>(*modified);
    }
    if (row.stamped) {
      std::int64_t n[4];
      for (std::int64_t& value : n) {
        const auto read = in.number();
        if (!read) return std::nullopt;
        value = static_cast<std::int64_t>(*read);
      }
      row.stamp = {n[0], n[1], n[2], n[3]};
    }
    row.at = static_cast<std::uint32_t>(stored.text.size());
    row.size = static_cast<std::uint32_t>(*shared + *rest);
    // The shared start is the path before's, in the text already; the rest follows it.
    stored.text.append(stored.text.data() + before_at, *shared);
    stored.text.resize(row.at + row.size);
    if (!in.bytes(stored.text.data() + row.at + *shared, *rest)) return std::nullopt;
    stored.rows.push_back(row);
    before_at = row.at;
    before_size = row.size;
  }
  if (!in.done()) return std::nullopt;
  return stored;
}

Result<Stored> load_rows(sqlite3* db, bool* from_blob) {
  // No blob in a database made before, or after a write no scan has followed yet.
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", "stored_walk", "rows", 1, 0, &blob) == SQLITE_OK) {
    BlobReader in(blob);
    if (auto stored = unpack_rows(in)) {
      if (from_blob) *from_blob = true;
      return std::move(*stored);
    }
  } else if (blob) {
    sqlite3_blob_close(blob);
  }
  return rows_from_tables(db);
}

struct AncestorKey {
  dev_t device;
  ino_t inode;
  bool operator==(const AncestorKey&) const = default;
};

// One folder to list: its path below the root as on disk and as stored, its stored contents
// (rows [begin, end)) and the folders it lies in.
struct Task {
  std::string relative;
  std::uint32_t begin = 0, end = 0;
  std::vector<AncestorKey> ancestors;
  common::UniqueFd fd;  // the folder, when its parent's walk opened it already
  // Its stamp as the last scan took it before listing it, when that stamp is sure and still
  // the folder's: its names are the stored ones, and the listing can be skipped.
  std::optional<Stamp> trusted;
};

std::optional<Stamp> trusted_stamp(const Row& row, const Stamp& now) {
  if (!row.stamped || !row.sure || row.stamp != now) return std::nullopt;
  return now;
}

class FreshWalker {
 public:
  FreshWalker(const sandbox::RootFolder& root, const Stored& stored)
      : root_(root), stored_(stored) {}

  Result<FreshWalk> run(const std::function<void()>* alongside) {
    // A descriptor of its own to list: the root's may only be searchable.
    root_fd_.reset(::openat(root_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd_) return fail(common::last_io_error_text());
    struct stat st {};
    if (::fstat(root_fd_.get(), &st) != 0) return fail(common::last_io_error_text());
    tasks_.push_back(Task{"",
                          0,
                          static_cast<std::uint32_t>(stored_.rows.size()),
                          {AncestorKey{st.st_dev, st.st_ino}},
                          {},
                          std::nullopt});
    unfinished_ = 1;
    std::vector<std::jthread> helpers;
    if (stored_.rows.size() >= kRowsForThreads) {
      const unsigned threads = walk_threads();
      for (unsigned i = 1; i < threads; ++i) helpers.emplace_back([this] { work(); });
    }
    // The calling thread does its other work first while the helpers walk, then walks too.
    if (alongside) (*alongside)();
    work();
    helpers.clear();  // joins
    if (!error_.empty()) return fail(error_);
    return outcome_.load() == kRunning ? FreshWalk::matches
                                       : static_cast<FreshWalk>(outcome_.load());
  }

 private:
  static constexpr int kRunning = -1;

  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [&] { return !tasks_.empty() || unfinished_ == 0 || stopped(); });
      if (tasks_.empty() || stopped()) return;
      Task task = std::move(tasks_.back());
      tasks_.pop_back();
      lock.unlock();
      std::vector<Task> found;
      folder(task, found);
      lock.lock();
      unfinished_ += found.size();
      for (Task& t : found) tasks_.push_back(std::move(t));
      if (--unfinished_ == 0 || found.size() > 1)
        ready_.notify_all();
      else if (!found.empty())
        ready_.notify_one();
    }
  }

  bool stopped() const { return outcome_.load(std::memory_order_relaxed) != kRunning; }

  void stop(FreshWalk outcome, std::string error = {}) {
    std::lock_guard lock(mutex_);
    int running = kRunning;
    if (outcome_.compare_exchange_strong(running, static_cast<int>(outcome)))
      error_ = std::move(error);
    ready_.notify_all();
  }

  // Lists one folder and merges the listing with its stored contents; the sub-folders to list
  // go to `found`.
  void folder(Task& task, std::vector<Task>& found) {
    common::UniqueFd owned = std::move(task.fd);
    const bool opened_ahead = static_cast<bool>(owned);
    if (owned) open_ahead_.fetch_sub(1);
    int fd = root_fd_.get();
    if (owned) {
      fd = owned.get();
    } else if (!task.relative.empty()) {
      // Beneath the root without following a link anywhere on the way.
      auto opened = root_.open(root_.path() / task.relative, O_RDONLY | O_DIRECTORY);
      if (!opened) {
        // Gone, or replaced by a file or a link, since its parent was listed.
        if (is_vanished_folder_error(opened.error())) return stop(FreshWalk::differs);
        return stop(FreshWalk::differs, opened.error());
      }
      owned = std::move(*opened);
      fd = owned.get();
    }
    if (task.trusted) {
      // Opened by its path only now, it has to be looked at again.
      struct stat st {};
      if ((opened_ahead || (::fstat(fd, &st) == 0 && stamp_of(st) == *task.trusted)) &&
          stored_contents(task, fd, found))
        return;
    }
    // Names in one buffer, entries with the little of their metadata the merge compares.
    struct Listed {
      std::uint32_t at, size;  // the name in `names`
      bool is_dir;
      std::int64_t modified;  // a folder's
      Stamp stamp;            // a document's
      AncestorKey key;        // a folder's
      common::UniqueFd fd;    // a folder opened ahead
    };
    std::string names;
    std::vector<Listed> listed;
    auto add = [&](std::string_view name, const struct stat& st, bool is_dir,
                   common::UniqueFd sub) {
      listed.push_back({static_cast<std::uint32_t>(names.size()),
                        static_cast<std::uint32_t>(name.size()), is_dir, modified_seconds(st),
                        stamp_of(st), AncestorKey{st.st_dev, st.st_ino}, std::move(sub)});
      names.append(name);
    };
    auto is_ancestor = [&](const struct stat& st) {
      return std::ranges::find(task.ancestors, AncestorKey{st.st_dev, st.st_ino}) !=
             task.ancestors.end();
    };
    // Each entry; false once the walk is decided.
    auto entry = [&](std::string_view name, unsigned char type) {
      if (walk_skips_name(name)) return true;
      // The stored text of such a name differs from its bytes; the ordered walk knows how.
      if (!common::is_valid_utf8(name) || name.find('\\') != std::string_view::npos) {
        stop(FreshWalk::undecided);
        return false;
      }
      const bool is_document = common::is_document_name(name);
      if (type == DT_REG && !is_document) return true;
      struct stat st {};
      if (type == DT_REG && ::fstatat(fd, name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode)) {
        // The common case: a document, looked at once.
        add(name, st, false, {});
        return true;
      }
      if (type == DT_DIR && open_ahead_.fetch_add(1) < kMaxOpenAhead) {
        // Opened here, relative to this folder, and looked at through the descriptor: the
        // sub-folder's walk then needs no lookup of its path.
        common::UniqueFd sub(
            ::openat(fd, name.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (!sub || ::fstat(sub.get(), &st) != 0) {
          open_ahead_.fetch_sub(1);
          if (errno == ENOENT) return true;  // gone since the listing
          stop(FreshWalk::differs,
               errno == ENOTDIR || errno == ELOOP ? std::string() : common::last_io_error_text());
          return false;
        }
        if (is_ancestor(st)) {
          open_ahead_.fetch_sub(1);
          return true;
        }
        add(name, st, true, std::move(sub));
        return true;
      }
      if (type == DT_DIR) open_ahead_.fetch_sub(1);
      // A link, an entry of unknown type, or one that changed since the listing.
      std::string child;
      if (type == DT_LNK || type == DT_UNKNOWN)
        child = (root_.path() / task.relative / name).string();
      auto look = look_at_entry(fd, std::string(name), type, child, root_);
      if (!look) {
        stop(FreshWalk::differs, look.error());
        return false;
      }
      if (look->kind == EntryLook::skip) return true;
      const bool is_dir = look->kind == EntryLook::folder;
      // Which folder a link leads into first depends on the order of the walk.
      if (is_dir && look->through_link) {
        stop(FreshWalk::undecided);
        return false;
      }
      if (is_dir && is_ancestor(look->st)) return true;
      add(name, look->st, is_dir, {});
      return true;
    };
    const int err = for_each_listed_name(fd, [&](std::string_view name, unsigned char type) {
      return entry(name, type) && !stopped();
    });
    if (err == ENOENT) return stop(FreshWalk::differs);  // removed while listed
    if (err != 0) return stop(FreshWalk::differs, common::io_error_text(err));
    if (stopped()) return;
    auto name_of = [&](const Listed& e) { return std::string_view(names).substr(e.at, e.size); };
    std::sort(listed.begin(), listed.end(),
              [&](const Listed& a, const Listed& b) { return name_of(a) < name_of(b); });

    std::uint32_t i = task.begin;
    for (Listed& entry : listed) {
      if (i >= task.end) return stop(FreshWalk::differs);
      const Row& row = stored_.rows[i];
      const std::string_view path = stored_.path(row), name = name_of(entry);
      const bool same_path = task.relative.empty()
                                 ? path == name
                                 : path.size() == task.relative.size() + 1 + name.size() &&
                                       path.starts_with(task.relative) &&
                                       path[task.relative.size()] == '/' && path.ends_with(name);
      if (!same_path || row.is_dir != entry.is_dir) return stop(FreshWalk::differs);
      if (entry.is_dir) {
        if (row.modified != entry.modified) return stop(FreshWalk::differs);
        Task sub{std::string(path),
                 i + 1,
                 row.end,
                 task.ancestors,
                 std::move(entry.fd),
                 trusted_stamp(row, entry.stamp)};
        sub.ancestors.push_back(entry.key);
        found.push_back(std::move(sub));
        i = row.end;
      } else {
        if (!row.stamped || !row.sure || row.stamp != entry.stamp) return stop(FreshWalk::differs);
        ++i;
      }
    }
    if (i != task.end) stop(FreshWalk::differs);
  }

  // A trusted folder's stored entries, each looked up by its name: a document's stamp and a
  // sub-folder's time compared as the listing's merge does. False, with nothing decided, when
  // an entry is not what its row says (a link, gone, a name whose stored text differs from its
  // bytes): the listing has to tell.
  bool stored_contents(const Task& task, int fd, std::vector<Task>& found) {
    std::vector<Task> subs;
    auto release = [&] {
      for (const Task& sub : subs)
        if (sub.fd) open_ahead_.fetch_sub(1);
    };
    const std::size_t prefix = task.relative.empty() ? 0 : task.relative.size() + 1;
    std::string name;
    for (std::uint32_t i = task.begin; i < task.end && !stopped();) {
      const Row& row = stored_.rows[i];
      const std::string_view path = stored_.path(row);
      name.assign(path.substr(prefix));
      if (name.find('/') != std::string::npos) {
        release();
        return false;
      }
      struct stat st {};
      if (!row.is_dir) {
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
          release();
          return false;
        }
        if (!row.stamped || !row.sure || row.stamp != stamp_of(st)) {
          release();
          stop(FreshWalk::differs);
          return true;
        }
        ++i;
        continue;
      }
      common::UniqueFd sub;
      if (open_ahead_.fetch_add(1) < kMaxOpenAhead) {
        sub.reset(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (!sub || ::fstat(sub.get(), &st) != 0) sub.reset();
      }
      if (!sub) {
        open_ahead_.fetch_sub(1);
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
          release();
          return false;
        }
      }
      const AncestorKey key{st.st_dev, st.st_ino};
      if (std::ranges::find(task.ancestors, key) != task.ancestors.end()) {
        if (sub) open_ahead_.fetch_sub(1);
        release();
        return false;
      }
      if (row.modified != modified_seconds(st)) {
        if (sub) open_ahead_.fetch_sub(1);
        release();
        stop(FreshWalk::differs);
        return true;
      }
      Task next{std::string(path), i + 1,          row.end,
                task.ancestors,    std::move(sub), trusted_stamp(row, stamp_of(st))};
      next.ancestors.push_back(key);
      subs.push_back(std::move(next));
      i = row.end;
    }
    for (Task& sub : subs) found.push_back(std::move(sub));
    return true;
  }

  const sandbox::RootFolder& root_;
  const Stored& stored_;
  common::UniqueFd root_fd_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Task> tasks_;
  std::size_t unfinished_ = 0;
  std::atomic<int> outcome_{kRunning};
  std::atomic<int> open_ahead_{0};
  std::string error_;
};

}  // namespace

Result<FreshWalk> fresh_walk(sqlite3* db, const sandbox::RootFolder& root,
                             const std::function<void()>* alongside, bool* rows_kept) {
  auto stored = load_rows(db, rows_kept);
  if (!stored) return fail(stored.error());
  return FreshWalker(root, *stored).run(alongside);
}

namespace {

// Any write to the tables the kept rows are made from drops them, whatever build writes, so
// they never outlive the rows they describe.
constexpr std::string_view kWalkRowTables[] = {"files", "file_stamps"};
constexpr std::string_view kWrites[] = {"insert", "update", "delete"};

std::string trigger_name(std::string_view table, std::string_view write) {
  return "stored_walk_" + std::string(table) + "_" + std::string(write);
}

}  // namespace

Result<void> make_walk_rows_table(sqlite3* db) {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS stored_walk (id INTEGER PRIMARY KEY CHECK (id = 1), rows BLOB "
      "NOT NULL);";
  for (const std::string_view table : kWalkRowTables)
    for (const std::string_view write : kWrites)
      sql += "CREATE TRIGGER IF NOT EXISTS " + trigger_name(table, write) + " AFTER " +
             std::string(write) + " ON " + std::string(table) +
             " BEGIN DELETE FROM stored_walk; END;";
  return sql::exec(db, sql.c_str());
}

std::string walk_rows_schema_missing_sql() {
  std::string sql = "((SELECT count(*) FROM sqlite_master WHERE name IN ('stored_walk'";
  int objects = 1;
  for (const std::string_view table : kWalkRowTables)
    for (const std::string_view write : kWrites) {
      sql += ", '" + trigger_name(table, write) + "'";
      ++objects;
    }
  return sql + ")) != " + std::to_string(objects) + ")";
}

Result<void> lift_walk_row_triggers(sqlite3* db) {
  std::string sql = "DELETE FROM stored_walk;";
  for (const std::string_view table : kWalkRowTables)
    for (const std::string_view write : kWrites)
      sql += "DROP TRIGGER IF EXISTS " + trigger_name(table, write) + ";";
  // A database made before the table has nothing to lift.
  if (!sql::Statement::prepare(db, "SELECT 1 FROM stored_walk")) return {};
  return sql::exec(db, sql.c_str());
}

bool walk_rows_missing(sqlite3* db) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", "stored_walk", "rows", 1, 0, &blob) == SQLITE_OK) {
    // Written by a build that kept them otherwise: this one writes them again.
    char tag[kWalkBlobTag.size()];
    const bool ours = sqlite3_blob_bytes(blob) >= static_cast<int>(sizeof tag) &&
                      sqlite3_blob_read(blob, tag, sizeof tag, 0) == SQLITE_OK &&
                      std::string_view(tag, sizeof tag) == kWalkBlobTag;
    sqlite3_blob_close(blob);
    return !ours;
  }
  if (blob) sqlite3_blob_close(blob);
  // No table in a database made before (or opened read-only since): the check reads the tables.
  auto kept = sql::Statement::prepare(db, "SELECT count(*) FROM stored_walk");
  if (!kept) return false;
  auto row = kept->step();
  return row && *row && kept->column_int64(0) == 0;
}

Result<bool> store_walk_rows(sqlite3* db) {
  if (!walk_rows_missing(db)) return false;
  auto written = write_held_blob(db);
  if (written && !*written)
    if (auto sorted = write_sorted_blob(db); !sorted) written = fail(sorted.error());
  if (!written) {
    // None is better than one part written, whatever the caller does with the failure.
    sqlite3_exec(db, "DELETE FROM stored_walk", nullptr, nullptr, nullptr);
    return fail(written.error());
  }
  return true;
}

}  // namespace search_index
