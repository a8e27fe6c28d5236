// A humanoid's legs hung straight from its pelvis, each on one hinge across
// the thigh: the hinge read is the hip's pitch, and the compound pass adds
// the yaw about the pelvis's upright and the roll square to both, through
// the thigh's middle line, each through a massless link. Where the thighs
// are no legs of the trunk (one alone, a pelvis that hangs from something, a
// thigh that carries no knee) or where one hip's hinge was read below the
// other's, nothing is added.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/joints/compound.hpp"

namespace kinemora::joints {
namespace {
namespace shapes = kinemora::geometry::shapes;
using geometry::Vec3;

AssemblyPart part(const std::string& name, const geometry::TriMesh& mesh) {
  PartMesh p;
  p.name = name;
  p.vertices = mesh.vertices;
  p.faces = mesh.faces;
  return {std::move(p), -1};
}

JointPrediction hinge(const std::string& parent, const std::string& child, const Vec3& axis, const Vec3& origin) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = JointKind::REVOLUTE;
  j.axis = Triple{axis.x(), axis.y(), axis.z()};
  j.origin_xyz = Triple{origin.x(), origin.y(), origin.z()};
  j.source = "geometric:round-seat";
  j.confidence = 0.6;
  return j;
}

// Metres. The pelvis a block wider (y) than deep (x) than tall (z); each leg
// a thigh 0.4 long below a hip at y = +-0.1, a shin and a foot, the thigh
// turned `pitch` radians about its hip's pitch line (y). The hip's hinge is
// read 0.015 off the thigh's middle along its line, as a seat's bore leaves
// it; the right one `drop` lower, as a line read off its seat may be.
struct Legs {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
};
Legs legs(bool both, bool knees, bool pelvis_hung, double pitch, double drop = 0.0) {
  Legs out;
  out.parts.push_back(part("pelvis", shapes::box_between({-0.1, -0.15, -0.06}, {0.1, 0.15, 0.06})));
  if (pelvis_hung) {
    out.parts.push_back(part("stand", shapes::box_between({-0.05, -0.05, 0.06}, {0.05, 0.05, 0.5})));
    out.joints.push_back(hinge("stand", "pelvis", Vec3::UnitZ(), {0.0, 0.0, 0.06}));
  }
  for (const double side : both ? std::vector<double>{1.0, -1.0} : std::vector<double>{1.0}) {
    const std::string s = side > 0 ? "_l" : "_r";
    const Vec3 hip(0.0, 0.1 * side, -0.06);
    const Eigen::Isometry3d turn = geometry::make_transform({hip.x(), hip.y(), hip.z()}, {0.0, pitch, 0.0}) *
                                   geometry::make_transform({-hip.x(), -hip.y(), -hip.z()}, {0.0, 0.0, 0.0});
    const auto placed = [&](const Vec3& lo, const Vec3& hi) {
      return geometry::transform_mesh(shapes::box_between(lo, hi), turn);
    };
    const auto at = [&](const Vec3& p) { return Vec3(turn * p); };
    const Vec3 y = turn.linear() * Vec3::UnitY();
    out.parts.push_back(part("thigh" + s, placed({-0.04, hip.y() - 0.04, -0.46}, {0.04, hip.y() + 0.04, -0.06})));
    out.joints.push_back(hinge("pelvis", "thigh" + s, Vec3::UnitY(), hip + Vec3(0.0, 0.015, side > 0 ? 0.0 : -drop)));
    if (!knees) continue;
    out.parts.push_back(part("shin" + s, placed({-0.03, hip.y() - 0.03, -0.86}, {0.03, hip.y() + 0.03, -0.46})));
    out.parts.push_back(part("foot" + s, placed({-0.05, hip.y() - 0.04, -0.9}, {0.15, hip.y() + 0.04, -0.86})));
    out.joints.push_back(hinge("thigh" + s, "shin" + s, y, at({0.0, hip.y(), -0.46})));
    out.joints.push_back(hinge("shin" + s, "foot" + s, y, at({0.0, hip.y(), -0.86})));
  }
  return out;
}

Vec3 axis_of(const JointPrediction& j) { return Vec3((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]); }

TEST(LimbHips, LegsHungStraightFromThePelvisTurnAboutYawRollAndPitch) {
  for (const double pitch : {0.0, 0.5}) {
    SCOPED_TRACE(pitch);
    Legs l = legs(true, true, false, pitch);
    ASSERT_EQ(split_compound_joints(l.parts, l.joints), 4u);
    ASSERT_EQ(l.joints.size(), 10u);
    for (const double side : {1.0, -1.0}) {
      const std::string thigh = side > 0 ? "thigh_l" : "thigh_r";
      std::vector<const JointPrediction*> chain;
      for (const auto& j : l.joints)
        if (j.child == thigh || j.child.starts_with(thigh + "__axis_")) chain.push_back(&j);
      ASSERT_EQ(chain.size(), 3u);
      EXPECT_EQ(chain[0]->parent, "pelvis");
      EXPECT_EQ(chain[0]->child, compound_link_name(thigh, 1));
      EXPECT_EQ(chain[1]->parent, compound_link_name(thigh, 1));
      EXPECT_EQ(chain[1]->child, compound_link_name(thigh, 2));
      EXPECT_EQ(chain[2]->parent, compound_link_name(thigh, 2));
      EXPECT_EQ(chain[2]->source, "geometric:round-seat");
      // Yaw about the pelvis's upright however the thigh is posed, then the
      // roll across both, the pitch as read.
      EXPECT_GT(std::abs(axis_of(*chain[0]).z()), std::cos(2.0 * M_PI / 180.0));
      EXPECT_GT(std::abs(axis_of(*chain[1]).x()), std::cos(2.0 * M_PI / 180.0));
      EXPECT_GT(std::abs(axis_of(*chain[2]).y()), std::cos(2.0 * M_PI / 180.0));
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(chain[k]->source, kSourceCompound);
        EXPECT_LE(chain[k]->confidence, 0.6);
        EXPECT_NE(chain[k]->evidence.find("hip"), std::string::npos);
        // Through the thigh's middle line, not where the seat's bore put the
        // hinge's point.
        EXPECT_NEAR(chain[k]->origin_xyz[1], 0.1 * side, 1e-3);
        EXPECT_NEAR(chain[k]->origin_xyz[2], -0.06, 1e-3);
      }
    }
  }
}

TEST(LimbHips, ThighsThatAreNoLegsOfTheTrunkKeepTheirOneHinge) {
  const struct {
    const char* what;
    bool both, knees, pelvis_hung;
    double drop;
  } cases[] = {
      {"one thigh alone", false, true, false, 0.0},
      {"no knees below", true, false, false, 0.0},
      {"the pelvis hangs from a stand", true, true, true, 0.0},
      {"one hip's line read a centimetre below the other's", true, true, false, 0.01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Legs l = legs(c.both, c.knees, c.pelvis_hung, 0.0, c.drop);
    const std::size_t before = l.joints.size();
    EXPECT_EQ(split_compound_joints(l.parts, l.joints), 0u);
    EXPECT_EQ(l.joints.size(), before);
  }
}

}  // namespace
}  // namespace kinemora::joints
