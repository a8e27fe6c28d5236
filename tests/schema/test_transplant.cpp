// Skeleton transplant: the shipped humanoid skeleton, the checks made when a
// skeleton is read, the body frame, and fitting a box humanoid onto it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/schema/transplant.hpp"
#include "pipeline/fixtures.hpp"

namespace kinemora::schema {
namespace {

std::vector<AssemblyPart> humanoid_parts(bool upside_down = false) {
  std::vector<AssemblyPart> parts;
  for (auto b : testing::box_humanoid()) {
    if (upside_down) {
      // Both ends are copied before either is overwritten. Without the copies the second
      // assignment would read the new lo and not the old one.
      const double lo = b.lo[2], hi = b.hi[2];
      b.lo[2] = -hi, b.hi[2] = -lo;
    }
    parts.push_back(testing::box_part(b));
  }
  return parts;
}

TEST(Skeleton, ShippedHumanoidHas23MovableJointsUnderOneRoot) {
  const Skeleton s = load_skeleton("humanoid");
  int movable = 0, roots = 0;
  for (const auto& l : s.links) {
    // A paired link stands for a left and a right joint, so it counts twice. Links of other types
    // add nothing to the 23.
    if (l.type == "revolute" || l.type == "continuous") movable += l.paired ? 2 : 1;
    roots += !l.parent;
    if (l.limits) {
      EXPECT_LT(l.limits->first, l.limits->second) << l.name;
    }
  }
  EXPECT_EQ(movable, 23);
  EXPECT_EQ(roots, 1);
  EXPECT_EQ(s.links.front().name, "pelvis");
}

TEST(Skeleton, LoaderDefaultsAndTruthValues) {
  const Skeleton s = parse_skeleton(parse_json(R"({"links": [
      {"name": "root"},
      {"name": "a", "parent": "root"},
      {"name": "b", "parent": "a", "limits": [-1.5, 2, 7], "paired": 1, "central": 0, "origin": [1, 2, 3]},
      {"name": "c", "parent": "b", "limits": [], "origin": [0.5, 0, 0]},
      {"name": "d", "parent": "b", "limits": null}]})"));
  const SkeletonLink& a = s.links[1];
  // A link without a joint name uses its own name for the joint, and a missing type means fixed.
  EXPECT_EQ(a.joint, "a");
  EXPECT_EQ(a.origin, (Triple{0, 0, 0}));
  EXPECT_FALSE(a.axis);
  EXPECT_EQ(a.type, "fixed");
  EXPECT_FALSE(a.limits || a.paired || a.central);
  // Numbers after the first two limits are ignored, so the 7 has no effect. Below, paired and
  // central accept 1 and 0 as truth values.
  EXPECT_EQ(s.links[2].limits, (std::pair{-1.5, 2.0}));
  EXPECT_TRUE(s.links[2].paired);
  EXPECT_FALSE(s.links[2].central);
  // An empty list and null both mean no limits, unlike a list with one number, which is refused.
  EXPECT_FALSE(s.links[3].limits || s.links[4].limits);
  // Positions sum up to, not including, the root.
  EXPECT_EQ(abs_origin(s.links[3], s.links), (Triple{1.5, 2, 3}));
  EXPECT_EQ(abs_origin(s.links[0], s.links), (Triple{0, 0, 0}));
}

TEST(Skeleton, MalformedFilesAreRefusedWhenRead) {
  const std::vector<std::string> bad = {
      R"({"nolinks": []})",
      R"({"links": [{"name": "r"}, {"name": "r", "parent": "r"}]})",                       // repeated name
      R"({"links": [{"name": "r"}, {"name": "s"}]})",                                      // two roots
      R"({"links": [{"name": "r"}, {"name": "a", "parent": "b"}, {"name": "b", "parent": "a"}]})",  // cycle
      R"({"links": [{"name": "r"}, {"name": "a", "parent": "zz"}]})",                      // unknown parent
      R"({"links": [{"name": "r", "origin": [1, 2]}]})",                                   // two-number origin
      R"({"links": [{"name": "r", "limits": [0.3]}]})",                                    // one limit
      R"({"links": [{"parent": null}]})",                                                  // no name
  };
  // Each text is well-formed JSON, so the error must come from the checks on the skeleton's
  // structure and not from the JSON parser.
  for (const auto& text : bad) EXPECT_THROW(parse_skeleton(parse_json(text)), ConfigurationError) << text;
}

TEST(Skeleton, MergeAndPlaceholder) {
  Vertices v4(4, 3), v3(3, 3);
  v4.setZero();
  v3.setOnes();
  Faces f(1, 3);
  f << 0, 1, 2;
  auto [V, F] = merge_islands({{v4, f}, {v3, f}});
  EXPECT_EQ(V.rows(), 7);
  ASSERT_EQ(F.rows(), 2);
  // Face indices are local to each island, so those of the second are shifted by the four vertices
  // before it: 0, 1, 2 become 4, 5, 6.
  EXPECT_EQ(F.row(1), (Eigen::Matrix<std::int64_t, 1, 3>(4, 5, 6)));
  std::tie(V, F) = merge_islands({{v4, Faces(0, 3)}, {v3, f}});
  ASSERT_EQ(F.rows(), 1);
  // An island without faces still moves the later indices, because its vertices are kept. The
  // shift must count vertices, not faces.
  EXPECT_EQ(F(0, 0), 4);

  const auto [cv, cf] = placeholder_cube({1, 2, 3});
  // The cube has an edge of 0.01 around the given centre, so its corners lie 0.005 to either side:
  // 1 - 0.005 and, for z, 3 + 0.005.
  EXPECT_DOUBLE_EQ(cv(0, 0), 0.995);
  EXPECT_DOUBLE_EQ(cv(7, 2), 3.005);
  // Closed and consistently wound: every directed edge appears once, its reverse once.
  std::set<std::pair<std::int64_t, std::int64_t>> edges;
  for (int t = 0; t < cf.rows(); ++t)
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(edges.insert({cf(t, k), cf(t, (k + 1) % 3)}).second);
  for (const auto& [a, b] : edges) EXPECT_TRUE(edges.count({b, a}));
}

TEST(BodyFrame, UprightAndUpsideDownHumanoid) {
  const auto up = body_frame(humanoid_parts());
  ASSERT_TRUE(up);
  EXPECT_EQ(up->unit_lateral, (Triple{0, 1, 0}));
  EXPECT_EQ(up->unit_forward, (Triple{1, 0, 0}));
  EXPECT_EQ(up->unit_up, (Triple{0, 0, 1}));
  EXPECT_DOUBLE_EQ(up->H, 1640.0);
  // The pelvis height is a fixed share of the body height: 0.53 * 1640 = 869.2, measured from the
  // ground at z = 0.
  EXPECT_DOUBLE_EQ(up->pelvis_world[2], 0.53 * 1640.0);
  // The arguments are fractions of H, and the last one picks the side. A lateral 0.2 lies 328 from
  // the mirror plane, so left and right are 656 apart.
  const Triple l = up->world_of({0.1, 0.2, 0.3}, 1), r = up->world_of({0.1, 0.2, 0.3}, -1);
  EXPECT_NEAR(l[1] - r[1], 2 * 0.2 * 1640.0, 1e-9);
  EXPECT_GT(l[1], 0.0);
  EXPECT_FALSE(up->axis_world("Vertical") || up->axis_world("x") || up->axis_world(std::nullopt));

  const auto down = body_frame(humanoid_parts(true));
  ASSERT_TRUE(down);
  // Here up has a sign, unlike the vertical axis of StructuralLayout. The pelvis is measured along
  // it, which puts it at -869.2.
  EXPECT_EQ(down->unit_up, (Triple{0, 0, -1}));
  EXPECT_DOUBLE_EQ(down->pelvis_world[2], 0.0 - 0.53 * 1640.0);

  // Too few parts to show a mirror plane.
  std::vector<AssemblyPart> arm;
  for (int k = 0; k < 3; ++k) arm.push_back(testing::box_part({"s" + std::to_string(k), {100.0 * k, 0, 0}, {100.0 * k + 90, 20, 20}}));
  EXPECT_FALSE(body_frame(arm));
}

TEST(Transplant, BoxHumanoidBecomesTheSkeleton) {
  const auto parts = humanoid_parts();
  const auto before = parts;
  // The name biped leads to the same skeleton as humanoid, as the report shows.
  const auto t = transplant_skeleton(parts, "biped");
  ASSERT_TRUE(t);
  EXPECT_EQ(parts.size(), before.size());
  for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(parts[i].mesh.vertices, before[i].mesh.vertices);

  EXPECT_EQ(t->report.at("skeleton"), "humanoid");
  EXPECT_EQ(t->report.at("links"), 25);
  EXPECT_EQ(t->report.at("movable"), 23);
  EXPECT_EQ(t->report.at("islands_registered"), 15);
  // One joint for each link except the root: 25 - 1 = 24. Of these 23 move, and the remaining one
  // is the fixed head.
  ASSERT_EQ(t->joints.size(), 24u);
  std::size_t merged = 0;
  // Holds pointers into t->parts, valid as long as t lives and its part list is not changed. The
  // joint map below relies on t->joints in the same way.
  std::map<std::string, const AssemblyPart*> by_name;
  for (const auto& p : t->parts) {
    merged += p.mesh.merged_from.size();
    by_name[p.mesh.name] = &p;
    // A link that received no input part gets the placeholder cube, hence eight vertices.
    if (p.mesh.merged_from.empty()) {
      EXPECT_EQ(p.mesh.vertices.rows(), 8) << p.mesh.name;
    }
  }
  // Equal to the number of registered islands, so no input part is lost or merged into two links.
  EXPECT_EQ(merged, 15u);
  EXPECT_EQ(t->parts.front().mesh.name, "pelvis");
  EXPECT_EQ(by_name.at("torso")->mesh.merged_from, std::vector<std::string>{"torso"});

  std::map<std::string, const JointPrediction*> joint;
  for (const auto& j : t->joints) joint[j.child] = &j;
  const auto& lk = *joint.at("left_knee");
  EXPECT_EQ(lk.parent, "left_hip_yaw");
  EXPECT_EQ(lk.source, "skeleton:humanoid(knee)/transplant");
  EXPECT_EQ(lk.confidence, 0.5);
  EXPECT_EQ(lk.actuated, true);
  EXPECT_EQ(lk.axis, (Triple{0, 1, 0}));
  EXPECT_EQ(joint.at("right_knee")->limits, lk.limits);  // pitch keeps its limits
  const auto& lroll = *joint.at("left_hip_roll");
  const auto& rroll = *joint.at("right_hip_roll");
  // A roll turns the other way on the mirrored side, so its limits are negated and swapped to keep
  // the lower one first. Limits of (-0.5, 2) on the left would become (-2, 0.5) on the right.
  EXPECT_EQ(rroll.limits, (std::pair{-lroll.limits->second, -lroll.limits->first}));
  EXPECT_EQ(joint.at("left_hip_pitch")->parent, "pelvis");
  EXPECT_EQ(joint.at("right_shoulder_pitch")->parent, "torso");
  EXPECT_NEAR(joint.at("left_knee")->origin_xyz[1], -joint.at("right_knee")->origin_xyz[1], 1e-9);
  const auto& head = *joint.at("head");
  EXPECT_EQ(head.kind, JointKind::FIXED);
  EXPECT_FALSE(head.axis || head.limits || head.actuated);
  EXPECT_EQ(head.confidence, 1.0);
  EXPECT_EQ(head.source, "skeleton:humanoid");
}

TEST(Transplant, DeclinesWithoutSkeletonOrWithTooFewParts) {
  auto parts = humanoid_parts();
  EXPECT_FALSE(transplant_skeleton(parts, "quadruped"));
  // The archetype name is matched with its case, so the capital letter alone makes the call
  // decline.
  EXPECT_FALSE(transplant_skeleton(parts, "Humanoid"));
  parts.resize(5);
  EXPECT_FALSE(transplant_skeleton(parts, "humanoid"));
}

TEST(Transplant, CarriesDensityAndSaysWhenItWasLost) {
  auto parts = humanoid_parts();
  for (auto& p : parts) p.mesh.density = 1000.0;
  parts[0].mesh.density = 500.0;  // pelvis, merged with nothing else
  const auto t = transplant_skeleton(parts, "humanoid");
  ASSERT_TRUE(t);
  for (const auto& p : t->parts) {
    // Placeholder links hold no input part and so have no density to carry over.
    if (p.mesh.merged_from.empty()) continue;
    EXPECT_TRUE(p.mesh.density) << p.mesh.name;
  }
  // Two parts of different densities on one link lose it, with a warning.
  parts[1].mesh.density = 2000.0;
  // The copy has the same geometry as parts[1], so both land on one link. It is taken after the
  // density change, and the different value is then set on the copy alone.
  parts.push_back(parts[1]);
  parts.back().mesh.name = "torso_cover";
  parts.back().mesh.density = 3000.0;
  const auto t2 = transplant_skeleton(parts, "humanoid");
  ASSERT_TRUE(t2);
  ASSERT_TRUE(t2->report.contains("warnings"));
  // The shortened word matches both density and densities, which leaves the warning's wording
  // free.
  EXPECT_NE(t2->report.at("warnings").dump().find("densit"), std::string::npos);
}

}  // namespace
}  // namespace kinemora::schema
