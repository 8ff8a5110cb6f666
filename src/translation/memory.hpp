// The translation memory: process-wide English→Japanese and Japanese→English block pairs,
// shared by every conversion in the process and never written to disk. Keys and values are
// stored trimmed of Unicode White_Space; letter case and inner spacing are significant.
//
// Each direction is a separate map behind its own mutex (never both held at once), so the two
// are not kept in step as pairs. Each map is capped in bytes; the least recently used entries
// (a lookup counts as a use) leave first, so a long-running process does not grow without end.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace translation {

// Bytes an entry is charged beyond its key and value: bounds the count of tiny entries too.
inline constexpr std::size_t kMemoryEntryOverhead = 64;
// Per map. A 10 MB document and its Japanese view fit with room to spare.
inline constexpr std::size_t kMemoryByteLimit = 96u * 1024 * 1024;

// A text→text map with a byte cap and least-recently-used eviction; thread-safe.
class LruTextMap {
 public:
  explicit LruTextMap(std::size_t byte_limit) : byte_limit_(byte_limit) {}
  LruTextMap(const LruTextMap&) = delete;
  LruTextMap& operator=(const LruTextMap&) = delete;

  // Inserts or replaces; an entry larger than the whole cap is not kept.
  void put(std::string key, std::string value);
  std::optional<std::string> get(std::string_view key);
  void clear();

  std::size_t size() const;
  std::size_t bytes() const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  static std::size_t cost(const Entry& e) {
    return e.key.size() + e.value.size() + kMemoryEntryOverhead;
  }
  void evict_locked();

  mutable std::mutex mutex_;
  std::size_t byte_limit_;
  std::size_t bytes_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // views into order_
};

// Stores trimmed English→Japanese and trimmed Japanese→English; nothing when either side is
// empty after trimming.
void cache_translation(std::string_view english, std::string_view japanese);
std::optional<std::string> get_cached_jp(std::string_view english);
std::optional<std::string> get_cached_en(std::string_view japanese);

// Forgets every pair, as a new process would start: for runs that must not depend on what
// earlier conversions in the process stored.
void clear_translation_memory();

}  // namespace translation
