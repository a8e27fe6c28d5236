#include <gtest/gtest.h>

#include <TopExp_Explorer.hxx>

#include "kinemora/ingest/step/part_colors.hpp"
#include "step_fixtures.hpp"

namespace {

using namespace kinemora::ingest::step;
using kinemora::Triple;
namespace fx = kinemora::testing::step;

const Quantity_Color kRed = fx::linear_rgb(1, 0, 0);
const Quantity_Color kBlue = fx::linear_rgb(0, 0, 1);
const Quantity_Color kGreen = fx::linear_rgb(0, 1, 0);

// An uncoloured compound of boxes of the given volumes, each solid coloured
// as listed; returns the compound and its label.
std::pair<TopoDS_Shape, TDF_Label> coloured_compound(fx::Doc& d, const std::vector<std::pair<double, Quantity_Color>>& solids) {
  BRep_Builder builder;
  TopoDS_Compound c;
  builder.MakeCompound(c);
  double x = 0;
  for (const auto& [volume, color] : solids) {
    builder.Add(c, fx::box(x, 0, 0, 1, 1, volume));
    x += 10;
  }
  const TDF_Label label = d.part(c);
  std::size_t i = 0;
  for (TopExp_Explorer it(c, TopAbs_SOLID); it.More(); it.Next(), ++i)
    d.color(d.shapes->AddSubShape(label, it.Current()), solids[i].second);
  return {c, label};
}

TEST(PartColors, DominantSolidColourBySummedVolume) {
  const std::vector<std::pair<std::vector<std::pair<double, Quantity_Color>>, Quantity_Color>> cases = {
      {{{2, kRed}, {3, kBlue}}, kBlue},
      {{{1, kRed}, {1.5, kBlue}, {1, kRed}}, kRed},  // totals per colour: red 2, blue 1.5
      {{{2, kGreen}, {2, kRed}}, kGreen},            // a tie goes to the first met
  };
  for (const auto& [solids, expected] : cases) {
    fx::Doc d;
    const auto [shape, label] = coloured_compound(d, solids);
    const auto got = dominant_subshape_color(d.colors, shape);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Triple{expected.Red(), expected.Green(), expected.Blue()}));
  }
}

TEST(PartColors, FacesDecideOnlyWhenNoSolidIsColoured) {
  fx::Doc d;
  const TopoDS_Shape slab = fx::box(0, 0, 0, 10, 10, 1);
  const TDF_Label label = d.part(slab);
  int i = 0;
  for (TopExp_Explorer it(slab, TopAbs_FACE); it.More(); it.Next(), ++i)
    d.color(d.shapes->AddSubShape(label, it.Current()), i < 4 ? kRed : kBlue);  // 4 thin sides red, 2 big faces blue
  EXPECT_EQ(dominant_subshape_color(d.colors, slab), (Triple{0, 0, 1}));

  // Once a solid carries a colour, the larger face colour is ignored.
  fx::Doc e;
  const TopoDS_Shape pair = fx::compound({fx::box(0, 0, 0, 1, 1, 1), fx::box(5, 0, 0, 100, 100, 1)});
  const TDF_Label pl = e.part(pair);
  TopExp_Explorer solids(pair, TopAbs_SOLID);
  e.color(e.shapes->AddSubShape(pl, solids.Current()), kRed);
  solids.Next();
  for (TopExp_Explorer it(solids.Current(), TopAbs_FACE); it.More(); it.Next())
    e.color(e.shapes->AddSubShape(pl, it.Current()), kBlue);
  EXPECT_EQ(dominant_subshape_color(e.colors, pair), (Triple{1, 0, 0}));
}

TEST(PartColors, LookupOrderAndSrgbEncoding) {
  fx::Doc d;
  const TopoDS_Shape cube = fx::box(0, 0, 0, 1, 1, 1);
  const TDF_Label label = d.part(cube);
  d.color(label, fx::linear_rgb(0.05, 0.05, 0.05), XCAFDoc_ColorGen);
  d.color(label, kRed, XCAFDoc_ColorCurv);

  EXPECT_EQ(color_rgba(Handle(XCAFDoc_ColorTool)(), label, &cube), std::nullopt);
  // The label's generic slot beats its curve slot, and the label beats the shape.
  const auto rgba = color_rgba(d.colors, label, &cube);
  ASSERT_TRUE(rgba);
  EXPECT_NEAR((*rgba)[0], 0.2478, 1e-3);
  EXPECT_EQ((*rgba)[3], 1.0);

  // A compound's own curve colour comes before any colour of its solids.
  fx::Doc e;
  const auto [shape, compound_label] = coloured_compound(e, {{1, kRed}});
  e.color(compound_label, kBlue, XCAFDoc_ColorCurv);
  const auto curve = color_rgba(e.colors, TDF_Label(), &shape);
  ASSERT_TRUE(curve);
  EXPECT_NEAR((*curve)[0], 0.0, 1e-9);
  EXPECT_NEAR((*curve)[2], 1.0, 1e-9);
  // An instance lookup (no shape) on an uncoloured label finds nothing.
  EXPECT_EQ(color_rgba(e.colors, e.part(fx::box(0, 0, 0, 1, 1, 1)), nullptr), std::nullopt);
}

}  // namespace
