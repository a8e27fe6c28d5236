/*
 * Checks how roles are given to parts from box geometry and the joint tree alone, with part names
 * that carry no role words. assign_roles_structural is run on a box humanoid and on small made-up
 * assemblies, and its layout must hold roles plus lateral, vertical and forward axes, or nothing
 * at all. The later tests take the steps one at a time: finding the mirror plane, pairing twins
 * across it, choosing the long axis, walking the tree, and handing a limb's roles to its segments.
 */
#include "kinemora/schema/structural_roles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/box_mesh.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::schema {
namespace {

AssemblyPart box(const std::string& name, const Triple& lo, const Triple& hi) {
  AssemblyPart p;
  p.mesh = testing::box_part_mesh(name, lo, hi);
  return p;
}

JointPrediction joint(const std::string& parent, const std::string& child) {
  return kinemora::testing::joint(parent, child, JointKind::REVOLUTE);
}

// An empty group marks a role that structural assignment cannot place. A missing order is kept
// apart from order 0, because roles_by_group sorts it ahead of the numbered ones.
RoleSpec role(const std::string& name, const std::string& group, std::optional<long long> order) {
  RoleSpec r{name, {}};
  r.group = group;
  r.order = order;
  return r;
}

Archetype archetype(std::vector<RoleSpec> roles) {
  Archetype a;
  a.id = "test";
  a.roles = std::move(roles);
  return a;
}

// Checks the axes as well as the roles, so a half-filled layout, such as a mirror axis found with
// no roles given, does not pass as empty.
bool empty_layout(const StructuralLayout& l) { return l.roles.empty() && !l.lateral && !l.vertical && !l.forward; }

// A box humanoid: mirror plane y = 0, long axis z; z_sign -1 turns it upside down.
struct Body {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
};

Body box_humanoid(double z_sign = 1.0) {
  Body b;
  auto add = [&](const std::string& name, Triple lo, Triple hi) {
    if (z_sign < 0) {
      // Negating z reverses the order of the two ends, so they are swapped first to keep lo below
      // hi. The pelvis range 0.8 to 0.9 becomes -0.9 to -0.8.
      std::swap(lo[2], hi[2]);
      lo[2] = -lo[2];
      hi[2] = -hi[2];
    }
    b.parts.push_back(box(name, lo, hi));
  };
  add("p0", {-0.1, -0.15, 0.8}, {0.1, 0.15, 0.9});   // pelvis
  add("p1", {-0.1, -0.2, 0.9}, {0.1, 0.2, 1.5});     // torso, the bulkiest central part
  add("p2", {-0.08, -0.08, 1.5}, {0.08, 0.08, 1.7}); // head
  for (double s : {1.0, -1.0}) {
    const std::string side = s > 0 ? "l" : "r";
    // Gives the y range for one side with the smaller number first. For 0.2 and 0.3 the left side
    // gets (0.2, 0.3) and the right side (-0.3, -0.2), an exact mirror image.
    auto y = [s](double a, double b) { return s > 0 ? std::pair{a, b} : std::pair{-b, -a}; };
    add("ua_" + side, {-0.05, y(0.2, 0.3).first, 1.1}, {0.05, y(0.2, 0.3).second, 1.45});
    add("fa_" + side, {-0.05, y(0.2, 0.3).first, 0.8}, {0.05, y(0.2, 0.3).second, 1.1});
    add("th_" + side, {-0.06, y(0.05, 0.15).first, 0.45}, {0.06, y(0.05, 0.15).second, 0.8});
    add("sh_" + side, {-0.05, y(0.05, 0.15).first, 0.05}, {0.05, y(0.05, 0.15).second, 0.45});
    // The feet are the only boxes not centred on x = 0: they run from -0.05 to 0.15, which sets
    // front apart from back.
    add("ft_" + side, {-0.05, y(0.05, 0.15).first, 0.0}, {0.15, y(0.05, 0.15).second, 0.05});
    b.joints.push_back(joint("p1", "ua_" + side));
    b.joints.push_back(joint("ua_" + side, "fa_" + side));
    b.joints.push_back(joint("p0", "th_" + side));
    b.joints.push_back(joint("th_" + side, "sh_" + side));
    b.joints.push_back(joint("sh_" + side, "ft_" + side));
  }
  // The trunk joints come after the limb joints, so the result cannot depend on joints being
  // listed from the root outwards.
  b.joints.push_back(joint("p0", "p1"));
  b.joints.push_back(joint("p1", "p2"));
  return b;
}

Archetype humanoid_roles() {
  // Listed out of order on purpose: pelvis has order 2 but stands before neck with order 1, and
  // elbow stands before shoulder. The order field must decide, not the position. The gripper has
  // no group and must not appear in the result.
  return archetype({role("torso", "central", 0),    role("pelvis", "central", 2),     role("neck", "central", 1),
          role("elbow", "upper_limb", 1), role("shoulder", "upper_limb", 0), role("hip", "lower_limb", 0),
          role("knee", "lower_limb", 1),  role("ankle", "lower_limb", 2),    role("gripper", "", std::nullopt)});
}

TEST(StructuralRoles, BoxHumanoidGetsTheSameRolesUprightAndUpsideDown) {
  const std::map<std::string, std::string> want = {
      {"p1", "torso"},    {"p2", "neck"},     {"p0", "pelvis"},   {"ua_l", "shoulder"}, {"ua_r", "shoulder"},
      {"fa_l", "elbow"},  {"fa_r", "elbow"},  {"th_l", "hip"},    {"th_r", "hip"},      {"sh_l", "knee"},
      {"sh_r", "knee"},   {"ft_l", "ankle"},  {"ft_r", "ankle"}};
  for (double z_sign : {1.0, -1.0}) {
    const Body b = box_humanoid(z_sign);
    const StructuralLayout layout = assign_roles_structural(b.parts, b.joints, humanoid_roles());
    EXPECT_EQ(layout.roles, want) << "z sign " << z_sign;
    EXPECT_EQ(layout.lateral, (Triple{0, 1, 0}));
    // The axis carries no sign, so it is the same for both bodies. The roles still follow the
    // body: upside down, the head p2 is centred at z = -1.6 and the pelvis p0 at -0.85, yet p2
    // stays the neck. Ranking by raw z would swap them.
    EXPECT_EQ(layout.vertical, (Triple{0, 0, 1}));
    EXPECT_EQ(layout.forward, (Triple{1, 0, 0}));
    EXPECT_EQ(layout.axis_for("lateral"), (Triple{0, 1, 0}));
    // Hints must match exactly: a coordinate letter, an empty text or a capitalised word gives no
    // axis.
    for (const char* hint : {"y", "", "Lateral"}) EXPECT_FALSE(layout.axis_for(hint)) << hint;
    EXPECT_FALSE(layout.axis_for(std::nullopt));
  }
}

TEST(StructuralRoles, LimbGroupFallbacks) {
  const Body b = box_humanoid();
  // Only lower-limb roles (a quadruped): the arms take them too.
  auto quad = assign_roles_structural(b.parts, b.joints, archetype({role("hip", "lower_limb", 0), role("knee", "lower_limb", 1)}));
  EXPECT_EQ(quad.roles.at("ua_l"), "hip");
  // Two roles fit the two arm segments exactly, the upper one first. A leg has three segments, so
  // one of them has to go without a role.
  EXPECT_EQ(quad.roles.at("fa_r"), "knee");
  EXPECT_EQ(quad.roles.at("th_l"), "hip");
  EXPECT_EQ(quad.roles.count("p1"), 0u);  // no central group: roles from the limbs alone
  // Only upper-limb roles: legs get nothing.
  auto upper = assign_roles_structural(b.parts, b.joints, archetype({role("shoulder", "upper_limb", 0)}));
  // A single role goes to the bulkiest segment of each arm: the upper arm box has volume 0.1 * 0.1
  // * 0.35 = 0.0035, the forearm 0.003.
  EXPECT_EQ(upper.roles, (std::map<std::string, std::string>{{"ua_l", "shoulder"}, {"ua_r", "shoulder"}}));
}

TEST(StructuralRoles, NothingToReasonFromGivesTheEmptyLayout) {
  const Body b = box_humanoid();
  auto nan_part = b.parts;
  // Index 3 is ua_l. One NaN coordinate is enough to spoil that part's centroid, and the whole
  // layout is then given up rather than the one part being skipped.
  nan_part[3].mesh.vertices(0, 0) = std::numeric_limits<double>::quiet_NaN();
  auto no_vertices = b.parts;
  no_vertices[4].mesh.vertices.resize(0, 3);
  // Four lateral parts in two mirrored pairs and nothing central.
  const std::vector<AssemblyPart> no_centre = {box("a", {0.9, 0, 0}, {1.1, 0.1, 0.1}), box("b", {-1.1, 0, 0}, {-0.9, 0.1, 0.1}),
                                               box("c", {0.9, 0, 1}, {1.1, 0.1, 1.1}), box("d", {-1.1, 0, 1}, {-0.9, 0.1, 1.1})};
  // Holds p0, p1 and p2 only, while the joints used with it still name the limbs. Four parts are
  // the least that can show a mirror plane.
  const std::vector<AssemblyPart> three(b.parts.begin(), b.parts.begin() + 3);
  struct Case {
    const char* what;
    std::vector<AssemblyPart> parts;
    std::vector<JointPrediction> joints;
    Archetype roles;
  };
  // Each case changes one input of a setup that otherwise works, apart from the no-centre case,
  // which brings its own parts and joints. In the first case both roles lack a group, and the
  // order given to torso does not make up for that.
  const std::vector<Case> cases = {
      {"no grouped role", b.parts, b.joints, archetype({role("torso", "", 0), role("hip", "", std::nullopt)})},
      {"no joints", b.parts, {}, humanoid_roles()},
      {"three parts", three, b.joints, humanoid_roles()},
      {"NaN centroid", nan_part, b.joints, humanoid_roles()},
      {"part without vertices", no_vertices, b.joints, humanoid_roles()},
      {"no central part", no_centre, {joint("a", "c"), joint("b", "d")}, humanoid_roles()},
  };
  for (const auto& c : cases) {
    const StructuralLayout layout = assign_roles_structural(c.parts, c.joints, c.roles);
    EXPECT_TRUE(empty_layout(layout)) << c.what;
    EXPECT_FALSE(layout.axis_for("vertical")) << c.what;
  }
}

TEST(StructuralRoles, CentralRolesGoTorsoFirstThenTopDown) {
  // Central A (largest), B above it and C highest; two mirrored parts hanging low make the plane.
  std::vector<AssemblyPart> parts = {
      box("A", {-0.2, -0.2, 0.0}, {0.2, 0.2, 0.6}), box("B", {-0.05, -0.05, 0.6}, {0.05, 0.05, 0.7}),
      box("C", {-0.05, -0.05, 0.7}, {0.05, 0.05, 0.8}), box("L", {-0.05, 0.5, -1.0}, {0.05, 0.6, -0.8}),
      box("R", {-0.05, -0.6, -1.0}, {0.05, -0.5, -0.8})};
  const std::vector<JointPrediction> joints = {joint("A", "B"), joint("B", "C"), joint("A", "L"), joint("A", "R")};
  auto layout = assign_roles_structural(
      parts, joints,
      archetype({role("c0", "central", 0), role("c1", "central", 1), role("c2", "central", 2), role("c3", "central", 3)}));
  // After the torso, height decides and not tree depth: C is centred at z = 0.75 and B at 0.65, so
  // C comes first although it hangs below B in the tree. With three central parts c3 is left over,
  // and L and R get nothing because no limb group exists.
  EXPECT_EQ(layout.roles, (std::map<std::string, std::string>{{"A", "c0"}, {"C", "c1"}, {"B", "c2"}}));
  // Equal volume figures: the earlier part is the torso.
  parts[1] = box("B", {-0.2, -0.2, 0.6}, {0.2, 0.2, 1.2});
  // Both boxes now measure 0.4 * 0.4 * 0.6 = 0.096. B is also the higher one, so this shows that
  // list position settles the tie, not height.
  layout = assign_roles_structural(parts, joints, archetype({role("c0", "central", 0)}));
  EXPECT_EQ(layout.roles, (std::map<std::string, std::string>{{"A", "c0"}}));
}

TEST(MirrorAxis, PlaneSearchAndTwinMask) {
  const std::vector<Vec3> cross = {{-1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
  const auto plane = mirror_axis(cross, 2.0);
  ASSERT_TRUE(plane);
  EXPECT_EQ(plane->axis, 0);  // x and z both score 1.0; the earlier axis stays
  EXPECT_EQ(plane->coord, 0.0);
  // Three points get no plane even though the first two mirror each other exactly and the third
  // lies on x = 0.
  EXPECT_FALSE(mirror_axis({{-1, 0, 0}, {1, 0, 0}, {0, 0, 1}}, 2.0));
  EXPECT_FALSE(mirror_axis(cross, 0.0));
  // Twin tolerance is strict; a part on the plane, or matched only on its own side, is unpaired.
  const std::vector<Vec3> pts = {{-1, 0, 0}, {1, 0.5, 0}, {0, 3, 0}, {2, 5, 0}, {2.01, 5, 0}};
  // Mirroring the first point gives (1, 0, 0), exactly 0.5 away from the second, so a tolerance of
  // 0.5 rejects the pair and 0.5001 accepts it. The last two points are 0.01 apart but both near x
  // = 2, with nothing near x = -2.
  EXPECT_EQ(mirror_pairs(pts, {0, 0.0}, 0.5), (std::vector<bool>{false, false, false, false, false}));
  EXPECT_EQ(mirror_pairs(pts, {0, 0.0}, 0.5001), (std::vector<bool>{true, true, false, false, false}));
  // Long axis: widest non-mirror axis, lower index on ties.
  EXPECT_EQ(vertical_axis({1, 5, 3}, 1), 2);
  EXPECT_EQ(vertical_axis({1, 5, 3}, 2), 1);
  EXPECT_EQ(vertical_axis({4, 1, 4}, 1), 0);
}

TEST(KinematicTree, ListingDepthAndSpan) {
  const auto tree = kinematic_tree({joint("A", "B"), joint("A", "C"), joint("B", "D"), joint("C", "E")});
  // Depth first, with the child added last visited first: C and its E come before B and its D.
  // Ties in later steps follow this listing, so a change of order can change roles.
  EXPECT_EQ(descendants("A", tree), (std::vector<std::string>{"A", "C", "E", "B", "D"}));
  EXPECT_EQ(descendants("nowhere", tree), (std::vector<std::string>{"nowhere"}));
  EXPECT_EQ(depth_from("A", "A", tree), 0);
  EXPECT_EQ(depth_from("A", "D", tree), 2);
  EXPECT_EQ(depth_from("X", "D", tree), 2);  // not below X: steps to the top of its branch
  // Two joints that name each other as parent must not hang the walks. The listing takes each part
  // once, and the climb from A goes to B and back to A, then stops at 2.
  const auto loop = kinematic_tree({joint("A", "B"), joint("B", "A")});
  EXPECT_EQ(descendants("A", loop), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(depth_from("X", "A", loop), 2);
  // With two parents for one child, the later joint wins in the parent map, while the earlier
  // parent still lists the child. The two maps may therefore disagree.
  const auto twice = kinematic_tree({joint("P", "C"), joint("Q", "C")});
  EXPECT_EQ(twice.parent.at("C"), "Q");
  EXPECT_EQ(twice.children.at("P"), (std::vector<std::string>{"C"}));

  const std::vector<AssemblyPart> parts = {box("a", {0, 0, 0}, {1, 2, 2}), box("b", {0, 0, 0}, {0.5, 0.5, 0.5})};
  const std::unordered_map<std::string, std::size_t> idx = {{"a", 0}, {"b", 1}};
  // The diagonal of the box around both parts: sqrt(1 + 4 + 4) = 3. Part b lies inside a and adds
  // nothing, whereas summing the two diagonals would give about 3.87.
  EXPECT_DOUBLE_EQ(chain_span({"a", "b"}, parts, idx), 3.0);
  EXPECT_EQ(chain_span({}, parts, idx), 0.0);
  // One unknown name makes the whole span 0 instead of leaving a span over the known parts.
  EXPECT_EQ(chain_span({"a", "zz"}, parts, idx), 0.0);
}

TEST(KinematicTree, RoleGroupsAndLimbSegments) {
  const auto groups = roles_by_group(archetype(
      {role("two", "g", 2), role("none", "g", std::nullopt), role("one", "g", 1), role("one_b", "g", 1), role("x", "", 0)}));
  ASSERT_EQ(groups.size(), 1u);
  std::vector<std::string> order;
  for (const auto& r : groups.at("g")) order.push_back(r.role);
  // A missing order sorts first, and the two roles with order 1 keep the sequence they were listed
  // in. Role x is absent because its group is empty.
  EXPECT_EQ(order, (std::vector<std::string>{"none", "one", "one_b", "two"}));

  // A chain of six parts: the three largest take the roles, shallowest first.
  const auto tree = kinematic_tree({joint("r", "a"), joint("a", "b"), joint("b", "c"), joint("c", "d"), joint("d", "e")});
  const std::vector<std::string> chain = {"r", "a", "b", "c", "d", "e"};
  std::unordered_map<std::string, std::size_t> idx;
  for (std::size_t i = 0; i < chain.size(); ++i) idx[chain[i]] = i;
  const std::vector<double> vols = {1, 5, 2, 4, 3, 3};
  const std::vector<RoleSpec> three = {role("p", "g", 0), role("q", "g", 1), role("s", "g", 2)};
  std::map<std::string, std::string> assigned = {{"c", "earlier"}};
  // The chosen parts lie at depths 1, 3 and 4 below r, which pairs a with p, c with q and d with
  // s. Since c is already taken, q is not passed on to d.
  assign_limb(chain, three, idx, vols, tree, "r", assigned);
  // Largest a(5), c(4), then d and e tie at 3: d comes first in the chain. c keeps its role and q is dropped.
  EXPECT_EQ(assigned, (std::map<std::string, std::string>{{"a", "p"}, {"c", "earlier"}, {"d", "s"}}));
  std::map<std::string, std::string> none;
  // The name zz has no index, and the call throws before writing any role, so the caller's map
  // stays as it was.
  EXPECT_THROW(assign_limb({"r", "zz"}, three, idx, vols, tree, "r", none), std::out_of_range);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace kinemora::schema
