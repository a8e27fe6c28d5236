#pragma once
// The one way the library runs a loop over independent items (parts, links,
// joints) on several threads.
//
// parallel_for_index(n, body) calls body(i) once for every i in [0, n), on up
// to thread_limit() threads; each call must write only its own slot (a
// pre-sized output indexed by i), so results are the same for any thread
// count and any schedule. When calls throw, the loop still finishes and the
// exception of the lowest index is rethrown: the same one a serial loop
// would have thrown first.
//
// first_found(n, attempt, outer) gives what the serial loop
//   for (i = 0; i < n; ++i) if (auto v = attempt(i, stop_i)) return v;
// gives, the same value or the same exception, while the attempts after the
// first may start early on threads that would otherwise wait: a later
// attempt is asked to stop (stop_i.requested()) as soon as an earlier one
// gives a value or throws, and what it gives then is dropped. An attempt that
// sees the request may throw Abandoned to end early. `outer` chains the
// request of an enclosing attempt: once it is requested every attempt is
// asked to stop too, and first_found throws Abandoned unless it has its
// answer already. An attempt never started costs nothing, so on a busy
// machine the loop is the serial one.
//
// thread_limit(): KINEMORA_THREADS when it is set (a whole number >= 1; 1
// runs every loop on the caller's thread), else the machine's hardware
// threads. A value that is not a whole number >= 1 is a ConfigurationError
// naming the variable. Read at each call, so a test or a caller can change it.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kinemora {

inline constexpr const char* kThreadsEnv = "KINEMORA_THREADS";

int thread_limit();

void parallel_for_index(std::size_t n, const std::function<void(std::size_t)>& body);

// Thrown by speculative work that was asked to stop; first_found takes it.
struct Abandoned {};

// A request to stop, chained to the request of the work that encloses it.
class StopRequest {
 public:
  explicit StopRequest(const StopRequest* outer = nullptr) : outer_(outer) {}
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  void request() { flag_.store(true, std::memory_order_relaxed); }
  bool requested() const {
    return flag_.load(std::memory_order_relaxed) || (outer_ != nullptr && outer_->requested());
  }
  // Throws Abandoned once requested.
  void check() const {
    if (requested()) throw Abandoned{};
  }

 private:
  const StopRequest* outer_;
  std::atomic<bool> flag_{false};
};

// About the threads one attempt keeps busy.
inline constexpr int kThreadsPerAttempt = 6;

namespace detail {
// Attempts of first_found running now, on all threads.
std::atomic<int>& running_attempts();
}  // namespace detail

template <class T, class Attempt>
std::optional<T> first_found(std::size_t n, const Attempt& attempt, const StopRequest* outer = nullptr) {
  enum class Ended : char { NotRun, Deferred, Empty, Found, Failed };
  std::vector<std::unique_ptr<StopRequest>> stops;
  stops.reserve(n);
  for (std::size_t i = 0; i < n; ++i) stops.push_back(std::make_unique<StopRequest>(outer));
  std::vector<std::optional<T>> found(n);
  std::vector<std::exception_ptr> failed(n);
  std::vector<Ended> ended(n, Ended::NotRun);
  // An attempt keeps several threads busy with loops of its own: past
  // this many running attempts the threads have work enough, and a later
  // attempt is left until it is known to be needed.
  const int busy = std::max(1, thread_limit() / kThreadsPerAttempt);
  const auto run = [&](std::size_t i) {
    StopRequest& stop = *stops[i];
    if (stop.requested()) return;
    detail::running_attempts().fetch_add(1, std::memory_order_relaxed);
    try {
      found[i] = attempt(i, static_cast<const StopRequest&>(stop));
      ended[i] = found[i] ? Ended::Found : Ended::Empty;
    } catch (const Abandoned&) {
    } catch (...) {
      failed[i] = std::current_exception();
      ended[i] = Ended::Failed;
    }
    detail::running_attempts().fetch_sub(1, std::memory_order_relaxed);
    if (ended[i] == Ended::Found || ended[i] == Ended::Failed)
      for (std::size_t j = i + 1; j < n; ++j) stops[j]->request();
  };
  parallel_for_index(n, [&](std::size_t i) {
    if (i > 0 && detail::running_attempts().load(std::memory_order_relaxed) >= busy) {
      ended[i] = Ended::Deferred;
      return;
    }
    run(i);
  });
  for (std::size_t i = 0; i < n; ++i) {
    if (ended[i] == Ended::Deferred) {
      ended[i] = Ended::NotRun;
      run(i);
    }
    switch (ended[i]) {
      case Ended::Found: return std::move(found[i]);
      case Ended::Failed: std::rethrow_exception(failed[i]);
      case Ended::NotRun:
      case Ended::Deferred: throw Abandoned{};  // only when `outer` was requested
      case Ended::Empty: break;
    }
  }
  return std::nullopt;
}

}  // namespace kinemora
