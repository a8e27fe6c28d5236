/*
 * Draws from an MT19937 state that the constructor fills from the seed. The other methods get
 * their bits from next_uint32, which hands out one tempered word at a time and renews the whole
 * block of 624 once it is used up. Since they all advance that one state, the number and order of
 * words a call takes is part of the result, and changing either shifts everything drawn later.
 */
#include "kinemora/py_random.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>
#include <vector>

namespace kinemora {
namespace {

constexpr int kM = 397;
constexpr std::uint32_t kMatrixA = 0x9908b0dfU;
constexpr std::uint32_t kUpperMask = 0x80000000U;
constexpr std::uint32_t kLowerMask = 0x7fffffffU;

}  // namespace

PyRandom::PyRandom(std::int64_t seed) {
  if (seed < 0) throw std::invalid_argument("seed must be a non-negative integer, got " + std::to_string(seed));
  // The integer's 32-bit words, least significant first; zero is one word.
  std::vector<std::uint32_t> key;
  auto rest = static_cast<std::uint64_t>(seed);
  do {
    key.push_back(static_cast<std::uint32_t>(rest & 0xffffffffU));
    rest >>= 32;
  } while (rest != 0);

  mt_[0] = 19650218U;
  for (int i = 1; i < kN; ++i) {
    mt_[i] = 1812433253U * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  }
  int i = 1;
  std::size_t j = 0;
  // A 64-bit seed gives two words at most, so this makes 624 steps and leaves i at 2, where the
  // next loop carries on. On wrapping, the last word is copied to slot 0, because slot 1 mixes in
  // its predecessor.
  for (std::size_t k = std::max<std::size_t>(kN, key.size()); k > 0; --k) {
    mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525U)) + key[j] + static_cast<std::uint32_t>(j);
    ++i;
    ++j;
    if (i >= kN) {
      mt_[0] = mt_[kN - 1];
      i = 1;
    }
    if (j >= key.size()) j = 0;
  }
  for (int k = kN - 1; k > 0; --k) {
    mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941U)) - static_cast<std::uint32_t>(i);
    ++i;
    if (i >= kN) {
      mt_[0] = mt_[kN - 1];
      i = 1;
    }
  }
  // A fixed non-zero word keeps the state from being all zeros, and index_ at kN makes the first
  // draw renew the block.
  mt_[0] = 0x80000000U;
  index_ = kN;
}

std::uint32_t PyRandom::next_uint32() {
  if (index_ >= kN) {
    const auto twist = [](std::uint32_t y) { return (y >> 1) ^ ((y & 1U) != 0 ? kMatrixA : 0U); };
    int k = 0;
    for (; k < kN - kM; ++k) {
      mt_[k] = mt_[k + kM] ^ twist((mt_[k] & kUpperMask) | (mt_[k + 1] & kLowerMask));
    }
    // From k = 227 the partner word is k - 227, already renewed in this pass, so the words must be
    // updated in ascending order.
    for (; k < kN - 1; ++k) {
      mt_[k] = mt_[k + (kM - kN)] ^ twist((mt_[k] & kUpperMask) | (mt_[k + 1] & kLowerMask));
    }
    mt_[kN - 1] = mt_[kM - 1] ^ twist((mt_[kN - 1] & kUpperMask) | (mt_[0] & kLowerMask));
    index_ = 0;
  }
  std::uint32_t y = mt_[index_++];
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= (y >> 18);
  return y;
}

double PyRandom::random() {
  // Takes 27 bits, then 26, and scales a * 2^26 + b by 2^-53; the two draws must stay in this
  // order.
  const std::uint32_t a = next_uint32() >> 5;
  const std::uint32_t b = next_uint32() >> 6;
  return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

std::uint64_t PyRandom::getrandbits(int k) {
  if (k < 0 || k > 64) throw std::invalid_argument("getrandbits takes 0 to 64 bits here, got " + std::to_string(k));
  if (k == 0) return 0;
  if (k <= 32) return next_uint32() >> (32 - k);
  // Words are filled least significant first; the last one keeps its top bits.
  const std::uint64_t low = next_uint32();
  // For k = 40 the second word is shifted right by 24 and gives the top 8 bits.
  const std::uint64_t high = next_uint32() >> (64 - k);
  return low | (high << 32);
}

std::uint64_t PyRandom::randbelow(std::uint64_t n) {
  if (n == 0) return 0;
  // With n = 5 this draws 3 bits and rejects 5, 6 and 7, which avoids the bias of a modulo.
  const int k = std::bit_width(n);
  std::uint64_t r = getrandbits(k);
  while (r >= n) r = getrandbits(k);
  return r;
}

std::int64_t PyRandom::randint(std::int64_t a, std::int64_t b) {
  if (b < a) {
    throw std::invalid_argument("empty range in randint(" + std::to_string(a) + ", " + std::to_string(b) + ")");
  }
  // Unsigned arithmetic keeps the difference from overflowing: randint(-5, 5) gives a width of 11.
  const std::uint64_t width = static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a) + 1U;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + randbelow(width));
}

double PyRandom::uniform(double a, double b) { return a + (b - a) * random(); }

std::size_t PyRandom::choice_index(std::size_t n) {
  if (n == 0) throw std::invalid_argument("cannot choose from an empty sequence");
  return static_cast<std::size_t>(randbelow(n));
}

std::size_t PyRandom::weighted_choice_index(std::span<const double> weights) {
  if (weights.empty()) throw std::invalid_argument("choices needs at least one weight");
  std::vector<double> cumulative;
  cumulative.reserve(weights.size());
  double sum = 0.0;
  for (const double w : weights) {
    sum += w;
    cumulative.push_back(sum);
  }
  const double x = random() * cumulative.back();
  // bisect_right over cumulative[0 .. n-1), so the last index is the fallback.
  std::size_t lo = 0;
  std::size_t hi = cumulative.size() - 1;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    // Weights 1, 2, 1 give the sums 1, 3, 4; x = 3.0 is not below 3, so index 2 is chosen.
    if (x < cumulative[mid]) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

}  // namespace kinemora
