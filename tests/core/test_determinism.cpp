#include "kinemora/determinism.hpp"

#include <gtest/gtest.h>

#include "kinemora/errors.hpp"

namespace kinemora {
namespace {

TEST(SampleSeed, ParsesBase10Integers) {
  const std::vector<std::pair<std::optional<std::string>, std::int64_t>> good = {
      {std::nullopt, 0}, {"42", 42}, {" 42\n", 42}, {"-3", -3}, {"+7", 7},
      {"0", 0},          {"9223372036854775807", INT64_MAX},
      // Wider than 64 bits still works, reduced modulo 2^64.
      {"18446744073709551617", 1}};
  for (const auto& [text, seed] : good) {
    EXPECT_EQ(parse_seed(text), seed) << text.value_or("<unset>");
  }
  for (const char* bad : {"", "  ", "1.5", "0x10", "abc", "4 2", "-"}) {
    try {
      parse_seed(std::string(bad));
      FAIL() << "accepted '" << bad << "'";
    } catch (const ConfigurationError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("'") + bad + "'"), std::string::npos);
    }
  }
}

TEST(SampleSeed, GeneratorsAreReproducibleAndSeedSensitive) {
  Rng a = make_rng(-3);
  Rng b = make_rng(-3);
  Rng c = make_rng(4);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    const double x = uniform01(a);
    EXPECT_EQ(x, uniform01(b));
    EXPECT_GE(x, 0.0);
    EXPECT_LT(x, 1.0);
    differs |= x != uniform01(c);
    EXPECT_LT(uniform_index(a, 7), 7u);
    uniform_index(b, 7);
  }
  EXPECT_TRUE(differs);
  // The first draws are fixed forever: stored samples and tests depend on them.
  Rng zero = make_rng(0);
  EXPECT_EQ(zero(), 2947667278772165694ull);
}

// The samplers' generator must give the standard engine's numbers to the
// bit, or every sampled point moves: several seeds (negative ones as
// make_rng casts them), each through several twists of the state.
TEST(SampleSeed, TheSamplersGeneratorGivesTheStandardEnginesNumbers) {
  for (const std::int64_t seed : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-3}, std::int64_t{5489},
                                  INT64_MAX, INT64_MIN}) {
    Rng standard = make_rng(seed);
    Mt64 ours(static_cast<std::uint64_t>(seed));
    for (int i = 0; i < 5 * 312 + 7; ++i) ASSERT_EQ(ours(), standard()) << "seed " << seed << ", draw " << i;
  }
}

}  // namespace
}  // namespace kinemora
