/*
 * Runs submitted tasks on a fixed set of worker threads that share one mutex-guarded FIFO queue.
 * submit wakes one worker. The destructor sets stopping_, wakes every worker and joins them, so
 * tasks already queued still run before the threads end.
 */
#include "core/task_pool.hpp"

namespace qv {

TaskPool::TaskPool(unsigned threads) {
  // Zero is raised to one, or queued tasks would never run.
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void TaskPool::submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> l(mutex_);
      wake_.wait(l, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // The task runs outside the lock, so submit and the other workers can go on meanwhile.
    task();
  }
}

}  // namespace qv
