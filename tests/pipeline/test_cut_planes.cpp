/*
 * Checks the two conversions between cut planes given as an axis and a fraction of a box, and
 * planes given as a point and a normal. Most cases share one box with sides 2, 4 and 6, which
 * makes a fraction easy to follow by hand, and a last step sends a plane through both conversions
 * and back.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kinemora/pipeline/cut_planes.hpp"

namespace kinemora::pipeline {
namespace {

const Triple kLo{0.0, 0.0, 0.0};
const Triple kHi{2.0, 4.0, 6.0};

TEST(ResolvePlanes, EditorFormGoesThroughTheBoxAndWorldFormIsCopied) {
  const std::vector<Json> in = {
      Json::object(),
      Json{{"axis", "Y"}, {"t", 0}},
      Json{{"axis", "w"}, {"t", 0.3}},
      Json{{"point", {1, 2, 3}}},
      Json{{"axis", "z"}, {"t", "0.25"}},
      Json{{"axis", "z"}, {"t", 1.5}},
      Json{{"point", {9, 9, 9}}, {"normal", {0, 0, 2}}, {"axis", "x"}, {"t", 0.1}},
  };
  const auto out = resolve_planes(in, kLo, kHi);
  ASSERT_EQ(out.size(), 6u);  // the "w" entry is dropped
  // An empty entry means axis x at t = 0.5: x is 0.5 * 2 = 1, and the other coordinates sit at the
  // box centre.
  EXPECT_EQ(out[0], (Json{{"point", {1.0, 2.0, 3.0}}, {"normal", {1.0, 0.0, 0.0}}}));
  EXPECT_EQ(out[1], (Json{{"point", {1.0, 0.0, 3.0}}, {"normal", {0.0, 1.0, 0.0}}}));
  EXPECT_EQ(out[2], (Json{{"point", {1.0, 2.0, 3.0}}, {"normal", {1.0, 0.0, 0.0}}}));
  // A fraction written as text is parsed: 0.25 * 6 = 1.5.
  EXPECT_EQ(out[3], (Json{{"point", {1.0, 2.0, 1.5}}, {"normal", {0.0, 0.0, 1.0}}}));
  EXPECT_DOUBLE_EQ(out[4]["point"][2].get<double>(), 9.0);  // not clamped
  // A point with a normal wins over axis and t, and the normal keeps its length of 2.
  EXPECT_EQ(out[5], (Json{{"point", {9, 9, 9}}, {"normal", {0, 0, 2}}}));
  EXPECT_TRUE(resolve_planes({}, kLo, kHi).empty());
  EXPECT_THROW(resolve_planes({Json{{"t", "half"}}}, kLo, kHi), std::invalid_argument);
}

TEST(EnrichPlanes, DominantAxisClampedFraction) {
  const std::vector<Json> in = {
      Json{{"point", {1, 2, 3}}, {"normal", {1, 0, 0}}},    Json{{"point", {0, 3, 0}}, {"normal", {0.6, 0.8, 0.0}}},
      Json{{"point", {0.5, 0, 0}}, {"normal", {1, 1, 0}}},  Json{{"point", {0, 0, 9}}, {"normal", {0, 0, -1}}},
      Json{{"point", {0, 0, -1.2}}, {"normal", {0, 0, 1}}}, Json{{"point", {0.123456, 0, 0}}, {"normal", {0, 0, 0}}},
  };
  const auto out = enrich_planes(in, kLo, kHi);
  // The largest normal component by absolute value picks the axis, and x wins the tie in (1, 1, 0)
  // and the zero normal. The fraction is clamped, then rounded to four places: 9 / 6 gives 1.0,
  // -1.2 / 6 gives 0.0, and 0.123456 / 2 gives 0.0617.
  const std::vector<std::pair<std::string, double>> expected = {{"x", 0.5}, {"y", 0.75}, {"x", 0.25},
                                                                {"z", 1.0}, {"z", 0.0},  {"x", 0.0617}};
  ASSERT_EQ(out.size(), expected.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i]["axis"], expected[i].first) << i;
    EXPECT_DOUBLE_EQ(out[i]["t"].get<double>(), expected[i].second) << i;
    EXPECT_EQ(out[i]["point"], in[i]["point"]);
  }
  // A flat box along the reported axis measures from lo with span 1.
  const auto flat = enrich_planes({Json{{"point", {0, 0, 0.3}}, {"normal", {0, 0, 1}}}}, {0, 0, 0}, {1, 1, 0});
  EXPECT_DOUBLE_EQ(flat[0]["t"].get<double>(), 0.3);
  // Round trip of an editor plane.
  const auto back = enrich_planes(resolve_planes({Json{{"axis", "y"}, {"t", 0.3}}}, kLo, kHi), kLo, kHi);
  EXPECT_EQ(back[0]["axis"], "y");
  EXPECT_DOUBLE_EQ(back[0]["t"].get<double>(), 0.3);
  // The editor form alone is refused here, although resolve_planes accepts it.
  EXPECT_THROW(enrich_planes({Json{{"axis", "x"}}}, kLo, kHi), std::invalid_argument);
}

}  // namespace
}  // namespace kinemora::pipeline
