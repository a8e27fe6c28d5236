// A piece seated between two parts, hung as a leaf of one, hung between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/joints/piece_between.hpp"

namespace kinemora::joints {
namespace {

using features::ContactEdge;
using features::ContactTree;
using geometry::TriMesh;
namespace shapes = kinemora::geometry::shapes;

using Pairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

constexpr double kTol = 0.04;  // close: 8 mm

ContactEdge contact(std::int64_t p, std::int64_t c, double d) { return ContactEdge{p, c, {0.0, 0.0, 0.0}, d}; }

Pairs edge_pairs(const ContactTree& tree) {
  Pairs pairs;
  for (const auto& e : tree.edges) pairs.emplace_back(e.parent_index, e.child_index);
  return pairs;
}

// 0 pelvis, 1 chest, 2 waist housing (small), 3 upper arm, 4 forearm, 5 a
// part above the chest; metres.
std::vector<TriMesh> torso_parts() {
  return {shapes::box_between({-0.15, -0.1, 0.0}, {0.15, 0.1, 0.1}),
          shapes::box_between({-0.15, -0.1, 0.2}, {0.15, 0.1, 0.5}),
          shapes::box_between({-0.05, -0.05, 0.1}, {0.05, 0.05, 0.2}),
          shapes::box_between({0.16, -0.03, 0.2}, {0.22, 0.03, 0.45}),
          shapes::box_between({0.16, -0.03, -0.05}, {0.22, 0.03, 0.2}),
          shapes::box_between({-0.05, -0.05, 0.6}, {0.05, 0.05, 0.8})};
}

std::vector<geometry::MeshRef> refs(const std::vector<TriMesh>& parts) {
  std::vector<geometry::MeshRef> out;
  for (const auto& p : parts) out.emplace_back(p.vertices, p.faces);
  return out;
}

struct Case {
  std::string name;
  ContactTree tree;
  std::vector<char> unshown;
  std::vector<char> moves;
  Pairs expected;  // empty: the tree comes back unchanged
};

TEST(PieceBetween, HangsThePieceBetweenWhereTheLoopRunsThroughAContactThatShowedNothing) {
  const std::vector<TriMesh> parts = torso_parts();
  // The chest hung straight from the pelvis, the waist a leaf of the chest.
  ContactTree chest_on_pelvis;
  chest_on_pelvis.root = 0;
  chest_on_pelvis.edges = {contact(0, 1, 0.0055), contact(1, 2, 0.003), contact(1, 3, 0.0003), contact(3, 4, 0.0005)};
  chest_on_pelvis.loops = {contact(0, 2, 0.003)};
  // A posed forearm resting on the pelvis hangs the arm and the chest from it;
  // the waist is a leaf of the pelvis.
  ContactTree forearm_on_pelvis;
  forearm_on_pelvis.root = 0;
  forearm_on_pelvis.edges = {contact(0, 2, 0.0036), contact(0, 4, 0.0006), contact(4, 3, 0.0005),
                             contact(3, 1, 0.0003), contact(1, 5, 0.0003)};
  forearm_on_pelvis.loops = {contact(0, 1, 0.0052), contact(2, 1, 0.003)};
  ContactTree chest_a_leaf = forearm_on_pelvis;  // the chest carries nothing: an end, not a chain
  chest_a_leaf.edges.pop_back();
  ContactTree waist_nearer_chest = chest_on_pelvis;  // the pelvis faces the chest closer than the waist
  waist_nearer_chest.edges[0].distance = 0.002;
  ContactTree chest_off_pelvis = chest_on_pelvis;  // pelvis and chest do not touch about the waist
  chest_off_pelvis.edges[0].distance = 0.012;
  // Part 5 touches pelvis and chest as the waist does but stands beyond the
  // chest, not between the two.
  ContactTree beyond = chest_on_pelvis;
  beyond.edges[1] = contact(1, 5, 0.003);
  beyond.loops = {contact(0, 5, 0.003)};
  const std::vector<Case> cases = {
      {"pelvis-chest cut, nothing shown", chest_on_pelvis, {1, 1, 0, 0}, {0}, {{0, 2}, {2, 1}, {1, 3}, {3, 4}}},
      {"leaf turns, loop shows nothing", chest_on_pelvis, {1, 0, 0, 0}, {0}, {}},
      {"leaf turns, loop shows a joint", chest_on_pelvis, {1, 0, 0, 0}, {1}, {{0, 2}, {2, 1}, {1, 3}, {3, 4}}},
      {"every contact on the loop shows one", chest_on_pelvis, {0, 1, 0, 0}, {0}, {}},
      {"not between", waist_nearer_chest, {1, 1, 0, 0}, {0}, {}},
      {"pelvis and chest apart", chest_off_pelvis, {1, 1, 0, 0}, {0}, {}},
      {"beyond the chest", beyond, {1, 1, 0, 0}, {0}, {}},
      {"forearm on pelvis cut", forearm_on_pelvis, {1, 1, 0, 0, 0}, {0, 0}, {{0, 2}, {2, 1}, {1, 3}, {1, 5}, {3, 4}}},
      {"far neighbour a leaf", chest_a_leaf, {1, 1, 0, 0}, {0, 0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int swaps = -1;
    const ContactTree out = hang_pieces_between(c.tree, refs(parts), kTol, c.unshown, c.moves, &swaps);
    if (c.expected.empty()) {
      EXPECT_EQ(swaps, 0);
      EXPECT_EQ(out, c.tree);
      continue;
    }
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(edge_pairs(out), c.expected);
    // The cut contact joins the loops; the piece's new contact leaves them.
    EXPECT_EQ(out.loops.size(), c.tree.loops.size());
    for (const ContactEdge& l : out.loops)
      EXPECT_FALSE(std::min(l.parent_index, l.child_index) == 1 && std::max(l.parent_index, l.child_index) == 2);
  }
}

TEST(PieceBetween, ATreeWithoutLoopsOrWithAPieceStandingOffComesBackAsItWas) {
  const std::vector<TriMesh> parts = torso_parts();
  ContactTree tree;
  tree.root = 0;
  tree.edges = {contact(0, 1, 0.0055), contact(1, 2, 0.003), contact(1, 3, 0.0003), contact(3, 4, 0.0005)};
  EXPECT_EQ(hang_pieces_between(tree, refs(parts), kTol, {1, 1, 0, 0}, {}), tree);
  // The waist stands off further than a touch from the pelvis.
  tree.loops = {contact(0, 2, 0.009)};
  tree.edges[0].distance = 0.012;
  EXPECT_EQ(hang_pieces_between(tree, refs(parts), kTol, {1, 1, 0, 0}, {0}), tree);
}

}  // namespace
}  // namespace kinemora::joints
