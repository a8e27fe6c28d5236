// The Python-compatible generators against the interpreter itself: the same
// seed must give the same stream of draws, op for op.
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kinemora/number_format.hpp"
#include "kinemora/numpy_random.hpp"
#include "kinemora/py_random.hpp"
#include "support/run_command.hpp"

namespace kinemora {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// getline drops the newlines and adds no empty entry after the last one, so 1000 printed draws
// give 1000 strings.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// 1000 draws cycling through every operation the synthetic generators use,
// with the bounds they use, for seeds that need one, two and three words.
const std::vector<long long> kSeeds{0, 7, 1099511627779LL};

// Makes the draws that the Python script in the next test prints. Both must keep the same
// operations, bounds and order: each draw advances the shared state, so one difference shifts
// everything after it. Doubles are written as their shortest repr, which makes the text comparison
// exact to the last bit.
std::vector<std::string> our_python_stream(long long seed) {
  PyRandom rng(seed);
  // The order matches the script's pop tuple, so index 0 stands for "revolute" and index 3 for
  // "fixed".
  const std::vector<double> weights{0.5, 0.15, 0.1, 0.25};
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) {
    switch (i % 6) {
      case 0: out.push_back(shortest_repr(rng.random())); break;
      case 1: out.push_back(std::to_string(rng.randint(3, 8))); break;
      case 2: out.push_back(shortest_repr(rng.uniform(-0.05, 0.05))); break;
      case 3: out.push_back(std::to_string(rng.choice_index(3))); break;
      case 4: out.push_back(std::to_string(rng.weighted_choice_index(weights))); break;
      default: out.push_back(std::to_string(rng.randint(0, 1000000007))); break;
    }
  }
  return out;
}

TEST(PyRandom, FirstThousandDrawsEqualTheInterpreters) {
  if (!std::filesystem::exists(kPython)) GTEST_SKIP() << "no " << kPython;
  // choice and choices return elements, so the script maps them back to positions, the form
  // choice_index and weighted_choice_index return.
  const std::string script = R"(
import random, sys
rng = random.Random(int(sys.argv[1]))
pop = ("revolute", "prismatic", "continuous", "fixed")
idx = {p: i for i, p in enumerate(pop)}
for i in range(1000):
    k = i % 6
    if k == 0: print(repr(rng.random()))
    elif k == 1: print(rng.randint(3, 8))
    elif k == 2: print(repr(rng.uniform(-0.05, 0.05)))
    elif k == 3: print("xyz".index(rng.choice("xyz")))
    elif k == 4: print(idx[rng.choices(pop, weights=(0.5, 0.15, 0.1, 0.25))[0]])
    else: print(rng.randint(0, 1000000007))
)";
  for (const long long seed : kSeeds) {
    const auto r = testing::run_command({kPython, "-c", script, std::to_string(seed)});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(our_python_stream(seed), lines_of(r.out)) << "seed " << seed;
  }
}

TEST(PyRandom, KnownFirstDrawsAndRefusals) {
  // Exact equality is intended: a generator that is merely close is a different generator. These
  // values also cover the code where no interpreter is installed.
  EXPECT_EQ(PyRandom(0).random(), 0.8444218515250481);
  EXPECT_EQ(PyRandom(42).random(), 0.6394267984578837);
  EXPECT_THROW(PyRandom(-1), std::invalid_argument);
  PyRandom rng(3);
  // Empty ranges and empty choices are refused, as is a request for more than 64 bits. randint
  // includes both ends, so 9 to 9 is a valid range with one value.
  EXPECT_THROW(rng.randint(5, 4), std::invalid_argument);
  EXPECT_THROW(rng.choice_index(0), std::invalid_argument);
  EXPECT_THROW(rng.weighted_choice_index({}), std::invalid_argument);
  EXPECT_THROW(rng.getrandbits(65), std::invalid_argument);
  EXPECT_EQ(rng.randint(9, 9), 9);
}

TEST(NumpyGenerator, FirstThousandDrawsEqualNumpy) {
  // The import is tried first, so an interpreter without NumPy skips the test instead of failing
  // it.
  if (testing::run_command({kPython, "-c", "import numpy"}).exit_code != 0) GTEST_SKIP() << "no numpy";
  const std::string script = R"(
import sys, numpy as np
g = np.random.default_rng(int(sys.argv[1]))
for i in range(1000):
    k = i % 4
    if k == 0: print(repr(g.random()))
    elif k == 1: print(int(g.integers(3, 7)))
    elif k == 2: print(repr(g.uniform(0.0, 6.283185307179586)))
    else: print(int(g.integers(-5, 1 << 40)))
)";
  for (const long long seed : kSeeds) {
    const auto r = testing::run_command({kPython, "-c", script, std::to_string(seed)});
    ASSERT_EQ(r.exit_code, 0);
    // One generator serves all 1000 draws. NumPy takes small integer ranges from half of a 64-bit
    // word and keeps the other half for a later small draw, so mixing the operations also checks
    // what is carried between calls.
    NumpyGenerator g(seed);
    std::vector<std::string> ours;
    for (int i = 0; i < 1000; ++i) {
      switch (i % 4) {
        case 0: ours.push_back(shortest_repr(g.random())); break;
        // The upper bound is excluded, unlike randint's, so this yields 3 to 6.
        case 1: ours.push_back(std::to_string(g.integers(3, 7))); break;
        case 2: ours.push_back(shortest_repr(g.uniform(0.0, 6.283185307179586))); break;
        // The span is wider than 32 bits, so this draw needs more than half a word.
        default: ours.push_back(std::to_string(g.integers(-5, 1LL << 40))); break;
      }
    }
    EXPECT_EQ(ours, lines_of(r.out)) << "seed " << seed;
  }
}

TEST(NumpyGenerator, KnownFirstDrawsAndRefusals) {
  // The next three expectations share this generator and hold only in this order.
  NumpyGenerator g(0);
  EXPECT_EQ(g.random(), 0.6369616873214543);
  EXPECT_EQ(g.integers(3, 7), 5);
  EXPECT_EQ(g.uniform(0.85, 1.5), 0.8766327905585265);
  EXPECT_EQ(NumpyGenerator(12345).random(), 0.22733602246716966);
  EXPECT_THROW(NumpyGenerator(-1), std::invalid_argument);
  // With the upper bound excluded, 3 to 3 is empty and refused.
  EXPECT_THROW(g.integers(3, 3), std::invalid_argument);
}

}  // namespace
}  // namespace kinemora
