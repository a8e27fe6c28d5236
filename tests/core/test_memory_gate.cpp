// The memory gate holds a claim back while the claims held would exceed the
// budget with it, and never holds back a claim when nothing is held.
#include "kinemora/memory_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace kinemora {
namespace {

TEST(MemoryGate, WaitsForRoomAndAdmitsALoneOversizedClaim) {
  MemoryGate gate(100);
  {
    // Larger than the budget, but alone: admitted at once.
    const auto big = gate.claim(500);
  }
  std::optional<MemoryGate::Claim> first(gate.claim(60));
  const auto fits = gate.claim(40);  // 100 in all: fits
  std::atomic<bool> admitted{false};
  std::thread waiting([&] {
    const auto claim = gate.claim(10);
    admitted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(admitted.load());  // 110 would exceed the budget
  first.reset();                  // 60 given back
  waiting.join();
  EXPECT_TRUE(admitted.load());
}

}  // namespace
}  // namespace kinemora
