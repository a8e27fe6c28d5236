// A limb hung on a compound joint whose cross piece has no mesh: the trunk
// and the limb stand a few millimetres apart, each round about its own line;
// and the tree that hangs such a limb from the part its faces meet.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"
#include "support/contact_edges.hpp"
#include "support/joint_builder.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/features/contact_tree.hpp"
#include "kinemora/joints/bare_tree.hpp"
#include "kinemora/joints/compound.hpp"
#include "kinemora/joints/geometric.hpp"

namespace kinemora::joints {
namespace {
namespace shapes = kinemora::geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

AssemblyPart part(const std::string& name, const TriMesh& mesh) { return AssemblyPart{shapes::as_part(name, mesh)}; }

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
  return testing::joint("shin", "foot").source(std::string(kSourceFixedDefault)).confidence(0.5);
}

Vec3 axis_of(const JointPrediction& j) { return Vec3((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]); }

// The shin-to-foot joint of `parts` read by hinge_bare_sockets, which must
// make it two hinges through a massless cross link added before the foot:
// shin -> link -> foot. Empty where it makes anything else.
std::vector<JointPrediction> two_hinges_through_link(const std::vector<AssemblyPart>& parts) {
  std::vector<JointPrediction> joints{fixed_default()};
  std::vector<std::string> added;
  EXPECT_EQ(hinge_bare_sockets(parts, joints, &added), 2u);
  const std::string link = compound_link_name("foot", 1);
  EXPECT_EQ(added, (std::vector<std::string>{link, "foot"}));
  if (joints.size() != 2u) return {};
  EXPECT_EQ(joints[0].parent, "shin");
  EXPECT_EQ(joints[0].child, link);
  EXPECT_EQ(joints[1].parent, link);
  EXPECT_EQ(joints[1].child, "foot");
  return joints;
}

TEST(BareSockets, CrossingRingsAcrossAGapBecomeTwoHingesThroughAMasslessLink) {
  // Close, the two meet where each shows its ring; spread wider than the
  // zone they meet in, only the housings facing each other across the gap
  // show, still round about lines through one point.
  for (const double spread : {0.0, 10.0}) {
    SCOPED_TRACE(spread);
    const auto parts = ankle(0.0, false, false, spread);
    // The shin bears its own line first, the foot's turns in the cross.
    const auto joints = two_hinges_through_link(parts);
    ASSERT_EQ(joints.size(), 2u);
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

// A pair the symmetry test left fixed only because the one symmetry it read
// was a long part's own (round about its length) is read like one left fixed
// by default; one fixed by a reading of its own is not.
TEST(BareSockets, APairFixedOnlyForALongPartsOwnSymmetryIsReadToo) {
  const auto parts = ankle(0.0, false);
  JointPrediction symmetry_only = fixed_default();
  symmetry_only.source = std::string(kSourceFixedSymmetryOnly);
  std::vector<JointPrediction> joints{symmetry_only};
  EXPECT_EQ(hinge_bare_sockets(parts, joints), 2u);
  JointPrediction linear_body = fixed_default();
  linear_body.source = std::string(kSourceFixedLinearBody);
  joints = {linear_body};
  EXPECT_EQ(hinge_bare_sockets(parts, joints), 0u);
  EXPECT_EQ(joints.size(), 1u);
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

// Millimetres: the side wall of a round tube of `radius` about z from z0 to
// z1: `segments` corners on each end's circle (the z0 ring first) and the
// wall's triangles between them.
struct TubeWall {
  std::vector<Vec3> points;
  std::vector<std::array<std::int64_t, 3>> tris;
};
TubeWall tube_wall(double radius, double z0, double z1, int segments) {
  TubeWall t;
  for (const double z : {z0, z1})
    for (int i = 0; i < segments; ++i) {
      const double a = 2.0 * M_PI * i / segments;
      t.points.emplace_back(radius * std::cos(a), radius * std::sin(a), z);
    }
  const std::int64_t n = segments;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t j = (i + 1) % n;
    t.tris.push_back({i, j, n + j});
    t.tris.push_back({i, n + j, n + i});
  }
  return t;
}

// Millimetres: a closed drum of `radius` about z, from z0 to z1, its ends
// flat discs fanned from a rim corner as CAD exports draw them.
TriMesh drum(double radius, double z0, double z1, int segments = 48) {
  TubeWall t = tube_wall(radius, z0, z1, segments);
  const std::int64_t n = segments;
  for (std::int64_t i = 1; i + 1 < n; ++i) {
    t.tris.push_back({0, i + 1, i});
    t.tris.push_back({n, n + i, n + i + 1});
  }
  return shapes::from_lists(t.points, t.tris);
}

// Millimetres: a round stub of `radius` about z from z0 up to z1, open
// below, its top a disc fanned from its centre (no ring of corners).
TriMesh stub(double radius, double z0, double z1, int segments = 48) {
  TubeWall t = tube_wall(radius, z0, z1, segments);
  t.points.emplace_back(0.0, 0.0, z1);
  const std::int64_t n = segments;
  for (std::int64_t i = 0; i < n; ++i) t.tris.push_back({2 * n, n + i, n + (i + 1) % n});
  return shapes::from_lists(t.points, t.tris);
}

// An elbow below and a wrist `height` mm above it with the forearm between
// them drawn with no mesh. The wrist is a housing of radius 30 about y,
// 60 long, `shift` mm along x off the elbow's line (or, `parallel`, about z
// like the elbow); the elbow is one of `Elbow`.
enum class Elbow { flange, foot, collar, hub, bent };
std::vector<AssemblyPart> forearm(Elbow elbow, double height, double shift = 0.0, bool parallel = false) {
  std::vector<TriMesh> below;
  switch (elbow) {
    case Elbow::flange:  // its round end turned to the wrist
      below.push_back(drum(30.0, -60.0, 0.0));
      break;
    case Elbow::foot:  // a pedestal: a round foot, a block on top
      below.push_back(drum(30.0, -60.0, -20.0));
      below.push_back(shapes::box_between({-20, -20, -20}, {20, 20, 0}));
      break;
    case Elbow::collar:  // a round collar between two blocks, ending neither
      below.push_back(shapes::box_between({-20, -20, -60}, {20, 20, -40}));
      below.push_back(drum(40.0, -40.0, -20.0));
      below.push_back(shapes::box_between({-20, -20, -20}, {20, 20, 0}));
      break;
    case Elbow::hub:  // its round end a step on the rim of a stub as wide, on a post
      below.push_back(shapes::box_between({-15, -15, -100}, {15, 15, -60}));
      below.push_back(drum(30.0, -60.0, -25.0));
      below.push_back(stub(29.0, -25.0, 0.0));
      break;
    case Elbow::bent:  // its round end turned to the wrist, the rest of the limb offset beside it
      below.push_back(shapes::box_between({-15, -15, -100}, {15, 15, -60}));
      below.push_back(drum(30.0, -60.0, 0.0));
      below.push_back(shapes::box_between({65, -15, -60}, {105, 15, 40}));
      break;
  }
  const Triple about_y{M_PI / 2, 0.0, 0.0};
  const TriMesh housing = parallel ? drum(30.0, height - 30.0, height + 30.0)
                                   : geometry::transform_mesh(drum(30.0, -30.0, 30.0),
                                                              geometry::make_transform({shift, 0.0, height}, about_y));
  Eigen::Isometry3d mm = Eigen::Isometry3d::Identity();
  mm.linear() *= 1e-3;
  return {part("shin", geometry::transform_mesh(shapes::concatenate(below), mm)),
          part("foot", geometry::transform_mesh(housing, mm))};
}

TEST(BareSockets, FlatRoundFacesAcrossALongGapBecomeTwoHingesThroughTheHousing) {
  // The elbow's line leaves its round end (or runs up from its round foot)
  // and crosses the wrist's in the middle of the wrist's housing, where
  // both hinges go: the elbow's line, read from across the gap, is carried
  // through the housing's point.
  // A stub as wide as the round end standing proud of it, or the rest of
  // the limb reaching past its plane far off its line, still leave the end
  // turned to the wrist.
  for (const Elbow elbow : {Elbow::flange, Elbow::foot, Elbow::hub, Elbow::bent}) {
    SCOPED_TRACE(static_cast<int>(elbow));
    const auto parts = forearm(elbow, 150.0);
    const auto joints = two_hinges_through_link(parts);
    ASSERT_EQ(joints.size(), 2u);
    EXPECT_GT(std::abs(axis_of(joints[0]).z()), std::cos(1.0 * M_PI / 180.0));
    EXPECT_GT(std::abs(axis_of(joints[1]).y()), std::cos(1.0 * M_PI / 180.0));
    for (const auto& j : joints) {
      SCOPED_TRACE(j.child);
      EXPECT_EQ(j.kind, JointKind::REVOLUTE);
      EXPECT_EQ(j.source, kSourceBareFlanges);
      EXPECT_NE(j.evidence.find("flat round face"), std::string::npos);
      EXPECT_LT((Vec3(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]) - Vec3(0.0, 0.0, 0.15)).norm(), 1e-4);
    }
  }
  // Off the elbow's line by a fifth of the housing's radius: the elbow's
  // line moves onto the housing's point, not the housing onto the elbow's.
  const auto parts = forearm(Elbow::flange, 150.0, 6.0);
  std::vector<JointPrediction> joints{fixed_default()};
  ASSERT_EQ(hinge_bare_sockets(parts, joints), 2u);
  for (const auto& j : joints)
    EXPECT_LT((Vec3(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]) - Vec3(0.006, 0.0, 0.15)).norm(), 1e-4);
}

TEST(BareSockets, FlatRoundFacesThatNameNoJointLeaveThePairFixed) {
  struct Case {
    const char* what;
    Elbow elbow;
    double height, shift = 0.0;
    bool parallel = false;
  };
  const Case cases[] = {
      {"the wrist's line passes the elbow's far off", Elbow::flange, 150.0, 20.0},
      {"the two stand closer than their bearings are wide", Elbow::flange, 55.0},
      {"two round ends turned to each other about one line", Elbow::flange, 150.0, 0.0, true},
      {"a collar partway along the elbow ends nothing", Elbow::collar, 150.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parts = forearm(c.elbow, c.height, c.shift, c.parallel);
    std::vector<JointPrediction> joints{fixed_default()};
    EXPECT_EQ(hinge_bare_sockets(parts, joints), 0u);
    ASSERT_EQ(joints.size(), 1u);
    EXPECT_EQ(joints[0].kind, JointKind::FIXED);
  }
}


constexpr double kTol = 5e-3;

geometry::MeshRef ref(const AssemblyPart& p) { return geometry::MeshRef(p.mesh.vertices, p.mesh.faces); }

// The tree as it stands before the re-hang: part 2 hung from the root 0 it
// touches, and part 1 from part 2 across `gap`.
features::ContactTree hung_beside(double gap) {
  features::ContactTree tree;
  tree.root = 0;
  tree.edges = {testing::contact_edge(0, 2, 0.0), testing::contact_edge(2, 1, gap)};
  return tree;
}

// A wrist whose two cross pieces carry no mesh: a forearm (a drum of radius
// 30 about z, 150 long) ends in its flat round face at z = 0; `gap` mm above
// it the hand's root is a knuckle, a drum of radius 10 about y, `shift` mm
// along x off the forearm's line, its line `back` mm beyond its own lowest
// point, with the palm above it. `swap` names the hand the parent.
std::vector<AssemblyPart> bare_wrist(double gap, double shift = 0.0, double back = 10.0, bool swap = false) {
  const Triple about_y{M_PI / 2, 0.0, 0.0};
  const double line = gap + back;
  std::vector<TriMesh> hand{geometry::transform_mesh(drum(10.0, -20.0, 20.0),
                                                     geometry::make_transform({shift, 0.0, line}, about_y))};
  hand.push_back(shapes::box_between({shift - 25.0, -20.0, line + 5.0}, {shift + 25.0, 20.0, line + 80.0}));
  if (back > 10.0) hand.push_back(shapes::box_between({shift - 25.0, -20.0, gap}, {shift + 25.0, 20.0, line + 5.0}));
  Eigen::Isometry3d mm = Eigen::Isometry3d::Identity();
  mm.linear() *= 1e-3;
  const TriMesh fore = geometry::transform_mesh(drum(30.0, -150.0, 0.0), mm),
                palm = geometry::transform_mesh(shapes::concatenate(hand), mm);
  return {part("shin", swap ? palm : fore), part("foot", swap ? fore : palm)};
}

TEST(BareSockets, AForearmsRoundEndBeforeTheHandsKnuckleBecomesTheRollAndThePitch) {
  // The forearm's line runs along its length to the hand's knuckle; the
  // knuckle's line crosses it square. The parent's line leads, whichever
  // part the forearm is, and both hinges go where the lines cross.
  for (const bool swap : {false, true}) {
    SCOPED_TRACE(swap);
    const auto joints = two_hinges_through_link(bare_wrist(10.0, 0.0, 10.0, swap));
    ASSERT_EQ(joints.size(), 2u);
    EXPECT_GT(std::abs(axis_of(joints[swap ? 1 : 0]).z()), std::cos(1.0 * M_PI / 180.0));
    EXPECT_GT(std::abs(axis_of(joints[swap ? 0 : 1]).y()), std::cos(1.0 * M_PI / 180.0));
    for (const auto& j : joints) {
      SCOPED_TRACE(j.child);
      EXPECT_EQ(j.source, kSourceBareKnuckle);
      EXPECT_NE(j.evidence.find("knuckle"), std::string::npos);
      EXPECT_LT((Vec3(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]) - Vec3(0.0, 0.0, 0.02)).norm(), 1e-3);
    }
  }
  struct Case {
    const char* what;
    double gap, shift, back;
  };
  const Case cases[] = {
      {"the knuckle's line passes the forearm's aside", 10.0, 10.0, 10.0},
      {"the hand stands farther off than the forearm is wide", 35.0, 0.0, 10.0},
      {"a round bore far up the hand, not its root", 10.0, 0.0, 40.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<JointPrediction> joints{fixed_default()};
    EXPECT_EQ(hinge_bare_sockets(bare_wrist(c.gap, c.shift, c.back), joints), 0u);
    ASSERT_EQ(joints.size(), 1u);
    EXPECT_EQ(joints[0].kind, JointKind::FIXED);
  }
}

TEST(BareTree, AWristHungFromAPartBesideItHangsFromTheElbowItsFacesMeet) {
  // The elbow (0) and the wrist (1) as above, 100 mm apart; a column (2)
  // standing on the elbow's side rises beside the wrist, and the tree hung
  // the wrist from it.
  const auto arm = forearm(Elbow::flange, 100.0);
  Eigen::Isometry3d mm = Eigen::Isometry3d::Identity();
  mm.linear() *= 1e-3;
  const auto metres = [&](const TriMesh& m) { return geometry::transform_mesh(m, mm); };
  const TriMesh column = metres(shapes::box_between({65, -20, -60}, {95, 20, 120}));
  const std::vector<geometry::MeshRef> meshes{ref(arm[0]), ref(arm[1]), geometry::MeshRef(column.vertices, column.faces)};
  const features::ContactTree tree = hung_beside(35e-3);
  int swaps = 0;
  const features::ContactTree out = hang_on_bare_faces(tree, meshes, kTol, &swaps);
  EXPECT_EQ(swaps, 1);
  ASSERT_EQ(out.edges.size(), 2u);
  testing::expect_hung_from_with_loop(out, 0, 1, 2);

  // Hung within the contact tolerance of the column but not touching it (a
  // folded arm's wrist near the base), with a part (3) hung from it across a
  // wider gap, the wrist hangs from the elbow too; touching the column, it
  // stays.
  const TriMesh tool = metres(shapes::box_between({-20, -20, 250}, {20, 20, 270}));
  const std::vector<geometry::MeshRef> tooled{meshes[0], meshes[1], meshes[2], geometry::MeshRef(tool.vertices, tool.faces)};
  features::ContactTree near = tree;
  near.edges = {testing::contact_edge(0, 2, 0.0), testing::contact_edge(2, 1, 0.5 * kTol),
                testing::contact_edge(1, 3, 35e-3)};
  const features::ContactTree rehung = hang_on_bare_faces(near, tooled, kTol, &swaps);
  EXPECT_EQ(swaps, 1);
  ASSERT_EQ(rehung.loops.size(), 1u);
  EXPECT_EQ(rehung.loops[0].parent_index, 2);
  EXPECT_EQ(rehung.loops[0].child_index, 1);
  features::ContactTree touching = near;
  touching.edges[1].distance = 0.1 * kTol;
  EXPECT_EQ(hang_on_bare_faces(touching, tooled, kTol, &swaps), touching);
  EXPECT_EQ(swaps, 0);

  // Hung within the contact tolerance of the column (no part hung across a
  // wider gap), facing the elbow with faces whose lines pass apart, or with
  // a part standing in the gap between the two, the wrist stays where it
  // hangs.
  features::ContactTree within = tree;
  within.edges[1].distance = kTol;
  EXPECT_EQ(hang_on_bare_faces(within, meshes, kTol, &swaps), within);
  EXPECT_EQ(swaps, 0);
  const auto off = forearm(Elbow::flange, 100.0, 20.0);
  const std::vector<geometry::MeshRef> apart{ref(off[0]), ref(off[1]), meshes[2]};
  EXPECT_EQ(hang_on_bare_faces(tree, apart, kTol, &swaps), tree);
  EXPECT_EQ(swaps, 0);
  const TriMesh filler = metres(shapes::box_between({-10, -10, 10}, {10, 10, 60}));
  const std::vector<geometry::MeshRef> filled{meshes[0], meshes[1], geometry::MeshRef(filler.vertices, filler.faces)};
  features::ContactTree through = tree;
  through.edges = {testing::contact_edge(0, 2, 10e-3), testing::contact_edge(2, 1, 10e-3)};  // both past kTol
  EXPECT_EQ(hang_on_bare_faces(through, filled, kTol, &swaps), through);
  EXPECT_EQ(swaps, 0);
}

TEST(BareTree, AFootHungFromAPartBesideItHangsFromTheShinWhoseSocketItFaces) {
  // The shin (0) and the foot (1) of the ankle above, standing 3 mm apart
  // with their housings crossing and no flat faces; a block (2) the tree
  // hung from the shin stands beside the foot, and the tree hung the foot
  // from it across a gap wider than the tolerance.
  const auto leg = ankle(0.0, false);
  Eigen::Isometry3d mm = Eigen::Isometry3d::Identity();
  mm.linear() *= 1e-3;
  const TriMesh block = geometry::transform_mesh(shapes::box_between({34, -20, -80}, {60, 20, 40}), mm);
  const std::vector<geometry::MeshRef> meshes{ref(leg[0]), ref(leg[1]), geometry::MeshRef(block.vertices, block.faces)};
  constexpr double tol = 2e-3;
  const features::ContactTree tree = hung_beside(2.5e-3);
  int swaps = 0;
  const features::ContactTree out = hang_on_bare_faces(tree, meshes, tol, &swaps);
  EXPECT_EQ(swaps, 1);
  ASSERT_EQ(out.edges.size(), 2u);
  testing::expect_hung_from_with_loop(out, 0, 1, 2);

  // The two nearer than the tolerance (a pair the tree already weighed as a
  // contact), or a part standing in the gap between them: the foot stays.
  features::ContactTree wide = tree;
  wide.edges[1].distance = 6e-3;
  EXPECT_EQ(hang_on_bare_faces(wide, meshes, 5e-3, &swaps), wide);
  EXPECT_EQ(swaps, 0);
  const TriMesh filler = geometry::transform_mesh(shapes::box_between({-13, -13, -1}, {13, 13, 1}), mm);
  const std::vector<geometry::MeshRef> filled{meshes[0], meshes[1], geometry::MeshRef(filler.vertices, filler.faces)};
  EXPECT_EQ(hang_on_bare_faces(tree, filled, tol, &swaps), tree);
  EXPECT_EQ(swaps, 0);
}

}  // namespace
}  // namespace kinemora::joints
