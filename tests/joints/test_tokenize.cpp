/*
 * Pins how part names are cut into lower-case word tokens and how a part's extent ratios and
 * inertia gap become a two-part shape label. The table cases give the plain rules; the rest cover
 * odd bytes, NaN, numbers held as strings, and features that cannot be read.
 */
#include "kinemora/joints/tokenize.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace kinemora::joints {
namespace {

using Tokens = std::vector<std::string>;

// Case changes are no boundary, so LeftWheel stays one token and keeps its side word, while digits
// split: arm2link3 falls into arm and link, and link is dropped. Repeated words are kept.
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
  // The Kelvin sign lower-cases to an ASCII k.
  EXPECT_EQ(tokenize("\xE2\x84\xAAnee"), (Tokens{"knee"}));
  // Invalid UTF-8 is a separator, never a failure.
  EXPECT_EQ(tokenize(std::string("arm\xFFleg", 7)), (Tokens{"arm", "leg"}));
}

TEST(ShapeSignature, Buckets) {
  auto sig = [](double emid, double emin, double gap) {
    return shape_signature(Json{{"extent_ratio_mid", emid}, {"extent_ratio_min", emin}, {"inertia_gap_min", gap}});
  };
  EXPECT_EQ(sig(0.9, 0.6, 0.01), "blocky|sym");
  EXPECT_EQ(sig(0.9, 0.55, 0.5), "blocky|asym");
  EXPECT_EQ(sig(0.35, 0.3, 0.5), "mid|asym");
  EXPECT_EQ(sig(0.5, 0.2, 0.1), "mid|asym");
  // With the same extents the gap also picks the shape word: 0.05 gives disc, 0.3 gives plate.
  EXPECT_EQ(sig(0.9, 0.1, 0.05), "disc|sym");
  EXPECT_EQ(sig(0.9, 0.1, 0.3), "plate|asym");
  EXPECT_EQ(sig(0.2, 0.1, 0.3), "rod|asym");
  // NaN compares false with everything, so it lands in the fallback buckets instead of counting as
  // unreadable.
  EXPECT_EQ(sig(NAN, NAN, NAN), "mid|asym");
  EXPECT_EQ(shape_signature(Json{{"extent_ratio_mid", "0.2"}, {"extent_ratio_min", 0.1}, {"inertia_gap_min", "0.01"}}),
            "rod|sym");
}

// One missing, null or non-numeric feature voids the whole signature; no partial label comes back.
TEST(ShapeSignature, UnreadableFeaturesGiveNothing) {
  EXPECT_FALSE(shape_signature(std::nullopt));
  EXPECT_FALSE(shape_signature(Json{{"extent_ratio_mid", 0.5}, {"extent_ratio_min", 0.1}}));
  EXPECT_FALSE(shape_signature(Json{{"extent_ratio_mid", 0.5}, {"extent_ratio_min", 0.1}, {"inertia_gap_min", nullptr}}));
  EXPECT_FALSE(shape_signature(Json{{"extent_ratio_mid", "wide"}, {"extent_ratio_min", 0.1}, {"inertia_gap_min", 0.1}}));
}

}  // namespace
}  // namespace kinemora::joints
