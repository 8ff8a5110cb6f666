/*
 * Keeps translated blocks in two byte-capped maps, one per direction, so a block seen before can
 * be answered from memory. Each map pairs a recency list, which owns the texts, with a hash index
 * whose keys are views into that list. Public methods take the map's mutex for their whole run,
 * and eviction expects it to be held already.
 */
#include "translation/memory.hpp"

#include "common/text.hpp"

namespace translation {

void LruTextMap::put(std::string key, std::string value) {
  std::lock_guard lock(mutex_);
  // A replaced entry gives back its old charge first. Replacing "cat" with value "dog" frees 3 + 3
  // + 64 = 70 bytes before the new cost is added.
  if (auto it = index_.find(key); it != index_.end()) {
    const auto node = it->second;
    bytes_ -= cost(*node);
    // The index's key views the node's text, so the index entry goes before the node.
    index_.erase(it);
    order_.erase(node);
  }
  order_.push_front(Entry{std::move(key), std::move(value)});
  bytes_ += cost(order_.front());
  // The index key must view the list node's string, since the parameter has been moved from. List
  // nodes never relocate, so the view holds until the node is erased.
  index_.emplace(order_.front().key, order_.begin());
  evict_locked();
}

std::optional<std::string> LruTextMap::get(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  // Splicing relinks the node without copying it, so the iterator and the index's view stay valid.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->value;
}

void LruTextMap::clear() {
  std::lock_guard lock(mutex_);
  index_.clear();
  order_.clear();
  bytes_ = 0;
}

std::size_t LruTextMap::size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

std::size_t LruTextMap::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void LruTextMap::evict_locked() {
  // The newest entry sits at the front and goes last, only when it exceeds the limit alone.
  while (bytes_ > byte_limit_ && !order_.empty()) {
    bytes_ -= cost(order_.back());
    index_.erase(order_.back().key);
    order_.pop_back();
  }
}

namespace {

// Created on first use, never destroyed: conversions may still run while the process exits.
LruTextMap& jp_translation_cache() {
  static auto* map = new LruTextMap(kMemoryByteLimit);
  return *map;
}

LruTextMap& en_translation_cache() {
  static auto* map = new LruTextMap(kMemoryByteLimit);
  return *map;
}

}  // namespace

void cache_translation(std::string_view english, std::string_view japanese) {
  const std::string_view en = common::trim_white_space(english);
  const std::string_view jp = common::trim_white_space(japanese);
  if (en.empty() || jp.empty()) return;
  jp_translation_cache().put(std::string(en), std::string(jp));
  // When two English texts share one Japanese text, the later one wins here.
  en_translation_cache().put(std::string(jp), std::string(en));
}

std::optional<std::string> get_cached_jp(std::string_view english) {
  return jp_translation_cache().get(common::trim_white_space(english));
}

std::optional<std::string> get_cached_en(std::string_view japanese) {
  return en_translation_cache().get(common::trim_white_space(japanese));
}

void clear_translation_memory() {
  jp_translation_cache().clear();
  en_translation_cache().clear();
}

}  // namespace translation
