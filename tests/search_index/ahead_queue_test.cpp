// The scan's hand-off between the thread that reads documents and the one that writes them.
#include "search_index/ahead_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stop_token>
#include <thread>
#include <utility>

namespace {

// Counts the weight alive at once, and which items the making thread destroyed.
struct LiveWeight {
  std::atomic<int> now{0}, most{0}, destroyed_by_maker{0};
  std::thread::id maker;
};

class Weighed {
 public:
  Weighed(LiveWeight* live, int index) : live_(live), index_(index) {
    const int now = live_->now += kWeight;
    int most = live_->most;
    while (now > most && !live_->most.compare_exchange_weak(most, now)) {
    }
  }
  Weighed(Weighed&& other) noexcept
      : live_(std::exchange(other.live_, nullptr)), index_(other.index_) {}
  Weighed& operator=(Weighed&&) = delete;
  ~Weighed() {
    if (!live_) return;
    live_->now -= kWeight;
    if (std::this_thread::get_id() == live_->maker) ++live_->destroyed_by_maker;
  }
  int index() const { return index_; }

  static constexpr int kWeight = 10;

 private:
  LiveWeight* live_;
  int index_;
};

}  // namespace

// Items handed back are destroyed by the maker before it puts more: what is alive at once stays
// within the limit plus the few items the threads hold or have just handed back.
TEST(AheadQueue, HandedBackItemsAreDestroyedByTheMakerWithinTheLimit) {
  constexpr int kItems = 400, kLimit = 100;
  LiveWeight live;
  auto queue = std::make_unique<search_index::AheadQueue<Weighed>>(kLimit);
  std::atomic<bool> go{false};
  std::jthread maker([&](std::stop_token stop) {
    go.wait(false);
    for (int i = 0; i < kItems; ++i)
      if (!queue->put(Weighed(&live, i), Weighed::kWeight, stop)) return;
  });
  live.maker = maker.get_id();
  go = true;
  go.notify_one();
  for (int i = 0; i < kItems; ++i) {
    Weighed item = queue->take();
    ASSERT_EQ(item.index(), i);
    queue->give_back(std::move(item));
  }
  maker.join();
  queue.reset();
  EXPECT_EQ(live.now, 0);
  EXPECT_LE(live.most, kLimit + 4 * Weighed::kWeight);
  // Only those handed back after the maker's last item are left to the queue's end.
  EXPECT_GE(live.destroyed_by_maker, kItems - kLimit / Weighed::kWeight - 2);
}
