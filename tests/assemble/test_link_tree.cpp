#include "kinemora/assemble/link_tree.hpp"

#include <gtest/gtest.h>

#include "assemble/fixtures.hpp"

namespace kinemora::assemble {
namespace {

using fixtures::jp;

std::vector<AssemblyPart> parts_named(std::initializer_list<const char*> names) {
  std::vector<AssemblyPart> parts;
  for (const char* n : names) {
    parts.emplace_back();
    parts.back().mesh.name = n;
  }
  return parts;
}

TEST(ComputeFrames, BreadthFirstWithHingeFrames) {
  JointsByChild jbc;
  jbc.set("A", jp("R", "A", JointKind::REVOLUTE, {0.1, 0, 0.2}));
  jbc.set("B", jp("R", "B", JointKind::FIXED, {5, 5, 5}));
  jbc.set("C", jp("A", "C", JointKind::PRISMATIC, {0.3, 0, 0.2}));
  jbc.set("D", jp("A", "D", JointKind::FIXED));
  ChildrenMap children{{"R", {"A", "B"}}, {"A", {"C", "D"}}};
  const Frames f = compute_frames("R", children, jbc);
  EXPECT_EQ(f.order, (std::vector<std::string>{"R", "A", "B", "C", "D"}));
  EXPECT_EQ(f.frame.at("R"), (Triple{0, 0, 0}));
  EXPECT_EQ(f.frame.at("A"), (Triple{0.1, 0, 0.2}));
  EXPECT_EQ(f.frame.at("B"), (Triple{0, 0, 0}));
  EXPECT_EQ(f.frame.at("D"), (Triple{0.1, 0, 0.2}));  // fixed child of a hinge shares its frame
  const Triple c_origin = sub(f.frame.at("C"), f.frame.at("A"));
  EXPECT_NEAR(c_origin[0], 0.2, 1e-12);
  EXPECT_EQ(c_origin[2], 0.0);
  EXPECT_EQ(neg({1, -2, 0}), (Triple{-1, 2, 0}));

  // A lone root; and a cycle back to the root still ends.
  EXPECT_EQ(compute_frames("R", {}, {}).order, std::vector<std::string>{"R"});
  JointsByChild cyc;
  cyc.set("R", jp("A", "R", JointKind::FIXED));
  cyc.set("A", jp("R", "A", JointKind::FIXED));
  EXPECT_EQ(compute_frames("R", {{"R", {"A"}}, {"A", {"R"}}}, cyc).order, (std::vector<std::string>{"R", "A"}));
}

TEST(PlanLinkTree, RootAcceptanceAndReparenting) {
  // Q->R listed before P->Q: root is P, order P, Q, R.
  auto parts = parts_named({"R", "Q", "P"});
  auto tree = plan_link_tree(parts, {jp("Q", "R", JointKind::REVOLUTE), jp("P", "Q", JointKind::REVOLUTE)}, {}, false);
  EXPECT_EQ(tree.root_name, "P");
  EXPECT_EQ(tree.order, (std::vector<std::string>{"P", "Q", "R"}));

  // Dropped joints: unknown part, self joint, second joint of a child.
  parts = parts_named({"base", "a", "b", "c", "d"});
  std::vector<JointPrediction> joints = {
      jp("base", "a", JointKind::REVOLUTE, {1, 0, 0}), jp("base", "ghost", JointKind::REVOLUTE),
      jp("a", "a", JointKind::REVOLUTE),               jp("c", "a", JointKind::PRISMATIC),
      jp("c", "d", JointKind::REVOLUTE, {9, 9, 9}),
  };
  tree = plan_link_tree(parts, joints, {}, false);
  EXPECT_EQ(tree.root_name, "base");
  EXPECT_EQ(tree.joint_by_child.at("a").kind, JointKind::REVOLUTE);
  // b, c and d are not reached; each hangs from the root, the c->d joint is gone.
  EXPECT_EQ(tree.order, (std::vector<std::string>{"base", "a", "b", "c", "d"}));
  for (const char* n : {"b", "c", "d"}) {
    const auto& j = tree.joint_by_child.at(n);
    EXPECT_EQ(j.parent, "base");
    EXPECT_EQ(j.kind, JointKind::FIXED);
    EXPECT_EQ(j.source, kReparentSource);
    EXPECT_EQ(tree.frame.at(n), (Triple{0, 0, 0}));
  }

  // Every part a child: the first part is the root.
  parts = parts_named({"x", "y"});
  tree = plan_link_tree(parts, {jp("y", "x", JointKind::FIXED), jp("x", "y", JointKind::FIXED)}, {}, false);
  EXPECT_EQ(tree.root_name, "x");
  EXPECT_EQ(tree.order, (std::vector<std::string>{"x", "y"}));

  // Same-named parts: one link, the later record.
  parts = parts_named({"p", "p"});
  tree = plan_link_tree(parts, {}, {}, false);
  EXPECT_EQ(tree.order, std::vector<std::string>{"p"});
  EXPECT_EQ(tree.part_index.at("p"), 1u);

  std::vector<AssemblyPart> none;
  EXPECT_THROW(plan_link_tree(none, {}), std::out_of_range);
}

TEST(PlanLinkTree, AnchoringFollowsTheClassVote) {
  std::vector<AssemblyPart> parts = parts_named({"b0", "b1", "b2", "b3", "b4", "b5", "b6"});
  std::vector<JointPrediction> chain;
  for (int i = 1; i <= 6; ++i)
    chain.push_back(jp("b" + std::to_string(i - 1), "b" + std::to_string(i), JointKind::REVOLUTE));
  EXPECT_TRUE(plan_link_tree(parts, chain).anchor);  // six revolutes: an arm
  EXPECT_FALSE(plan_link_tree(parts, chain, {}, false).anchor);
  EXPECT_FALSE(plan_link_tree(parts, chain, "quadruped").anchor);
  chain.back().source = "schema:drone/rotor";
  EXPECT_FALSE(plan_link_tree(parts, chain).anchor);
  std::vector<JointPrediction> two(chain.begin(), chain.begin() + 2);
  EXPECT_TRUE(plan_link_tree(parts, two, {}, true).anchor);
  EXPECT_TRUE(plan_link_tree(parts, two, "robot arm").anchor);  // "arm" at any confidence welds
}

}  // namespace
}  // namespace kinemora::assemble
