// Link consolidation: the merge of a group, rigid groups, the sub-assembly
// gate and sub-assembly fusion.
#include <gtest/gtest.h>

#include "kinemora/joints/consolidate.hpp"
#include "kinemora/joints/merge_parts.hpp"
#include "kinemora/joints/subassembly_gate.hpp"
#include "support/box_mesh.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::joints {
namespace {

AssemblyPart part(const std::string& name, double x, std::vector<std::string> path = {}, double mass = 1.0) {
  AssemblyPart p{testing::box_part_mesh(name, {x, 0, 0}, {x + 1, 1, 1}), -1};
  p.mesh.mass = mass;
  p.mesh.assembly_path = std::move(path);
  return p;
}

JointPrediction joint(const std::string& p, const std::string& c, JointKind kind, const std::string& source,
                      double confidence = 0.9) {
  return kinemora::testing::joint(p, c, kind).source(source).confidence(confidence).axis_if_moving({0, 0, 1});
}

std::vector<std::string> names(const std::vector<AssemblyPart>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.mesh.name);
  return out;
}

TEST(MergeParts, StacksGeometryAndKeepsTheRepresentativesLook) {
  AssemblyPart a = part("a", 0, {"top", "arm"}, 0.0);  // an explicit zero stays zero
  a.mesh.merged_from = {"x", "y"};
  a.mesh.color = Rgba{1, 0, 0, 1};
  a.mesh.brep = BRepFeatures{{{{0, 0, 0}, {0, 0, 1}, 0.01, 1}}, {}, {{{0, 0, 0}, 0.1, 1}}};
  AssemblyPart b = part("b", 2, {"top"});
  b.mesh.mass.reset();  // estimated: 2700 kg/m^3 x 1 m^3
  b.mesh.color = Rgba{0, 0, 1, 1};
  AssemblyPart c = part("c", 4);
  c.mesh.faces.resize(0, 3);  // vertices only: still shifts what follows
  const PartMesh m = merge_parts({&a, &c, &b}, "b");
  EXPECT_EQ(m.name, "b");
  EXPECT_EQ(m.vertices.rows(), 24);
  ASSERT_EQ(m.faces.rows(), 24);
  EXPECT_EQ(m.faces.bottomRows(12).minCoeff(), 16);
  EXPECT_EQ(m.faces.topRows(12).maxCoeff(), 7);
  EXPECT_NEAR(*m.mass, 2700.0 + 1.0, 1e-6);
  EXPECT_EQ(m.merged_from, (std::vector<std::string>{"a", "x", "y", "c", "b"}));
  EXPECT_EQ(m.color, b.mesh.color);
  EXPECT_EQ(m.assembly_path, b.mesh.assembly_path);
  ASSERT_TRUE(m.brep);
  EXPECT_EQ(m.brep->cylinders.size(), 1u);
  EXPECT_TRUE(m.brep->spheres.empty());
  EXPECT_EQ(m.visual_components.size(), 3u);
  EXPECT_FALSE(m.density || m.is_watertight || m.visual_path);
}

TEST(RigidConsolidation, ChainMergesAtItsEntryAndJointsFollow) {
  // Parts C, B, A, R; R->A revolute, A->B and B->C rigid, C->X survives as A->X.
  std::vector<AssemblyPart> parts = {part("C", 0), part("B", 2), part("A", 4), part("R", 6), part("X", 8)};
  parts[3].parent_index = 4;  // R recorded under X, now at position 2
  JointPrediction ra = joint("R", "A", JointKind::REVOLUTE, "brep:coaxial-pair");
  ra.limits_source = "library:servo";
  ra.screw_lead = 0.002;
  JointPrediction cx = joint("C", "X", JointKind::REVOLUTE, "brep:coaxial-pair");
  cx.mimic = std::make_pair(std::string("A"), 2.0);  // follows R->A
  JointPrediction br = joint("B", "R", JointKind::PRISMATIC, "geom:x");
  br.mimic = std::make_pair(std::string("B"), 1.0);  // its leader A->B is swallowed
  const std::vector<JointPrediction> joints = {ra,
                                               joint("A", "B", JointKind::FIXED, "fastener:fixed"),
                                               joint("B", "C", JointKind::FIXED, "brep:press-fit-tight"),
                                               joint("A", "C", JointKind::REVOLUTE, "geom:x"),
                                               cx,
                                               joint("B", "X", JointKind::REVOLUTE, "geom:x"),
                                               br};
  auto [out_parts, out_joints] = consolidate_rigid_groups(parts, joints);
  EXPECT_EQ(names(out_parts), (std::vector<std::string>{"A", "R", "X"}));
  EXPECT_EQ(out_parts[0].mesh.merged_from, (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_EQ(out_parts[1].parent_index, 2);
  ASSERT_EQ(out_joints.size(), 3u);  // B->X is a second A->X: the first wins
  EXPECT_EQ(out_joints[0].parent, "R");
  EXPECT_EQ(out_joints[0].limits_source, "library:servo");
  EXPECT_EQ(out_joints[0].screw_lead, 0.002);
  EXPECT_EQ(out_joints[1].parent, "A");
  EXPECT_EQ(out_joints[1].child, "X");
  ASSERT_TRUE(out_joints[1].mimic);
  EXPECT_EQ(out_joints[1].mimic->first, "A");
  EXPECT_EQ(out_joints[2].parent, "A");  // A->R beside R->A: pairs are ordered
  EXPECT_FALSE(out_joints[2].mimic);

  // A protected child is not fused into its parent; it still absorbs its own child.
  std::vector<JointPrediction> chain = joints;
  chain.erase(chain.begin() + 3);  // without A->C, C's entry is B
  auto [kept_parts, kept_joints] = consolidate_rigid_groups(parts, chain, {"B"});
  EXPECT_EQ(names(kept_parts), (std::vector<std::string>{"B", "A", "R", "X"}));

  // Nothing mergeable: the lists come back as they were (case-sensitive prefixes).
  const std::vector<JointPrediction> weak = {joint("A", "B", JointKind::FIXED, "geometric:fixed-default"),
                                             joint("B", "C", JointKind::FIXED, "Fastener:fixed"),
                                             joint("C", "R", JointKind::REVOLUTE, "fastener:fixed")};
  auto [same_parts, same_joints] = consolidate_rigid_groups(parts, weak);
  EXPECT_EQ(same_joints, weak);
  EXPECT_EQ(same_parts.size(), parts.size());
}

// Seven parts: a base, two leaf sub-assemblies of three.
std::vector<AssemblyPart> two_subassemblies() {
  return {part("base", 0, {"robot"}),           part("arm_a", 2, {"robot", "arm"}),
          part("arm_b", 4, {"robot", "arm"}),   part("arm_c", 6, {"robot", "arm"}),
          part("hand_a", 8, {"robot", "hand"}), part("hand_b", 10, {"robot", "hand"}),
          part("hand_c", 12, {"robot", "hand"})};
}

TEST(SubassemblyGate, WeakInternalJointsFreezeConfidentOnesStay) {
  const auto parts = two_subassemblies();
  const std::vector<JointPrediction> joints = {
      joint("base", "arm_a", JointKind::REVOLUTE, "brep:coaxial-pair", 0.6),   // between groups
      joint("arm_a", "arm_b", JointKind::REVOLUTE, "brep:coaxial-pair", 0.8399),
      joint("arm_a", "arm_c", JointKind::REVOLUTE, "brep:coaxial-pair", 0.84),  // at the bound: stays
      joint("arm_c", "hand_a", JointKind::REVOLUTE, "geom:x", 0.9),
      joint("hand_a", "hand_b", JointKind::REVOLUTE, "brep:servo-output", 0.5),
      joint("hand_a", "hand_c", JointKind::PRISMATIC, "human", 0.5),
  };
  auto [gated, count] = gate_subassembly_internal_joints(parts, joints);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(gated[1].kind, JointKind::FIXED);
  EXPECT_EQ(gated[1].source, "brep:rigid-contact");
  EXPECT_DOUBLE_EQ(gated[1].confidence, 0.7);
  EXPECT_FALSE(gated[1].axis);
  for (int i : {0, 2, 3, 4, 5}) EXPECT_EQ(gated[i], joints[i]) << i;
  EXPECT_EQ(internal_movable_pairs(parts, joints),
            (NamePairSet{{"arm_a", "arm_c"}, {"hand_a", "hand_b"}, {"hand_a", "hand_c"}}));

  // A flat input, or one leaf group alone, gates nothing.
  std::vector<AssemblyPart> flat = parts;
  for (auto& p : flat) p.mesh.assembly_path.clear();
  EXPECT_EQ(gate_subassembly_internal_joints(flat, joints).second, 0);
  EXPECT_TRUE(gatable_groups({parts[0], parts[1], parts[2], parts[3]}).empty());
  // Two placements of one sub-assembly hanging from different parts are two groups.
  std::vector<AssemblyPart> twice = parts;
  for (auto& p : twice)
    if (p.mesh.name.rfind("hand", 0) == 0) p.mesh.assembly_path = {"robot", "arm"};
  const std::vector<JointPrediction> tree = {joint("base", "arm_a", JointKind::FIXED, "x"),
                                             joint("arm_a", "arm_b", JointKind::FIXED, "x"),
                                             joint("frame", "hand_a", JointKind::FIXED, "x"),
                                             joint("hand_a", "hand_b", JointKind::FIXED, "x")};
  const auto split = leaf_groups(twice, &tree);
  ASSERT_EQ(split.size(), 3u);
  EXPECT_EQ(split[0].members, (std::vector<std::string>{"arm_a", "arm_b"}));
  EXPECT_EQ(split[0].key.exit, std::optional<std::string>("base"));
  EXPECT_EQ(split[1].members, (std::vector<std::string>{"arm_c", "hand_c"}));  // they hang from nothing
  EXPECT_EQ(split[1].key.exit, std::nullopt);
  EXPECT_EQ(split[2].members, (std::vector<std::string>{"hand_a", "hand_b"}));
  EXPECT_EQ(split[2].key.exit, std::optional<std::string>("frame"));
}

TEST(SubassemblyConsolidation, RigidGroupsFuseMechanismsStay) {
  const auto parts = two_subassemblies();
  const std::vector<JointPrediction> joints = {
      joint("base", "arm_a", JointKind::REVOLUTE, "step:ap242-revolute", 1.0),
      joint("arm_a", "arm_b", JointKind::FIXED, "geometric:fixed-default", 0.5),
      joint("arm_b", "arm_c", JointKind::FIXED, "geometric:fixed-default", 0.5),
      joint("arm_c", "hand_a", JointKind::REVOLUTE, "brep:coaxial-pair", 0.9),
      joint("hand_a", "hand_b", JointKind::FIXED, "geometric:fixed-default", 0.5),
      joint("hand_b", "hand_c", JointKind::REVOLUTE, "brep:coaxial-pair", 0.6),
  };
  // The hand's weak internal hinge blocks fusion under the default bound 0.54...
  auto [parts1, joints1] = consolidate_subassemblies(parts, joints);
  EXPECT_EQ(names(parts1), (std::vector<std::string>{"base", "arm_a", "hand_a", "hand_b", "hand_c"}));
  EXPECT_EQ(joints1.size(), 4u);
  EXPECT_EQ(joints1[1].parent, "arm_a");  // arm_c -> hand_a re-pointed
  // ...but not under the gate's bound, where the gate would have frozen it.
  auto [parts2, joints2] = consolidate_subassemblies(parts, joints, joints, 0.84);
  EXPECT_EQ(names(parts2), (std::vector<std::string>{"base", "arm_a", "hand_a"}));
  EXPECT_EQ(joints2.size(), 2u);
  // A fixed joint with a protected child keeps a group apart.
  auto [parts3, joints3] = consolidate_subassemblies(parts, joints, joints, 0.84, {"arm_b"});
  EXPECT_EQ(parts3.size(), 5u);
}

}  // namespace
}  // namespace kinemora::joints
