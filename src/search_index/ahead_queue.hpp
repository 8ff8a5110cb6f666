// A hand-off from a thread that makes items, in order, to the thread that takes them: at most
// `limit` of their weight waits (or one item, whatever its weight), so memory stays bounded, and
// the maker is woken again once half of that is taken, not for every item.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>
#include <utility>

namespace search_index {

template <class T>
class AheadQueue {
 public:
  explicit AheadQueue(std::size_t limit) : limit_(limit) {}

  // Waits for room; false, with nothing put, once `stop` is requested.
  bool put(T item, std::size_t weight, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!room_.wait(lock, stop, [&] { return queue_.empty() || waiting_ + weight <= limit_; }))
      return false;
    waiting_ += weight;
    queue_.emplace_back(std::move(item), weight);
    ready_.notify_one();
    return true;
  }

  // The next item in order; waits for it.
  T take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty(); });
    auto [item, weight] = std::move(queue_.front());
    queue_.pop_front();
    waiting_ -= weight;
    if (waiting_ <= limit_ / 2) room_.notify_one();
    return std::move(item);
  }

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable_any room_;  // woken by a stop as well
  std::deque<std::pair<T, std::size_t>> queue_;
  std::size_t waiting_ = 0;
};

}  // namespace search_index
