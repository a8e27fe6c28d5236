#include "kinemora/names/tokenize.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace kinemora::names {
namespace {

using Tokens = std::vector<std::string>;

TEST(Tokenize, NamesToTokens) {
  const std::vector<std::pair<std::string, Tokens>> cases = {
      {"Left_Wheel_Joint", {"wheel"}},
      {"base_link", {"base"}},
      {"Rear-Wheel-Left", {"wheel"}},
      {"LeftWheel", {"leftwheel"}},
      {"arm2link3", {"arm"}},
      {"wheel_fl2", {"wheel"}},
      {"wheel_wheel", {"wheel", "wheel"}},
      {"", {}},
      {"__12_3", {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(tokenize(cases[i].first), cases[i].second) << cases[i].first;
  // A letter outside a-z ends a run; short runs vanish.
  EXPECT_EQ(tokenize("Träger_beam"), (Tokens{"ger", "beam"}));
  // Case folds in ASCII only: the Kelvin sign and a dotted capital I are no
  // letters.
  EXPECT_EQ(tokenize("\xE2\x84\xAAnee"), (Tokens{"nee"}));
  EXPECT_EQ(tokenize("L\xC4\xB0NK_ARM"), (Tokens{"arm"}));
  // Invalid UTF-8 is a separator, never a failure.
  EXPECT_EQ(tokenize(std::string("arm\xFFleg", 7)), (Tokens{"arm", "leg"}));
}

}  // namespace
}  // namespace kinemora::names
