#pragma once
// Mutexes whose holder leaving its scope by an exception marks them poisoned, so
// later users get the owner's "lock failed" error instead of data left half-changed.
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <shared_mutex>

namespace qv {

struct Poisoned {};

template <class Lock>
class PoisonGuard {
 public:
  PoisonGuard(Lock lock, std::atomic<bool>& flag)
      : lock_(std::move(lock)), flag_(&flag), exceptions_(std::uncaught_exceptions()) {}
  PoisonGuard(PoisonGuard&& o) noexcept
      : lock_(std::move(o.lock_)), flag_(o.flag_), exceptions_(o.exceptions_) { o.flag_ = nullptr; }
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;
  PoisonGuard& operator=(PoisonGuard&&) = delete;
  ~PoisonGuard() {
    if (flag_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) flag_->store(true);
  }

 private:
  Lock lock_;
  std::atomic<bool>* flag_;
  int exceptions_;
};

class PoisonMutex {
 public:
  using Guard = PoisonGuard<std::unique_lock<std::mutex>>;
  std::expected<Guard, Poisoned> lock() {
    std::unique_lock<std::mutex> l(m_);
    if (poisoned_.load()) return std::unexpected(Poisoned{});
    return Guard(std::move(l), poisoned_);
  }
  bool poisoned() const { return poisoned_.load(); }
  void mark_poisoned() { poisoned_.store(true); }

 private:
  std::mutex m_;
  std::atomic<bool> poisoned_{false};
};

class PoisonSharedMutex {
 public:
  using ReadGuard = PoisonGuard<std::shared_lock<std::shared_mutex>>;
  using WriteGuard = PoisonGuard<std::unique_lock<std::shared_mutex>>;
  std::expected<ReadGuard, Poisoned> read() {
    std::shared_lock<std::shared_mutex> l(m_);
    if (poisoned_.load()) return std::unexpected(Poisoned{});
    return ReadGuard(std::move(l), poisoned_);
  }
  std::expected<WriteGuard, Poisoned> write() {
    std::unique_lock<std::shared_mutex> l(m_);
    if (poisoned_.load()) return std::unexpected(Poisoned{});
    return WriteGuard(std::move(l), poisoned_);
  }
  bool poisoned() const { return poisoned_.load(); }
  void mark_poisoned() { poisoned_.store(true); }

 private:
  std::shared_mutex m_;
  std::atomic<bool> poisoned_{false};
};

// A value that can only be reached while its mutex is held.
template <class T>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(A&&... a) : value_(std::forward<A>(a)...) {}

  // Runs fn(T&) under the lock; Poisoned when an earlier holder failed.
  template <class Fn>
  auto with(Fn&& fn) -> std::expected<decltype(fn(std::declval<T&>())), Poisoned> {
    auto g = mutex_.lock();
    if (!g) return std::unexpected(Poisoned{});
    if constexpr (std::is_void_v<decltype(fn(std::declval<T&>()))>) {
      fn(value_);
      return {};
    } else {
      return fn(value_);
    }
  }

 private:
  PoisonMutex mutex_;
  T value_;
};

}  // namespace qv
