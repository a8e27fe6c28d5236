// Limbs hung back from their own neighbour when the contact tree hung them
// from a part they rest against.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/limb_tree.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::joints {
namespace {

using features::ContactEdge;
using features::ContactTree;
using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

TriMesh mm(const TriMesh& m) { return shapes::from_millimetres(m); }

// A pin bore along z at height y of a link running along y.
TriMesh bore(double y) { return shapes::translated(shapes::open_tube(1.0, 10.0, 24), Vec3(0.0, y, 0.0)); }

// Parts, millimetres: 0 trunk and 1 leg (plain blocks away from the arm),
// and an arm along y of 5 shoulder, 4 upper arm, 3 forearm and 2 hand,
// pinned to each other at y = 0, 38 and 78 (both parts carry the bore).
// `pinned_shoulder` false leaves the shoulder's pin out.
std::vector<TriMesh> arm_parts(bool pinned_shoulder) {
  std::vector<TriMesh> parts(6);
  parts[0] = shapes::box_between({100, -60, -30}, {160, 60, 30});
  parts[1] = shapes::box_between({100, 80, -10}, {120, 200, 10});
  parts[2] = shapes::concatenate({shapes::box_between({-4, 76, -5}, {4, 100, 5}), bore(78)});
  parts[3] = shapes::concatenate({shapes::box_between({-5, 36, -6}, {5, 80, 6}), bore(38), bore(78)});
  std::vector<TriMesh> upper{shapes::box_between({-8, -2, -8}, {8, 40, 8}), bore(38)};
  std::vector<TriMesh> shoulder{shapes::box_between({-4, -20, -5}, {4, 2, 5})};
  if (pinned_shoulder) upper.push_back(bore(0)), shoulder.push_back(bore(0));
  parts[4] = shapes::concatenate(upper);
  parts[5] = shapes::concatenate(shoulder);
  for (auto& p : parts) p = mm(p);
  return parts;
}

// The same arm with its shoulder a roll about y facing the upper arm's round
// end across `gap` mm, as an assembly exported with its joints opened
// stands them (the hand still rests on the leg).
TriMesh along_y(const TriMesh& m) {
  TriMesh out = m;
  for (Eigen::Index r = 0; r < out.vertices.rows(); ++r) {
    const Vec3 v = m.vertices.row(r).transpose();
    out.vertices.row(r) = Vec3(v.y(), v.z(), v.x()).transpose();
  }
  return out;
}
std::vector<TriMesh> opened_arm_parts(double gap) {
  std::vector<TriMesh> parts = arm_parts(true);
  parts[4] = mm(shapes::concatenate({shapes::translated(along_y(shapes::cylinder(7.0, 40.0, 32)), Vec3(0.0, 20.0, 0.0)),
                                     shapes::box_between({-8, 30, -8}, {8, 40, 8}), bore(38)}));
  parts[5] = mm(shapes::translated(along_y(shapes::cylinder(7.0, 20.0, 32)), Vec3(0.0, -10.0 - gap, 0.0)));
  return parts;
}

ContactEdge edge(std::int64_t p, std::int64_t c, double d = 0.0002) { return ContactEdge{p, c, {0.0, 0.0, 0.0}, d}; }

// The tree's edges as (parent, child) index pairs, in order.
std::vector<std::pair<std::int64_t, std::int64_t>> edge_pairs(const ContactTree& tree) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  for (const auto& e : tree.edges) pairs.emplace_back(e.parent_index, e.child_index);
  return pairs;
}

// The arm hung back from the trunk at the shoulder, down to the hand.
const std::vector<std::pair<std::int64_t, std::int64_t>> kArmHungFromShoulder{{0, 1}, {0, 5}, {5, 4}, {4, 3}, {3, 2}};

// The arm hung back from its shoulder in one swap.
void expect_hung_from_shoulder(const ContactTree& hung, const std::vector<TriMesh>& parts) {
  int swaps = -1;
  const ContactTree out = rehang_limbs(hung, parts, 0.01, &swaps);
  EXPECT_EQ(swaps, 1);
  EXPECT_EQ(edge_pairs(out), kArmHungFromShoulder);
}

// The tree as the spanning tree makes it: the arm hung from the leg by the
// hand that rests on it, the shoulder's pin left out as a loop.
ContactTree hung_from_leg() {
  ContactTree t;
  t.root = 0;
  t.edges = {edge(0, 1), edge(0, 5), edge(1, 2), edge(2, 3), edge(3, 4)};
  t.loops = {edge(5, 4)};
  return t;
}

TEST(LimbTree, ArmRestingOnLegIsHungBackFromItsShoulder) {
  const std::vector<TriMesh> parts = arm_parts(true);
  int swaps = -1;
  const ContactTree out = rehang_limbs(hung_from_leg(), parts, 0.01, &swaps);
  EXPECT_EQ(swaps, 1);
  {
    // The pairs' tests run side by side: the tree is the one a single thread makes.
    clear_interface_axis_memo();
    const testing::ScopedEnv one("KINEMORA_THREADS", "1");
    EXPECT_EQ(rehang_limbs(hung_from_leg(), parts, 0.01), out);
  }
  EXPECT_EQ(out.root, 0);
  EXPECT_EQ(edge_pairs(out), kArmHungFromShoulder);
  ASSERT_EQ(out.loops.size(), 1u);
  EXPECT_EQ(out.loops[0].parent_index, 1);  // the shallow end: the leg the hand rests on
  EXPECT_EQ(out.loops[0].child_index, 2);
}

TEST(LimbTree, SeamOpenedWiderThanTheTouchIsHungBackToo) {
  // The shoulder's round end faces the upper arm's 3 mm off, wider than the
  // touch (2 mm of a 10 mm tolerance) while the hand lies on the leg.
  const std::vector<TriMesh> parts = opened_arm_parts(3.0);
  ContactTree opened = hung_from_leg();
  opened.loops[0].distance = 0.003;
  expect_hung_from_shoulder(opened, parts);
  // A gap past a clearance of the shoulder's size is no seam of that gap.
  opened.loops[0].distance = 0.009;
  EXPECT_EQ(rehang_limbs(opened, parts, 0.01), opened);
  // Opened 5 mm, still a clearance of the shoulder's size, its round ends
  // stand too far apart for their bands to read as drawn; seated back across
  // their even seam they turn about the arm's line, as a seam standing off
  // wider does (an exploded view pulls a joint apart along its line).
  ContactTree far = hung_from_leg();
  far.loops[0].distance = 0.005;
  expect_hung_from_shoulder(far, opened_arm_parts(5.0));
  // Square ends facing each other 5 mm apart show no turning seated back either.
  std::vector<TriMesh> square = opened_arm_parts(5.0);
  square[4] = mm(shapes::concatenate({shapes::box_between({-7, 0, -7}, {7, 40, 7}), bore(38)}));
  square[5] = mm(shapes::box_between({-7, -25, -7}, {7, -5, 7}));
  EXPECT_EQ(rehang_limbs(far, square, 0.01), far);
  // The pinned shoulder 5 mm off its upper arm, with a part facing both
  // across lesser gaps (the forearm, listed 1 mm off the shoulder): that part
  // sits between them, so theirs is no seam.
  ContactTree seated = hung_from_leg();
  seated.loops = {edge(5, 4, 0.005), edge(5, 3, 0.001)};
  EXPECT_EQ(rehang_limbs(seated, arm_parts(true), 0.01), seated);
  seated.loops = {edge(5, 4, 0.005)};
  EXPECT_NE(rehang_limbs(seated, arm_parts(true), 0.01), seated);
}

TEST(LimbTree, SeamStandingOffWiderThanAClearanceIsHungBackByItsOwnSeam) {
  // The shoulder's round end 10 mm off the upper arm's, wider than a
  // clearance of the shoulder's size (about 28 mm across): seated back across
  // that even seam, both bands turn about the arm's line.
  const std::vector<TriMesh> parts = opened_arm_parts(10.0);
  ContactTree off = hung_from_leg();
  off.loops[0].distance = 0.010;
  expect_hung_from_shoulder(off, parts);
  // A part listed nearer both (the forearm, 1 mm off the shoulder) does not
  // stand between them: the seam read is the pair's own.
  off.loops = {edge(5, 4, 0.010), edge(5, 3, 0.001)};
  EXPECT_NE(rehang_limbs(off, parts, 0.01), off);
  // The pinned arm listed 10 mm apart shows no seam of that gap.
  ContactTree pinned = hung_from_leg();
  pinned.loops[0].distance = 0.010;
  EXPECT_EQ(rehang_limbs(pinned, arm_parts(true), 0.01), pinned);
}

TEST(LimbTree, OpenedSeamLeavesItsOwnPartsContacts) {
  // The opened arm with its hand pinned to the leg and the leg to the trunk
  // (a closed chain drawn apart at the shoulder): the only contact on the
  // loop that shows no turning is the trunk's on the shoulder, a contact the
  // shoulder already hangs by. Trading it for the opened seam would only hang
  // the shoulder from the other side of one of its own seams.
  std::vector<TriMesh> parts = opened_arm_parts(3.0);
  const TriMesh pin_at_top = shapes::translated(along_y(shapes::open_tube(1.0, 8.0, 24)), Vec3(0.0, 90.0, 45.0));
  parts[0] = mm(shapes::concatenate({shapes::box_between({-4, 86, 40}, {4, 94, 80}), pin_at_top}));
  const TriMesh pin_at_hand = shapes::translated(along_y(along_y(shapes::open_tube(1.0, 8.0, 24))), Vec3(0.0, 90.0, 0.0));
  parts[1] = mm(shapes::concatenate({shapes::box_between({-5, 86, -6}, {5, 94, 50}), pin_at_hand, pin_at_top}));
  parts[2] = mm(shapes::concatenate({shapes::box_between({-4, 76, -5}, {4, 100, 5}), bore(78), pin_at_hand}));
  ContactTree opened = hung_from_leg();
  opened.loops[0].distance = 0.003;
  int swaps = -1;
  EXPECT_EQ(rehang_limbs(opened, parts, 0.01, &swaps), opened);
  EXPECT_EQ(swaps, 0);
  // The same seam touching is taken through that contact, as before.
  opened.loops[0].distance = 0.0002;
  EXPECT_NE(rehang_limbs(opened, parts, 0.01), opened);
}

TEST(LimbTree, WristAndHandLyingOnTheLegHangBackThroughTheirOpenedSeam) {
  // The tree hangs both the forearm and the hand from the leg they lie
  // against, and the seam between them, opened 3 mm, faces the leg across
  // more than either does. The leg is no piece between them but what both
  // rest on: the arm is hung back at the shoulder, then the hand from the
  // forearm in place of its rest on the leg.
  ContactTree side_by_side;
  side_by_side.root = 0;
  side_by_side.edges = {edge(0, 1), edge(0, 5), edge(1, 2), edge(1, 3), edge(3, 4)};
  side_by_side.loops = {edge(5, 4), edge(3, 2, 0.003)};
  int swaps = -1;
  const ContactTree out = rehang_limbs(side_by_side, arm_parts(true), 0.01, &swaps);
  EXPECT_EQ(swaps, 2);
  EXPECT_EQ(edge_pairs(out), kArmHungFromShoulder);
  std::vector<std::pair<std::int64_t, std::int64_t>> cut;
  for (const auto& l : out.loops) cut.emplace_back(std::minmax(l.parent_index, l.child_index));
  std::sort(cut.begin(), cut.end());
  EXPECT_EQ(cut, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {1, 3}}));
}

TEST(LimbTree, TreeStaysWithoutEvidenceOrOnShortLoopsOrWideGaps) {
  // No pin at the shoulder: nothing tells the loop contact is a joint.
  EXPECT_EQ(rehang_limbs(hung_from_leg(), arm_parts(false), 0.01), hung_from_leg());
  // The loop contact's parts neither touch nor stand a clearance apart by
  // their own size (the shoulder's box diagonal is about 25 mm).
  ContactTree apart = hung_from_leg();
  apart.loops[0].distance = 0.009;
  EXPECT_EQ(rehang_limbs(apart, arm_parts(true), 0.01), apart);
  // A loop of few contacts (the shoulder hung straight from the hand).
  ContactTree short_loop;
  short_loop.root = 0;
  short_loop.edges = {edge(0, 1), edge(1, 2), edge(2, 3), edge(3, 5), edge(5, 4)};
  short_loop.loops = {edge(3, 4)};
  EXPECT_EQ(rehang_limbs(short_loop, arm_parts(true), 0.01), short_loop);
}

// The part of a wall along z through (0, y), millimetres, that lies within
// `deg` degrees of turn from +x.
TriMesh arc_wall(double y, double radius, double deg) {
  return shapes::translated(shapes::tube_arc(radius, 10.0, 72, deg), Vec3(0.0, y, 0.0));
}

// The arm's parts with its hand reaching into the end of a leg that lies
// along the arm (y 96 to 200), the hand and the leg each carrying the
// walls given about one line at y = 98.
std::vector<TriMesh> hand_on_leg_parts(const TriMesh& hand_wall, const TriMesh& leg_wall) {
  std::vector<TriMesh> parts = arm_parts(true);
  parts[1] = mm(shapes::concatenate({shapes::box_between({-5, 96, -6}, {5, 200, 6}), leg_wall}));
  parts[2] = mm(shapes::concatenate({shapes::box_between({-4, 76, -5}, {4, 100, 5}), bore(78), hand_wall}));
  return parts;
}

TEST(LimbTree, HandAcrossABossOfTheLegIsNoJointToKeep) {
  // The hand's partial wall about the leg's partial boss, three times its
  // radius (a forearm lying across a bolt head): the knuckle test reads a
  // line there, but no wall runs all round it, so the tree contact may give
  // way to the shoulder's pin.
  const std::vector<TriMesh> parts = hand_on_leg_parts(arc_wall(98, 3.0, 280), arc_wall(98, 1.0, 160));
  ASSERT_TRUE(knuckle_axis(parts[2], parts[1]) || knuckle_axis(parts[1], parts[2]));
  expect_hung_from_shoulder(hung_from_leg(), parts);
}

TEST(LimbTree, PartialWallsOfLikeRadiusTurnALoopContactOnlyAcrossTheirClearance) {
  // The hand's round end against the leg's, each wall only partly round one
  // line, 0.2 mm apart radially: the knuckle test reads a line there, but
  // no part runs all round it.
  const std::vector<TriMesh> parts = hand_on_leg_parts(arc_wall(98, 1.2, 260), arc_wall(98, 1.0, 180));
  ASSERT_TRUE(knuckle_axis(parts[2], parts[1]) || knuckle_axis(parts[1], parts[2]));
  // As a loop contact against a tree that hangs the arm from its shoulder:
  // parts standing no further apart than the walls do meet at the walls, a
  // joint; one thigh lying beside the other stands apart wider than its
  // walls' clearance.
  struct Case {
    double gap;  // metres
    int swaps;
  };
  for (const Case& c : {Case{0.0002, 1}, Case{0.0009, 0}}) {
    SCOPED_TRACE(c.gap);
    ContactTree hung;
    hung.root = 0;
    hung.edges = {edge(0, 1), edge(0, 5), edge(5, 4), edge(4, 3), edge(3, 2)};
    hung.loops = {edge(1, 2, c.gap)};
    int swaps = -1;
    const ContactTree out = rehang_limbs(hung, parts, 0.01, &swaps);
    EXPECT_EQ(swaps, c.swaps);
    if (c.swaps == 0) {
      EXPECT_EQ(out, hung);
    }
  }
  // As a tree contact it is not the one cut for the shoulder's pin.
  const ContactTree out = rehang_limbs(hung_from_leg(), parts, 0.01);
  const std::vector<std::pair<std::int64_t, std::int64_t>> got = edge_pairs(out);
  EXPECT_TRUE(std::find(got.begin(), got.end(), std::make_pair<std::int64_t, std::int64_t>(1, 2)) != got.end() ||
              std::find(got.begin(), got.end(), std::make_pair<std::int64_t, std::int64_t>(2, 1)) != got.end());
}

TEST(LimbTree, BracketOnItsBossesStaysOnTheBase) {
  // Millimetres: 0 base, 1 a wide bracket standing on it, its 280 degree
  // wall at r 3 round the base's 160 degree boss at r 1 (the walls a part
  // lying against a boss shows, and a plate on its bolt bosses too), then
  // links 2, 3 and 4 pinned in a chain from the bracket at y = 0, 38 and 78,
  // and link 4 pinned to a post of the base at y = 117. The loop through the
  // base's pin can only be cut at the bracket; cutting it there would hang
  // the bracket, the bulk of the chain, from the far link.
  const TriMesh at_117 = shapes::translated(shapes::open_tube(1.0, 10.0, 24), Vec3(0.0, 117.0, 0.0));
  std::vector<TriMesh> parts(5);
  parts[0] = mm(shapes::concatenate({shapes::box_between({-60, -60, -10}, {60, -20, 10}),
                                     shapes::box_between({40, -60, -10}, {60, 125, 10}),
                                     shapes::box_between({-4, 114, -10}, {60, 125, 10}), arc_wall(-20, 1.0, 160), at_117}));
  parts[1] = mm(shapes::concatenate({shapes::box_between({-30, -20, -8}, {30, 2, 8}), arc_wall(-20, 3.0, 280), bore(0)}));
  parts[2] = mm(shapes::concatenate({shapes::box_between({-5, -2, -6}, {5, 40, 6}), bore(0), bore(38)}));
  parts[3] = mm(shapes::concatenate({shapes::box_between({-5, 36, -6}, {5, 80, 6}), bore(38), bore(78)}));
  parts[4] = mm(shapes::concatenate({shapes::box_between({-5, 76, -6}, {5, 120, 6}), bore(78), at_117}));
  ASSERT_TRUE(knuckle_axis(parts[1], parts[0]) || knuckle_axis(parts[0], parts[1]));
  ContactTree authored;
  authored.root = 0;
  authored.edges = {edge(0, 1), edge(1, 2), edge(2, 3), edge(3, 4)};
  authored.loops = {edge(0, 4)};
  int swaps = -1;
  EXPECT_EQ(rehang_limbs(authored, parts, 0.01, &swaps), authored);
  EXPECT_EQ(swaps, 0);
}

// A trunk along x, metres: 0 pelvis (the seat face x = 0), 1 waist on it, 2
// chest on the waist, 5 upper arm beside the chest, 3 hand and 4 leg below
// the pelvis, the hand resting on the leg. The waist is a round skirt
// standing 0.5 mm off the pelvis' face, or a block standing there.
std::vector<TriMesh> trunk_parts(bool round_waist) {
  std::vector<TriMesh> parts(6);
  parts[0] = shapes::seat_face(0.15, 30);
  parts[1] = round_waist ? shapes::skirt(0.0005, 0.1, 0.07, 0.065, 0.0, 0.0)
                         : shapes::box_between({0.0005, -0.07, -0.07}, {0.1, 0.07, 0.07});
  parts[2] = shapes::box_between({0.1002, -0.1, -0.1}, {0.3, 0.1, 0.1});
  parts[5] = shapes::box_between({0.05, 0.1002, -0.03}, {0.3, 0.14, 0.03});
  parts[3] = shapes::box_between({-0.2, 0.1002, -0.03}, {0.0498, 0.14, 0.03});
  parts[4] = shapes::box_between({-0.4, 0.05, -0.03}, {-0.0005, 0.0998, 0.03});
  return parts;
}

TEST(LimbTree, WaistSeatedOnThePelvisIsHungBackFromIt) {
  // The tree hangs the waist from the chest, the chest from the arm resting
  // on the leg: the pelvis~waist seat is a loop contact. The pelvis' band is
  // a flat face, so the classifier's band test sees no turning there; a
  // round skirt standing on it does.
  ContactTree hung;
  hung.root = 0;
  hung.edges = {edge(0, 4), edge(4, 3, 0.001), edge(3, 5), edge(5, 2), edge(2, 1)};
  hung.loops = {edge(0, 1, 0.0005)};
  for (const bool round : {true, false}) {
    SCOPED_TRACE(round ? "round skirt" : "block");
    int swaps = -1;
    const ContactTree out = rehang_limbs(hung, trunk_parts(round), 0.01, &swaps);
    if (!round) {
      EXPECT_EQ(swaps, 0);
      EXPECT_EQ(out, hung);
      continue;
    }
    EXPECT_EQ(swaps, 1);
    const std::vector<std::pair<std::int64_t, std::int64_t>> got = edge_pairs(out);
    EXPECT_NE(std::find(got.begin(), got.end(), std::make_pair<std::int64_t, std::int64_t>(0, 1)), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), std::make_pair<std::int64_t, std::int64_t>(1, 2)), got.end());
    ASSERT_EQ(out.loops.size(), 1u);
    // A contact of the plain blocks goes to the loops in its place.
    EXPECT_NE(std::minmax(out.loops[0].parent_index, out.loops[0].child_index),
              std::minmax<std::int64_t>(0, 1));
  }
}

TEST(LimbTree, PairsKeepTheEvidenceTheyShowedTheOtherWayRound) {
  JointPrediction first;
  first.parent = "hand";
  first.child = "forearm";
  first.kind = JointKind::REVOLUTE;
  first.axis = Triple{0.0, 0.0, 1.0};
  first.origin_xyz = {0.0, 0.078, 0.0};
  first.limits = std::make_pair(-1.0, 2.0);
  first.source = std::string(kSourceKnuckle);
  JointPrediction now;
  now.parent = "forearm";
  now.child = "hand";
  now.source = std::string(kSourceFixedDefault);
  JointPrediction kept = now;
  kept.child = "wrist";  // a pair the first tree never had stays
  std::vector<JointPrediction> joints{now, kept};
  EXPECT_EQ(keep_pair_evidence(joints, {first}), 1);
  EXPECT_EQ(joints[0].parent, "forearm");
  EXPECT_EQ(joints[0].child, "hand");
  EXPECT_EQ(joints[0].kind, JointKind::REVOLUTE);
  EXPECT_EQ(*joints[0].axis, (Triple{-0.0, -0.0, -1.0}));
  EXPECT_EQ(joints[0].limits, std::make_pair(-1.0, 2.0));
  EXPECT_EQ(joints[0].source, kSourceKnuckle);
  EXPECT_EQ(joints[1], kept);
}

}  // namespace
}  // namespace kinemora::joints
