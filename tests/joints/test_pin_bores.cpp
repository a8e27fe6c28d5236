// A finger root whose cross piece has no mesh: the palm and the finger stand
// a slot apart, each with a small pin bore of its own, square to the other's.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "support/contact_edges.hpp"
#include "support/joint_builder.hpp"
#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/joints/compound.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/pin_bores.hpp"
#include "kinemora/joints/pin_tree.hpp"

namespace kinemora::joints {
namespace {
namespace shapes = kinemora::geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

constexpr double kDeg = std::numbers::pi / 180.0;

// A bore's wall of `radius` and `length` about the line through `at`, along
// z turned by `rpy`, open over the quarter turn centred on `open` degrees
// about its line (from +x, before the turn): the slot side.
TriMesh bore(const Vec3& at, const Triple& rpy, double radius, double length, double open) {
  const TriMesh arc = shapes::tube_arc(radius, length, 48, 270.0, true);
  // tube_arc keeps 0..270 deg: its opening is centred on 315 deg.
  const auto spin = geometry::make_transform({0.0, 0.0, 0.0}, {0.0, 0.0, (open - 315.0) * kDeg});
  return geometry::transform_mesh(geometry::transform_mesh(arc, spin),
                                  geometry::make_transform({at.x(), at.y(), at.z()}, rpy));
}

TriMesh metres(const TriMesh& mm) {
  Eigen::Isometry3d s = Eigen::Isometry3d::Identity();
  s.linear() *= 1e-3;
  return geometry::transform_mesh(mm, s);
}

struct Root {
  double slot = 1.3;            // mm between the palm's ear and the finger's cheeks
  bool finger_parallel = false;  // the finger's bore along z too
  bool pin = false;              // a pin of the finger's in the palm's bore
  double radius = 0.8;           // the bores' radius, mm
  double finger_share = 1.0;     // the finger's bore's radius as a share of the palm's
};

// Millimetres: the palm below y = 4, its ear's bore about z one radius below,
// opening on the slot; the finger above the slot, its cheeks' bore about x
// one radius above their lower faces, opening on the slot too.
std::vector<TriMesh> finger_root(const Root& r) {
  const Triple along_z{0.0, 0.0, 0.0}, along_x{0.0, M_PI / 2, 0.0};
  const TriMesh palm = shapes::concatenate({shapes::box_between({-15, -60, -8}, {15, 0, 8}),
                                            shapes::box_between({-3, 0, -4}, {3, 4, 4}),
                                            bore({0, 4 - r.radius, 0}, along_z, r.radius, 8.0, 90.0)});
  const double fr = r.finger_share * r.radius, y0 = 4.0 + r.slot, y = y0 + fr;
  std::vector<TriMesh> finger{shapes::box_between({-8, y0 + 4, -6}, {8, 70, 6}),
                              shapes::box_between({-8, y0, -4}, {-3, y0 + 4, 4}),
                              shapes::box_between({3, y0, -4}, {8, y0 + 4, 4})};
  if (r.finger_parallel) finger.push_back(bore({0, y, 0}, along_z, fr, 8.0, 270.0));
  else finger.push_back(bore({0, y, 0}, along_x, fr, 16.0, 270.0));
  if (r.pin) finger.push_back(shapes::translated(shapes::cylinder(0.6 * r.radius, 6.0, 24), {0, 4 - r.radius, -3}));
  return {metres(palm), metres(shapes::concatenate(finger))};
}

AssemblyPart part(const std::string& name, const TriMesh& mesh) { return AssemblyPart{shapes::as_part(name, mesh)}; }

Vec3 axis_of(const JointPrediction& j) { return Vec3((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]); }

TEST(PinBores, TwoSquareBoresAcrossAnEmptySlotAreAFingersTwoHinges) {
  const auto meshes = finger_root({});
  const auto knuckle = pin_bore_knuckle(meshes[1], meshes[0]);
  ASSERT_TRUE(knuckle.has_value());
  // The palm's bore first: the cross turns in it about z, the finger in the
  // cross about x.
  EXPECT_GT(std::abs(knuckle->bores[0].axis.z()), std::cos(2.0 * kDeg));
  EXPECT_GT(std::abs(knuckle->bores[1].axis.x()), std::cos(2.0 * kDeg));
  EXPECT_GE(knuckle->bores[0].arc, kPinBoreArcDeg);
  EXPECT_NEAR(knuckle->gap, 1.3e-3, 0.1e-3);

  const std::vector<AssemblyPart> parts{part("palm", meshes[0]), part("finger", meshes[1])};
  std::vector<JointPrediction> joints{
      testing::joint("palm", "finger").source(std::string(kSourceFixedDefault)).confidence(0.5)};
  ASSERT_EQ(hinge_bare_sockets(parts, joints), 2u);
  ASSERT_EQ(joints.size(), 2u);
  EXPECT_EQ(joints[0].parent, "palm");
  EXPECT_EQ(joints[1].child, "finger");
  EXPECT_EQ(joints[0].child, joints[1].parent);
  EXPECT_GT(std::abs(axis_of(joints[0]).z()), std::cos(2.0 * kDeg));
  EXPECT_GT(std::abs(axis_of(joints[1]).x()), std::cos(2.0 * kDeg));
  // Each hinge on its own bore's line, where the other line passes nearest.
  EXPECT_LT((Vec3(joints[0].origin_xyz[0], joints[0].origin_xyz[1], joints[0].origin_xyz[2]) - Vec3(0, 3.2e-3, 0)).norm(),
            0.3e-3);
  EXPECT_LT((Vec3(joints[1].origin_xyz[0], joints[1].origin_xyz[1], joints[1].origin_xyz[2]) - Vec3(0, 6.1e-3, 0)).norm(),
            0.3e-3);
  for (const auto& h : joints) {
    EXPECT_EQ(h.kind, JointKind::REVOLUTE);
    EXPECT_EQ(h.source, kSourcePinBores);
    EXPECT_LT(h.confidence, 0.85);
  }
}

TEST(PinBores, BoresThatAreNoKnuckleReadNothing) {
  struct Case {
    const char* what;
    Root root;
  };
  const Case cases[] = {
      {"the two bores parallel: no two axes", {.finger_parallel = true}},
      {"a pin of the finger's in the palm's bore: a joint of the two alone", {.pin = true}},
      {"the two touching: parts bolted together", {.slot = 0.0}},
      {"bores of a bearing's size", {.radius = 4.0}},
      {"bores of unlike sizes: no two pins of one cross piece", {.finger_share = 2.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto meshes = finger_root(c.root);
    EXPECT_FALSE(pin_bore_knuckle(meshes[1], meshes[0]).has_value());
  }
}


TEST(PinTree, AFingerHungFromItsNeighbourHangsFromThePalmItsBoresFace) {
  const auto root = finger_root({});
  // The neighbour: a plain finger lying 5.6 mm beside the first.
  const TriMesh neighbour = metres(shapes::box_between({14.6, 6, -6}, {30, 40, 6}));
  const std::vector<geometry::MeshRef> meshes{root[0], root[1], neighbour};
  features::ContactTree tree;
  tree.root = 0;
  tree.edges = {testing::contact_edge(0, 2, 1.3e-3), testing::contact_edge(2, 1, 5.6e-3)};
  tree.loops = {testing::contact_edge(0, 1, 1.3e-3)};
  int swaps = 0;
  const features::ContactTree out = hang_on_pin_bores(tree, meshes, &swaps);
  EXPECT_EQ(swaps, 1);
  ASSERT_EQ(out.edges.size(), 2u);
  testing::expect_hung_from_with_loop(out, 0, 1, 2);

  // Hung across a gap no wider than the slot, or facing the palm with no
  // bores, it stays where it hangs.
  features::ContactTree near = tree;
  near.edges[1].distance = 1.5e-3;
  EXPECT_EQ(hang_on_pin_bores(near, meshes, &swaps), near);
  EXPECT_EQ(swaps, 0);
  const auto parallel = finger_root({.finger_parallel = true});
  const std::vector<geometry::MeshRef> plain{parallel[0], parallel[1], neighbour};
  EXPECT_EQ(hang_on_pin_bores(tree, plain, &swaps), tree);
  EXPECT_EQ(swaps, 0);
}

}  // namespace
}  // namespace kinemora::joints
