#include <cmath>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "features/shapes.hpp"
#include "kinemora/features/root_choice.hpp"
#include "kinemora/features/structure.hpp"
#include "kinemora/features/wheel_like.hpp"

namespace kinemora::features {
namespace {

using geometry::OrderedGraph;
using testing::box;
using testing::dense_square_plate;
using testing::meshes_of;
using testing::part;
using testing::prism;

OrderedGraph graph_of(int n, std::vector<std::pair<int, int>> edges) {
  OrderedGraph g;
  for (int i = 0; i < n; ++i) g.add_node(i);
  for (auto [u, v] : edges) g.add_edge(u, v);
  return g;
}

TEST(WheelLike, ShapesAndNames) {
  struct Case {
    const char* what;
    AssemblyPart p;
    bool wheel_like;
  } cases[] = {
      {"wheel name on a box", part("Front_WHEEL", box(0, 0, 0, 1, 2, 3)), true},
      {"hub name", part("motor_hub", box(0, 0, 0, 1, 1, 1)), true},
      {"1x2x3 box", part("block", box(0, 0, 0, 1, 2, 3)), false},
      {"cube", part("cube", box(0, 0, 0, 1, 1, 1)), false},
      {"squat disc", part("turntable", prism(0.1, 0, 0.03, 64)), true},
      {"rod", part("column", prism(0.05, 0, 0.3, 64)), false},
      {"hexagonal bar", part("bar", prism(0.1, 0, 0.03, 6)), false},
      {"octagonal bar", part("bar", prism(0.1, 0, 0.03, 8)), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_wheelish_for_root(c.p), c.wheel_like) << c.what;
}

TEST(RoundAbout, DiscIsRoundSquareIsNot) {
  EXPECT_TRUE(is_round_about(part("disc", prism(0.1, 0, 0.01, 96)), {0, 0, 1}));
  EXPECT_FALSE(is_round_about(part("plate", dense_square_plate(0.2, 0.01, 40)), {0, 0, 1}));
  EXPECT_FALSE(is_round_about(part("disc", prism(0.1, 0, 0.01, 96)), {0, 0, 0}));
  EXPECT_FALSE(is_round_about(part("cube", box(0, 0, 0, 1, 1, 1)), {0, 0, 1}));  // 8 vertices
}

TEST(ChooseRoot, SmallAssemblies) {
  const std::vector<AssemblyPart> one{part("wheel", prism(0.1, 0, 0.03, 32))};
  EXPECT_EQ(choose_root(one, meshes_of(one)), 0);
  // Two parts: the non-wheel; else the bulkier; exact tie to index 0.
  const std::vector<AssemblyPart> wheel_first{part("wheel", box(0, 0, 0, 3, 3, 3)), part("arm", box(0, 0, 0, 1, 1, 1))};
  EXPECT_EQ(choose_root(wheel_first, meshes_of(wheel_first)), 1);
  const std::vector<AssemblyPart> twins{part("a", box(0, 0, 0, 1, 1, 1)), part("b", box(5, 0, 0, 6, 1, 1))};
  EXPECT_EQ(choose_root(twins, meshes_of(twins)), 0);
  const std::vector<AssemblyPart> bigger{part("a", box(0, 0, 0, 1, 1, 1)), part("b", box(5, 0, 0, 7, 1, 1))};
  EXPECT_EQ(choose_root(bigger, meshes_of(bigger)), 1);
  EXPECT_THROW(choose_root({}, {}), std::invalid_argument);
}

TEST(ChooseRoot, NameRuleWithGeometricVeto) {
  // Chain 0-1-2-3-4; part 2 is named "servo mount" but sits mid-chain.
  std::vector<AssemblyPart> parts;
  for (int i = 0; i < 5; ++i) parts.push_back(part("link" + std::to_string(i), box(i, 0, 0, i + 1, 1, 1 + 0.1 * i)));
  parts[2].mesh.name = "servo mount";
  const auto meshes = meshes_of(parts);
  const auto chain = graph_of(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}});
  // Vetoed: the spine step picks the bulkier end, 4.
  EXPECT_EQ(choose_root(parts, meshes, &chain, &chain), 4);
  // A named spine end wins over a bulkier named non-end... and over the bulkier end.
  parts[0].mesh.name = "base";
  EXPECT_EQ(choose_root(parts, meshes, &chain, &chain), 0);
  // Without contact structure nothing is vetoed: the bulkier named part wins.
  const auto edgeless = graph_of(5, {});
  EXPECT_EQ(choose_root(parts, meshes, &edgeless, &edgeless), 2);
  // A hardware-sized part with a fastener name is never a name candidate,
  // though it touches the chain's end; a base named like a fastener but as
  // large as a link (a product called Bolt) is no fastener.
  auto screwed = parts;
  screwed[0] = part("base screw", box(0.6, 0.3, 0.3, 1, 0.7, 0.7));
  EXPECT_EQ(choose_root(screwed, meshes_of(screwed), &chain, &chain), 4);
  parts[0].mesh.name = "Bolt_base";
  EXPECT_EQ(choose_root(parts, meshes, &chain, &chain), 0);
}

TEST(ChooseRoot, NamedTrunkBeatsTheFeetAtItsLegsEnds) {
  // A trunk named base (0) carrying four legs of hip, thigh and a part named
  // foot: the feet are the spine's ends, the trunk the hub they hang from.
  std::vector<AssemblyPart> parts{part("base", box(0, 0, 1, 4, 2, 1.5))};
  std::vector<std::pair<int, int>> edges;
  for (int leg = 0; leg < 4; ++leg) {
    const double x = leg % 2 == 0 ? 0.0 : 3.4, y = leg < 2 ? 0.0 : 1.4;
    const int hip = static_cast<int>(parts.size());
    parts.push_back(part("hip" + std::to_string(leg), box(x, y, 0.4, x + 0.6, y + 0.6, 1)));
    parts.push_back(part("thigh" + std::to_string(leg), box(x, y, -0.6, x + 0.6, y + 0.6, 0.4)));
    parts.push_back(part("foot_" + std::to_string(leg), box(x, y, -1.2, x + 0.6, y + 0.6, -0.6)));
    edges.insert(edges.end(), {{0, hip}, {hip, hip + 1}, {hip + 1, hip + 2}});
  }
  const auto meshes = meshes_of(parts);
  const auto tree = graph_of(static_cast<int>(parts.size()), edges);
  EXPECT_EQ(choose_root(parts, meshes, &tree, &tree), 0);
  // Between a named spine end and a named hub the bulkier still decides: an
  // arm's base at its chain's end keeps the root from a smaller named hub.
  // A stand (0), three links (1-3), a hand body (4) and its three fingers.
  std::vector<AssemblyPart> arm{part("stand", box(0, 0, 0, 2, 2, 0.6))};
  for (int i = 1; i <= 3; ++i) arm.push_back(part("link" + std::to_string(i), box(0, 0, i, 0.6, 0.6, i + 1)));
  arm.push_back(part("body", box(0, 0, 4, 1, 1, 4.5)));
  for (int i = 0; i < 3; ++i) arm.push_back(part("finger" + std::to_string(i), box(0.3 * i, 0, 4.5, 0.3 * i + 0.3, 0.3, 5.5)));
  const auto chain = graph_of(8, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {4, 6}, {4, 7}});
  EXPECT_EQ(choose_root(arm, meshes_of(arm), &chain, &chain), 0);
}

TEST(ChooseRoot, HubPlateBeatsBulkierChainEnd) {
  // A plate (0) touching three structural parts; part 3 is the bulkiest.
  std::vector<AssemblyPart> parts{part("plate", box(0, 0, 0, 2, 2, 0.2)), part("a", box(0, 0, 0.2, 0.5, 0.5, 1)),
                                  part("b", box(1.5, 0, 0.2, 2, 0.5, 1)), part("c", box(0, 1.5, 0.2, 2, 2, 3))};
  const auto meshes = meshes_of(parts);
  const auto graph = graph_of(4, {{0, 1}, {0, 2}, {0, 3}});
  EXPECT_EQ(choose_root(parts, meshes, &graph, &graph), 0);
  // Degree 2 is not a hub: the spine step decides between the ends 1/2/3.
  const auto path = graph_of(4, {{1, 0}, {0, 3}, {3, 2}});
  EXPECT_EQ(choose_root(parts, meshes, &path, &path), 2);
}

TEST(ChooseRoot, LoopContactsAlongAnArmMakeNoHub) {
  // A serial arm, base (0) to flange (6), boxes stacked along z; the bulky
  // upper arm (2) also touches the forearm's far part (4), and the wrist (4)
  // the flange (6): each of them touches three or four links, but the links
  // on one side touch each other, so they are two branches, not limbs. No
  // part outweighs the rest; the root is the bulkier end of the chain.
  const double sizes[][2] = {{1.5, 1.0}, {1.2, 1.3}, {1.6, 1.7}, {0.8, 1.1}, {0.9, 1.2}, {0.6, 0.7}, {0.55, 0.3}};
  std::vector<AssemblyPart> parts;
  double z = 0.0;
  for (int i = 0; i < 7; ++i) {
    const double w = sizes[i][0], h = sizes[i][1];
    parts.push_back(part("link" + std::to_string(i), box(-w / 2, -w / 2, z, w / 2, w / 2, z + h)));
    z += h;
  }
  const auto meshes = meshes_of(parts);
  const auto tree = graph_of(7, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}});
  const auto graph = graph_of(7, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {2, 4}, {4, 6}});
  EXPECT_EQ(choose_root(parts, meshes, &tree, &graph), 0);
  // The same upper arm with three limbs of its own is the hub they hang from.
  const auto limbs = graph_of(7, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {2, 5}, {5, 6}});
  EXPECT_EQ(choose_root(parts, meshes, &limbs, &limbs), 2);
}

TEST(ChooseRoot, HandAtAnArmsEndHangsFromTheArm) {
  // A small base plate (0), three links (1-3) and a hand body (4) carrying
  // two jaws (5, 6) that touch nothing else: the hand touches three
  // structural parts, but the arm beyond it outweighs the hand with its
  // jaws, so the hand hangs from the arm, held at its far end.
  std::vector<AssemblyPart> parts{part("plate", box(0, 0, 0, 0.8, 0.8, 0.3))};
  for (int i = 1; i <= 3; ++i) parts.push_back(part("link" + std::to_string(i), box(0, 0, i - 0.7, 1, 1, i + 0.3)));
  parts.push_back(part("hand", box(0, 0, 3.3, 1, 1, 4.3)));
  parts.push_back(part("jaw_a", box(0, 0, 4.3, 0.3, 1, 5.3)));
  parts.push_back(part("jaw_b", box(0.7, 0, 4.3, 1, 1, 5.3)));
  const auto tree = graph_of(7, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {4, 6}});
  EXPECT_EQ(choose_root(parts, meshes_of(parts), &tree, &tree), 0);
  // A gripper on a short mount: the hand and its jaws outweigh what lies
  // beyond, so it stays the hub they hang from.
  std::vector<AssemblyPart> gripper = parts;
  gripper[4] = part("hand", box(-1, -1, 3.3, 2, 2, 4.3));
  EXPECT_EQ(choose_root(gripper, meshes_of(gripper), &tree, &tree), 4);
  // Jaws that carry further parts are limbs: the hub stands.
  std::vector<AssemblyPart> longer = parts;
  longer.push_back(part("tip", box(0, 0, 5.3, 0.3, 1, 6.3)));
  const auto tipped = graph_of(8, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {4, 6}, {5, 7}});
  EXPECT_EQ(choose_root(longer, meshes_of(longer), &tipped, &tipped), 4);
}

TEST(ChooseRoot, BulkyTrunkBetweenTwoLegsIsTheRoot) {
  // A biped: a body (0) larger than the rest together, two legs of hip,
  // thigh and shin (1-3, 4-6), named like nothing; the contact tree is one
  // path from shin to shin through the body.
  std::vector<AssemblyPart> parts{part("body_1", box(-1, -0.5, 0, 1, 0.5, 1))};
  for (const double x : {-1.5, 1.0}) {
    parts.push_back(part("p", box(x, -0.3, -0.5, x + 0.5, 0.3, 0)));
    parts.push_back(part("p", box(x, -0.3, -1.5, x + 0.5, 0.3, -0.5)));
    parts.push_back(part("p", box(x, -0.2, -2.5, x + 0.4, 0.2, -1.5)));
  }
  const auto path = graph_of(7, {{3, 2}, {2, 1}, {1, 0}, {0, 4}, {4, 5}, {5, 6}});
  EXPECT_EQ(choose_root(parts, meshes_of(parts), &path, &path), 0);
  // A side far lighter than the other (one short link where a leg was) is
  // an arm's base and wrist, not a pair of legs: the chain's bulkier end
  // decides.
  std::vector<AssemblyPart> lopsided(parts.begin(), parts.begin() + 4);
  lopsided.push_back(part("p", box(1.0, -0.25, -0.8, 1.5, 0.25, 0)));
  const auto shorter = graph_of(5, {{3, 2}, {2, 1}, {1, 0}, {0, 4}});
  EXPECT_EQ(choose_root(lopsided, meshes_of(lopsided), &shorter, &shorter), 4);
}

// `mesh` turned by `angle` (radians) about the x axis through `pivot`.
geometry::TriMesh swung(const geometry::TriMesh& mesh, const geometry::Vec3& pivot, double angle) {
  const geometry::Mat3 r = Eigen::AngleAxisd(angle, geometry::Vec3::UnitX()).toRotationMatrix();
  Vertices v = ((mesh.vertices.rowwise() - pivot.transpose()) * r.transpose()).rowwise() + pivot.transpose();
  return geometry::make_mesh(std::move(v), mesh.faces);
}

TEST(ChooseRoot, PosedBipedKeepsItsTrunk) {
  // The biped above exported in a stride: each leg swung 45 degrees about
  // its hip, one forward and one back. The legs' world boxes together now
  // outweigh the body's; their own boxes do not, so the body stays the root.
  std::vector<AssemblyPart> parts{part("body_1", box(-1, -0.5, 0, 1, 0.5, 1))};
  for (const double x : {-1.5, 1.0}) {
    const geometry::Vec3 hip(x, 0.0, 0.0);
    const double angle = x < 0 ? M_PI / 4 : -M_PI / 4;
    parts.push_back(part("p", swung(box(x, -0.3, -0.5, x + 0.5, 0.3, 0), hip, angle)));
    parts.push_back(part("p", swung(box(x, -0.3, -1.5, x + 0.5, 0.3, -0.5), hip, angle)));
    parts.push_back(part("p", swung(box(x, -0.2, -2.5, x + 0.4, 0.2, -1.5), hip, angle)));
  }
  const auto meshes = meshes_of(parts);
  double legs = 0.0;
  for (std::size_t i = 1; i < meshes.size(); ++i) legs += bbox_volume(meshes[i]);
  ASSERT_GT(legs, bbox_volume(meshes[0]));  // the pose would hide the trunk from a world-box measure
  const auto path = graph_of(7, {{3, 2}, {2, 1}, {1, 0}, {0, 4}, {4, 5}, {5, 6}});
  EXPECT_EQ(choose_root(parts, meshes, &path, &path), 0);
  // Posed or not, an arm's bulky middle link between its long base side and
  // one short link stays no trunk: the chain's bulkier end decides.
  std::vector<AssemblyPart> lopsided(parts.begin(), parts.begin() + 4);
  lopsided.push_back(part("p", swung(box(1.0, -0.25, -0.8, 1.5, 0.25, 0), geometry::Vec3(1.0, 0, 0), -M_PI / 4)));
  const auto shorter = graph_of(5, {{3, 2}, {2, 1}, {1, 0}, {0, 4}});
  EXPECT_NE(choose_root(lopsided, meshes_of(lopsided), &shorter, &shorter), 0);
}

TEST(ChooseRoot, PosedHandBaseKeepsItsFingers) {
  // A hand's base (0) carrying a long finger and a short thumb, both swung
  // 45 degrees open: the tilted fingers' world boxes together outweigh the
  // base's, their own boxes stay far smaller. The two sides weigh unlike, so
  // no trunk between a pair of limbs reads it; the base touching all the
  // others is what they hang from.
  std::vector<AssemblyPart> parts{part("housing", box(-1, -1, 0, 1, 1, 0.25)),
                                  part("finger", swung(box(-0.9, -0.1, 0.25, -0.7, 0.1, 3.25), geometry::Vec3(-0.8, 0, 0.25), M_PI / 4)),
                                  part("thumb", swung(box(0.7, -0.1, 0.25, 0.9, 0.1, 1.25), geometry::Vec3(0.8, 0, 0.25), -M_PI / 4))};
  const auto meshes = meshes_of(parts);
  ASSERT_GT(bbox_volume(meshes[1]) + bbox_volume(meshes[2]), bbox_volume(meshes[0]));
  const auto graph = graph_of(3, {{0, 1}, {0, 2}});
  EXPECT_EQ(choose_root(parts, meshes, &graph, &graph), 0);
}

TEST(ChooseRoot, PosedToolMountLeavesTheNamedBase) {
  // A stand named base (0), three links (1-3) and a long thin tool plate
  // named mount (4) at the far end: both named parts end the chain, and the
  // bulkier one is the base. Exported with the plate swung 45 degrees, its
  // world box grows past the stand's; its own box does not.
  std::vector<AssemblyPart> parts{part("base", box(-0.5, -0.5, 0, 0.5, 0.5, 0.5))};
  for (int i = 1; i <= 3; ++i) parts.push_back(part("link" + std::to_string(i), box(-0.2, -0.2, i - 0.5, 0.2, 0.2, i + 0.5)));
  parts.push_back(part("tool mount", swung(box(-0.05, -0.15, 3.5, 0.05, 0.15, 6.5), geometry::Vec3(0, 0, 3.5), M_PI / 4)));
  const auto meshes = meshes_of(parts);
  ASSERT_GT(bbox_volume(meshes[4]), bbox_volume(meshes[0]));
  const auto chain = graph_of(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}});
  EXPECT_EQ(choose_root(parts, meshes, &chain, &chain), 0);
}

TEST(ChooseRoot, GripperBaseCarryingItsKnucklesIsTheRoot) {
  // A gripper: a base (0) carrying four knuckles (1-4) too small to count as
  // structure, two fingers (5, 6) each closing a four-bar over two knuckles.
  std::vector<AssemblyPart> parts{part("housing", box(0, 0, 0, 1, 1, 1))};
  for (int i = 0; i < 4; ++i)
    parts.push_back(part("k" + std::to_string(i), box(0.2 * i, 0, 1, 0.2 * i + 0.1, 0.1, 1.3)));
  parts.push_back(part("finger_a", box(-0.2, 0, 1.3, 0.2, 0.4, 1.7)));
  parts.push_back(part("finger_b", box(0.8, 0, 1.3, 1.2, 0.4, 1.7)));
  const auto meshes = meshes_of(parts);
  const auto graph = graph_of(7, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 5}, {2, 5}, {3, 6}, {4, 6}});
  // The spanning tree is one path through the base: its ends are fingertips.
  const auto path = graph_of(7, {{5, 1}, {1, 0}, {0, 3}, {3, 6}, {5, 2}, {6, 4}});
  EXPECT_EQ(choose_root(parts, meshes, &path, &graph), 0);
  // The most contacts must be clearly the most: a tie decides nothing here
  // (a thin base, no larger than the rest together).
  std::vector<AssemblyPart> thin = parts;
  thin[0] = part("housing", box(0, 0, 0.9, 1, 1, 1));
  const auto tied = graph_of(7, {{0, 1}, {0, 2}, {0, 3}, {5, 1}, {5, 2}, {5, 4}, {3, 6}, {4, 6}});
  EXPECT_NE(choose_root(thin, meshes_of(thin), &path, &tied), 0);
  // A base larger than the rest together between its two fingers' sides is
  // the trunk they hang from, whatever the contact counts say.
  EXPECT_EQ(choose_root(parts, meshes, &path, &tied), 0);
  // Fingers as small as the knuckles leave the base the one structural
  // part: the ends of the parts' spread are fingertips, the hub still wins.
  std::vector<AssemblyPart> small = parts;
  small[5] = part("finger_a", box(-0.1, 0, 1.3, 0.0, 0.1, 1.6));
  small[6] = part("finger_b", box(1.0, 0, 1.3, 1.1, 0.1, 1.6));
  EXPECT_EQ(choose_root(small, meshes_of(small), &path, &graph), 0);
}

TEST(ChooseRoot, ParallelGripperBaseBetweenItsJawsIsTheRoot) {
  // Jaw (0), base (2) and jaw (1) side by side: the contact tree's ends are
  // the jaws, and the base carries both.
  std::vector<AssemblyPart> parts{part("jaw_a", box(-1, 0, 1, -0.6, 0.3, 2.5)), part("jaw_b", box(0.6, 0, 1, 1, 0.3, 2.5)),
                                  part("housing", box(-1.5, -0.5, 0, 1.5, 0.5, 1))};
  const auto meshes = meshes_of(parts);
  const auto graph = graph_of(3, {{0, 2}, {1, 2}});
  EXPECT_EQ(choose_root(parts, meshes, &graph, &graph), 2);
  // A part no larger than the rest together, or touching only some, is no such base.
  std::vector<AssemblyPart> slim = parts;
  slim[2] = part("housing", box(-1, -0.1, 0.8, 1, 0.1, 1));
  EXPECT_NE(choose_root(slim, meshes_of(slim), &graph, &graph), 2);
}

TEST(ChooseRoot, WheelVeto) {
  // Chain wheel(0)-body(1)-wheel(2); the wheels are the bulkiest parts.
  std::vector<AssemblyPart> parts{part("wheel_l", box(-3, 0, 0, 0, 3, 3)), part("body", box(0, 0, 0, 1, 1, 1)),
                                  part("wheel_r", box(1, 0, 0, 4, 3, 3))};
  auto meshes = meshes_of(parts);
  const auto chain = graph_of(3, {{0, 1}, {1, 2}});
  EXPECT_EQ(choose_root(parts, meshes, &chain, &chain), 1);
  // All wheel-like: the pick stands.
  parts[1].mesh.name = "hub";
  EXPECT_EQ(choose_root(parts, meshes, &chain, &chain), choose_root_impl(parts, meshes, &chain, &chain));
  // A small structural part beats a bulkier non-structural one.
  std::vector<AssemblyPart> pool{part("wheel", box(0, 0, 0, 10, 10, 10)), part("bracket", box(0, 0, 0, 3, 3, 3)),
                                 part("M3 screw", box(0, 0, 0, 4, 4, 4))};
  const auto pool_meshes = meshes_of(pool);
  EXPECT_EQ(choose_root(pool, pool_meshes), 1);
  // Equal volumes: the lower index.
  std::vector<AssemblyPart> copies{part("wheel", box(0, 0, 0, 10, 10, 10)), part("x", box(0, 0, 0, 1, 1, 1)),
                                   part("y", box(0, 0, 0, 1, 1, 1)), part("z", box(0, 0, 0, 1, 1, 1))};
  EXPECT_EQ(choose_root(copies, meshes_of(copies)), 1);
}

// A gripper's round mount carrying three links reads wheel-like by its
// outline, but a wheel ends a chain: the mount stays the base. A part named a
// wheel is still vetoed, whatever it carries.
TEST(ChooseRoot, RoundHubCarryingLinksIsNoWheel) {
  std::vector<AssemblyPart> parts{part("mount", prism(0.1, 0, 0.03, 64)),
                                  part("knuckle_a", box(0.03, -0.02, 0.03, 0.07, 0.02, 0.18)),
                                  part("knuckle_b", box(-0.07, -0.02, 0.03, -0.03, 0.02, 0.18)),
                                  part("knuckle_c", box(-0.02, 0.03, 0.03, 0.02, 0.07, 0.18))};
  ASSERT_TRUE(is_wheelish_for_root(parts[0]));
  const auto star = graph_of(4, {{0, 1}, {0, 2}, {0, 3}});
  EXPECT_EQ(choose_root(parts, meshes_of(parts), &star, &star), 0);
  // Two links only: no hub, and the veto moves the root off the disc.
  const auto pair = graph_of(4, {{0, 1}, {0, 2}, {2, 3}});
  EXPECT_NE(choose_root(parts, meshes_of(parts), &pair, &pair), 0);
  parts[0].mesh.name = "wheel";
  EXPECT_NE(choose_root(parts, meshes_of(parts), &star, &star), 0);
}

TEST(ChooseRoot, PrincipalAxisFallback) {
  // Three collinear parts without contacts; ends 0 and 2, part 2 bulkier.
  std::vector<AssemblyPart> parts{part("a", box(0, 0, 0, 1, 1, 1)), part("b", box(5, 0, 0, 6, 1, 1)),
                                  part("c", box(10, 0, 0, 12, 1, 1))};
  EXPECT_EQ(choose_root(parts, meshes_of(parts)), 2);
  // All centroids at one point: index 0.
  std::vector<AssemblyPart> same{part("a", box(0, 0, 0, 1, 1, 1)), part("b", box(0, 0, 0, 1, 1, 1)),
                                 part("c", box(0, 0, 0, 1, 1, 1))};
  EXPECT_EQ(choose_root(same, meshes_of(same)), 0);
}

}  // namespace
}  // namespace kinemora::features
