/*
 * Builds small assembly documents in memory and checks the flat list of leaves that walk_document
 * makes of them. Each leaf carries its placed shape, a name, the path of named assemblies above
 * it, and an optional colour and density. The expectations index into the list, so they also fix
 * its order: depth first, in the order of placement. The last tests cover structures the walk must
 * refuse by throwing.
 */
#include <cmath>

#include <gtest/gtest.h>

#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>

#include "kinemora/ingest/step/flat_read.hpp"
#include "kinemora/ingest/step/xcaf_walk.hpp"
#include "step_fixtures.hpp"

namespace {

using namespace kinemora::ingest::step;
namespace fx = kinemora::testing::step;

// The bounding box may be widened by the shape's tolerance, but equally on opposite sides, so the
// midpoint stays exact enough to compare.
gp_Pnt center(const TopoDS_Shape& shape) {
  Bnd_Box box;
  BRepBndLib::Add(shape, box);
  double x0, y0, z0, x1, y1, z1;
  box.Get(x0, y0, z0, x1, y1, z1);
  return gp_Pnt((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2);
}

// An absent colour never matches; otherwise all four channels, alpha included, must agree within
// 1e-9.
bool same_color(const std::optional<kinemora::Rgba>& got, const kinemora::Rgba& expected) {
  if (!got) return false;
  for (int i = 0; i < 4; ++i)
    if (std::abs((*got)[i] - expected[i]) > 1e-9) return false;
  return true;
}

std::vector<std::string> names_of(const std::vector<NamedShape>& leaves) {
  std::vector<std::string> names;
  for (const auto& l : leaves) names.push_back(l.name);
  return names;
}

TEST(XcafWalk, ComposesPlacementsFromTheTopDown) {
  fx::Doc d;
  const TDF_Label robot = d.assembly("Robot");
  const TDF_Label arm = d.assembly("Arm");
  const TDF_Label link = d.part(fx::box(0, 0, 0, 2, 2, 2), "Link");
  const TDF_Label wheel = d.part(fx::box(0, 0, 0, 2, 2, 2), "Wheel");
  d.place(arm, link, fx::shift(10, 0, 0));           // T2
  // The order matters: turning before shifting would leave the link's centre at (9, 1, 1) instead
  // of (-1, 11, 1).
  d.place(robot, arm, fx::turn_z(M_PI / 2));         // T1, applied last
  d.place(robot, wheel, fx::shift(0, 0, 50));
  d.place(robot, wheel, fx::shift(0, 0, 80));

  const auto leaves = walk_document(d.doc);
  ASSERT_EQ(names_of(leaves), (std::vector<std::string>{"Link", "Wheel", "Wheel"}));
  EXPECT_EQ(leaves[0].asm_path, (std::vector<std::string>{"Robot", "Arm"}));
  EXPECT_EQ(leaves[1].asm_path, (std::vector<std::string>{"Robot"}));
  // The link's centre (11, 1, 1) turned a quarter about z: (-1, 11, 1).
  EXPECT_TRUE(center(leaves[0].shape).IsEqual(gp_Pnt(-1, 11, 1), 1e-6));
  // One wheel definition placed twice gives two leaves, each with its own placement: the cube's
  // centre at z = 1 rises by 50 here and by 80 in the next.
  EXPECT_NEAR(center(leaves[1].shape).Z(), 51, 1e-6);
  EXPECT_NEAR(center(leaves[2].shape).Z(), 81, 1e-6);
}

TEST(XcafWalk, NamesComeFromTheDefinitionThenTheInstanceThenTheCounter) {
  fx::Doc d;
  const TDF_Label top = d.assembly("Top");
  const TDF_Label unnamed_sub = d.assembly();
  auto cube = [] { return fx::box(0, 0, 0, 1, 1, 1); };
  d.place(top, d.part(cube(), "Base"));
  d.place(top, d.part(cube()));
  d.place(top, d.part(cube(), "Cover"));
  d.place(top, d.part(cube()));
  d.place(top, d.part(cube()), gp_Trsf(), std::string("Wheel-1"));
  // The definition does have a name here, only a placeholder, so the instance name is not
  // consulted and the counter decides: part_005.
  d.place(top, d.part(cube(), "COMPOUND"), gp_Trsf(), std::string("Wheel-1"));
  d.place(unnamed_sub, d.part(cube(), "Inner"));
  d.place(top, unnamed_sub);

  const auto leaves = walk_document(d.doc);
  // The counter is the leaf's position in the whole list, starting at 0, not a count of unnamed
  // parts. The first unnamed leaf follows "Base" and so becomes part_001, and the next, after
  // "Cover", part_003.
  EXPECT_EQ(names_of(leaves),
            (std::vector<std::string>{"Base", "part_001", "Cover", "part_003", "Wheel-1", "part_005", "Inner"}));
  EXPECT_EQ(leaves.back().asm_path, (std::vector<std::string>{"Top"}));  // the unnamed sub-assembly adds nothing
}

TEST(XcafWalk, ColoursAndDensitiesFollowTheNearestSource) {
  fx::Doc d;
  const TDF_Label top = d.assembly("Top");
  const TDF_Label outer = d.assembly("Outer");
  const TDF_Label inner = d.assembly("Inner");
  const TDF_Label plain = d.part(fx::box(0, 0, 0, 1, 1, 1), "Plain");
  const TDF_Label green = d.part(fx::box(0, 0, 0, 1, 1, 1), "Green");
  d.color(green, fx::linear_rgb(0, 1, 0));
  d.color(inner, fx::linear_rgb(1, 1, 0));  // on a sub-assembly definition: never used
  d.density(green, 2.7);
  d.place(inner, plain);
  d.place(inner, green);
  // Green keeps the colour of its own definition despite this red instance above it. Plain has
  // none, so it takes red from here, the first coloured instance on the way up, and never reaches
  // blue.
  d.color(d.place(outer, inner), fx::linear_rgb(1, 0, 0));  // red instance, nearer
  d.color(d.place(top, outer), fx::linear_rgb(0, 0, 1));    // blue instance, farther
  // The same Plain definition directly under Top has no coloured instance above it, so its leaf
  // has no colour: inherited colours belong to a placement, not to the part.
  d.place(top, plain);

  const auto leaves = walk_document(d.doc);
  ASSERT_EQ(leaves.size(), 3u);
  EXPECT_TRUE(same_color(leaves[0].color, {1, 0, 0, 1}));
  EXPECT_TRUE(same_color(leaves[1].color, {0, 1, 0, 1}));
  EXPECT_EQ(leaves[2].color, std::nullopt);
  // The stored 2.7 arrives normalised to kg/m3.
  EXPECT_EQ(leaves[1].density, std::optional<double>(2700.0));
  EXPECT_EQ(leaves[0].density, std::nullopt);
}

TEST(XcafWalk, RefusesStructuresPastItsBounds) {
  // 2^40 leaves from 41 labels: refused while counting, before any leaf is built.
  fx::Doc wide;
  TDF_Label level = wide.part(fx::box(0, 0, 0, 1, 1, 1), "cell");
  // Each round places the previous level twice, which doubles the leaves while adding a single
  // label.
  for (int i = 0; i < 40; ++i) {
    const TDF_Label up = wide.assembly();
    wide.place(up, level);
    wide.place(up, level, fx::shift(2, 0, 0));
    level = up;
  }
  EXPECT_THROW(walk_document(wide.doc), StepTooLargeError);

  // One leaf under 100 nested levels: too deep.
  fx::Doc deep;
  level = deep.part(fx::box(0, 0, 0, 1, 1, 1), "cell");
  // Each level holds one child, so the leaf count stays at 1 and only the depth can trigger the
  // refusal.
  for (int i = 0; i < 100; ++i) {
    const TDF_Label up = deep.assembly();
    deep.place(up, level);
    level = up;
  }
  EXPECT_THROW(walk_document(deep.doc), StepTooLargeError);
}

TEST(XcafWalk, AnAssemblyThatContainsItselfIsAStructureError) {
  fx::Doc d;
  const TDF_Label a = d.assembly("A");
  const TDF_Label b = d.assembly("B");
  d.place(a, d.part(fx::box(0, 0, 0, 1, 1, 1), "cell"));
  d.place(a, b);
  d.place(b, a);
  // A and B each sit inside the other, so neither is a top-level shape; Root gives the walk a way
  // into the loop.
  d.place(d.assembly("Root"), a);
  EXPECT_THROW(walk_document(d.doc), AssemblyCycleError);
}

}  // namespace
