// The one-shot shutdown signal between whoever started a server and the server task. Sending
// never blocks and carries no value; dropping the sending end counts as sending. The server
// reports back through the same channel once its listener is closed, so a restart on the same
// port can wait for the old listener before it binds.
#pragma once

#include <utility>  // before awaitable.hpp (Boost 1.74)

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace remote {

namespace detail {
struct ShutdownShared {
  std::mutex mutex;
  std::condition_variable listener_closed_cv;
  bool fired = false;
  bool listener_closed = false;
  std::move_only_function<void()> waiter;

  void fire() {
    std::move_only_function<void()> w;
    {
      std::lock_guard lock(mutex);
      if (fired) return;
      fired = true;
      w = std::move(waiter);
    }
    if (w) w();
  }
};
}  // namespace detail

class ShutdownSender {
 public:
  explicit ShutdownSender(std::shared_ptr<detail::ShutdownShared> shared)
      : shared_(std::move(shared)) {}
  ShutdownSender(ShutdownSender&&) noexcept = default;
  ShutdownSender& operator=(ShutdownSender&& other) noexcept {
    if (this != &other) {
      send();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~ShutdownSender() { send(); }

  // Fires the signal (once; later calls do nothing).
  void send() {
    if (shared_) shared_->fire();
  }

  // Waits up to `limit` for the server to report its listener closed. True when it did (or
  // when the server never bound one).
  bool wait_listener_closed(std::chrono::milliseconds limit) {
    if (!shared_) return true;
    std::unique_lock lock(shared_->mutex);
    return shared_->listener_closed_cv.wait_for(lock, limit,
                                                [&] { return shared_->listener_closed; });
  }

 private:
  std::shared_ptr<detail::ShutdownShared> shared_;
};

class ShutdownReceiver {
 public:
  ShutdownReceiver() = default;
  explicit ShutdownReceiver(std::shared_ptr<detail::ShutdownShared> shared)
      : shared_(std::move(shared)) {}

  // Completes when the signal is sent or the sender dropped. One waiter at a time.
  template <class Token = decltype(boost::asio::use_awaitable)>
  auto wait(Token token = boost::asio::use_awaitable) {
    return boost::asio::async_initiate<Token, void()>(
        [shared = shared_](auto handler) {
          auto complete = [h = std::move(handler)]() mutable {
            auto ex = boost::asio::get_associated_executor(h);
            boost::asio::dispatch(ex, std::move(h));
          };
          if (!shared) return complete();
          std::unique_lock lock(shared->mutex);
          if (shared->fired) {
            lock.unlock();
            return complete();
          }
          shared->waiter = std::move(complete);
        },
        token);
  }

  void mark_listener_closed() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->listener_closed = true;
    }
    shared_->listener_closed_cv.notify_all();
  }

 private:
  std::shared_ptr<detail::ShutdownShared> shared_;
};

inline std::pair<ShutdownSender, ShutdownReceiver> make_shutdown_channel() {
  auto shared = std::make_shared<detail::ShutdownShared>();
  return {ShutdownSender(shared), ShutdownReceiver(shared)};
}

}  // namespace remote
