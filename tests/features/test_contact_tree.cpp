#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "features/shapes.hpp"
#include "kinemora/features/box_pairs.hpp"
#include "kinemora/features/contact_tree.hpp"
#include "kinemora/features/cross_chain.hpp"
#include "kinemora/geometry/measure.hpp"

namespace kinemora::features {
namespace {

using testing::box;
using testing::meshes_of;
using testing::part;
using testing::prism;


ContactTree tree_of(const std::vector<AssemblyPart>& parts, bool loops = false) {
  return build_contact_tree(parts, meshes_of(parts), ContactTreeOptions{0.02, loops});
}

// Every non-root part is a child exactly once; the root never is.
void expect_spanning(const ContactTree& t, std::size_t n) {
  ASSERT_EQ(t.edges.size(), n - 1);
  std::vector<int> seen(n, 0);
  for (const auto& e : t.edges) ++seen[static_cast<std::size_t>(e.child_index)];
  for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(seen[k], static_cast<std::int64_t>(k) == t.root ? 0 : 1) << k;
}

// Whether the tree joins parts a and b directly, either way round.
bool joined(const ContactTree& t, std::int64_t a, std::int64_t b) {
  return std::any_of(t.edges.begin(), t.edges.end(), [&](const ContactEdge& e) {
    return (e.parent_index == a && e.child_index == b) || (e.parent_index == b && e.child_index == a);
  });
}

TEST(ContactTree, ZeroAndOnePart) {
  try {
    tree_of({});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Cannot build a contact tree from zero parts");
  }
  const auto one = tree_of({part("x", box(0, 0, 0, 1, 1, 1))}, true);
  EXPECT_EQ(one, ContactTree{});
}

TEST(ContactTree, GroupsStandingApartHangFromThePartTheyFace) {
  // 0 and 1 share a face; 2 and 3 touch each other far away from both, 2
  // facing 1 across the gap.
  const std::vector<AssemblyPart> parts{part("a", box(0, 0, 0, 1, 1, 1)), part("b", box(1, 0, 0, 2, 1, 1.5)),
                                        part("c", box(10, 0, 0, 11, 1, 1)), part("d", box(11, 0, 0, 12, 1, 1))};
  const auto t = tree_of(parts, true);
  expect_spanning(t, 4);
  ASSERT_EQ(t.root, 1);  // the bulkier end of the spine found from part 0
  EXPECT_EQ(t.edges[0].parent_index, 1);
  EXPECT_EQ(t.edges[0].child_index, 0);
  EXPECT_EQ(t.edges[0].distance, 0.0);
  EXPECT_NEAR(t.edges[0].interface_xyz[0], 1.0, 1e-12);
  // The far group hangs by its nearer part from the part it faces, across
  // the gap, at the middle of the gap; its own contact is walked from there.
  EXPECT_EQ(t.edges[1].parent_index, 1);
  EXPECT_EQ(t.edges[1].child_index, 2);
  EXPECT_NEAR(t.edges[1].distance, 8.0, 1e-9);
  EXPECT_NEAR(t.edges[1].interface_xyz[0], 6.0, 1e-9);
  EXPECT_EQ(t.edges[2].parent_index, 2);
  EXPECT_EQ(t.edges[2].child_index, 3);
  EXPECT_EQ(t.edges[2].distance, 0.0);
  EXPECT_TRUE(t.loops.empty());
}

TEST(ContactTree, AGroupStandingApartHangsFromThePartItFacesEvenly) {
  // A hub stands on a base; a link drawn apart from the hub faces the hub's
  // side across 1.0 over its whole end face, while the base's edge comes
  // nearer (about 0.85) at one corner only. The link hangs from the hub; a
  // base edge far nearer than the face's gap still takes it.
  const auto parts_with_base_to = [](double base_x) {
    return std::vector<AssemblyPart>{part("base", box(0, 0, 0, base_x, 10, 1)), part("hub", box(0, 0, 1, 2, 2, 5)),
                                     part("link", box(3, 0, 1.6, 5, 2, 5))};
  };
  const auto parent_of_link = [&](double base_x) {
    const auto t = tree_of(parts_with_base_to(base_x));
    expect_spanning(t, 3);
    for (const auto& e : t.edges)
      if (e.child_index == 2) return e.parent_index;
    return std::int64_t{-1};
  };
  EXPECT_EQ(parent_of_link(2.4), 1);
  EXPECT_EQ(parent_of_link(2.9), 0);  // 0.6 from the link's corner: no face stands that near the hub's
}

TEST(ContactTree, NoContactsAtAll) {
  // A row of parts standing apart hangs as the row, each from its neighbour.
  const std::vector<AssemblyPart> parts{part("a", box(0, 0, 0, 1, 1, 1)), part("b", box(5, 0, 0, 6, 1, 1)),
                                        part("c", box(10, 0, 0, 12, 1, 1))};
  const auto t = tree_of(parts, true);
  expect_spanning(t, 3);
  EXPECT_EQ(t.root, 2);
  ASSERT_EQ(t.edges.size(), 2u);
  EXPECT_EQ(t.edges[0].parent_index, 2);
  EXPECT_EQ(t.edges[0].child_index, 1);
  EXPECT_EQ(t.edges[1].parent_index, 1);
  EXPECT_EQ(t.edges[1].child_index, 0);
  for (const auto& e : t.edges) EXPECT_NEAR(e.distance, 4.0, 1e-9);
  EXPECT_TRUE(t.loops.empty());
}

TEST(ContactTree, FiveBoxChainRootsAtAnEnd) {
  std::vector<AssemblyPart> parts;
  for (int i = 0; i < 5; ++i) parts.push_back(part("link" + std::to_string(i), box(i, 0, 0, i + 1, 1, 1 + 0.1 * i)));
  const auto t = tree_of(parts, true);
  EXPECT_EQ(t.root, 4);
  expect_spanning(t, 5);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(t.edges[k].parent_index, 4 - static_cast<std::int64_t>(k));
    EXPECT_EQ(t.edges[k].child_index, 3 - static_cast<std::int64_t>(k));
    EXPECT_EQ(t.edges[k].distance, 0.0);
  }
  EXPECT_TRUE(t.loops.empty());
  // A "servo mount" mid-chain does not become the root.
  parts[2].mesh.name = "servo mount";
  EXPECT_EQ(tree_of(parts).root, 4);
}

TEST(ContactTree, HubPlateIsTheRoot) {
  // A plate with three blocks standing on it; block "c" is the bulkiest.
  const std::vector<AssemblyPart> parts{part("a", box(0, 0, 0.2, 0.5, 0.5, 1)), part("plate", box(0, 0, 0, 2, 2, 0.2)),
                                        part("b", box(1.5, 0, 0.2, 2, 0.5, 1)), part("c", box(0, 1.2, 0.2, 2, 2, 2.5))};
  const auto t = tree_of(parts);
  EXPECT_EQ(t.root, 1);
  expect_spanning(t, 4);
  for (const auto& e : t.edges) EXPECT_EQ(e.parent_index, 1);
}

TEST(ContactTree, WheelLikePickIsReplaced) {
  // A small chassis between two large discs: the bulkiest parts are wheels.
  const std::vector<AssemblyPart> parts{part("left", prism(1.0, -0.4, 0.0, 48)), part("chassis", box(-0.3, -0.3, 0, 0.3, 0.3, 1)),
                                        part("right", prism(1.0, 1.0, 1.4, 48))};
  const auto t = tree_of(parts);
  EXPECT_EQ(t.root, 1);
  expect_spanning(t, 3);
}

TEST(ContactTree, LoopContactIsTheWeakestOfATriangle) {
  // a and b share a face, c sits on b and touches a only along an edge.
  const std::vector<AssemblyPart> parts{part("a", box(0, 0, 0, 1, 1, 1)), part("b", box(1, 0, 0, 2, 1, 1)),
                                        part("c", box(1, 0, 1, 2, 1, 2))};
  const auto t = tree_of(parts, true);
  expect_spanning(t, 3);
  ASSERT_EQ(t.loops.size(), 1u);
  EXPECT_EQ(std::min(t.loops[0].parent_index, t.loops[0].child_index), 0);
  EXPECT_EQ(std::max(t.loops[0].parent_index, t.loops[0].child_index), 2);
  // Loops go from the shallower to the deeper end.
  std::vector<int> depth(3, 0);
  for (const auto& e : t.edges) depth[static_cast<std::size_t>(e.child_index)] = depth[static_cast<std::size_t>(e.parent_index)] + 1;
  EXPECT_LE(depth[static_cast<std::size_t>(t.loops[0].parent_index)], depth[static_cast<std::size_t>(t.loops[0].child_index)]);
}

// A dual-arm robot whose wrists, hanging below the tips of the forearms,
// touch face to face: a stronger contact than either wrist has with its own
// forearm, so a plain maximum spanning tree hangs one arm from the other.
std::vector<AssemblyPart> dual_arm() {
  std::vector<AssemblyPart> parts{part("base", box(-0.35, -0.15, 0.0, 0.35, 0.15, 0.2))};
  for (const double side : {-1.0, 1.0}) {
    const auto x = [&](double a, double b) { return std::pair{std::min(side * a, side * b), std::max(side * a, side * b)}; };
    const auto [s0, s1] = x(0.15, 0.25);
    parts.push_back(part("shoulder", box(s0, -0.05, 0.2, s1, 0.05, 0.5)));
    const auto [u0, u1] = x(0.16, 0.24);
    parts.push_back(part("upper", box(u0, -0.04, 0.5, u1, 0.04, 0.8)));
    const auto [f0, f1] = x(0.05, 0.24);
    parts.push_back(part("forearm", box(f0, -0.04, 0.8, f1, 0.04, 0.88)));
    const auto [w0, w1] = x(0.0, 0.06);
    parts.push_back(part("wrist", box(w0, -0.05, 0.66, w1, 0.05, 0.8)));
  }
  return parts;  // base 0, left 1-4, right 5-8
}

TEST(ContactTree, TouchingWristsCloseALoopAndEachArmHangsFromTheBase) {
  const auto parts = dual_arm();
  const ContactGraph graph = build_contact_graph(meshes_of(parts));
  ASSERT_TRUE(graph.graph.has_edge(4, 8));
  // The fault this guards against: the wrists' contact is a tree edge of the
  // plain spanning tree.
  EXPECT_TRUE(geometry::maximum_spanning_tree(graph.graph).has_edge(4, 8));
  EXPECT_EQ(cross_chain_contacts(graph.graph, 0), (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 8}}));

  const auto t = tree_of(parts, true);
  expect_spanning(t, parts.size());
  EXPECT_EQ(t.root, 0);
  std::vector<std::int64_t> parent(parts.size(), -1);
  for (const auto& e : t.edges) parent[static_cast<std::size_t>(e.child_index)] = e.parent_index;
  for (std::int64_t k = 1; k < 9; ++k) EXPECT_EQ(parent[static_cast<std::size_t>(k)], k == 1 || k == 5 ? 0 : k - 1) << k;
  ASSERT_EQ(t.loops.size(), 1u);
  EXPECT_EQ(std::min(t.loops[0].parent_index, t.loops[0].child_index), 4);
  EXPECT_EQ(std::max(t.loops[0].parent_index, t.loops[0].child_index), 8);
}

// An arm folded at its elbow and exported with its joints drawn apart: the
// upper arm stands a clearance above the column's top face, and the forearm,
// seated under the upper arm's overhang, hangs down beside the column at the
// same clearance. Neither pair touches; the column's top faces the upper arm
// evenly all over, while the round forearm comes near the column's side only
// along one strip, though the wide band holds more of the two there.
// `top_gap` is the clearance above the column, `side_gap` the forearm's
// beside it.
std::vector<AssemblyPart> folded_arm_opened(double top_gap, double side_gap) {
  // The forearm's round end meets a round boss of the upper arm rim to rim.
  const double top = 0.3 + top_gap, axis_x = 0.08 + side_gap;
  const geometry::TriMesh upper = box(-0.05, -0.05, top, 0.12, 0.05, top + 0.05);
  const geometry::TriMesh boss = prism(0.03, top, top + 0.01, 200, axis_x);
  return {part("column", box(-0.05, -0.05, 0.0, 0.05, 0.05, 0.3)),
          part("upper", geometry::concatenate_meshes({&upper, &boss})),
          part("forearm", prism(0.03, 0.0, top, 200, axis_x))};
}

std::vector<AssemblyPart> folded_arm_drawn_apart(double gap) { return folded_arm_opened(gap, gap); }

TEST(ContactTree, PartsDrawnApartHangAcrossTheFacesThatStandEvenlyApart) {
  for (const double gap : {0.004, 0.006}) {
    const auto parts = folded_arm_drawn_apart(gap);
    const ContactGraph graph = build_contact_graph(meshes_of(parts));
    ASSERT_TRUE(graph.graph.has_edge(0, 1)) << gap;
    ASSERT_TRUE(graph.graph.has_edge(0, 2)) << gap;
    const ContactMeasurement& faced = graph.contact(0, 1).measurement;
    const ContactMeasurement& beside = graph.contact(0, 2).measurement;
    EXPECT_EQ(faced.close_strength, 0) << gap;
    EXPECT_EQ(beside.close_strength, 0) << gap;
    EXPECT_EQ(graph.contact(1, 2).measurement.even_strength, 0) << gap;  // seated rim to rim: touching
    // The fault this guards against: the wide band alone ranks the strip
    // beside the column above the faces across the joint. The column
    // touches nothing, so both its contacts are read as drawn apart.
    EXPECT_GT(contact_weight(beside), contact_weight(faced)) << gap;
    EXPECT_GT(faced.even_strength, beside.even_strength) << gap;
    EXPECT_GT(contact_weight(faced, true), contact_weight(beside, true)) << gap;
    const auto t = tree_of(parts, true);
    expect_spanning(t, parts.size());
    ASSERT_EQ(t.loops.size(), 1u) << gap;
    EXPECT_EQ(std::min(t.loops[0].parent_index, t.loops[0].child_index), 0) << gap;
    EXPECT_EQ(std::max(t.loops[0].parent_index, t.loops[0].child_index), 2) << gap;
  }
}

TEST(ContactTree, APartStandingApartFromATouchingPairHangsTheOneItFacesEvenly) {
  // The same arm on a foot the column stands on: the column touches, so no
  // contact of it reads as drawn apart and the wide band alone weighs its
  // two standing apart, which ranks the strip beside it first.
  for (const double gap : {0.004, 0.006}) {
    auto parts = folded_arm_drawn_apart(gap);
    parts.push_back(part("foot", box(-0.1, -0.1, -0.02, 0.03, 0.1, 0.0)));
    const ContactGraph graph = build_contact_graph(meshes_of(parts));
    ASSERT_TRUE(graph.graph.has_edge(0, 3)) << gap;
    EXPECT_GT(graph.contact(0, 3).measurement.close_strength, 0) << gap;
    // The fault this guards against: the spanning tree hangs the touching
    // pair from the column by the forearm beside it.
    const auto span = geometry::maximum_spanning_tree(graph.graph);
    EXPECT_TRUE(span.has_edge(0, 2)) << gap;
    EXPECT_FALSE(span.has_edge(0, 1)) << gap;

    const auto t = tree_of(parts, true);
    expect_spanning(t, parts.size());
    EXPECT_TRUE(joined(t, 0, 1)) << gap;
    EXPECT_TRUE(joined(t, 1, 2)) << gap;
    EXPECT_TRUE(joined(t, 0, 3)) << gap;
    ASSERT_EQ(t.loops.size(), 1u) << gap;
    EXPECT_EQ(std::min(t.loops[0].parent_index, t.loops[0].child_index), 0) << gap;
    EXPECT_EQ(std::max(t.loops[0].parent_index, t.loops[0].child_index), 2) << gap;
  }
}

// The folded arm again, its shoulder opened wider than the contact
// tolerance (as an exploded view opens it along the joint's line) while the
// forearm still lies beside the column within it.
TEST(ContactTree, APartTouchingNothingReachesItsJointOpenedPastTheTolerance) {
  for (const double share : {1.3, 1.8}) {
    // The tolerance barely moves with the gap; take it from the assembly.
    const double tol = contact_tolerance(meshes_of(folded_arm_opened(0.01, 0.004)), 0.02);
    const auto parts = folded_arm_opened(share * tol, 0.5 * tol);
    ASSERT_NEAR(contact_tolerance(meshes_of(parts), 0.02), tol, 0.05 * tol);
    const ContactGraph graph = build_contact_graph(meshes_of(parts));
    // The column touches nothing: its faces across the shoulder are a
    // contact although they stand further apart than the tolerance.
    ASSERT_TRUE(graph.graph.has_edge(0, 1)) << share;
    EXPECT_GT(graph.contact(0, 1).measurement.distance, graph.tol) << share;
    // The fault this guards against: without that contact the upper arm
    // hangs from the column through the forearm lying beside it.
    const auto t = tree_of(parts, true);
    expect_spanning(t, parts.size());
    EXPECT_TRUE(joined(t, 0, 1)) << share;
    EXPECT_TRUE(joined(t, 1, 2)) << share;
    ASSERT_EQ(t.loops.size(), 1u) << share;
    EXPECT_EQ(std::min(t.loops[0].parent_index, t.loops[0].child_index), 0) << share;
    EXPECT_EQ(std::max(t.loops[0].parent_index, t.loops[0].child_index), 2) << share;

    // On a foot it touches, the column reaches no further than the
    // tolerance, nor does the upper arm, which touches the forearm.
    auto footed = parts;
    footed.push_back(part("foot", box(-0.1, -0.1, -0.02, 0.03, 0.1, 0.0)));
    const ContactGraph standing = build_contact_graph(meshes_of(footed));
    EXPECT_GT(standing.contact(0, 3).measurement.close_strength, 0) << share;
    EXPECT_FALSE(standing.graph.has_edge(0, 1)) << share;
    for (const auto& c : standing.contacts) EXPECT_LE(c.measurement.distance, standing.tol) << share;
  }
}

// A finger on a palm: its middle link hangs across a clearance from its
// proximal link, touches only its tip, and lies beside a neighbouring
// finger, which also stands on the palm, across a wider gap along a
// stretch of its side.
std::vector<AssemblyPart> finger_beside_a_finger(int neighbour_cuts) {
  return {part("palm", box(0.0, 0.0, 0.0, 0.01, 0.0215, 0.01)),
          part("proximal", box(0.01, 0.0, 0.0, 0.05, 0.01, 0.01)),
          part("middle", box(0.051, 0.0, 0.0, 0.08, 0.01, 0.01)),
          part("tip", box(0.08, 0.0, 0.0, 0.1, 0.01, 0.01)),
          part("neighbour", testing::cut_in_four(box(0.01, 0.0115, 0.0, 0.06, 0.0215, 0.01), neighbour_cuts))};
}

TEST(ContactTree, AFingerHangsFromItsOwnLinkHoweverFinelyItsNeighbourIsMeshed) {
  for (int cuts = 0; cuts <= 5; ++cuts) {
    const auto parts = finger_beside_a_finger(cuts);
    const ContactGraph graph = build_contact_graph(meshes_of(parts));
    ASSERT_TRUE(graph.graph.has_edge(1, 2)) << cuts;
    ASSERT_TRUE(graph.graph.has_edge(2, 4)) << cuts;
    // The fault this guards against: each cut of the neighbour adds
    // vertices on its faces within the wide band, until it outweighs the
    // finger's own link.
    EXPECT_GT(graph.graph.edge_data(1, 2).weight, graph.graph.edge_data(2, 4).weight) << cuts;
    const auto t = tree_of(parts);
    expect_spanning(t, parts.size());
    EXPECT_TRUE(joined(t, 1, 2)) << cuts;
    EXPECT_FALSE(joined(t, 2, 4)) << cuts;
  }
}

TEST(CrossChain, OnlyFarEndsOfTwoChains) {
  geometry::OrderedGraph g;
  for (int i = 0; i < 9; ++i) g.add_node(i);
  // Two chains of three from root 0 whose ends touch (3-6), a four-bar two
  // links from the root (0-7, 0-8, 7-1, 8-1: parts at two hops meet), and a
  // contact inside one chain's branch between parts at equal hops (2-3 is
  // no such pair: hops 2 and 3).
  for (const auto& [u, v] : std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {2, 3}, {0, 4}, {4, 5}, {5, 6}, {3, 6}})
    g.add_edge(u, v, {1.0, -1});
  EXPECT_EQ(cross_chain_contacts(g, 0), (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 6}}));
  EXPECT_TRUE(cross_chain_contacts(g, 42).empty());
  const auto demoted = demote_cross_chain_contacts(g, 0);
  EXPECT_LT(demoted.edge_data(3, 6).weight, 1.0);
  EXPECT_EQ(demoted.edge_data(2, 3).weight, 1.0);
  EXPECT_FALSE(geometry::maximum_spanning_tree(demoted).has_edge(3, 6));

  // Two links from the root the two trees of a four-bar are one linkage: left alone.
  geometry::OrderedGraph bar;
  for (const auto& [u, v] : std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {1, 3}, {2, 4}, {3, 4}})
    bar.add_edge(u, v, {1.0, -1});
  EXPECT_TRUE(cross_chain_contacts(bar, 0).empty());
}

TEST(ContactTree, ServoOutputHangsFromTheHorn) {
  const std::vector<AssemblyPart> parts{
      part("base", box(0, 0, 0, 4, 4, 1)),               // 0
      part("Servo", box(1, 1, 1, 2, 2, 2)),              // 1 on the base
      part("Servo Horn", box(1.2, 1.2, 2, 2, 1.8, 2.1)),  // 2 on the servo
      part("arm", box(2, 1, 1.2, 3.5, 2, 2.1))};         // 3 beside the servo, touching the horn's end
  const auto t = tree_of(parts, true);
  EXPECT_EQ(t.root, 0);
  expect_spanning(t, 4);
  bool horn_parent = false;
  for (const auto& e : t.edges)
    if (e.child_index == 3) horn_parent = e.parent_index == 2;
  EXPECT_TRUE(horn_parent);
  bool body_loop = false;
  for (const auto& l : t.loops) body_loop |= l.parent_index == 1 && l.child_index == 3;
  EXPECT_TRUE(body_loop);
}

TEST(ContactTree, ToleranceHasAFloor) {
  const std::vector<geometry::TriMesh> meshes{box(0, 0, 0, 1, 1, 1)};
  EXPECT_EQ(contact_tolerance(meshes, 1e-9), 1e-5);
  EXPECT_DOUBLE_EQ(contact_tolerance(meshes, 0.02), 0.02 * std::sqrt(3.0));
  const std::vector<geometry::TriMesh> point{box(0, 0, 0, 0, 0, 0)};
  EXPECT_DOUBLE_EQ(contact_tolerance(point, 0.02), 0.02);  // zero diagonal reads as 1
}

// A stack of slightly different boxes in a grid, touching their neighbours.
std::vector<AssemblyPart> grid_assembly(int n) {
  std::vector<AssemblyPart> parts;
  for (int k = 0; k < n; ++k) {
    const int x = k % 6, y = (k / 6) % 6, z = k / 36;
    const double s = 1.0 + 0.01 * ((k * 7) % 5);
    parts.push_back(part("p" + std::to_string(k), box(x, y, z, x + s, y + 1, z + 1)));
  }
  return parts;
}

TEST(ContactTree, SameResultOnEveryRunAndThreadCount) {
  const auto parts = grid_assembly(40);
  const auto meshes = meshes_of(parts);
  const ContactTreeOptions opts{0.02, true};
  ContactTree one, many, again;
  tbb::task_arena(1).execute([&] { one = build_contact_tree(parts, meshes, opts); });
  tbb::task_arena(15).execute([&] { many = build_contact_tree(parts, meshes, opts); });
  tbb::task_arena(15).execute([&] { again = build_contact_tree(parts, meshes, opts); });
  expect_spanning(one, 40);
  EXPECT_FALSE(one.loops.empty());
  EXPECT_EQ(one, many);
  EXPECT_EQ(many, again);
  const ContactGraph g1 = build_contact_graph(meshes);
  const ContactGraph g2 = build_contact_graph(meshes);
  ASSERT_EQ(g1.contacts.size(), g2.contacts.size());
  for (std::size_t c = 0; c < g1.contacts.size(); ++c) EXPECT_EQ(g1.contacts[c].measurement, g2.contacts[c].measurement);
}

// Measured wave by wave, each candidate pair (those either side of a wave's
// end among them, and the last) is in the graph exactly when it touches,
// measured as that pair alone measures.
TEST(ContactTree, GraphOverSeveralWavesMeasuresEachPairAsAlone) {
  const auto parts = grid_assembly(1000);
  const auto meshes = meshes_of(parts);
  const ContactGraph graph = build_contact_graph(meshes);
  std::vector<geometry::Bounds> boxes;
  for (const auto& m : meshes) boxes.push_back(geometry::bounds(m));
  const auto pairs = box_pairs_within(boxes, graph.tol);
  ASSERT_GT(pairs.size(), 2 * kContactWavePairs);  // a last wave short of full
  std::vector<std::size_t> asked{0, pairs.size() - 1};
  for (std::size_t w = kContactWavePairs; w < pairs.size(); w += kContactWavePairs) asked.insert(asked.end(), {w - 1, w});
  for (std::size_t p = 0; p < pairs.size(); p += 97) asked.push_back(p);
  std::size_t touching = 0;
  for (const std::size_t p : asked) {
    const auto [i, j] = pairs[p];
    const ContactMeasurement m = pair_contact(meshes[static_cast<std::size_t>(i)], meshes[static_cast<std::size_t>(j)],
                                              kCloudSamples, graph.tol);
    ASSERT_EQ(graph.graph.has_edge(i, j), m.distance <= graph.tol) << i << " " << j;
    if (m.distance > graph.tol) continue;
    ++touching;
    EXPECT_EQ(graph.contact(i, j).measurement, m) << i << " " << j;
  }
  EXPECT_GT(touching, asked.size() / 2);
}

TEST(ContactTree, BoxPairsAreThoseEveryPairWithinTheGapFinds) {
  // Boxes of many sizes strewn about, some sharing a low x, one without
  // finite bounds: the sweep lists what asking every pair lists.
  std::vector<geometry::Bounds> boxes;
  std::uint64_t state = 12345;
  const auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
  for (int k = 0; k < 300; ++k) {
    const geometry::Vec3 lo(k % 7 == 0 ? 1.0 : 10.0 * next(), 10.0 * next(), 10.0 * next());
    const geometry::Vec3 size(2.0 * next() * next(), next(), next());
    boxes.push_back({lo, lo + size});
  }
  boxes[17].max.y() = std::numeric_limits<double>::quiet_NaN();
  for (const double tol : {0.0, 0.3, 2.0}) {
    std::vector<std::pair<std::int64_t, std::int64_t>> want;
    for (std::size_t i = 0; i < boxes.size(); ++i)
      for (std::size_t j = i + 1; j < boxes.size(); ++j)
        if (!(aabb_gap(boxes[i], boxes[j]) > tol)) want.emplace_back(i, j);
    EXPECT_EQ(box_pairs_within(boxes, tol), want) << tol;
  }
}

}  // namespace
}  // namespace kinemora::features
