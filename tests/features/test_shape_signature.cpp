/*
 * Pins the two-part label, a size class and a symmetry word, that three ratios in a JSON object
 * produce, and the inputs that give no label.
 */
#include "kinemora/features/shape_signature.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace kinemora::features {
namespace {

TEST(ShapeSignature, Buckets) {
  auto sig = [](double emid, double emin, double gap) {
    return shape_signature(Json{{"extent_ratio_mid", emid}, {"extent_ratio_min", emin}, {"inertia_gap_min", gap}});
  };
  EXPECT_EQ(sig(0.9, 0.6, 0.01), "blocky|sym");
  EXPECT_EQ(sig(0.9, 0.55, 0.5), "blocky|asym");
  EXPECT_EQ(sig(0.35, 0.3, 0.5), "mid|asym");
  EXPECT_EQ(sig(0.5, 0.2, 0.1), "mid|asym");
  // Symmetry also picks the first word for flat parts: at mid 0.9 and min 0.1, a gap of 0.05 gives
  // a disc and 0.3 a plate.
  EXPECT_EQ(sig(0.9, 0.1, 0.05), "disc|sym");
  EXPECT_EQ(sig(0.9, 0.1, 0.3), "plate|asym");
  EXPECT_EQ(sig(0.2, 0.1, 0.3), "rod|asym");
  EXPECT_EQ(sig(NAN, NAN, NAN), "mid|asym");
  EXPECT_EQ(shape_signature(Json{{"extent_ratio_mid", "0.2"}, {"extent_ratio_min", 0.1}, {"inertia_gap_min", "0.01"}}),
            "rod|sym");
}

TEST(ShapeSignature, UnreadableFeaturesGiveNothing) {
  EXPECT_FALSE(shape_signature(std::nullopt));
  EXPECT_FALSE(shape_signature(Json{{"extent_ratio_mid", 0.5}, {"extent_ratio_min", 0.1}}));
  // A null feature counts as unreadable, unlike NaN, which still gets a label above.
  EXPECT_FALSE(shape_signature(Json{{"extent_ratio_mid", 0.5}, {"extent_ratio_min", 0.1}, {"inertia_gap_min", nullptr}}));
  EXPECT_FALSE(shape_signature(Json{{"extent_ratio_mid", "wide"}, {"extent_ratio_min", 0.1}, {"inertia_gap_min", 0.1}}));
}

}  // namespace
}  // namespace kinemora::features
