/*
 * Reads the sampling seed and supplies the random numbers drawn from it. sample_seed caches what
 * parse_seed makes of the environment variable, and make_sample_rng starts a new generator from
 * that value. Mt64 is a separate 64-bit Mersenne Twister: its constructor fills the state, and
 * twist renews all of it once the words are used up.
 */
#include "kinemora/determinism.hpp"

#include <cstdlib>

#include "kinemora/errors.hpp"
#include "kinemora/text.hpp"

namespace kinemora {

std::int64_t parse_seed(const std::optional<std::string>& value) {
  if (!value) return 0;
  const std::string text = strip_ascii_whitespace(*value);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) {
    throw ConfigurationError("KINEMORA_SEED must be a base-10 integer, got '" + *value + "'");
  }
  std::uint64_t magnitude = 0;  // wraps modulo 2^64 for very large values
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') {
      throw ConfigurationError("KINEMORA_SEED must be a base-10 integer, got '" + *value + "'");
    }
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Negating in unsigned arithmetic avoids signed overflow: "-5" gives magnitude 5, then 2^64 - 5,
  // which the cast turns into -5.
  const std::uint64_t bits = negative ? (~magnitude + 1) : magnitude;
  return static_cast<std::int64_t>(bits);
}

std::int64_t sample_seed() {
  // A throwing initialiser leaves the static unset, so a bad value throws again at the next call.
  static const std::int64_t seed = [] {
    const char* raw = std::getenv("KINEMORA_SEED");
    return parse_seed(raw ? std::optional<std::string>(raw) : std::nullopt);
  }();
  return seed;
}

Rng make_sample_rng() { return make_rng(sample_seed()); }

std::uint64_t uniform_index(Rng& rng, std::uint64_t n) {
  // Rejection sampling on the largest multiple of n below 2^64.
  const std::uint64_t limit = (~std::uint64_t{0}) - ((~std::uint64_t{0}) % n);
  // For n = 10 the limit is 2^64 - 6, so the six highest draws are thrown away. n = 0 would divide
  // by zero above.
  std::uint64_t draw = rng();
  while (draw >= limit) draw = rng();
  return draw % n;
}

Mt64::Mt64(std::uint64_t seed) {
  state_[0] = seed;
  for (std::size_t i = 1; i < kWords; ++i)
    state_[i] = 6364136223846793005ULL * (state_[i - 1] ^ (state_[i - 1] >> 62)) + i;
}

void Mt64::twist() {
  constexpr std::size_t kShift = 156;
  constexpr std::uint64_t kUpper = ~std::uint64_t{0} << 31, kLower = ~kUpper, kMatrix = 0xb5026f5aa96619e9ULL;
  // The low bit of y spread over the word: all ones where it is set.
  const auto step = [](std::uint64_t high, std::uint64_t low, std::uint64_t far) {
    const std::uint64_t y = (high & kUpper) | (low & kLower);
    return far ^ (y >> 1) ^ ((std::uint64_t{0} - (y & 1)) & kMatrix);
  };
  for (std::size_t k = 0; k < kWords - kShift; ++k) state_[k] = step(state_[k], state_[k + 1], state_[k + kShift]);
  // From here the far word wraps round to one already renewed in this pass, so k must ascend.
  for (std::size_t k = kWords - kShift; k < kWords - 1; ++k)
    state_[k] = step(state_[k], state_[k + 1], state_[k + kShift - kWords]);
  state_[kWords - 1] = step(state_[kWords - 1], state_[0], state_[kShift - 1]);
  next_ = 0;
}

}  // namespace kinemora
