#pragma once
// The one seed of every random sampler on the conversion road.
//
// Each sampling call builds its own generator from sample_seed() (never a
// process-wide one), so the samples of one call do not depend on earlier
// calls or on other threads. Uniform doubles are made by our own conversion,
// not std::uniform_real_distribution, whose output differs across standard
// libraries.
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

}  // namespace kinemora
