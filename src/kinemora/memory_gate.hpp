#pragma once
// A bound on the working memory that tasks running at once may hold.
//
// Per-part work on many threads holds one working set per thread; for a few
// kinds of work (display decimation) that set is several times the part's
// own mesh, so the peak of a conversion would grow with the thread count
// times the largest parts. A task claims its estimated bytes before it
// allocates and gives them back when done (the claim's destructor); a claim
// waits while the claims held would exceed the budget together with it,
// unless none is held, so a claim larger than the whole budget still runs,
// alone. Only the schedule changes, never a result. Safe from any thread;
// never call parallel work while holding a claim.
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kinemora {

class MemoryGate {
 public:
  explicit MemoryGate(std::size_t budget_bytes) : budget_(budget_bytes) {}
  MemoryGate(const MemoryGate&) = delete;
  MemoryGate& operator=(const MemoryGate&) = delete;

  class Claim {
   public:
    Claim(Claim&& other) noexcept : gate_(other.gate_), bytes_(other.bytes_) { other.gate_ = nullptr; }
    Claim& operator=(Claim&&) = delete;
    ~Claim() {
      if (gate_ != nullptr) gate_->release(bytes_);
    }

   private:
    friend class MemoryGate;
    Claim(MemoryGate* gate, std::size_t bytes) : gate_(gate), bytes_(bytes) {}
    MemoryGate* gate_;
    std::size_t bytes_;
  };

  // Waits until `bytes` fit (or nothing is held), then holds them.
  Claim claim(std::size_t bytes);

 private:
  void release(std::size_t bytes) noexcept;

  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t budget_;
  std::size_t held_ = 0;
};

}  // namespace kinemora
