/*
 * Checks the vote that evens out joint kinds among parts of the same shape: when enough of a
 * group's joints agree, a differing joint takes the group's kind. Each test builds like parts,
 * then joints tied to them by part name, and sets only the fields the case turns on. The call
 * under test edits the joint vector in place and returns how many joints it changed, so tests
 * check both the count and the joints afterwards. A joint that turns movable also needs an axis,
 * either its own or one derived from its part's cylinder faces, which is why some tests build
 * parts with cylinders and others without.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "features/shapes.hpp"
#include "kinemora/features/instance_vote.hpp"

#include "support/joint_builder.hpp"

namespace kinemora::features {
namespace {

using testing::box;
using testing::part;

// n identical instances "w0".."w{n-1}" (one group) plus a different root part.
std::vector<AssemblyPart> instances(int n, bool with_brep) {
  // The root's box has other extents, so it stays out of the group. It also takes index 0, which
  // puts "w0" at parts[1].
  std::vector<AssemblyPart> parts{part("root", box(0, 0, 0, 1, 1, 1))};
  for (int i = 0; i < n; ++i) {
    // Only the position depends on i: for i = 1 the box spans x from 2 to 2.1, still 0.1 by 0.1 by
    // 0.02. Equal extents keep the instances in one group.
    auto p = part("w" + std::to_string(i), box(2 * i, 0, 0, 2 * i + 0.1, 0.1, 0.02));
    if (with_brep) {
      BRepFeatures brep;
      // The face with the larger area points along z with length 2, the smaller one along x. A
      // derived axis of {0, 0, 1} therefore shows both the choice by area and the scaling to unit
      // length.
      brep.cylinders.push_back(CylinderFeature{{0, 0, 0}, {0, 0, 2}, 0.01, 1e-4});
      brep.cylinders.push_back(CylinderFeature{{0, 0, 0}, {1, 0, 0}, 0.01, 1e-5});
      p.mesh.brep = brep;
    }
    parts.push_back(p);
  }
  return parts;
}

// The child name must match a name made by instances(), since it links the joint to its part.
JointPrediction joint(int i, JointKind kind) { return kinemora::testing::joint("root", "w" + std::to_string(i), kind); }

TEST(InstanceVote, OutlierTakesMajorityWithItsOwnAxis) {
  auto parts = instances(3, true);
  std::vector<JointPrediction> joints{joint(0, JointKind::REVOLUTE), joint(1, JointKind::REVOLUTE),
                                      joint(2, JointKind::FIXED)};
  // This voter's axis is y while the outlier's own cylinder gives z, so an axis copied from the
  // majority would show up as a failure.
  joints[0].axis = Triple{0, 1, 0};
  joints[0].limits = std::make_pair(-1.0, 1.0);
  joints[0].actuated = true;
  joints[2].confidence = 0.4;
  joints[2].origin_xyz = {1, 2, 3};
  EXPECT_EQ(propagate_within_instances(parts, joints), 1);
  const auto& j = joints[2];
  EXPECT_EQ(j.kind, JointKind::REVOLUTE);
  EXPECT_EQ(j.axis, (Triple{0, 0, 1}));  // its own largest cylinder, unit length
  // Limits and the actuated flag match joint 0, the one voter given them here, whereas the axis
  // and origin belong to the outlier itself.
  EXPECT_EQ(j.limits, std::make_pair(-1.0, 1.0));
  EXPECT_EQ(j.actuated, true);
  EXPECT_EQ(j.confidence, 0.85);
  EXPECT_EQ(j.source, "pattern:instance-vote");
  EXPECT_EQ(j.origin_xyz, (Triple{1, 2, 3}));

  // A non-finite axis of its own is no axis: the geometry gives one.
  std::vector<JointPrediction> nan_axis{joint(0, JointKind::REVOLUTE), joint(1, JointKind::REVOLUTE),
                                        joint(2, JointKind::FIXED)};
  nan_axis[2].axis = Triple{std::nan(""), 0, 1};
  EXPECT_EQ(propagate_within_instances(parts, nan_axis), 1);
  EXPECT_EQ(nan_axis[2].axis, (Triple{0, 0, 1}));

  // Mesh input: no axis can be derived, nothing changes.
  auto mesh_parts = instances(3, false);
  std::vector<JointPrediction> mesh_joints{joint(0, JointKind::REVOLUTE), joint(1, JointKind::REVOLUTE),
                                           joint(2, JointKind::FIXED)};
  const auto before = mesh_joints;
  EXPECT_EQ(propagate_within_instances(mesh_parts, mesh_joints), 0);
  EXPECT_EQ(mesh_joints, before);
}

TEST(InstanceVote, FixedMajorityClearsAxisAndLimits) {
  // Parts without cylinders are enough, because a joint that becomes fixed needs no axis.
  auto parts = instances(4, false);
  std::vector<JointPrediction> joints{joint(0, JointKind::FIXED), joint(1, JointKind::REVOLUTE),
                                      joint(2, JointKind::FIXED), joint(3, JointKind::FIXED)};
  joints[1].axis = Triple{0, 0, 1};
  joints[1].limits = std::make_pair(-1.0, 1.0);
  joints[1].actuated = false;
  joints[1].confidence = 0.95;
  EXPECT_EQ(propagate_within_instances(parts, joints), 1);
  EXPECT_EQ(joints[1].kind, JointKind::FIXED);
  EXPECT_FALSE(joints[1].axis.has_value());
  EXPECT_FALSE(joints[1].limits.has_value());
  // Turning fixed drops the axis and limits but leaves the actuated flag. The confidence of 0.95
  // is not lowered to the 0.85 that the 0.4 outlier was raised to.
  EXPECT_EQ(joints[1].actuated, false);
  EXPECT_EQ(joints[1].confidence, 0.95);
}

TEST(InstanceVote, PairsFixedForWantOfEvidenceDoNotVote) {
  // Four like pairs: which are revolute with evidence, which fixed by a
  // rigidity test, the rest fixed only because no test fired.
  struct Case {
    const char* name;
    std::vector<char> members;  // 'r' revolute, 'f' fixed by a test, 'd' fixed by default
    int changed;
    std::vector<JointKind> after;
  } cases[] = {
      // One hinge with evidence is not outvoted by three pairs with none.
      {"one found, three default", {'d', 'r', 'd', 'd'}, 0,
       {JointKind::FIXED, JointKind::REVOLUTE, JointKind::FIXED, JointKind::FIXED}},
      // The found hinges are the group's answer: the default pairs take it.
      {"two found, two default", {'r', 'd', 'r', 'd'}, 2,
       {JointKind::REVOLUTE, JointKind::REVOLUTE, JointKind::REVOLUTE, JointKind::REVOLUTE}},
      // Pairs a test judged rigid still outvote a hinge.
      {"two rigid, one found, one default", {'f', 'r', 'f', 'd'}, 1,
       {JointKind::FIXED, JointKind::FIXED, JointKind::FIXED, JointKind::FIXED}},
      {"three rigid, one found", {'f', 'r', 'f', 'f'}, 1,
       {JointKind::FIXED, JointKind::FIXED, JointKind::FIXED, JointKind::FIXED}},
  };
  for (const auto& c : cases) {
    auto parts = instances(4, true);
    std::vector<JointPrediction> joints;
    for (std::size_t i = 0; i < c.members.size(); ++i) {
      JointPrediction j = joint(static_cast<int>(i), c.members[i] == 'r' ? JointKind::REVOLUTE : JointKind::FIXED);
      if (c.members[i] == 'r') {
        j.axis = Triple{0, 0, 1};
        j.limits = std::make_pair(-1.0, 1.0);
        j.source = "geometric:interface-symmetry";
      } else {
        // Both sorts of fixed joint have the same kind and confidence, so the source text is what
        // tells a tested pair from a default one.
        j.source = c.members[i] == 'f' ? "brep:rigid-contact" : "geometric:fixed-default";
        j.confidence = 0.5;
      }
      joints.push_back(j);
    }
    const auto before = joints;
    // Default pairs cast no vote but can be changed. In r, d, r, d the two hinges are 2 of 2 votes
    // and both defaults change; counted as fixed they would make it 2 to 2. In f, r, f, d fixed
    // has 2 of 3 votes and only the hinge changes, as the default pair is fixed already.
    EXPECT_EQ(propagate_within_instances(parts, joints), c.changed) << c.name;
    for (std::size_t i = 0; i < joints.size(); ++i) {
      EXPECT_EQ(joints[i].kind, c.after[i]) << c.name << " member " << i;
      // A joint that keeps its kind must be equal as a whole, so a stray edit to its source or
      // confidence fails too.
      if (joints[i].kind == before[i].kind) {
        EXPECT_EQ(joints[i], before[i]) << c.name << " member " << i;
      } else {
        EXPECT_EQ(joints[i].source, "pattern:instance-vote") << c.name << " member " << i;
      }
    }
  }
}

TEST(InstanceVote, SharesTiesAndOwnAxis) {
  auto parts = instances(4, false);
  // Two of each with min_fraction 0.5: the kind whose first joint comes first.
  std::vector<JointPrediction> tie{joint(0, JointKind::FIXED), joint(1, JointKind::REVOLUTE),
                                   joint(2, JointKind::REVOLUTE), joint(3, JointKind::FIXED)};
  // These parts have no cylinders, so each joint gets an axis to keep a missing one from deciding
  // the outcome.
  for (auto& j : tie) j.axis = Triple{0, 0, 1};
  // Each kind holds 2 of 4 votes, and a share equal to the minimum is enough. Joint 0 is fixed, so
  // fixed wins and joints 1 and 2 change.
  EXPECT_EQ(propagate_within_instances(parts, tie, 0.5), 2);
  for (const auto& j : tie) EXPECT_EQ(j.kind, JointKind::FIXED);

  // A prismatic outlier in a revolute group keeps its own axis.
  auto three = instances(3, false);
  std::vector<JointPrediction> joints{joint(0, JointKind::REVOLUTE), joint(1, JointKind::REVOLUTE),
                                      joint(2, JointKind::PRISMATIC)};
  joints[2].axis = Triple{1, 0, 0};
  EXPECT_EQ(propagate_within_instances(three, joints), 1);
  EXPECT_EQ(joints[2].kind, JointKind::REVOLUTE);
  EXPECT_EQ(joints[2].axis, (Triple{1, 0, 0}));

  // Two instances never change by default; min_fraction above 1 changes nothing.
  auto two = instances(2, true);
  std::vector<JointPrediction> pair{joint(0, JointKind::REVOLUTE), joint(1, JointKind::FIXED)};
  EXPECT_EQ(propagate_within_instances(two, pair), 0);
  std::vector<JointPrediction> again{joint(0, JointKind::REVOLUTE), joint(1, JointKind::REVOLUTE),
                                     joint(2, JointKind::FIXED)};
  // Revolute holds 2 of 3 votes and the outlier could get an axis from its cylinders, so the
  // threshold alone stops the change.
  EXPECT_EQ(propagate_within_instances(instances(3, true), again, 1.5), 0);
}

TEST(InstanceVote, ProtectedSourcesVoteButAreNeverChanged) {
  struct Case {
    const char* source;
    bool changed;
  } cases[] = {{"step:ap242-revolute", false}, {"onshape:mate-fastened", false}, {"human:review", false},
               {"library:servo", false},       {"multipose:measured", false},    {"geometric:fixed-default", true},
               {"", true}};
  for (const auto& c : cases) {
    auto parts = instances(3, true);
    std::vector<JointPrediction> joints{joint(0, JointKind::REVOLUTE), joint(1, JointKind::REVOLUTE),
                                        joint(2, JointKind::FIXED)};
    joints[2].source = c.source;
    // The parts carry cylinders, so an axis is at hand in every case and an outlier that stays
    // fixed does so because of its source.
    EXPECT_EQ(propagate_within_instances(parts, joints), c.changed ? 1 : 0) << c.source;
    EXPECT_EQ(joints[2].kind, c.changed ? JointKind::REVOLUTE : JointKind::FIXED) << c.source;
  }
  // A protected joint's vote still counts: two protected fixed joints outvote one revolute.
  auto parts = instances(3, false);
  std::vector<JointPrediction> joints{joint(0, JointKind::FIXED), joint(1, JointKind::FIXED),
                                      joint(2, JointKind::REVOLUTE)};
  joints[0].source = joints[1].source = "human:authored";
  EXPECT_EQ(propagate_within_instances(parts, joints), 1);
  EXPECT_EQ(joints[2].kind, JointKind::FIXED);
}

TEST(InstanceVote, LaterJointOfAChildVotesAndZeroAxisIsNoAxis) {
  auto parts = instances(3, false);
  // The first and last joints share the child w2, and only the last one votes. Revolute then leads
  // 2 to 1; counting both would give a 2 to 2 tie.
  std::vector<JointPrediction> joints{joint(2, JointKind::FIXED), joint(0, JointKind::REVOLUTE),
                                      joint(1, JointKind::REVOLUTE), joint(2, JointKind::FIXED)};
  // Without cylinders on the parts, this axis is what lets the last joint turn revolute.
  joints[3].axis = Triple{0, 0, 1};
  EXPECT_EQ(propagate_within_instances(parts, joints), 1);
  EXPECT_EQ(joints[0].kind, JointKind::FIXED);  // shadowed by the later joint of w2
  EXPECT_EQ(joints[3].kind, JointKind::REVOLUTE);

  AssemblyPart zero = part("z", box(0, 0, 0, 1, 1, 1));
  // The face has a positive area but a direction of zero length, which cannot be scaled to a unit
  // axis, so the result is empty.
  zero.mesh.brep = BRepFeatures{{CylinderFeature{{0, 0, 0}, {0, 0, 0}, 0.01, 1e-4}}, {}, {}};
  EXPECT_FALSE(derive_instance_axis(zero).has_value());
  std::vector<JointPrediction> none;
  EXPECT_EQ(propagate_within_instances({}, none), 0);
}

}  // namespace
}  // namespace kinemora::features
