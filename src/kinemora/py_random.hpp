#pragma once
// Python's standard generator (random.Random) bit for bit: the same seed
// gives the same stream of draws as the host interpreter, so a series made
// from a seed here equals one made there.
//
// Seeding takes a non-negative integer the way random.Random(int) does (the
// integer's 32-bit words, least significant first, fed to MT19937's
// init_by_array). A negative seed is refused with std::invalid_argument:
// Python would silently use its absolute value, which makes two seeds
// name one stream.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kinemora {

class PyRandom {
 public:
  explicit PyRandom(std::int64_t seed = 0);

  // random(): a double in [0, 1) from 53 random bits.
  double random();
  // getrandbits(k) for 0 <= k <= 64 (std::invalid_argument otherwise).
  std::uint64_t getrandbits(int k);
  // _randbelow(n): an integer in [0, n), by rejection on n.bit_length() bits;
  // 0 for n == 0.
  std::uint64_t randbelow(std::uint64_t n);
  // randint(a, b): a to b with both ends included (std::invalid_argument when b < a).
  std::int64_t randint(std::int64_t a, std::int64_t b);
  // uniform(a, b): a + (b - a) * random().
  double uniform(double a, double b);
  // The index choice(seq) takes for a sequence of n elements
  // (std::invalid_argument for an empty sequence).
  std::size_t choice_index(std::size_t n);
  // The index choices(population, weights=w)[0] takes: cumulative weights
  // summed left to right, random() * total bisected to the right over all
  // but the last cumulative weight (std::invalid_argument when w is empty).
  std::size_t weighted_choice_index(std::span<const double> weights);

  // One raw 32-bit output of the twister.
  std::uint32_t next_uint32();

 private:
  static constexpr int kN = 624;
  std::array<std::uint32_t, kN> mt_{};
  int index_ = kN;
};

}  // namespace kinemora
