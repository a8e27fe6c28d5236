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
  const std::uint64_t bits = negative ? (~magnitude + 1) : magnitude;
  return static_cast<std::int64_t>(bits);
}

std::int64_t sample_seed() {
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
  std::uint64_t draw = rng();
  while (draw >= limit) draw = rng();
  return draw % n;
}

}  // namespace kinemora
