// A hand-off from a thread that makes items, in order, to the thread that takes them: at most
// `limit` of their weight waits (or one item, whatever its weight), so memory stays bounded, and
// the maker is woken again once half of that is taken, not for every item. The taker may hand
// items back when done with them: the maker destroys them (their memory came from its thread's
// arena) before it puts its next item, and is woken for them once half is taken.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

namespace search_index {

template <class T>
class AheadQueue {
 public:
  explicit AheadQueue(std::size_t limit) : limit_(limit) {}

  // Waits for room; false, with nothing put, once `stop` is requested.
  bool put(T item, std::size_t weight, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
      if (!returned_.empty()) {
        std::vector<T> done;
        done.swap(returned_);
        lock.unlock();
        done.clear();
        lock.lock();
        if (returned_.empty()) returned_.swap(done);  // keeps its room for the next ones
      }
      if (queue_.empty() || waiting_ + weight <= limit_) break;
      if (!room_.wait(lock, stop, [&] {
            return queue_.empty() || waiting_ + weight <= limit_ ||
                   (waiting_ <= limit_ / 2 && !returned_.empty());
          }))
        return false;
    }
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

  // An item taken, handed back to be destroyed by the maker.
  void give_back(T item) {
    std::lock_guard lock(mutex_);
    returned_.push_back(std::move(item));
    if (waiting_ <= limit_ / 2) room_.notify_one();
  }

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable_any room_;  // woken by a stop as well
  std::deque<std::pair<T, std::size_t>> queue_;
  std::size_t waiting_ = 0;
  std::vector<T> returned_;
};

}  // namespace search_index
