// A hinge line read roughly from a band or contact is re-read from the flat
// ring of the opening the moving part carries round the part before it: a
// head over a neck's post centred off the head's line. Openings the post
// fills, parts with no opening, lines outside the opening and joints read
// from other evidence keep their line, and so do tabs whose ends lie in one
// plane round the post without making one face; a lip too narrow to fill
// the spread of its corners still counts where it runs round unbroken.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/joints/opening_rims.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

// skirt() runs along x: turned so that it runs along z.
TriMesh along_z(TriMesh m) {
  for (Eigen::Index i = 0; i < m.vertices.rows(); ++i) {
    const Vec3 p = m.vertices.row(i).transpose();
    m.vertices.row(i) = Vec3(p.y(), p.z(), p.x()).transpose();
  }
  return m;
}

TEST(OpeningRims, HingeLineMovesOntoTheOpeningRoundThePostBeforeIt) {
  // The neck's round post (radius 50 mm) is centred 12.5 mm behind the
  // head's line, the z axis; the head's ring hangs round the post's top.
  const TriMesh neck = shapes::translated(shapes::cylinder(0.05, 0.1, 64), {-0.0125, 0.0, -0.04});
  const TriMesh plate = shapes::box_between({-0.1, -0.1, 0.02}, {0.1, 0.1, 0.05});
  const auto head_with = [&](double outer, double inner) {
    return shapes::concatenate({plate, along_z(shapes::skirt(-0.01, 0.02, outer, inner, 0.0, 0.0))});
  };
  // Twelve narrow tabs round the post, their ends in the ring's plane: one
  // plane's facets, but no face round the line.
  std::vector<TriMesh> tabs = {plate};
  for (int k = 0; k < 12; ++k) {
    TriMesh tab = shapes::box_between({0.068, -0.001, -0.01}, {0.074, 0.001, 0.02});
    const double a = 2.0 * 3.14159265358979323846 * k / 12.0;
    for (Eigen::Index i = 0; i < tab.vertices.rows(); ++i) {
      const Vec3 p = tab.vertices.row(i).transpose();
      tab.vertices.row(i) = Vec3(p.x() * std::cos(a) - p.y() * std::sin(a), p.x() * std::sin(a) + p.y() * std::cos(a), p.z()).transpose();
    }
    tabs.push_back(tab);
  }
  const double tilt = 8.0 * 3.14159265358979323846 / 180.0;
  struct Case {
    std::string what;
    TriMesh head;
    Vec3 origin{-0.01, 0.0, 0.0};
    std::string source = "geometric:interface-symmetry";
    bool moves = true;
  };
  const std::vector<Case> cases = {
      {"an opening round the post", head_with(0.074, 0.068)},
      {"the same opening cut finer", shapes::cut_in_four(head_with(0.074, 0.068))},
      {"a contact's line", head_with(0.074, 0.068), {-0.01, 0.0, 0.0}, "geometric:local-circularity"},
      {"an opening the post fills", head_with(0.062, 0.055), {-0.01, 0.0, 0.0}, "geometric:interface-symmetry", false},
      {"tabs round the post", shapes::concatenate(tabs), {-0.01, 0.0, 0.0}, "geometric:interface-symmetry", false},
      {"a head with no opening", plate, {-0.01, 0.0, 0.0}, "geometric:interface-symmetry", false},
      {"a line outside the opening", head_with(0.074, 0.068), {0.09, 0.0, 0.0}, "geometric:interface-symmetry", false},
      {"a knuckle's pin line", head_with(0.074, 0.068), {-0.01, 0.0, 0.0}, "geometric:knuckle-axis", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<AssemblyPart> parts = {{shapes::as_part("neck", neck), -1}, {shapes::as_part("head", c.head), -1}};
    std::vector<JointPrediction> joints = {kinemora::testing::joint("neck", "head", JointKind::REVOLUTE)
                                               .axis({std::sin(tilt), 0.0, std::cos(tilt)})
                                               .at({c.origin.x(), c.origin.y(), c.origin.z()})
                                               .source(c.source)
                                               .confidence(0.7)};
    const auto moved = reseat_hinges_in_openings(parts, joints);
    const JointPrediction& j = joints[0];
    EXPECT_EQ(j.kind, JointKind::REVOLUTE);
    EXPECT_DOUBLE_EQ(j.confidence, 0.7);
    ASSERT_TRUE(j.axis);
    if (!c.moves) {
      EXPECT_TRUE(moved.empty());
      EXPECT_EQ(j.source, c.source);
      EXPECT_DOUBLE_EQ((*j.axis)[0], std::sin(tilt));
      continue;
    }
    ASSERT_EQ(moved, std::vector<std::size_t>{0});
    EXPECT_EQ(j.source, c.source + "+opening-rim");
    EXPECT_NE(j.evidence.find("opening"), std::string::npos);
    // Square to the ring, through its centre (within half a millimetre: only
    // the ring's side next to the post is read), the axis keeping its sense.
    EXPECT_NEAR((*j.axis)[2], 1.0, 1e-9);
    EXPECT_NEAR(j.origin_xyz[0], 0.0, 5e-4);
    EXPECT_NEAR(j.origin_xyz[1], 0.0, 5e-4);
    EXPECT_NEAR(j.origin_xyz[2], 0.0, 1e-9);
  }
}

TEST(OpeningRims, ANarrowLipThatRunsRoundUnbrokenIsTheOpening) {
  // The post stands on a wide base, so the whole lip lies where the parts'
  // boxes meet. The lip is half a millimetre wide, widened to 4.5 mm by a
  // tab on one side: its corners spread far wider than it fills, as a
  // narrow flat's do where the surfaces round it were drawn back, but it
  // runs round the line without a break. The tabs alone make no opening.
  const TriMesh neck = shapes::concatenate({shapes::translated(shapes::cylinder(0.05, 0.1, 64), {-0.0125, 0.0, -0.04}),
                                            shapes::box_between({-0.1, -0.1, -0.1}, {0.1, 0.1, -0.09})});
  const TriMesh plate = shapes::box_between({-0.1, -0.1, 0.02}, {0.1, 0.1, 0.05});
  const TriMesh tab = shapes::box_between({0.068, -0.004, -0.01}, {0.0725, 0.004, 0.02});
  const TriMesh lip = shapes::concatenate({plate, along_z(shapes::skirt(-0.01, 0.02, 0.0685, 0.068, 0.0, 0.0)), tab});
  for (const auto& [head, moves] : {std::pair{lip, true}, std::pair{shapes::concatenate({plate, tab}), false}}) {
    SCOPED_TRACE(moves ? "the lip" : "the tab alone");
    const std::vector<AssemblyPart> parts = {{shapes::as_part("neck", neck), -1}, {shapes::as_part("head", head), -1}};
    std::vector<JointPrediction> joints = {kinemora::testing::joint("neck", "head", JointKind::REVOLUTE)
                                               .axis({std::sin(0.1), 0.0, std::cos(0.1)})
                                               .at({-0.01, 0.0, 0.0})
                                               .source("geometric:interface-symmetry")
                                               .confidence(0.7)};
    const auto moved = reseat_hinges_in_openings(parts, joints);
    ASSERT_EQ(moved.size(), moves ? 1u : 0u);
    if (!moves) continue;
    ASSERT_TRUE(joints[0].axis);
    EXPECT_NEAR((*joints[0].axis)[2], 1.0, 1e-9);
    EXPECT_NEAR(joints[0].origin_xyz[0], 0.0, 5e-4);
    EXPECT_NEAR(joints[0].origin_xyz[1], 0.0, 5e-4);
  }
}

}  // namespace
}  // namespace kinemora::joints
