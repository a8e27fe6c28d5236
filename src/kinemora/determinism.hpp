#pragma once
// The one seed of every random sampler on the conversion road.
//
// Each sampling call builds its own generator from sample_seed() (never a
// process-wide one), so the samples of one call do not depend on earlier
// calls or on other threads. Uniform doubles are made by our own conversion,
// not std::uniform_real_distribution, whose output differs across standard
// libraries.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace kinemora {

// KINEMORA_SEED read as a base-10 integer (surrounding white space ignored,
// optional sign), or 0 when unset. Read once per process on first use; a set
// value that is not an integer throws ConfigurationError quoting the value.
// Any integer is accepted: one wider than 64 bits is reduced modulo 2^64.
std::int64_t sample_seed();

// The parsing rule behind sample_seed(), for a given variable value
// (std::nullopt: unset).
std::int64_t parse_seed(const std::optional<std::string>& value);

using Rng = std::mt19937_64;

// A generator seeded with `seed` (negative seeds are fine).
inline Rng make_rng(std::int64_t seed) { return Rng(static_cast<std::uint64_t>(seed)); }

// A generator seeded with sample_seed().
Rng make_sample_rng();

// Uniform double in [0, 1) from the top 53 bits of one draw.
inline double uniform01_of(std::uint64_t draw) { return static_cast<double>(draw >> 11) * 0x1.0p-53; }
inline double uniform01(Rng& rng) { return uniform01_of(rng()); }

// Uniform integer in [0, n) for n > 0, without modulo bias.
std::uint64_t uniform_index(Rng& rng, std::uint64_t n);

// The numbers an Rng seeded alike gives, in the same order, for a sampler
// that draws many: the standard engine chooses per word of its state,
// by the word's low bit, whether to add the twist matrix, a jump the
// processor mispredicts half the time; here the matrix is masked in, the
// same words without a jump.
class Mt64 {
 public:
  using result_type = std::uint64_t;
  explicit Mt64(std::uint64_t seed);
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return ~result_type{0}; }
  result_type operator()() {
    if (next_ == kWords) twist();
    std::uint64_t z = state_[next_++];
    z ^= (z >> 29) & 0x5555555555555555ULL;
    z ^= (z << 17) & 0x71d67fffeda60000ULL;
    z ^= (z << 37) & 0xfff7eee000000000ULL;
    return z ^ (z >> 43);
  }

 private:
  static constexpr std::size_t kWords = 312;
  void twist();
  std::uint64_t state_[kWords];
  std::size_t next_ = kWords;
};

}  // namespace kinemora
