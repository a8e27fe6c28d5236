// Every touching pair of a small generated assembly, labelled from its rigid
// bodies and true joints.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "kinemora/trainsets/contact_pairs.hpp"
#include "support/box_mesh.hpp"

namespace kinemora::trainsets {
namespace {

AssemblyPart box(const std::string& name, const Triple& lo, const Triple& hi) {
  return AssemblyPart{testing::box_part_mesh(name, lo, hi), -1};
}

benchmark::GroundTruthJoint moving(const std::string& type, const std::string& parent, const std::string& child,
                                   const Eigen::Vector3d& axis) {
  benchmark::GroundTruthJoint j;
  j.parent = parent;
  j.child = child;
  j.joint_type = type;
  j.world_axis = axis;
  return j;
}

// A plate with a cover bolted on (one body, away from the rest); a column on
// the plate turning about z through a drive frame without geometry (base ->
// drive revolute, drive -> column fixed); a slider on the column's side that
// also rests on the plate, with no joint to it; a wrist on the slider's far
// side, two hinges away through a link without geometry.
TEST(ContactPairs, EachTouchingPairTakesItsBodiesJointOrFixed) {
  const std::vector<AssemblyPart> parts = {
      box("base", {-0.2, -0.2, 0.0}, {0.2, 0.2, 0.02}),     box("cover", {-0.2, -0.2, 0.02}, {-0.1, 0.2, 0.05}),
      box("column", {-0.03, -0.03, 0.02}, {0.03, 0.03, 0.3}), box("slider", {0.03, -0.03, 0.02}, {0.1, 0.03, 0.3}),
      box("wrist", {0.1, -0.03, 0.2}, {0.15, 0.03, 0.3})};
  const RobotBodies bodies = robot_bodies({{"cover", "base"}, {"column", "drive"}},
                                          {moving("revolute", "base", "drive", {0, 0, 1}),
                                           moving("prismatic", "column", "slider", {0, 0, 1}),
                                           moving("continuous", "slider", "empty", {1, 0, 0}),
                                           moving("revolute", "empty", "wrist", {0, 1, 0})});
  EXPECT_EQ(bodies.body("cover"), "base");
  EXPECT_EQ(bodies.body("column"), "drive");
  EXPECT_EQ(bodies.body("slider"), "slider");

  std::map<std::set<std::string>, ContactPair> by_pair;
  for (const ContactPair& p : contact_pairs(parts, bodies)) {
    EXPECT_TRUE(by_pair.emplace(std::set<std::string>{p.label.parent, p.label.child}, p).second)
        << p.label.parent << " " << p.label.child << " twice";
  }
  const auto at = [&](const std::string& a, const std::string& b) -> const ContactPair* {
    const auto it = by_pair.find({a, b});
    return it == by_pair.end() ? nullptr : &it->second;
  };
  struct Case {
    std::string a, b, type;
    PairRelation relation;
  };
  for (const Case& c : std::vector<Case>{{"base", "cover", "fixed", PairRelation::OneBody},
                                         {"base", "column", "revolute", PairRelation::Joint},
                                         {"column", "slider", "prismatic", PairRelation::Joint},
                                         {"base", "slider", "fixed", PairRelation::NoJoint},
                                         {"slider", "wrist", "continuous", PairRelation::JointChain}}) {
    const ContactPair* p = at(c.a, c.b);
    ASSERT_NE(p, nullptr) << c.a << " " << c.b;
    EXPECT_EQ(p->label.joint_type, c.type) << c.a << " " << c.b;
    EXPECT_EQ(p->relation, c.relation) << c.a << " " << c.b;
    EXPECT_EQ(p->label.world_axis.has_value(), c.relation == PairRelation::Joint) << c.a << " " << c.b;
    // The contact point lies where the two boxes meet.
    EXPECT_LE(p->interface_xyz[2], 0.31) << c.a << " " << c.b;
  }
  // The cover and the column are 7 cm apart: not touching, no row.
  EXPECT_EQ(at("cover", "column"), nullptr);
  EXPECT_EQ(by_pair.size(), 5U);
  EXPECT_EQ(relation_name(PairRelation::OneBody), "one body");
  EXPECT_TRUE(contact_pairs({parts[0]}, bodies).empty());
}

}  // namespace
}  // namespace kinemora::trainsets
