#pragma once
// A bounded first-in-first-out channel between one producer side and one consumer.
// A full channel makes the sender wait, so nothing is lost while the consumer lives;
// a closed channel still hands out what it holds.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace qv::platform {

template <class T>
class BatchChannel {
 public:
  explicit BatchChannel(std::size_t capacity) : capacity_(capacity) {}

  // False when the receiving side is gone (the message is dropped).
  bool send(T value) {
    std::unique_lock<std::mutex> l(mutex_);
    not_full_.wait(l, [&] { return receiver_gone_ || queue_.size() < capacity_; });
    if (receiver_gone_) return false;
    queue_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }

  // Waits without limit; nothing when closed and empty.
  std::optional<T> receive() {
    std::unique_lock<std::mutex> l(mutex_);
    not_empty_.wait(l, [&] { return closed_ || !queue_.empty(); });
    return take(l);
  }

  // Waits until the deadline; nothing when it passes or when closed and empty.
  std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> l(mutex_);
    not_empty_.wait_until(l, deadline, [&] { return closed_ || !queue_.empty(); });
    return take(l);
  }

  // The sending side is gone.
  void close() {
    std::lock_guard<std::mutex> l(mutex_);
    closed_ = true;
    not_empty_.notify_all();
  }
  // The receiving side is gone: senders stop waiting.
  void close_receiver() {
    std::lock_guard<std::mutex> l(mutex_);
    receiver_gone_ = true;
    queue_.clear();
    not_full_.notify_all();
  }
  bool closed() const {
    std::lock_guard<std::mutex> l(mutex_);
    return closed_;
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front());
    queue_.pop_front();
    not_full_.notify_one();
    return v;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_empty_, not_full_;
  std::deque<T> queue_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

}  // namespace qv::platform
