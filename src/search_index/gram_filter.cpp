#include "search_index/gram_filter.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/case_fold.hpp"
#include "search_index/sqlite.hpp"

namespace search_index {

using common::fail;
using common::Result;

namespace {

// 8192 buckets: with 4096, an 8 KiB block set a fifth of them on average and large blocks far
// more, so a rare eight-trigram word let through 60 of 2600 blocks of a real corpus; now about
// a fifth of that, for a filter twice the size (8% of the database).
constexpr int kBucketBits = 13;
constexpr std::uint32_t kBuckets = 1u << kBucketBits;
constexpr std::size_t kBlockBytes = 8192;
constexpr std::int64_t kSegmentSlots = 1024;
constexpr std::size_t kSegmentWords = kSegmentSlots / 64;
constexpr std::size_t kWriteBatch = 64;
// More candidate blocks than this and the ordered full pass, which stops at its first hits,
// costs less than sorting them.
constexpr std::size_t kMaxCandidateBlocks = 1024;

std::uint32_t bucket_of(unsigned char a, unsigned char b, unsigned char c) {
  const std::uint32_t x = a | (std::uint32_t{b} << 8) | (std::uint32_t{c} << 16);
  return (x * 0x9E3779B1u) >> (32 - kBucketBits);
}

// The buckets of every trigram of `bytes`, each once.
std::vector<std::uint32_t> buckets_of(std::string_view bytes) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i + 3 <= bytes.size(); ++i)
    out.push_back(bucket_of(bytes[i], bytes[i + 1], bytes[i + 2]));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

constexpr const char* kTablesSql =
    "CREATE TABLE IF NOT EXISTS gram_meta (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "scan_time INTEGER NOT NULL, max_chunk_id INTEGER NOT NULL, next_slot INTEGER NOT NULL, "
    "live_slots INTEGER NOT NULL, dead_slots INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS gram_slots (slot INTEGER PRIMARY KEY, file_id INTEGER NOT NULL, "
    "first_chunk INTEGER NOT NULL, last_chunk INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_gram_slots_file_id ON gram_slots(file_id);"
    "CREATE TABLE IF NOT EXISTS gram_bits (key INTEGER PRIMARY KEY, bits BLOB NOT NULL);"
    // The per-document filter of earlier versions.
    "DROP TABLE IF EXISTS chunk_gram_meta; DROP TABLE IF EXISTS chunk_gram_bits;";

// The stored filter describes the chunks when it was written by the scan that last wrote them.
constexpr const char* kCurrentSql =
    "SELECT next_slot, live_slots, dead_slots FROM gram_meta WHERE id = 1 "
    "AND scan_time = (SELECT last_scan_time FROM workspaces WHERE id = 1) "
    "AND max_chunk_id = (SELECT ifnull(max(id), 0) FROM chunks)";

std::int64_t bits_key(std::int64_t segment, std::uint32_t bucket) {
  return segment * kBuckets + bucket;
}

using BlockBits = std::array<std::uint64_t, kBuckets / 64>;
static_assert(std::is_same_v<BlockBits, decltype(DocumentGrams::Block::buckets)>);

void mark(std::string& folded, BlockBits& bits, std::string_view field) {
  common::to_lower_into(folded, field);
  const auto* p = reinterpret_cast<const unsigned char*>(folded.data());
  for (std::size_t i = 0; i + 3 <= folded.size(); ++i) {
    const std::uint32_t b = bucket_of(p[i], p[i + 1], p[i + 2]);
    bits[b / 64] |= std::uint64_t{1} << (b % 64);
  }
}

}  // namespace

struct GramFilterWriter::State {
  bool fresh = false;
  std::int64_t stored_slots = 0;  // slots written before this scan
  std::int64_t next_slot = 0, live_slots = 0, dead_slots = 0;
  std::optional<std::int64_t> first_added;

  // The block being filled.
  std::optional<GramBlock> block;
  std::size_t block_bytes = 0;
  BlockBits block_bits{};
  std::string folded;

  // The blocks of the segment new slots go to, each slot's buckets as the block has them: a
  // copy per block, turned bucket-major 64 by 64 when the segment is written. Setting each
  // bucket's bit of the slot in bucket-major rows (a megabyte) was a cache miss per bucket,
  // 3% of a first scan's writing thread.
  std::int64_t segment = -1;
  std::vector<BlockBits> segment_blocks;

  std::optional<sql::Statement> insert_slot, delete_slots, read_bits, write_bits, write_many_bits;
  // Rows of the segment being written, kWriteBatch at a time.
  std::vector<std::pair<std::int64_t, std::array<std::uint64_t, kSegmentWords>>> pending_rows;
};

GramFilterWriter::GramFilterWriter(sqlite3* db) : db_(db), state_(std::make_unique<State>()) {}
GramFilterWriter::GramFilterWriter(GramFilterWriter&&) noexcept = default;
GramFilterWriter& GramFilterWriter::operator=(GramFilterWriter&&) noexcept = default;
GramFilterWriter::~GramFilterWriter() = default;

Result<GramFilterWriter> GramFilterWriter::begin(sqlite3* db) {
  if (auto r = sql::exec(db, kTablesSql); !r) return fail(r.error());
  GramFilterWriter writer(db);
  State& s = *writer.state_;
  bool stored = false;
  {
    auto current = sql::Statement::prepare(db, kCurrentSql);
    if (!current) return fail(current.error());
    auto row = current->step();
    if (!row) return fail(row.error());
    if ((stored = *row)) {
      s.next_slot = current->column_int64(0);
      s.live_slots = current->column_int64(1);
      s.dead_slots = current->column_int64(2);
    }
  }
  s.fresh = !stored || (s.dead_slots > s.live_slots && s.dead_slots > kSegmentSlots);
  if (s.fresh) {
    if (auto r =
            sql::exec(db, "DELETE FROM gram_slots; DELETE FROM gram_bits; DELETE FROM gram_meta");
        !r)
      return fail(r.error());
    s.next_slot = s.live_slots = s.dead_slots = 0;
  }
  s.stored_slots = s.next_slot;
  auto prepare = [&](std::optional<sql::Statement>& out, const char* text) -> Result<void> {
    auto made = sql::Statement::prepare(db, text, true);
    if (!made) return fail(made.error());
    out.emplace(std::move(*made));
    return {};
  };
  if (auto r = prepare(s.insert_slot,
                       "INSERT INTO gram_slots (slot, file_id, first_chunk, last_chunk) "
                       "VALUES (?1, ?2, ?3, ?4)");
      !r)
    return fail(r.error());
  if (auto r = prepare(s.delete_slots, "DELETE FROM gram_slots WHERE file_id = ?1"); !r)
    return fail(r.error());
  if (auto r = prepare(s.read_bits, "SELECT bits FROM gram_bits WHERE key = ?1"); !r)
    return fail(r.error());
  if (auto r =
          prepare(s.write_bits, "INSERT OR REPLACE INTO gram_bits (key, bits) VALUES (?1, ?2)");
      !r)
    return fail(r.error());
  std::string many = "INSERT OR REPLACE INTO gram_bits (key, bits) VALUES (?, ?)";
  for (std::size_t i = 1; i < kWriteBatch; ++i) many += ", (?, ?)";
  if (auto r = prepare(s.write_many_bits, many.c_str()); !r) return fail(r.error());
  s.pending_rows.reserve(kWriteBatch);
  return writer;
}

Result<void> GramFilterWriter::remove_file(std::int64_t file_id) {
  State& s = *state_;
  // A filter built anew takes the surviving chunks from the table at the end.
  if (s.fresh) return {};
  s.delete_slots->bind(1, file_id);
  if (auto r = s.delete_slots->run(); !r) return r;
  const std::int64_t removed = sqlite3_changes64(db_);
  s.live_slots -= removed;
  s.dead_slots += removed;
  return {};
}

namespace {

// Writes the rows gathered, a full batch in one statement: a segment has up to 8192 rows, and
// one statement per row was most of the cost of writing them.
Result<void> write_pending_rows(GramFilterWriter::State& s) {
  auto bind_row = [](sql::Statement& statement, int first, const auto& pending) {
    statement.bind(first, pending.first);
    sqlite3_bind_blob64(statement.handle(), first + 1, pending.second.data(), kSegmentWords * 8,
                        SQLITE_STATIC);
  };
  if (s.pending_rows.size() == kWriteBatch) {
    for (std::size_t i = 0; i < kWriteBatch; ++i)
      bind_row(*s.write_many_bits, static_cast<int>(2 * i + 1), s.pending_rows[i]);
    if (auto r = s.write_many_bits->run(); !r) return r;
  } else {
    for (const auto& pending : s.pending_rows) {
      bind_row(*s.write_bits, 1, pending);
      if (auto r = s.write_bits->run(); !r) return r;
    }
  }
  s.pending_rows.clear();
  return {};
}

// Transposes a 64x64 bit matrix in place: bit j of word i moves to bit i of word j.
void transpose_64(std::array<std::uint64_t, 64>& a) {
  std::uint64_t mask = 0x00000000FFFFFFFFull;
  for (std::size_t width = 32; width != 0; width >>= 1, mask ^= mask << width)
    for (std::size_t k = 0; k < 64; k = ((k | width) + 1) & ~width) {
      const std::uint64_t t = ((a[k] >> width) ^ a[k | width]) & mask;
      a[k] ^= t << width;
      a[k | width] ^= t;
    }
}

// Writes the bits of one segment, merged with what an earlier scan stored for its slots.
Result<void> flush_segment(GramFilterWriter::State& s) {
  if (s.segment < 0) return {};
  const bool had_rows = s.segment * kSegmentSlots < s.stored_slots;
  // 64 buckets at a time: `group[j][w]` holds bucket 64g+j's bits of slots 64w to 64w+63.
  std::array<std::array<std::uint64_t, kSegmentWords>, 64> group;
  std::array<std::uint64_t, 64> square;
  std::array<std::uint64_t, kSegmentWords> row{};
  for (std::uint32_t b = 0; b < kBuckets; ++b) {
    const std::size_t j = b % 64;
    if (j == 0) {
      const std::size_t g = b / 64;
      for (std::size_t w = 0; w < kSegmentWords; ++w) {
        std::uint64_t any = 0;
        for (std::size_t i = 0; i < 64; ++i) any |= square[i] = s.segment_blocks[w * 64 + i][g];
        if (any) transpose_64(square);
        for (std::size_t k = 0; k < 64; ++k) group[k][w] = square[k];
      }
    }
    const std::uint64_t* mine = group[j].data();
    if (std::all_of(mine, mine + kSegmentWords, [](std::uint64_t v) { return v == 0; })) continue;
    std::copy(mine, mine + kSegmentWords, row.begin());
    const std::int64_t key = bits_key(s.segment, b);
    if (had_rows) {
      s.read_bits->reset();
      s.read_bits->bind(1, key);
      auto found = s.read_bits->step();
      if (!found) return fail(found.error());
      if (*found) {
        const auto* old =
            static_cast<const unsigned char*>(sqlite3_column_blob(s.read_bits->handle(), 0));
        const std::size_t n = std::min<std::size_t>(
            kSegmentWords,
            static_cast<std::size_t>(sqlite3_column_bytes(s.read_bits->handle(), 0)) / 8);
        for (std::size_t w = 0; w < n; ++w) {
          std::uint64_t v;
          std::memcpy(&v, old + w * 8, 8);
          row[w] |= v;
        }
      }
      s.read_bits->reset();
    }
    s.pending_rows.emplace_back(key, row);
    if (s.pending_rows.size() == kWriteBatch)
      if (auto r = write_pending_rows(s); !r) return r;
  }
  if (auto r = write_pending_rows(s); !r) return r;
  s.segment = -1;
  return {};
}

Result<void> close_block(GramFilterWriter::State& s) {
  if (!s.block) return {};
  const std::int64_t slot = s.next_slot++;
  ++s.live_slots;
  s.insert_slot->bind(1, slot)
      .bind(2, s.block->file_id)
      .bind(3, s.block->first_chunk)
      .bind(4, s.block->last_chunk);
  if (auto r = s.insert_slot->run(); !r) return r;
  const std::int64_t segment = slot / kSegmentSlots;
  if (segment != s.segment) {
    if (auto r = flush_segment(s); !r) return r;
    s.segment = segment;
    s.segment_blocks.assign(kSegmentSlots, BlockBits{});
  }
  s.segment_blocks[static_cast<std::size_t>(slot % kSegmentSlots)] = s.block_bits;
  s.block.reset();
  return {};
}

Result<void> add_chunk(GramFilterWriter::State& s, std::int64_t file_id, std::int64_t chunk_id,
                       std::string_view relative_path, std::string_view text,
                       std::optional<std::string_view> heading) {
  if (s.block && (s.block->file_id != file_id || s.block_bytes >= kBlockBytes))
    if (auto r = close_block(s); !r) return r;
  if (!s.block) {
    s.block = GramBlock{file_id, chunk_id, chunk_id};
    s.block_bytes = 0;
    s.block_bits.fill(0);
    mark(s.folded, s.block_bits, relative_path);
  }
  // Fields are folded one by one: a term lies within one of them, so trigrams across their
  // borders are never needed.
  mark(s.folded, s.block_bits, text);
  if (heading) mark(s.folded, s.block_bits, *heading);
  s.block->last_chunk = chunk_id;
  s.block_bytes += text.size();
  return {};
}

}  // namespace

// Blocks as add_chunk makes them, one document at a time.
DocumentGrams fold_document_grams(std::string_view relative_path,
                                  const std::vector<MarkdownChunk>& chunks) {
  DocumentGrams out;
  std::string folded;
  for (const MarkdownChunk& chunk : chunks) {
    if (out.blocks.empty() || out.blocks.back().bytes >= kBlockBytes) {
      out.blocks.emplace_back();
      mark(folded, out.blocks.back().buckets, relative_path);
    }
    DocumentGrams::Block& block = out.blocks.back();
    mark(folded, block.buckets, chunk.text);
    if (chunk.heading) mark(folded, block.buckets, *chunk.heading);
    ++block.chunks;
    block.bytes += chunk.text.size();
  }
  return out;
}

Result<void> GramFilterWriter::add_document(std::int64_t file_id,
                                            const std::vector<std::int64_t>& chunk_ids,
                                            const DocumentGrams& grams) {
  State& s = *state_;
  std::size_t first = 0;
  for (const DocumentGrams::Block& block : grams.blocks) {
    if (block.chunks == 0 || first + block.chunks > chunk_ids.size())
      return fail("the filter's blocks do not match the document's chunks");
    if (!s.first_added) s.first_added = chunk_ids[first];
    if (auto r = close_block(s); !r) return r;
    s.block = GramBlock{file_id, chunk_ids[first], chunk_ids[first + block.chunks - 1]};
    s.block_bytes = block.bytes;
    s.block_bits = block.buckets;
    first += block.chunks;
  }
  return {};
}

bool GramFilterWriter::building_anew() const { return state_->fresh; }

Result<void> GramFilterWriter::finish() {
  State& s = *state_;
  if (s.fresh) {
    // The chunks this scan kept: every one older than its first new chunk.
    auto kept = sql::Statement::prepare(
        db_,
        "SELECT c.file_id, c.id, f.relative_path, c.chunk_text, c.heading_path FROM chunks c "
        "JOIN files f ON f.id = c.file_id WHERE c.id < ?1 ORDER BY c.file_id, c.id");
    if (!kept) return fail(kept.error());
    kept->bind(1, s.first_added.value_or(INT64_MAX));
    while (true) {
      auto row = kept->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto text_of = [&](int column) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(kept->handle(), column));
        return std::string_view(
            p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(kept->handle(), column)));
      };
      std::optional<std::string_view> heading;
      if (kept->column_type(4) != SQLITE_NULL) heading = text_of(4);
      if (auto r = add_chunk(s, kept->column_int64(0), kept->column_int64(1), text_of(2),
                             text_of(3), heading);
          !r)
        return r;
    }
  }
  if (auto r = close_block(s); !r) return r;
  if (auto r = flush_segment(s); !r) return r;
  auto meta = sql::Statement::prepare(
      db_,
      "INSERT OR REPLACE INTO gram_meta (id, scan_time, max_chunk_id, next_slot, live_slots, "
      "dead_slots) VALUES (1, (SELECT last_scan_time FROM workspaces WHERE id = 1), "
      "(SELECT ifnull(max(id), 0) FROM chunks), ?1, ?2, ?3)");
  if (!meta) return fail(meta.error());
  meta->bind(1, s.next_slot).bind(2, s.live_slots).bind(3, s.dead_slots);
  return meta->run();
}

Result<std::optional<std::vector<GramBlock>>> gram_candidates(
    sqlite3* db, const std::vector<std::string>& terms) {
  using Out = std::optional<std::vector<GramBlock>>;
  std::vector<std::uint32_t> wanted;
  for (const std::string& term : terms) {
    auto b = buckets_of(term);
    wanted.insert(wanted.end(), b.begin(), b.end());
  }
  if (wanted.empty()) return Out();
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

  // A database without the filter (made before it existed) is no error: the full pass runs.
  auto current = sql::Statement::prepare(db, kCurrentSql);
  if (!current) return Out();
  auto row = current->step();
  if (!row) return fail(row.error());
  if (!*row) return Out();
  const std::int64_t slots = current->column_int64(0);

  std::vector<std::int64_t> hits;
  auto bucket = sql::Statement::prepare(db, "SELECT bits FROM gram_bits WHERE key = ?1");
  if (!bucket) return fail(bucket.error());
  for (std::int64_t segment = 0; segment * kSegmentSlots < slots; ++segment) {
    std::array<std::uint64_t, kSegmentWords> acc;
    acc.fill(~std::uint64_t{0});
    for (std::uint32_t b : wanted) {
      bucket->reset();
      bucket->bind(1, bits_key(segment, b));
      auto found = bucket->step();
      if (!found) return fail(found.error());
      if (!*found) {  // no block of this segment has this trigram
        acc.fill(0);
        break;
      }
      const auto* bits =
          static_cast<const unsigned char*>(sqlite3_column_blob(bucket->handle(), 0));
      const std::size_t n = std::min<std::size_t>(
          kSegmentWords, static_cast<std::size_t>(sqlite3_column_bytes(bucket->handle(), 0)) / 8);
      for (std::size_t w = 0; w < kSegmentWords; ++w) {
        std::uint64_t v = 0;
        if (w < n) std::memcpy(&v, bits + w * 8, 8);
        acc[w] &= v;
      }
    }
    for (std::size_t w = 0; w < kSegmentWords; ++w)
      for (std::uint64_t v = acc[w]; v; v &= v - 1) {
        hits.push_back(segment * kSegmentSlots + static_cast<std::int64_t>(w * 64) +
                       __builtin_ctzll(v));
        if (hits.size() > kMaxCandidateBlocks) return Out();
      }
  }

  // Dropped slots are passed over; the rest come in the pass's order.
  auto slot = sql::Statement::prepare(
      db,
      "SELECT s.file_id, s.first_chunk, s.last_chunk, f.relative_path FROM gram_slots s "
      "JOIN files f ON f.id = s.file_id WHERE s.slot = ?1 AND f.deleted = 0");
  if (!slot) return fail(slot.error());
  std::vector<std::pair<std::string, GramBlock>> keyed;
  for (std::int64_t hit : hits) {
    slot->reset();
    slot->bind(1, hit);
    auto found = slot->step();
    if (!found) return fail(found.error());
    if (!*found) continue;
    const auto* path = reinterpret_cast<const char*>(sqlite3_column_text(slot->handle(), 3));
    keyed.emplace_back(path ? path : "", GramBlock{slot->column_int64(0), slot->column_int64(1),
                                                   slot->column_int64(2)});
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second.first_chunk) < std::tie(b.first, b.second.first_chunk);
  });
  std::vector<GramBlock> out;
  out.reserve(keyed.size());
  for (auto& [path, block] : keyed) out.push_back(block);
  return Out(std::move(out));
}

}  // namespace search_index
