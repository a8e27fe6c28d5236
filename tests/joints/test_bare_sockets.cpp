// A limb hung on a compound joint whose cross piece has no mesh: the trunk
// and the limb stand a few millimetres apart, each round about its own line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/joints/compound.hpp"
#include "kinemora/joints/geometric.hpp"

namespace kinemora::joints {
namespace {
namespace shapes = kinemora::geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

AssemblyPart part(const std::string& name, const TriMesh& mesh) {
  PartMesh p;
  p.name = name;
  p.vertices = mesh.vertices;
  p.faces = mesh.faces;
  return {std::move(p), -1};
}

// Millimetres: a shin above an ankle centre at the origin, its two cheeks
// round about y (radius 12) at y = +-16; a foot below, its two cheeks round
// about x at x = +-16, the rims some 3 mm from the shin's, `drop` lower and
// `spread` farther out along x.
// With a `post` the foot carries a block up to the shin's end, bolted there;
// with a `pin`, a round pin through the shin's cheeks, clear of them.
std::vector<AssemblyPart> ankle(double drop, bool post, bool pin = false, double spread = 0.0) {
  const auto cheek = [&](const Vec3& at, const Triple& rpy) {
    return geometry::transform_mesh(shapes::open_tube(12.0, 4.0, 48),
                                    geometry::make_transform({at.x(), at.y(), at.z()}, rpy));
  };
  const Triple about_y{M_PI / 2, 0.0, 0.0}, about_x{0.0, M_PI / 2, 0.0};
  const TriMesh shin = shapes::concatenate({shapes::box_between({-20, -6, 14}, {20, 6, 80}),
                                            cheek({0, 16, 0}, about_y), cheek({0, -16, 0}, about_y)});
  std::vector<TriMesh> foot{shapes::box_between({-30, -30, -80 - drop}, {30, 30, -30 - drop}),
                            cheek({16 + spread, 0, -drop}, about_x), cheek({-16 - spread, 0, -drop}, about_x)};
  if (post) foot.push_back(shapes::box_between({-20, -6, -30}, {20, 6, 14}));
  if (pin) foot.push_back(geometry::transform_mesh(shapes::cylinder(8.0, 20.0, 24), geometry::make_transform({}, about_y)));
  Eigen::Isometry3d mm = Eigen::Isometry3d::Identity();
  mm.linear() *= 1e-3;
  return {part("shin", geometry::transform_mesh(shin, mm)),
          part("foot", geometry::transform_mesh(shapes::concatenate(foot), mm))};
}

JointPrediction fixed_default() {
  JointPrediction j;
  j.parent = "shin";
  j.child = "foot";
  j.kind = JointKind::FIXED;
  j.source = std::string(kSourceFixedDefault);
  j.confidence = 0.5;
  return j;
}

Vec3 axis_of(const JointPrediction& j) { return Vec3((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]); }

TEST(BareSockets, CrossingRingsAcrossAGapBecomeTwoHingesThroughAMasslessLink) {
  // Close, the two meet where each shows its ring; spread wider than the
  // zone they meet in, only the housings facing each other across the gap
  // show, still round about lines through one point.
  for (const double spread : {0.0, 10.0}) {
    SCOPED_TRACE(spread);
    const auto parts = ankle(0.0, false, false, spread);
    std::vector<JointPrediction> joints{fixed_default()};
    std::vector<std::string> added;
    ASSERT_EQ(hinge_bare_sockets(parts, joints, &added), 2u);
    ASSERT_EQ(joints.size(), 2u);
    const std::string link = compound_link_name("foot", 1);
    EXPECT_EQ(added, (std::vector<std::string>{link, "foot"}));
    // The shin bears its own line first, the foot's turns in the cross.
    EXPECT_EQ(joints[0].parent, "shin");
    EXPECT_EQ(joints[0].child, link);
    EXPECT_EQ(joints[1].parent, link);
    EXPECT_EQ(joints[1].child, "foot");
    EXPECT_GT(std::abs(axis_of(joints[0]).y()), std::cos(2.0 * M_PI / 180.0));
    EXPECT_GT(std::abs(axis_of(joints[1]).x()), std::cos(2.0 * M_PI / 180.0));
    for (const auto& j : joints) {
      SCOPED_TRACE(j.child);
      EXPECT_EQ(j.kind, JointKind::REVOLUTE);
      EXPECT_EQ(j.source, spread > 0.0 ? kSourceBareFacing : kSourceBareSocket);
      EXPECT_LT(j.confidence, 0.85);
      ASSERT_TRUE(j.limits.has_value());
      EXPECT_NE(j.evidence.find("apart"), std::string::npos);
      // Both through the ankle's centre, where the lines cross.
      EXPECT_LT(Vec3(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]).norm(), 1e-3);
    }
  }
}

TEST(BareSockets, PartsThatTouchStandFarApartOrHoldEachOtherStayFixed) {
  struct Case {
    const char* what;
    double drop;
    bool post, pin;
    double spread = 0.0;
  };
  const Case cases[] = {
      {"the foot bolted to the shin's end", 0.0, true, false},
      {"the foot hangs far below", 40.0, false, false},
      {"a pin of the foot's in the shin's bore: a joint of the two alone", 0.0, false, true},
      {"housings facing across the gap about lines that pass apart", 3.0, false, false, 10.0},
      {"housings facing across a gap wider than they are", 0.0, false, false, 20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parts = ankle(c.drop, c.post, c.pin, c.spread);
    std::vector<JointPrediction> joints{fixed_default()};
    EXPECT_EQ(hinge_bare_sockets(parts, joints), 0u);
    ASSERT_EQ(joints.size(), 1u);
    EXPECT_EQ(joints[0].kind, JointKind::FIXED);
  }
  // A joint some reading already made stays as it was.
  const auto parts = ankle(0.0, false);
  std::vector<JointPrediction> joints{fixed_default()};
  joints[0].source = "geometric:knuckle-axis";
  EXPECT_EQ(hinge_bare_sockets(parts, joints), 0u);
}

}  // namespace
}  // namespace kinemora::joints
