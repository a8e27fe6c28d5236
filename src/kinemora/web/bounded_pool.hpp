#pragma once
// The server's connection pool: a fixed number of handler threads and a
// bounded queue of connections waiting for one (`max_waiting` beyond the idle
// threads), so an overloaded server sheds load
// instead of queueing without limit. A connection that finds the queue full
// is handed to one shedding thread (with a bounded queue of its own; past
// that, the accepting thread itself), which serves it in "overloaded" mode:
// overloaded() is true there, and the application answers 503 at once.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kinemora/web/http.hpp"

namespace kinemora::web {

class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(std::size_t threads, std::size_t max_waiting);
  ~BoundedPool() override;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  // True on a thread serving a connection the pool had no room for.
  static bool overloaded() noexcept;

 private:
  struct Lane {
    std::deque<std::function<void()>> queue;
    std::size_t limit = 0;
  };
  void work(Lane& lane, bool shedding);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::size_t handlers_ = 1;
  std::size_t busy_ = 0;  // handler threads serving a connection
  Lane main_;
  Lane shed_;
  std::vector<std::thread> threads_;
};

}  // namespace kinemora::web
