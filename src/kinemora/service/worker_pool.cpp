/*
 * Runs posted callables on a fixed set of threads that share one queue and a stop flag, both
 * guarded by mutex_; each thread stays in loop until shutdown.
 */
#include "kinemora/service/worker_pool.hpp"

#include <stdexcept>

namespace kinemora::service {

WorkerPool::WorkerPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() {
  shutdown();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void WorkerPool::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) throw std::logic_error("cannot schedule new work after shutdown");
    queue_.push_back(std::move(work));
  }
  // Notifies after the lock is released, so the woken thread need not wait for it.
  wake_.notify_one();
}

void WorkerPool::shutdown() {
  // Declared outside the locked block so that the dropped callables are destroyed after mutex_ is
  // free; their destructors may run foreign code, which could call back into the pool.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
}

void WorkerPool::loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
      // The wait ends on stop or on work, so an empty queue here means stop.
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // An exception leaving a thread function would end the process.
    try {
      work();
    } catch (...) {
    }
  }
}

}  // namespace kinemora::service
