#include "kinemora/schema/fixed_base.hpp"

#include <gtest/gtest.h>

namespace kinemora::schema {
namespace {

struct Edge {
  std::string parent, child;
  JointKind kind = JointKind::REVOLUTE;
};

std::vector<JointPrediction> joints_of(const std::vector<Edge>& edges) {
  std::vector<JointPrediction> out;
  for (const auto& e : edges) {
    JointPrediction j;
    j.parent = e.parent;
    j.child = e.child;
    j.kind = e.kind;
    out.push_back(j);
  }
  return out;
}

// One part per link, named as the link.
std::vector<AssemblyPart> parts_of(const std::vector<Edge>& edges, const std::string& root) {
  std::vector<AssemblyPart> parts(1);
  parts[0].mesh.name = root;
  for (const auto& e : edges) {
    parts.emplace_back();
    parts.back().mesh.name = e.child;
  }
  return parts;
}

// A serial chain root -> prefix1 -> prefix2 ... of `n` movable joints.
std::vector<Edge> serial(const std::string& from, const std::string& prefix, int n) {
  std::vector<Edge> out;
  std::string at = from;
  for (int i = 1; i <= n; ++i) {
    out.push_back({at, prefix + std::to_string(i)});
    at = out.back().child;
  }
  return out;
}

std::vector<Edge> operator+(std::vector<Edge> a, const std::vector<Edge>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FixedBase, OneSerialChainIsWeldedAndWhatMovesAboutIsFree) {
  // An arm carrying a two-finger hand at its tip: the vote calls it a
  // gripper (hand and finger words), but its fingers part at the tip.
  const auto arm_with_hand = serial("base", "link", 4) + std::vector<Edge>{{"link4", "hand", JointKind::FIXED},
                                                                          {"hand", "finger_left", JointKind::PRISMATIC},
                                                                          {"hand", "finger_right", JointKind::PRISMATIC}};
  // A three-finger hand: its digits part at the palm.
  const auto hand = serial("palm", "finger_a", 3) + serial("palm", "finger_b", 3) + serial("palm", "finger_c", 3);
  // An arm on a base that also carries a pan-tilt mast.
  const auto mobile = std::vector<Edge>{{"base", "stand", JointKind::FIXED}} + serial("stand", "shoulder", 6) +
                      std::vector<Edge>{{"base", "tower", JointKind::FIXED}} + serial("tower", "pan", 2);
  struct Case {
    const char* what;
    std::vector<Edge> edges;
    std::string root;
    bool fixed;
  };
  const std::vector<Case> cases = {
      {"arm carrying a hand", arm_with_hand, "base", true},
      {"double pendulum", serial("base", "link", 2), "base", true},
      {"plain arm", serial("base", "shoulder", 6), "base", true},
      {"hand", hand, "palm", false},
      {"arm beside a mast", mobile, "base", false},
      {"arm on a caster", serial("base", "shoulder", 6) + std::vector<Edge>{{"base", "caster", JointKind::FIXED}},
       "base", false},
      {"one hinge", serial("base", "link", 1), "base", false},
      // A hand whose other digits' first joints were missed still parts at the palm.
      {"hand with one long digit", serial("palm", "finger_a", 3) + serial("palm", "finger_b", 1), "palm", false},
      {"arm with a tilt on its base", serial("base", "shoulder", 6) + serial("base", "tilt", 1), "base", true},
      {"legs", serial("trunk", "leg_a", 3) + serial("trunk", "leg_b", 3), "trunk", false},
      // Rooted at a foot, a humanoid's tree is one long chain with arm words
      // to spare; its knees say it walks.
      {"humanoid from a foot",
       std::vector<Edge>{{"foot", "left_knee"}, {"left_knee", "left_hip"}, {"left_hip", "right_hip"},
                         {"right_hip", "right_knee"}, {"right_knee", "right_shoulder"},
                         {"right_shoulder", "right_elbow"}, {"right_elbow", "right_wrist"}},
       "foot", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stands_on_fixed_base(parts_of(c.edges, c.root), joints_of(c.edges), std::nullopt), c.fixed) << c.what;
}

TEST(FixedBase, TheLongestChainAndWhatPartsBesideIt) {
  const auto mast = serial("base", "arm", 5) + serial("base", "mast", 2);
  EXPECT_EQ(serial_base_chain(joints_of(mast)).movable, 5);
  EXPECT_EQ(serial_base_chain(joints_of(mast)).beside, 2);
  // Through fixed joints: the base is every link fixed to the root on the
  // way to the chain's first movable joint.
  const auto mounted = std::vector<Edge>{{"base", "plate", JointKind::FIXED}} + serial("plate", "arm", 4) +
                       std::vector<Edge>{{"plate", "tower", JointKind::FIXED}} + serial("tower", "tilt", 1);
  EXPECT_EQ(serial_base_chain(joints_of(mounted)).beside, 1);
  // Branches below the chain's first movable joint are its own.
  const auto tip = serial("base", "arm", 3) + serial("arm2", "side", 2);
  EXPECT_EQ(serial_base_chain(joints_of(tip)).beside, 0);
  EXPECT_EQ(serial_base_chain({}).movable, 0);
  // A cycle ends the walk.
  EXPECT_EQ(serial_base_chain(joints_of({{"a", "b"}, {"b", "a"}})).movable, 0);
}

}  // namespace
}  // namespace kinemora::schema
