// The pins of planar closed loops completed from the pins the loop already
// shows (two-sided round walls, else one part's bore), and the spring-held
// pin of a five-bar finger frozen where freezing it leaves a parallelogram.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/joints/linkage.hpp"
#include "kinemora/joints/linkage_pins.hpp"

namespace kinemora::joints {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

// A pin bore along y through `at` (metres).
TriMesh bore(const Vec3& at) {
  return geometry::transform_mesh(shapes::open_tube(0.0012, 0.008, 24),
                                  geometry::make_transform({at.x(), at.y(), at.z()}, {M_PI / 2.0, 0.0, 0.0}));
}

AssemblyPart part(const std::string& name, std::vector<TriMesh> meshes) {
  const TriMesh mesh = shapes::concatenate(meshes);
  AssemblyPart p;
  p.mesh.name = name;
  p.mesh.vertices = mesh.vertices;
  p.mesh.faces = mesh.faces;
  return p;
}

JointPrediction joint(const std::string& parent, const std::string& child, const Vec3& at, bool turns) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.origin_xyz = {at.x(), at.y(), at.z()};
  if (turns) {
    j.kind = JointKind::REVOLUTE;
    j.axis = Triple{0.0, 1.0, 0.0};
    j.limits = std::make_pair(-3.14159, 3.14159);
    j.confidence = 0.64;
    j.source = "geometric:local-circularity";
  } else {
    j.kind = JointKind::FIXED;
    j.confidence = 0.5;
    j.source = "geometric:fixed-default";
  }
  return j;
}

const JointPrediction& by_pair(const std::vector<JointPrediction>& joints, const std::string& a, const std::string& b) {
  for (const auto& j : joints)
    if ((j.parent == a && j.child == b) || (j.parent == b && j.child == a)) return j;
  throw std::runtime_error("no joint " + a + "-" + b);
}

// A gripper's four-bar in the x-z plane, pins along y: crank pivot A and
// rocker pivot D on the base, the coupler pinned to the crank at B and to
// the rocker at C (a parallelogram). The contact tree reached the crank
// through the coupler; the pins on the base read as fixed.
const Vec3 kA(0.01, 0, 0), kB(0.01, 0, 0.05), kC(0.03, 0, 0.05), kD(0.03, 0, 0);
struct Loop {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> tree, loops;
};
Loop four_bar(bool base_bores, bool lever = false) {
  Loop g;
  std::vector<TriMesh> base{shapes::box_between({-0.06, -0.03, -0.04}, {0.06, 0.03, 0.0})};
  if (base_bores) base.insert(base.end(), {bore(kA), bore(kD)});
  std::vector<TriMesh> crank{shapes::box_between({0.007, -0.004, 0.0}, {0.013, 0.004, 0.05}), bore(kA), bore(kB)};
  if (lever) {  // an arm beyond the pivot, round at its end (where a drive would push)
    crank.push_back(shapes::box_between({0.007, -0.004, -0.012}, {0.013, 0.004, 0.0}));
    crank.push_back(bore(Vec3(0.01, 0, -0.012)));
  }
  g.parts = {part("base", base), part("crank", crank),
             part("rocker", {shapes::box_between({0.028, -0.003, 0.0}, {0.032, 0.003, 0.05}), bore(kD), bore(kC)}),
             part("coupler", {shapes::box_between({0.01, -0.003, 0.05}, {0.03, 0.003, 0.09}), bore(kB), bore(kC)})};
  g.tree = {joint("base", "rocker", Vec3(0.03, 0, -0.001), false), joint("rocker", "coupler", kC, true),
            joint("coupler", "crank", kB, true)};
  JointPrediction loop = joint("base", "crank", Vec3(0.01, 0, -0.001), false);
  loop.is_loop = true;
  g.loops = {loop};
  return g;
}

void expect_pin(const JointPrediction& j, const Vec3& at, double confidence) {
  ASSERT_EQ(j.kind, JointKind::REVOLUTE) << j.parent << "-" << j.child;
  EXPECT_EQ(j.source, kSourceLinkagePin);
  EXPECT_DOUBLE_EQ(j.confidence, confidence);
  ASSERT_TRUE(j.axis);
  EXPECT_GT(std::abs((*j.axis)[1]), std::cos(1.0 * M_PI / 180.0));
  const Vec3 off = Vec3(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]) - at;
  EXPECT_LT(std::hypot(off.x(), off.z()), 0.3e-3) << j.parent << "-" << j.child;
}

TEST(LinkagePins, FixedPinsOfAFourBarTurnAndTheLoopCloses) {
  struct Case {
    const char* what;
    bool base_bores, lever;
    double confidence;
  };
  const Case cases[] = {
      {"both parts show the pin", true, false, kLinkagePinConfidence},
      {"the base's pin left out of the mesh: the bar's other bore", false, false, kLinkageBoreConfidence},
      {"the crank's lever bore too: the one closing a parallelogram", false, true, kLinkageBoreConfidence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loop g = four_bar(c.base_bores, c.lever);
    EXPECT_EQ(complete_linkage_loops(g.parts, g.tree, g.loops), 2);
    expect_pin(by_pair(g.tree, "base", "rocker"), kD, c.confidence);
    expect_pin(g.loops[0], kA, c.confidence);
    EXPECT_TRUE(g.loops[0].is_loop);
    // The completed loop closes as a four-bar: one actuated joint.
    ASSERT_EQ(close_four_bars(g.parts, g.tree, g.loops).size(), 1u);
    int actuated = 0;
    for (const auto& j : g.tree) actuated += j.mimic ? 0 : 1;
    EXPECT_EQ(actuated, 1);
  }
}

// The four-bar with neither pin on the base in the base's mesh, drawn with
// its bores as holes, and a screw hole in a lug below the rocker's pin, a
// little farther from the rocker's other pin than the pin itself: alone, the
// rocker's two bores name neither. `twin`: the crank's lug carries the same
// hole, so that screw and twin close a parallelogram as well as the pins.
// Every part cut in four `cuts` times.
TriMesh hole(const Vec3& at, double radius) {
  return geometry::transform_mesh(shapes::inverted(shapes::open_tube(radius, 0.008, 24)),
                                  geometry::make_transform({at.x(), at.y(), at.z()}, {M_PI / 2.0, 0.0, 0.0}));
}
Loop screwed_four_bar(int cuts, bool twin, const Vec3& pivot = kD) {
  const Vec3 screw(0.03, 0, -0.012), twin_at(0.01, 0, -0.012);
  std::vector<TriMesh> crank{shapes::box_between({0.007, -0.004, 0.0}, {0.013, 0.004, 0.05}), hole(kA, 0.0012),
                             hole(kB, 0.0012)};
  if (twin)
    crank.insert(crank.end(),
                 {shapes::box_between({0.008, -0.004, -0.015}, {0.012, 0.004, 0.0}), hole(twin_at, 0.0005)});
  std::vector<TriMesh> rocker{shapes::box_between({0.028, -0.003, 0.0}, {0.032, 0.003, 0.05}), hole(pivot, 0.0012),
                              hole(kC, 0.0012), shapes::box_between({0.028, -0.003, -0.015}, {0.032, 0.003, 0.0}),
                              hole(screw, 0.0005)};
  std::vector<TriMesh> coupler{shapes::box_between({0.01, -0.003, 0.05}, {0.03, 0.003, 0.09}), hole(kB, 0.0012),
                               hole(kC, 0.0012)};
  std::vector<TriMesh> base{shapes::box_between({-0.06, -0.03, -0.04}, {0.06, 0.03, 0.0})};
  for (auto* meshes : {&base, &crank, &rocker, &coupler})
    for (TriMesh& m : *meshes)
      for (int k = 0; k < cuts; ++k) m = shapes::cut_in_four(m);
  Loop g = four_bar(false);
  g.parts = {part("base", base), part("crank", crank), part("rocker", rocker), part("coupler", coupler)};
  return g;
}

TEST(LinkagePins, TwoPinsOnTheBaseAreTheBoresThatCloseTheParallelogram) {
  for (int cuts = 0; cuts <= 1; ++cuts) {
    SCOPED_TRACE(cuts);
    Loop g = screwed_four_bar(cuts, false);
    EXPECT_EQ(complete_linkage_loops(g.parts, g.tree, g.loops), 2);
    expect_pin(by_pair(g.tree, "base", "rocker"), kD, kLinkageBoreConfidence);
    expect_pin(g.loops[0], kA, kLinkageBoreConfidence);
    EXPECT_TRUE(g.loops[0].is_loop);
  }
  // A linkage drawn a little off a true parallelogram, the rocker's pivot
  // bore beside where the parallelogram puts it: the parallelogram tells
  // which bores are the pins, and each pin is its own bore's centre.
  for (const double shift : {0.0001, 0.0002}) {
    SCOPED_TRACE(shift);
    const Vec3 pivot = kD + Vec3(shift, 0, 0);
    Loop g = screwed_four_bar(0, false, pivot);
    EXPECT_EQ(complete_linkage_loops(g.parts, g.tree, g.loops), 2);
    const JointPrediction& rocker = by_pair(g.tree, "base", "rocker");
    EXPECT_NEAR(rocker.origin_xyz[0], pivot.x(), 2e-5);
    EXPECT_NEAR(rocker.origin_xyz[2], pivot.z(), 2e-5);
    const JointPrediction& crank = g.loops[0];
    EXPECT_NEAR(crank.origin_xyz[0], kA.x(), 2e-5);
    EXPECT_NEAR(crank.origin_xyz[2], kA.z(), 2e-5);
  }
  // The screw and its twin close a parallelogram too: nothing tells which
  // pair the bars turn on, so the loop is left as it was.
  Loop g = screwed_four_bar(0, true);
  const auto before = g.tree;
  const auto loops = g.loops;
  EXPECT_EQ(complete_linkage_loops(g.parts, g.tree, g.loops), 0);
  EXPECT_EQ(g.tree, before);
  EXPECT_EQ(g.loops, loops);
}

// The four-bar of holes with neither pin on the base in the base's mesh, and
// the rocker's lug carrying an anchor hole beyond its pivot, down through a
// slot in the base: read alone, that hole is the rocker's bore farthest from
// its other pin, clearly so. Only the pivot closes the parallelogram with
// the crank's bore, so the two pins on the base are read together first.
TEST(LinkagePins, PinsOnTheBaseClosingTheParallelogramOutweighAFartherHole) {
  Loop g = four_bar(false);
  g.parts = {part("base", {shapes::box_between({-0.06, -0.03, -0.04}, {0.026, 0.03, 0.0}),
                           shapes::box_between({0.034, -0.03, -0.04}, {0.06, 0.03, 0.0})}),
             part("crank", {shapes::box_between({0.007, -0.004, 0.0}, {0.013, 0.004, 0.05}), hole(kA, 0.0012),
                            hole(kB, 0.0012)}),
             part("rocker", {shapes::box_between({0.028, -0.003, -0.028}, {0.032, 0.003, 0.05}), hole(kD, 0.0012),
                             hole(kC, 0.0012), hole(Vec3(0.03, 0, -0.025), 0.0012)}),
             part("coupler", {shapes::box_between({0.01, -0.003, 0.05}, {0.03, 0.003, 0.09}), hole(kB, 0.0012),
                              hole(kC, 0.0012)})};
  EXPECT_EQ(complete_linkage_loops(g.parts, g.tree, g.loops), 2);
  expect_pin(by_pair(g.tree, "base", "rocker"), kD, kLinkageBoreConfidence);
  expect_pin(g.loops[0], kA, kLinkageBoreConfidence);
}

TEST(LinkagePins, LeftAloneWithoutEvidence) {
  {  // one hinge gives no direction
    Loop g = four_bar(true);
    g.tree[1] = joint("rocker", "coupler", kC, false);
    const auto before = g.tree;
    EXPECT_EQ(complete_linkage_loops(g.parts, g.tree, g.loops), 0);
    EXPECT_EQ(g.tree, before);
  }
  {  // a declared joint is never re-read
    Loop g = four_bar(true);
    g.tree[0].source = "human";
    const auto before = g.tree;
    const auto loops = g.loops;
    EXPECT_EQ(complete_linkage_loops(g.parts, g.tree, g.loops), 0);
    EXPECT_EQ(g.tree, before);
    EXPECT_EQ(g.loops, loops);
  }
  {  // no pin where the crank meets the base: nothing of the loop changes
    Loop g = four_bar(false);
    g.parts[1] = part("crank", {shapes::box_between({0.007, -0.004, 0.0}, {0.013, 0.004, 0.05}), bore(kB)});
    const auto before = g.tree;
    EXPECT_EQ(complete_linkage_loops(g.parts, g.tree, g.loops), 0);
    EXPECT_EQ(g.tree, before);
  }
}

// Asked again only for loops one pin short: two unfound pins leave the loop
// alone; with the rocker's pin read since, the crank's is completed.
TEST(LinkagePins, OnlyLoopsOnePinShortWhenAskedSo) {
  Loop g = four_bar(true);
  const auto before = g.tree;
  EXPECT_EQ(complete_linkage_loops(g.parts, g.tree, g.loops, 1), 0);
  EXPECT_EQ(g.tree, before);
  g.tree[0] = joint("base", "rocker", kD, true);
  EXPECT_EQ(complete_linkage_loops(g.parts, g.tree, g.loops, 1), 1);
  expect_pin(g.loops[0], kA, kLinkagePinConfidence);
  ASSERT_EQ(close_four_bars(g.parts, g.tree, g.loops).size(), 1u);
}

// Five links round: the outer finger F pinned to the crank K at X as well.
// Freezing X leaves the parallelogram A-B-C-D.
TEST(LinkagePins, FiveBarFreezesThePinThatLeavesAParallelogram) {
  const auto five_bar = [](const Vec3& c) {
    Loop g;
    const auto blob = [](const Vec3& at) { return shapes::box_between(at - Vec3::Constant(0.002), at + Vec3::Constant(0.002)); };
    const Vec3 x(0.0, 0, 0.02);
    g.parts = {part("base", {shapes::box_between({-0.06, -0.03, -0.04}, {0.06, 0.03, 0.0})}), part("knuckle", {blob(x)}),
               part("finger", {blob(kB)}), part("inner", {blob(c)}), part("rocker", {blob(kD)})};
    g.tree = {joint("base", "knuckle", kA, true), joint("knuckle", "finger", x, true), joint("finger", "inner", kB, true),
              joint("inner", "rocker", c, true)};
    JointPrediction loop = joint("base", "rocker", kD, true);
    loop.is_loop = true;
    g.loops = {loop};
    return g;
  };
  Loop g = five_bar(kC);
  EXPECT_EQ(complete_linkage_loops(g.parts, g.tree, g.loops), 1);
  const JointPrediction& spring = by_pair(g.tree, "knuckle", "finger");
  EXPECT_EQ(spring.kind, JointKind::FIXED);
  EXPECT_EQ(spring.source, kSourceParallelogramRigid);
  EXPECT_FALSE(spring.axis);
  for (const auto& j : g.tree) {
    if (&j != &spring) {
      EXPECT_EQ(j.kind, JointKind::REVOLUTE);
    }
  }

  Loop skew = five_bar(Vec3(0.03, 0, 0.065));  // no parallelogram left by any one pin
  const auto before = skew.tree;
  EXPECT_EQ(complete_linkage_loops(skew.parts, skew.tree, skew.loops), 0);
  EXPECT_EQ(skew.tree, before);
}

}  // namespace
}  // namespace kinemora::joints
