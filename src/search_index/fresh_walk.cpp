#include "search_index/fresh_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/huge_page_allocator.hpp"
#include "common/io_error.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "common/thread_start.hpp"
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

std::atomic<bool> g_hold_helpers{false};
std::atomic<std::size_t> g_helper_tasks_held{0};

// A thread for each this many stored rows, up to kMaxThreads: below twice this many the walk
// stays on the calling thread, as starting a thread (75-250 µs here) would cost about what it
// saves. Measured on the real corpus with the machine's load at 4-5: at 1x (2,300 rows) five
// or six threads checked in 2.6 ms, four in 2.8, three in 2.9-4.1, eight in 2.9-3.1 (their
// starts); at 6x six and eight in 11-12.5 ms, four in 14.5-18.5.
constexpr std::size_t kRowsPerThread = 256;
constexpr unsigned kMaxThreads = 6;

// As many as the processors this process may run on allow, however busy they are: a helper
// that finds none free costs the check no more than its start, as what it holds is done again
// by the calling thread. Kept to two while the load average reached the processor count, the
// check took 27-28 ms at 6x beside nine busy loops at the lowest priority (counted in the load
// average, though they leave the processors to it), 14-18 ms with six threads; beside eight
// busy loops at the same priority, 58-65 ms at 12x against 36 ms, and 1x as long either way.
unsigned walk_threads(std::size_t rows) {
  return static_cast<unsigned>(std::min<std::size_t>(
      {common::usable_processors(), kMaxThreads, std::max<std::size_t>(1, rows / kRowsPerThread)}));
}

// One live `files` row. Its relative path lies in the shared text at [at, at + size).
struct Row {
  std::uint32_t at = 0, size = 0;
  std::uint32_t end = 0;  // a folder's: the index just after its stored contents
  bool is_dir = false;
  bool stamped = false, sure = false;
  // Set for the check: its folder is the root, or one whose stamp cannot vouch for its names,
  // so only that folder's listing looks at it.
  bool in_listed_folder = false;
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
// After a tag, the row count and the bytes of all the paths together, one record per row in
// walk order, numbers as LEB128: the length of the path's start shared with the path before,
// the length of the rest, flags, a folder's end and modification time, a stamp's four numbers,
// then the rest of the path. The paths' bytes let the check make room for them once, so the
// rows it has read never move while the helpers look them up.
constexpr std::string_view kWalkBlobTag = "walkrow3";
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

std::string blob_head(std::size_t rows, std::size_t path_bytes) {
  std::string out(kWalkBlobTag);
  append_varint(out, rows);
  append_varint(out, path_bytes);
  return out;
}

std::string pack_rows(const Stored& stored) {
  std::string out = blob_head(stored.rows.size(), stored.text.size());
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
    path_bytes_ += path.size();
    return true;
  }

  // Writes the blob: the records with each folder's end in its place.
  Result<void> write(sqlite3* db) {
    for (const Open& folder : open_) ends_[folder.folder] = static_cast<std::uint32_t>(rows_);
    const std::string head = blob_head(rows_, path_bytes_);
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
  std::size_t rows_ = 0, path_bytes_ = 0;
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
    // Most numbers lie whole in the buffer: read there without a check for its end per byte.
    if (end_ - at_ >= kLongestNumber) {
      const auto* at = reinterpret_cast<const unsigned char*>(buffer_) + at_;
      std::uint64_t value = 0;
      if (!detail::read_varint(at, at + kLongestNumber, &value)) return std::nullopt;
      at_ = static_cast<int>(at - reinterpret_cast<const unsigned char*>(buffer_));
      return value;
    }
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

  static constexpr int kLongestNumber = 10;  // bytes of a 64-bit LEB128 number

  sqlite3_blob* blob_;
  int left_, offset_ = 0, at_ = 0, end_ = 0;
  char buffer_[16384];
};

// Marks, row by row in walk order, the rows that only their folder's listing looks at.
class ListedFolderMarks {
 public:
  void mark(Stored& stored, std::uint32_t i) {
    while (!open_.empty() && stored.rows[open_.back()].end <= i) open_.pop_back();
    Row& row = stored.rows[i];
    if (open_.empty()) {
      row.in_listed_folder = true;
    } else {
      const Row& folder = stored.rows[open_.back()];
      row.in_listed_folder = !folder.stamped || !folder.sure;
    }
    if (row.is_dir) open_.push_back(i);
  }

 private:
  std::vector<std::uint32_t> open_;  // the folders the row lies in, innermost last
};

// Reads the blob's rows into `stored` (empty); false for a blob this build did not write or that
// does not hold together. `counted` is told the number of rows once room is made for them and
// their paths, and `read` the number of rows read after each row: rows read never move.
bool unpack_rows(BlobReader& in, Stored& stored, const std::function<void(std::size_t)>& counted,
                 const std::function<void(std::uint32_t)>& read) {
  char tag[kWalkBlobTag.size()];
  if (!in.bytes(tag, sizeof tag) || std::string_view(tag, sizeof tag) != kWalkBlobTag) return false;
  const auto count = in.number(), path_bytes = in.number();
  if (!count || !path_bytes || *count >= (1u << 22) || *path_bytes >= (1u << 30)) return false;
  stored.rows.reserve(*count);
  stored.text.reserve(*path_bytes);
  counted(*count);
  ListedFolderMarks marks;
  std::uint32_t before_at = 0, before_size = 0;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto shared = in.number(), rest = in.number(), flags = in.number();
    if (!flags || *shared > before_size || *rest > *path_bytes - stored.text.size()) return false;
    Row row;
    row.is_dir = *flags & kIsDir;
    row.stamped = *flags & kStamped;
    row.sure = *flags & kSure;
    if (row.is_dir) {
      const auto end = in.number(), modified = in.number();
      if (!modified || *end <= i || *end > *count) return false;
      row.end = static_cast<std::uint32_t>(*end);
      row.modified = static_cast<std::int64_t>(*modified);
    }
    if (row.stamped) {
      std::int64_t n[4];
      for (std::int64_t& value : n) {
        const auto number = in.number();
        if (!number) return false;
        value = static_cast<std::int64_t>(*number);
      }
      row.stamp = {n[0], n[1], n[2], n[3]};
    }
    row.at = static_cast<std::uint32_t>(stored.text.size());
    row.size = static_cast<std::uint32_t>(*shared + *rest);
    if (row.size > *path_bytes - row.at) return false;
    // The shared start is the path before's, in the text already; the rest follows it.
    stored.text.append(stored.text.data() + before_at, *shared);
    stored.text.resize(row.at + row.size);
    if (!in.bytes(stored.text.data() + row.at + *shared, *rest)) return false;
    stored.rows.push_back(row);
    marks.mark(stored, i);
    read(i + 1);
    before_at = row.at;
    before_size = row.size;
  }
  return in.done() && stored.text.size() == *path_bytes;
}

void mark_rows_in_listed_folders(Stored& stored) {
  ListedFolderMarks marks;
  for (std::uint32_t i = 0; i < stored.rows.size(); ++i) marks.mark(stored, i);
}

struct AncestorKey {
  dev_t device;
  ino_t inode;
  bool operator==(const AncestorKey&) const = default;
};

// Rows looked up by their paths are taken by the threads a part at a time: a folder of hundreds
// of documents (a quarter of the real corpus lies in one) is shared out like any other. Parts
// shrink towards the end, so that a part held by a helper that lost its processor is small
// when the calling thread takes it over.
constexpr std::uint32_t kLargestPart = 64, kSmallestPart = 8;
// Documents of one folder in a part from which the folder is opened to look them up.
constexpr std::size_t kDocumentsForFolder = 8;
// The listing task of the root.
constexpr std::uint32_t kRoot = std::numeric_limits<std::uint32_t>::max();

// Stored rows [begin, end) to look up by their paths; or, for a listing, the folder at row
// `begin` (or the root) to list, with the folders it lies in (itself included) when known.
struct Task {
  bool listing = false;
  std::uint32_t begin = 0, end = 0;
  std::vector<AncestorKey> ancestors;
  bool done = false;
};

std::optional<Stamp> trusted_stamp(const Row& row, const Stamp& now) {
  if (!row.stamped || !row.sure || row.stamp != now) return std::nullopt;
  return now;
}

// The walk's state, owned by the check and its helper threads together. The helpers take parts
// of the rows as the calling thread reads them, and the listings once every row is read. Tasks
// only read the disk and the rows and report to the walker, so a task that a helper took and
// has not finished when none is left to take is done again by the calling thread rather than
// waited for (a helper without a processor held its part for milliseconds on a busy machine).
// The check returns once every task is done by someone; a helper still inside one finishes it
// for nothing and takes no other.
class FreshWalker {
 public:
  explicit FreshWalker(std::shared_ptr<const sandbox::RootFolder> root)
      : root_owner_(std::move(root)), root_(*root_owner_) {}

  // Gives the walk `stored`, with room made for its `rows` rows, and starts `helpers` helper
  // threads, which wait for the rows to be read. The first helper starts the others, so the
  // calling thread pays for one thread's start.
  static void begin(const std::shared_ptr<FreshWalker>& self, std::shared_ptr<const Stored> stored,
                    std::size_t rows, unsigned helpers) {
    {
      std::lock_guard lock(self->mutex_);
      self->stored_ = std::move(stored);
      self->rows_ = static_cast<std::uint32_t>(rows);
      // Taken from the back, in walk order.
      std::vector<std::size_t> parts;
      for (std::uint32_t begin = 0; begin < self->rows_;) {
        const std::uint32_t size = std::clamp<std::uint32_t>(
            (self->rows_ - begin) / (4 * (helpers + 1)), kSmallestPart, kLargestPart);
        const std::uint32_t end = begin + std::min(size, self->rows_ - begin);
        self->tasks_.push_back(Task{false, begin, end, {}});
        parts.push_back(self->tasks_.size() - 1);
        self->part_ends_.push_back(end);
        begin = end;
      }
      self->to_take_.assign(parts.rbegin(), parts.rend());
      self->helpers_ = helpers;
    }
    if (helpers > 0) spawn(self, helpers);
  }

  // The first `rows` rows are read: the parts within them may be taken.
  void read(std::uint32_t rows) {
    if (next_part_ == part_ends_.size() || rows < part_ends_[next_part_]) return;
    while (next_part_ < part_ends_.size() && part_ends_[next_part_] <= rows) ++next_part_;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      read_ = rows;
      wake = waiting_ > 0;
    }
    if (wake) ready_.notify_all();
  }

  // Runs the walk once every row is read.
  Result<FreshWalk> run(const std::function<void()>* alongside) {
    struct stat st {};
    if (::fstat(root_.fd(), &st) != 0) return fail(common::last_io_error_text());
    {
      std::lock_guard lock(mutex_);
      read_ = rows_;
      tasks_.push_back(Task{true, kRoot, 0, {AncestorKey{st.st_dev, st.st_ino}}});
      listed_.insert(kRoot);
      listings_.push_back(tasks_.size() - 1);
      all_read_ = true;
    }
    ready_.notify_all();
    if (g_hold_helpers.load() && helpers_ > 0) {
      std::unique_lock lock(mutex_);
      ready_.wait_for(lock, std::chrono::seconds(10), [&] { return held_ > 0; });
    }
    // The calling thread does its other work first while the helpers walk, then walks too.
    if (alongside) (*alongside)();
    work(true);
    std::lock_guard lock(mutex_);
    closed_.store(true);
    if (!error_.empty()) return fail(error_);
    return outcome_.load() == kRunning ? FreshWalk::matches
                                       : static_cast<FreshWalk>(outcome_.load());
  }

  // No more tasks: helpers that wait for them end, and one inside a task takes no other.
  // Called once the check is over, however it ended.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_.store(true);
    }
    ready_.notify_all();
  }

 private:
  static constexpr int kRunning = -1;

  // Starts a thread that starts the other `count - 1` in two halves before it works.
  static void spawn(const std::shared_ptr<FreshWalker>& self, unsigned count) {
    // Fewer helpers when one cannot start: the calling thread walks all the same.
    (void)common::start_elsewhere([self, count] {
      const unsigned rest = count - 1;
      if (rest > 0) spawn(self, rest - rest / 2);
      if (rest > 1) spawn(self, rest / 2);
      self->work(false);
    });
  }

  // The next task to take, from `to_take_` or `listings_`, if one may be taken now.
  std::optional<std::size_t> take() {
    if (all_read_ && !listings_.empty()) {
      const std::size_t t = listings_.back();
      listings_.pop_back();
      return t;
    }
    if (!to_take_.empty() && tasks_[to_take_.back()].end <= read_) {
      const std::size_t t = to_take_.back();
      to_take_.pop_back();
      return t;
    }
    return std::nullopt;
  }

  // Takes tasks until none is left to take. The calling thread then does again each task a
  // helper has not finished yet, and returns once every task is done or the walk is decided.
  void work(bool caller) {
    std::unique_lock lock(mutex_);
    std::vector<Task> found;
    while (!stopped()) {
      std::optional<std::size_t> t = take();
      if (!t && !caller) {
        if (all_read_ && to_take_.empty()) return;
        ++waiting_;
        ready_.wait(lock);
        --waiting_;
        continue;
      }
      if (!t) {
        while (first_undone_ < tasks_.size() && tasks_[first_undone_].done) ++first_undone_;
        if (first_undone_ == tasks_.size()) return;
        t = first_undone_++;
      }
      // A copy: a listing fills in its ancestors, and a task may be under way twice.
      Task task = tasks_[*t];
      if (!caller && g_hold_helpers.load()) {
        ++held_;
        g_helper_tasks_held.fetch_add(1);
        ready_.notify_all();
        lock.unlock();
        while (!closed_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else {
        lock.unlock();
      }
      found.clear();
      if (task.listing)
        list_folder(task, found);
      else
        look_up_rows(task.begin, task.end, found);
      lock.lock();
      // A folder is listed once, whichever of its entries asked for it.
      for (Task& f : found)
        if (listed_.insert(f.begin).second) {
          tasks_.push_back(std::move(f));
          listings_.push_back(tasks_.size() - 1);
        }
      tasks_[*t].done = true;
      // What the calling thread passed over while this was under way is looked at again.
      if (caller) first_undone_ = std::min(first_undone_, *t);
    }
  }

  bool stopped() const {
    return outcome_.load(std::memory_order_relaxed) != kRunning ||
           closed_.load(std::memory_order_relaxed);
  }

  void stop(FreshWalk outcome, std::string error = {}) {
    {
      std::lock_guard lock(mutex_);
      int running = kRunning;
      if (outcome_.compare_exchange_strong(running, static_cast<int>(outcome)))
        error_ = std::move(error);
    }
    ready_.notify_all();
  }

  // The folder that row `i` lies in: the nearest folder before it whose contents reach past it.
  std::uint32_t folder_of(std::uint32_t i) const {
    while (i-- > 0) {
      const Row& row = stored_->rows[i];
      if (row.is_dir && row.end > i + 1) return i;
    }
    return kRoot;
  }

  // Each row whose folder's stamp may vouch for its names, looked up by its path below the
  // root: one call for a document or a folder, no folder opened. A folder whose stamp does not
  // hold is listed; an entry that is not what its row says (gone, a link, of another kind, or
  // below one of those) has its folder listed, whose listing decides as the walk would.
  void look_up_rows(std::uint32_t begin, std::uint32_t end, std::vector<Task>& found) {
    char path[PATH_MAX];
    // Documents of one folder met one after another are looked up from that folder, opened
    // once, when there are enough of them: a path from the root costs a lookup of each folder
    // on it again (a fifth of each call at the depth of the real corpus).
    common::UniqueFd folder_fd;
    std::string_view open_folder;  // the folder `folder_fd` is, or was tried for
    for (std::uint32_t i = begin; i < end && !stopped(); ++i) {
      const Row& row = stored_->rows[i];
      if (row.in_listed_folder) continue;
      const std::string_view text = stored_->path(row);
      int at = root_.fd();
      std::string_view name = text;
      if (!row.is_dir) {
        const std::size_t slash = text.rfind('/');
        const std::string_view folder = text.substr(0, slash == std::string_view::npos ? 0 : slash);
        if (folder != open_folder) {
          open_folder = folder;
          folder_fd.reset();
          if (!folder.empty() && folder.size() < sizeof path &&
              documents_in_folder(i, end, folder) >= kDocumentsForFolder) {
            std::memcpy(path, folder.data(), folder.size());
            path[folder.size()] = '\0';
            folder_fd.reset(
                ::openat(root_.fd(), path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
          }
        }
        if (folder_fd) {
          at = folder_fd.get();
          name = text.substr(folder.size() + 1);
        }
      }
      struct stat st {};
      bool looked = false;
      if (name.size() < sizeof path) {
        std::memcpy(path, name.data(), name.size());
        path[name.size()] = '\0';
        looked = ::fstatat(at, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
      }
      if (looked && !row.is_dir && S_ISREG(st.st_mode)) {
        if (!row.stamped || !row.sure || row.stamp != stamp_of(st)) return stop(FreshWalk::differs);
        continue;
      }
      if (looked && row.is_dir && S_ISDIR(st.st_mode)) {
        if (row.modified != modified_seconds(st)) return stop(FreshWalk::differs);
        if (!trusted_stamp(row, stamp_of(st))) found.push_back(Task{true, i, 0, {}});
        continue;
      }
      found.push_back(Task{true, folder_of(i), 0, {}});
    }
  }

  // How many rows from `i` on, up to `end` and kDocumentsForFolder, are documents directly in
  // `folder`.
  std::size_t documents_in_folder(std::uint32_t i, std::uint32_t end,
                                  std::string_view folder) const {
    std::size_t documents = 0;
    for (; i < end && documents < kDocumentsForFolder; ++i, ++documents) {
      const Row& row = stored_->rows[i];
      const std::string_view text = stored_->path(row);
      if (row.is_dir || row.in_listed_folder || text.size() <= folder.size() ||
          text[folder.size()] != '/' || !text.starts_with(folder) ||
          text.find('/', folder.size() + 1) != std::string_view::npos)
        break;
    }
    return documents;
  }

  // The folders that the folder at `relative` (open as `fd`) lies in, itself included, each as
  // its path leads to it; for a listing asked for by a row.
  std::vector<AncestorKey> ancestors_of(const std::string& relative, int fd) const {
    std::vector<AncestorKey> keys;
    struct stat st {};
    if (::fstat(root_.fd(), &st) == 0) keys.push_back({st.st_dev, st.st_ino});
    for (std::size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', slash + 1))
      if (::fstatat(root_.fd(), relative.substr(0, slash).c_str(), &st, 0) == 0)
        keys.push_back({st.st_dev, st.st_ino});
    if (::fstat(fd, &st) == 0) keys.push_back({st.st_dev, st.st_ino});
    return keys;
  }

  // Lists one folder and merges the listing with its stored contents. Sub-folders whose
  // entries only a listing looks at, and whose stamps do not hold, go to `found`.
  void list_folder(Task& task, std::vector<Task>& found) {
    const bool is_root = task.begin == kRoot;
    const std::string relative =
        is_root ? "" : std::string(stored_->path(stored_->rows[task.begin]));
    const std::uint32_t first = is_root ? 0 : task.begin + 1;
    const std::uint32_t end =
        is_root ? static_cast<std::uint32_t>(stored_->rows.size()) : stored_->rows[task.begin].end;
    common::UniqueFd owned;
    if (is_root) {
      // A descriptor of its own to list, as a listing moves it: the root's may only be
      // searchable, and the root may be listed twice at once.
      owned.reset(::openat(root_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!owned) return stop(FreshWalk::differs, common::last_io_error_text());
    } else {
      // Beneath the root without following a link anywhere on the way.
      auto opened = root_.open(root_.path() / relative, O_RDONLY | O_DIRECTORY);
      if (!opened) {
        // Gone, or replaced by a file or a link, since its row was looked at.
        if (is_vanished_folder_error(opened.error())) return stop(FreshWalk::differs);
        return stop(FreshWalk::differs, opened.error());
      }
      owned = std::move(*opened);
    }
    const int fd = owned.get();
    std::vector<AncestorKey>& ancestors = task.ancestors;
    auto is_ancestor = [&](const struct stat& st) {
      if (ancestors.empty()) ancestors = ancestors_of(relative, fd);
      return std::ranges::find(ancestors, AncestorKey{st.st_dev, st.st_ino}) != ancestors.end();
    };
    // Names in one buffer, entries with the little of their metadata the merge compares.
    struct Listed {
      std::uint32_t at, size;  // the name in `names`
      bool is_dir;
      std::int64_t modified;  // a folder's
      Stamp stamp;
      AncestorKey key;  // a folder's
    };
    std::string names;
    std::vector<Listed> listed;
    auto add = [&](std::string_view name, const struct stat& st, bool is_dir) {
      listed.push_back({static_cast<std::uint32_t>(names.size()),
                        static_cast<std::uint32_t>(name.size()), is_dir, modified_seconds(st),
                        stamp_of(st), AncestorKey{st.st_dev, st.st_ino}});
      names.append(name);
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
      if (type == DT_REG || type == DT_DIR) {
        if (::fstatat(fd, name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
          // The common cases: a document or a folder, looked at once.
          if (type == DT_REG && S_ISREG(st.st_mode)) {
            add(name, st, false);
            return true;
          }
          if (type == DT_DIR && S_ISDIR(st.st_mode)) {
            if (!is_ancestor(st)) add(name, st, true);
            return true;
          }
        } else if (type == DT_DIR) {
          if (errno == ENOENT) return true;  // gone since the listing
          stop(FreshWalk::differs, common::last_io_error_text());
          return false;
        }
      }
      // A link, an entry of unknown type, or one that changed since the listing.
      std::string child;
      if (type == DT_LNK || type == DT_UNKNOWN) child = (root_.path() / relative / name).string();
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
      add(name, look->st, is_dir);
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

    std::uint32_t i = first;
    for (const Listed& entry : listed) {
      if (i >= end) return stop(FreshWalk::differs);
      const Row& row = stored_->rows[i];
      const std::string_view path = stored_->path(row), name = name_of(entry);
      const bool same_path = relative.empty()
                                 ? path == name
                                 : path.size() == relative.size() + 1 + name.size() &&
                                       path.starts_with(relative) && path[relative.size()] == '/' &&
                                       path.ends_with(name);
      if (!same_path || row.is_dir != entry.is_dir) return stop(FreshWalk::differs);
      if (entry.is_dir) {
        if (row.modified != entry.modified) return stop(FreshWalk::differs);
        // The entries of a folder whose stamp holds are looked up by their rows, unless only a
        // listing looks at them.
        if (row.in_listed_folder && !trusted_stamp(row, entry.stamp)) {
          Task sub{true, i, 0, {}};
          if (!ancestors.empty()) {
            sub.ancestors = ancestors;
            sub.ancestors.push_back(entry.key);
          }
          found.push_back(std::move(sub));
        }
        i = row.end;
      } else {
        if (!row.stamped || !row.sure || row.stamp != entry.stamp) return stop(FreshWalk::differs);
        ++i;
      }
    }
    if (i != end) stop(FreshWalk::differs);
  }

  const std::shared_ptr<const sandbox::RootFolder> root_owner_;
  const sandbox::RootFolder& root_;
  std::shared_ptr<const Stored> stored_;
  std::uint32_t rows_ = 0;
  // The calling thread's: where each part ends, and the first not read yet.
  std::vector<std::uint32_t> part_ends_;
  std::size_t next_part_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;                    // every task given, in the order given
  std::vector<std::size_t> to_take_;          // into `tasks_`: parts no thread has taken
  std::vector<std::size_t> listings_;         // into `tasks_`: listings no thread has taken
  std::size_t first_undone_ = 0;              // the calling thread's place in `tasks_`
  std::unordered_set<std::uint32_t> listed_;  // folders given a listing task
  std::uint32_t read_ = 0;                    // rows read
  bool all_read_ = false;
  std::size_t waiting_ = 0;  // helpers waiting for rows
  unsigned helpers_ = 0;
  std::size_t held_ = 0;  // tasks held by helpers while tests ask them to
  std::atomic<bool> closed_{false};
  std::atomic<int> outcome_{kRunning};
  std::string error_;
};

// The walk of the rows read from `stored_walk`, the helpers looking them up as they are read;
// nullopt, with the walker closed, when there is no blob this build reads.
std::optional<Result<FreshWalk>> walk_kept_rows(sqlite3* db,
                                                const std::shared_ptr<FreshWalker>& walker,
                                                const std::function<void()>* alongside) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(db, "main", "stored_walk", "rows", 1, 0, &blob) != SQLITE_OK) {
    sqlite3_blob_close(blob);
    return std::nullopt;
  }
  auto stored = std::make_shared<Stored>();
  bool read = false;
  {
    BlobReader in(blob);
    read = unpack_rows(
        in, *stored,
        [&](std::size_t rows) { FreshWalker::begin(walker, stored, rows, walk_threads(rows) - 1); },
        [&](std::uint32_t rows) { walker->read(rows); });
  }
  if (!read) {
    walker->close();
    return std::nullopt;
  }
  return walker->run(alongside);
}

}  // namespace

std::size_t hold_walk_helpers_for_testing(bool hold) {
  g_hold_helpers.store(hold);
  return g_helper_tasks_held.exchange(0);
}

Result<FreshWalk> fresh_walk(sqlite3* db, std::shared_ptr<const sandbox::RootFolder> root,
                             const std::function<void()>* alongside, bool* rows_kept) {
  {
    auto walker = std::make_shared<FreshWalker>(root);
    struct Close {
      FreshWalker& walker;
      ~Close() { walker.close(); }
    } close{*walker};
    if (auto walked = walk_kept_rows(db, walker, alongside)) {
      if (rows_kept) *rows_kept = true;
      return std::move(*walked);
    }
  }
  // No blob in a database made before, or after a write no scan has followed yet.
  auto tables = rows_from_tables(db);
  if (!tables) return fail(tables.error());
  mark_rows_in_listed_folders(*tables);
  const std::size_t rows = tables->rows.size();
  auto walker = std::make_shared<FreshWalker>(std::move(root));
  struct Close {
    FreshWalker& walker;
    ~Close() { walker.close(); }
  } close{*walker};
  FreshWalker::begin(walker, std::make_shared<const Stored>(std::move(*tables)), rows,
                     walk_threads(rows) - 1);
  return walker->run(alongside);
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
