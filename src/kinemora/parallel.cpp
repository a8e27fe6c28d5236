#include "kinemora/parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "kinemora/errors.hpp"

namespace kinemora {

int thread_limit() {
  const char* text = std::getenv(kThreadsEnv);
  if (text == nullptr || *text == '\0') {
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : static_cast<int>(hardware);
  }
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 4096) {
    throw ConfigurationError(std::string(kThreadsEnv) + " must be a whole number of threads (1 or more), not '" +
                             text + "'");
  }
  return static_cast<int>(value);
}

namespace {
// Whether this thread runs a body of parallel_for_index (or waits for one).
thread_local bool t_inside_loop = false;
}  // namespace

void parallel_for_index(std::size_t n, const std::function<void(std::size_t)>& body) {
  if (n == 0) return;
  const int limit = thread_limit();
  std::vector<std::exception_ptr> failures(n);
  const auto run = [&](std::size_t i) {
    const bool outer = t_inside_loop;
    t_inside_loop = true;
    try {
      body(i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
    t_inside_loop = outer;
  };
  const auto loop = [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) run(i);
    });
  };
  if (limit == 1 || n == 1) {
    for (std::size_t i = 0; i < n; ++i) run(i);
  } else if (t_inside_loop) {
    // A loop inside another one shares the outer loop's threads: a second
    // arena would hold its caller waiting for threads the outer loop keeps.
    loop();
  } else {
    tbb::task_arena arena(limit);
    arena.execute(loop);
  }
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace kinemora
