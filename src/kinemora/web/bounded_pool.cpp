#include "kinemora/web/bounded_pool.hpp"

namespace kinemora::web {
namespace {
thread_local bool t_overloaded = false;

void run_overloaded(const std::function<void()>& fn) {
  t_overloaded = true;
  fn();
  t_overloaded = false;
}
}  // namespace

bool BoundedPool::overloaded() noexcept { return t_overloaded; }

BoundedPool::BoundedPool(std::size_t threads, std::size_t max_waiting) {
  main_.limit = max_waiting;
  handlers_ = std::max<std::size_t>(threads, 1);
  shed_.limit = 4 * max_waiting + 16;
  for (std::size_t i = 0; i < handlers_; ++i) threads_.emplace_back([this] { work(main_, false); });
  threads_.emplace_back([this] { work(shed_, true); });
}

BoundedPool::~BoundedPool() { shutdown(); }

void BoundedPool::enqueue(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Room: an idle handler thread, or a place in the waiting queue.
    const bool room = busy_ + main_.queue.size() < handlers_ + main_.limit;
    Lane* lane = room ? &main_ : shed_.queue.size() < shed_.limit ? &shed_ : nullptr;
    if (lane != nullptr) {
      lane->queue.push_back(std::move(fn));
      wake_.notify_all();
      return;
    }
  }
  // Both queues full: the accepting thread answers this one itself, which
  // also stops it accepting more until it is done.
  run_overloaded(fn);
}

void BoundedPool::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void BoundedPool::work(Lane& lane, bool shedding) {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !lane.queue.empty(); });
      if (lane.queue.empty()) return;  // stopping, and nothing left to answer
      fn = std::move(lane.queue.front());
      lane.queue.pop_front();
      if (!shedding) ++busy_;
    }
    if (shedding) {
      run_overloaded(fn);
    } else {
      fn();
      std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
    }
  }
}

}  // namespace kinemora::web
