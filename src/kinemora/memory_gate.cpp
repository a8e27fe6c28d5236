/*
 * Counts claimed bytes under one mutex: claim() sleeps until its bytes fit or nothing is held, and
 * release() wakes all the waiters.
 */
#include "kinemora/memory_gate.hpp"

namespace kinemora {

MemoryGate::Claim MemoryGate::claim(std::size_t bytes) {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= budget_; });
  held_ += bytes;
  return Claim(this, bytes);
}

void MemoryGate::release(std::size_t bytes) noexcept {
  {
    const std::lock_guard lock(mutex_);
    held_ -= bytes;
  }
  freed_.notify_all();
}

}  // namespace kinemora
