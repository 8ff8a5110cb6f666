#include "search_index/gram_filter.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "common/case_fold.hpp"
#include "search_index/sqlite.hpp"

namespace search_index {

using common::fail;
using common::Result;

namespace {

constexpr int kBucketBits = 13;
constexpr std::uint32_t kBuckets = 1u << kBucketBits;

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

Result<std::optional<std::int64_t>> single_integer(sqlite3* db, const char* text) {
  auto stmt = sql::Statement::prepare(db, text);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row || stmt->column_type(0) == SQLITE_NULL) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(stmt->column_int64(0));
}

}  // namespace

void GramFilterBuilder::add(std::int64_t file_id, std::string_view relative_path,
                            std::string_view text, std::optional<std::string_view> heading) {
  auto mark = [&](std::string_view field) {
    common::to_lower_into(folded_, field);
    const auto* p = reinterpret_cast<const unsigned char*>(folded_.data());
    for (std::size_t i = 0; i + 3 <= folded_.size(); ++i) {
      const std::uint32_t b = bucket_of(p[i], p[i + 1], p[i + 2]);
      seen_[b / 64] |= std::uint64_t{1} << (b % 64);
    }
  };
  if (current_ != file_id) {
    finish_document();
    current_ = file_id;
    current_path_ = relative_path;
    seen_.assign(kBuckets / 64, 0);
    mark(relative_path);
  }
  // Fields are folded one by one: a term lies within one of them, so trigrams across their
  // borders are never needed.
  mark(text);
  if (heading) mark(*heading);
}

void GramFilterBuilder::finish_document() {
  if (!current_) return;
  const std::size_t first = grams_.size();
  for (std::size_t w = 0; w < seen_.size(); ++w)
    for (std::uint64_t v = seen_[w]; v; v &= v - 1)
      grams_.push_back(static_cast<std::uint16_t>(w * 64 + __builtin_ctzll(v)));
  documents_.push_back(Document{*current_, std::move(current_path_), first, grams_.size()});
  current_.reset();
}

Result<void> GramFilterBuilder::store(sqlite3* db) {
  finish_document();
  if (auto r = sql::exec(db,
                         "CREATE TABLE IF NOT EXISTS chunk_gram_meta ("
                         "id INTEGER PRIMARY KEY CHECK (id = 1), scan_time INTEGER NOT NULL, "
                         "max_chunk_id INTEGER NOT NULL, file_ids BLOB NOT NULL);"
                         "CREATE TABLE IF NOT EXISTS chunk_gram_bits ("
                         "bucket INTEGER PRIMARY KEY, bits BLOB NOT NULL);"
                         "DELETE FROM chunk_gram_bits; DELETE FROM chunk_gram_meta;");
      !r)
    return r;
  auto scan_time = single_integer(db, "SELECT last_scan_time FROM workspaces WHERE id = 1");
  if (!scan_time) return fail(scan_time.error());
  auto max_id = single_integer(db, "SELECT max(id) FROM chunks");
  if (!max_id) return fail(max_id.error());

  // Bit positions follow the substring pass's order: relative paths compared as bytes.
  std::vector<const Document*> order;
  order.reserve(documents_.size());
  for (const Document& d : documents_) order.push_back(&d);
  std::sort(order.begin(), order.end(), [](const Document* a, const Document* b) {
    return a->relative_path < b->relative_path;
  });
  const std::size_t words = (order.size() + 63) / 64;
  std::vector<std::uint64_t> bits(std::size_t{kBuckets} * words, 0);
  std::vector<std::int64_t> ids;
  ids.reserve(order.size());
  for (std::size_t pos = 0; pos < order.size(); ++pos) {
    const Document& d = *order[pos];
    ids.push_back(d.file_id);
    const std::uint64_t bit = std::uint64_t{1} << (pos % 64);
    for (std::size_t g = d.first_gram; g < d.end_gram; ++g)
      bits[std::size_t{grams_[g]} * words + pos / 64] |= bit;
  }

  auto insert = sql::Statement::prepare(
      db, "INSERT INTO chunk_gram_bits (bucket, bits) VALUES (?1, ?2)", true);
  if (!insert) return fail(insert.error());
  for (std::uint32_t b = 0; b < kBuckets; ++b) {
    const std::uint64_t* row = bits.data() + std::size_t{b} * words;
    if (std::all_of(row, row + words, [](std::uint64_t v) { return v == 0; })) continue;
    insert->bind(1, static_cast<std::int64_t>(b));
    sqlite3_bind_blob64(insert->handle(), 2, row, words * 8, SQLITE_STATIC);
    if (auto r = insert->run(); !r) return r;
  }
  auto meta = sql::Statement::prepare(
      db, "INSERT INTO chunk_gram_meta (id, scan_time, max_chunk_id, file_ids) "
          "VALUES (1, ?1, ?2, ?3)");
  if (!meta) return fail(meta.error());
  meta->bind(1, scan_time->value_or(-1)).bind(2, max_id->value_or(0));
  if (ids.empty())
    sqlite3_bind_zeroblob(meta->handle(), 3, 0);  // a NULL pointer would bind NULL
  else
    sqlite3_bind_blob64(meta->handle(), 3, ids.data(), ids.size() * 8, SQLITE_STATIC);
  return meta->run();
}

Result<std::optional<std::vector<std::int64_t>>> gram_candidates(
    sqlite3* db, const std::vector<std::string>& terms) {
  using Out = std::optional<std::vector<std::int64_t>>;
  std::vector<std::uint32_t> wanted;
  for (const std::string& term : terms) {
    auto b = buckets_of(term);
    wanted.insert(wanted.end(), b.begin(), b.end());
  }
  if (wanted.empty()) return Out();
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

  // A database without the filter (made before it existed) is no error: the full pass runs.
  auto meta = sql::Statement::prepare(
      db, "SELECT scan_time, max_chunk_id, file_ids FROM chunk_gram_meta WHERE id = 1");
  if (!meta) return Out();
  auto row = meta->step();
  if (!row) return fail(row.error());
  if (!*row) return Out();
  auto scan_time = single_integer(db, "SELECT last_scan_time FROM workspaces WHERE id = 1");
  if (!scan_time) return fail(scan_time.error());
  auto max_id = single_integer(db, "SELECT max(id) FROM chunks");
  if (!max_id) return fail(max_id.error());
  if (meta->column_int64(0) != scan_time->value_or(-1) ||
      meta->column_int64(1) != max_id->value_or(0))
    return Out();
  const auto* id_bytes = static_cast<const unsigned char*>(sqlite3_column_blob(meta->handle(), 2));
  const std::size_t count = static_cast<std::size_t>(sqlite3_column_bytes(meta->handle(), 2)) / 8;
  const std::size_t words = (count + 63) / 64;

  std::vector<std::uint64_t> acc(words, ~std::uint64_t{0});
  if (count % 64) acc.back() = (std::uint64_t{1} << (count % 64)) - 1;
  auto bucket = sql::Statement::prepare(db, "SELECT bits FROM chunk_gram_bits WHERE bucket = ?1");
  if (!bucket) return fail(bucket.error());
  for (std::uint32_t b : wanted) {
    bucket->bind(1, static_cast<std::int64_t>(b));
    auto found = bucket->step();
    if (!found) return fail(found.error());
    if (!*found) return Out(std::vector<std::int64_t>());  // no chunk has this trigram
    const auto* bits = static_cast<const unsigned char*>(sqlite3_column_blob(bucket->handle(), 0));
    const std::size_t n = std::min<std::size_t>(
        words, static_cast<std::size_t>(sqlite3_column_bytes(bucket->handle(), 0)) / 8);
    for (std::size_t w = 0; w < words; ++w) {
      std::uint64_t v = 0;
      if (w < n) std::memcpy(&v, bits + w * 8, 8);
      acc[w] &= v;
    }
    bucket->reset();
  }
  std::vector<std::int64_t> ids;
  for (std::size_t w = 0; w < words; ++w) {
    for (std::uint64_t v = acc[w]; v; v &= v - 1) {
      const std::size_t i = w * 64 + static_cast<std::size_t>(__builtin_ctzll(v));
      std::int64_t id;
      std::memcpy(&id, id_bytes + i * 8, 8);
      ids.push_back(id);
    }
  }
  return Out(std::move(ids));
}

}  // namespace search_index
