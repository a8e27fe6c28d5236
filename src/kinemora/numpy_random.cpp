/*
 * Expands a 64-bit seed by hashing into the state and increment of a 128-bit linear congruential
 * generator, then shapes its outputs into doubles and bounded integers. Each fresh draw advances
 * state_ through next_uint64, while next_uint32 also keeps a spare half between calls, so the kind
 * and order of calls decide the values that follow. The arithmetic relies on unsigned wrap-around,
 * and altering a width, constant or step order changes the stream for a given seed.
 */
#include "kinemora/numpy_random.hpp"

#include <array>
#include <bit>
#include <stdexcept>
#include <string>
#include <vector>

namespace kinemora {
namespace {

using u128 = unsigned __int128;

// SeedSequence's hashing constants.
constexpr std::uint32_t kInitA = 0x43b0d7e5U;
constexpr std::uint32_t kMultA = 0x931e8875U;
constexpr std::uint32_t kInitB = 0x8b51f9ddU;
constexpr std::uint32_t kMultB = 0x58f38dedU;
constexpr std::uint32_t kMixMultL = 0xca01f9ddU;
constexpr std::uint32_t kMixMultR = 0x4973f715U;
constexpr int kXShift = 16;
constexpr std::size_t kPoolSize = 4;

constexpr u128 kPcgMultiplier = (static_cast<u128>(2549297995355413924ULL) << 64) | 4865540595714422341ULL;

// Advances hash_const for the caller, so equal values hash differently on successive calls and the
// order of calls is part of the result.
std::uint32_t hashmix(std::uint32_t value, std::uint32_t& hash_const) {
  value ^= hash_const;
  hash_const *= kMultA;
  value *= hash_const;
  value ^= value >> kXShift;
  return value;
}

std::uint32_t mix(std::uint32_t x, std::uint32_t y) {
  std::uint32_t result = kMixMultL * x - kMixMultR * y;
  result ^= result >> kXShift;
  return result;
}

// SeedSequence(seed).generate_state(4, uint64) for a seed without spawn key.
std::array<std::uint64_t, 4> seed_sequence_state(std::uint64_t seed) {
  std::vector<std::uint32_t> entropy;
  // The body runs at least once, so seed 0 still yields one zero word; 2^32 + 5 yields 5, then 1,
  // low word first.
  do {
    entropy.push_back(static_cast<std::uint32_t>(seed & 0xffffffffU));
    seed >>= 32;
  } while (seed != 0);

  std::array<std::uint32_t, kPoolSize> pool{};
  std::uint32_t hash_const = kInitA;
  for (std::size_t i = 0; i < kPoolSize; ++i) pool[i] = hashmix(i < entropy.size() ? entropy[i] : 0U, hash_const);
  // Works in place: later sources read pool words already stirred by earlier ones, so the loops
  // cannot be swapped or run on a copy.
  for (std::size_t src = 0; src < kPoolSize; ++src) {
    for (std::size_t dst = 0; dst < kPoolSize; ++dst) {
      if (src != dst) pool[dst] = mix(pool[dst], hashmix(pool[src], hash_const));
    }
  }
  for (std::size_t src = kPoolSize; src < entropy.size(); ++src) {
    for (std::size_t dst = 0; dst < kPoolSize; ++dst) pool[dst] = mix(pool[dst], hashmix(entropy[src], hash_const));
  }

  std::array<std::uint32_t, 8> words{};
  std::uint32_t out_const = kInitB;
  // Reads the four pool words twice; out_const has moved on by the second pass, so words i and i +
  // 4 are scrambled differently.
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::uint32_t value = pool[i % kPoolSize];
    value ^= out_const;
    out_const *= kMultB;
    value *= out_const;
    value ^= value >> kXShift;
    words[i] = value;
  }
  std::array<std::uint64_t, 4> state{};
  for (std::size_t i = 0; i < state.size(); ++i) {
    state[i] = static_cast<std::uint64_t>(words[2 * i]) | (static_cast<std::uint64_t>(words[2 * i + 1]) << 32);
  }
  return state;
}

}  // namespace

NumpyGenerator::NumpyGenerator(std::int64_t seed) {
  if (seed < 0) throw std::invalid_argument("seed must be a non-negative integer, got " + std::to_string(seed));
  const auto words = seed_sequence_state(static_cast<std::uint64_t>(seed));
  const u128 init_state = (static_cast<u128>(words[0]) << 64) | words[1];
  const u128 init_seq = (static_cast<u128>(words[2]) << 64) | words[3];
  state_ = 0;
  // The shift drops the top bit of init_seq and the low bit is set, because the generator reaches
  // its full period only with an odd increment.
  increment_ = (init_seq << 1) | 1U;
  state_ = state_ * kPcgMultiplier + increment_;
  state_ += init_state;
  state_ = state_ * kPcgMultiplier + increment_;
}

std::uint64_t NumpyGenerator::next_uint64() {
  state_ = state_ * kPcgMultiplier + increment_;
  const auto high = static_cast<std::uint64_t>(state_ >> 64);
  const auto low = static_cast<std::uint64_t>(state_);
  // The top six of the 128 bits give a rotation from 0 to 63.
  const int rot = static_cast<int>(state_ >> 122);
  return std::rotr(high ^ low, rot);
}

std::uint32_t NumpyGenerator::next_uint32() {
  // The stored half outlives any next_uint64 or random calls made in between.
  if (has_uint32_) {
    has_uint32_ = false;
    return uint32_;
  }
  const std::uint64_t next = next_uint64();
  has_uint32_ = true;
  uint32_ = static_cast<std::uint32_t>(next >> 32);
  return static_cast<std::uint32_t>(next & 0xffffffffU);
}

// The divisor is 2^53, so the largest result is 1 - 2^-53 and 1.0 is not reached.
double NumpyGenerator::random() { return static_cast<double>(next_uint64() >> 11) * (1.0 / 9007199254740992.0); }

double NumpyGenerator::uniform(double low, double high) { return low + (high - low) * random(); }

std::int64_t NumpyGenerator::integers(std::int64_t low, std::int64_t high) {
  if (high <= low) throw std::invalid_argument("integers: high must be greater than low");
  // Largest offset from low, inclusive; unsigned subtraction keeps spans wider than int64 from
  // overflowing. For low -3 and high 4 it is 6.
  const std::uint64_t range = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) - 1U;
  const auto base = static_cast<std::uint64_t>(low);
  // A single possible value consumes no output, leaving the stream where it was.
  if (range == 0) return low;
  // Handled apart because range + 1 would wrap to 0 in 32 bits and become the divisor below.
  if (range == 0xffffffffULL) return static_cast<std::int64_t>(base + next_uint32());
  if (range < 0xffffffffULL) {
    const std::uint32_t range_excl = static_cast<std::uint32_t>(range) + 1U;
    std::uint64_t m = static_cast<std::uint64_t>(next_uint32()) * range_excl;
    auto leftover = static_cast<std::uint32_t>(m & 0xffffffffU);
    if (leftover < range_excl) {
      // Equals 2^32 mod range_excl: for six values it is 4, so leftovers 0 to 3 are redrawn and
      // each value keeps 715827882 draws. It is below range_excl, so the outer test can skip the
      // division.
      const std::uint32_t threshold = (0xffffffffU - static_cast<std::uint32_t>(range)) % range_excl;
      while (leftover < threshold) {
        m = static_cast<std::uint64_t>(next_uint32()) * range_excl;
        leftover = static_cast<std::uint32_t>(m & 0xffffffffU);
      }
    }
    return static_cast<std::int64_t>(base + (m >> 32));
  }
  if (range == 0xffffffffffffffffULL) return static_cast<std::int64_t>(base + next_uint64());
  const std::uint64_t range_excl = range + 1U;
  // Same rejection with a 128-bit product; this path neither uses nor clears the stored 32-bit
  // half.
  u128 m = static_cast<u128>(next_uint64()) * range_excl;
  auto leftover = static_cast<std::uint64_t>(m);
  if (leftover < range_excl) {
    const std::uint64_t threshold = (0xffffffffffffffffULL - range) % range_excl;
    while (leftover < threshold) {
      m = static_cast<u128>(next_uint64()) * range_excl;
      leftover = static_cast<std::uint64_t>(m);
    }
  }
  // The sum wraps for a negative low: -3 plus offset 5 gives 2.
  return static_cast<std::int64_t>(base + static_cast<std::uint64_t>(m >> 64));
}

}  // namespace kinemora
