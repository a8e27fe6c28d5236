#pragma once
// A fixed pool of worker threads that takes queued work in submission order.
// `shutdown` returns at once: work not yet started is dropped and never
// runs, work already running finishes on its thread, and later `post` calls
// throw std::logic_error. The destructor shuts down and joins the threads.
// Work must not throw (what escapes is dropped).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kinemora::service {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> work);
  void shutdown();

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kinemora::service
