// Re-hanging unreached parts under the structure head's most probable partner.
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "joints/test_infer_fixtures.hpp"
#include "kinemora/joints/orphans.hpp"

namespace kinemora::joints {
namespace {

using features::ContactEdge;
using geometry::TriMesh;
using geometry::Vec3;
using namespace testing;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A structure head with fixed scores; records what it was asked.
class FakeGraph : public GraphJointModel {
 public:
  bool is_available = true;
  std::map<PartPair, double> scores;
  mutable std::vector<PartPair> asked;
  bool fails = false;
  bool available() const override { return is_available; }
  std::map<PartPair, double> predict_structure(const std::vector<AssemblyPart>&,
                                               const std::vector<PartPair>& pairs) const override {
    asked = pairs;
    if (fails) throw std::runtime_error("scoring failed");
    return scores;
  }
};

// Five 1 cm cubes along x, 2 cm apart: part 0 is the root, part 1 touches it,
// parts 2, 3 and 4 hang from the root on fallback edges.
struct Row {
  std::vector<AssemblyPart> parts;
  std::vector<TriMesh> meshes;
  std::vector<ContactEdge> edges{{0, 1, {0.01, 0.0, 0.0}, 0.0},
                                 {0, 2, {0.04, 0.0, 0.0}, kInf},
                                 {0, 3, {0.06, 0.0, 0.0}, kInf},
                                 {0, 4, {0.08, 0.0, 0.0}, kInf}};
  Row() {
    for (int i = 0; i < 5; ++i) {
      meshes.push_back(shapes::box(Vec3::Constant(0.01), Vec3(0.02 * i, 0.0, 0.0)));
      parts.push_back(part("p" + std::to_string(i), meshes.back()));
    }
  }
};

// The interface point a measurement would report: the midpoint of the centroids.
Triple midpoint(geometry::MeshRef a, geometry::MeshRef b) {
  return triple((a.vertices.colwise().mean() + b.vertices.colwise().mean()).transpose() / 2.0);
}

TEST(ReconnectOrphans, NothingToDoKeepsTheEdges) {
  Row row;
  FakeGraph graph;
  graph.scores = {{{1, 2}, 0.9}};
  const std::vector<ContactEdge> contacts(row.edges.begin(), row.edges.begin() + 1);
  EXPECT_EQ(reconnect_orphans(row.parts, row.meshes, contacts, 0, graph, midpoint), contacts);
  FakeGraph unavailable = graph;
  unavailable.is_available = false;
  EXPECT_EQ(reconnect_orphans(row.parts, row.meshes, row.edges, 0, unavailable, midpoint), row.edges);
  FakeGraph silent;
  EXPECT_EQ(reconnect_orphans(row.parts, row.meshes, row.edges, 0, silent, midpoint), row.edges);
  FakeGraph failing = graph;
  failing.fails = true;
  EXPECT_EQ(reconnect_orphans(row.parts, row.meshes, row.edges, 0, failing, midpoint), row.edges);
  const GraphJointModel none;
  EXPECT_EQ(reconnect_orphans(row.parts, row.meshes, row.edges, 0, none, midpoint), row.edges);
}

TEST(ReconnectOrphans, ThresholdChainsAndRebuiltEdges) {
  Row row;
  FakeGraph graph;
  // 2 under 1 at exactly the threshold; 3 under 2, which moved earlier in
  // the same pass; 4's best connected partner (3) scores 0.49, so it stays.
  graph.scores = {{{1, 2}, 0.5}, {{2, 3}, 0.95}, {{3, 4}, 0.49}, {{0, 4}, 0.2}};
  const auto out = reconnect_orphans(row.parts, row.meshes, row.edges, 0, graph, midpoint);
  ASSERT_EQ(out.size(), row.edges.size());
  EXPECT_EQ(out[0], row.edges[0]);
  EXPECT_EQ(out[3], row.edges[3]);
  const ContactEdge expect2{1, 2, midpoint(row.meshes[1], row.meshes[2]), kInf};
  const ContactEdge expect3{2, 3, midpoint(row.meshes[2], row.meshes[3]), kInf};
  EXPECT_EQ(out[1], expect2);
  EXPECT_EQ(out[2], expect3);
  // Candidate pairs: 3 nearest neighbours per part plus the contact edge, ascending.
  EXPECT_EQ(graph.asked, (std::vector<PartPair>{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}));
}

TEST(ReconnectOrphans, UnmovedOrphansAreNoParentsAndTheLaterEqualPartnerWins) {
  Row row;
  FakeGraph graph;
  // 3 and 4 only like each other: neither is connected, so both stay.
  // 2 scores 0.8 with both the root and part 1: the later pair (1, 2) wins.
  graph.scores = {{{3, 4}, 0.99}, {{0, 2}, 0.8}, {{2, 1}, 0.8}};
  const auto out = reconnect_orphans(row.parts, row.meshes, row.edges, 0, graph, midpoint);
  EXPECT_EQ(out[1].parent_index, 1);
  EXPECT_EQ(out[2], row.edges[2]);
  EXPECT_EQ(out[3], row.edges[3]);
}

TEST(ReconnectOrphans, MovedToTheRootIsReMeasuredAndAMoveNeedsAMeasurement) {
  Row row;
  FakeGraph graph;
  graph.scores = {{{0, 2}, 0.7}};
  const auto out = reconnect_orphans(row.parts, row.meshes, row.edges, 0, graph, midpoint);
  EXPECT_EQ(out[1].parent_index, 0);
  EXPECT_EQ(out[1].distance, kInf);
  EXPECT_EQ(out[1].interface_xyz, midpoint(row.meshes[0], row.meshes[2]));
  EXPECT_THROW(reconnect_orphans(row.parts, row.meshes, row.edges, 0, graph, InterfaceMeasure{}), std::logic_error);
}

TEST(ReconnectOrphans, TwoPartsGiveOneProximityPair) {
  Row row;
  row.parts.resize(2);
  row.meshes.resize(2);
  const std::vector<ContactEdge> edges{{0, 1, {0.01, 0.0, 0.0}, kInf}};
  FakeGraph graph;
  graph.scores = {{{0, 1}, 0.6}};
  const auto out = reconnect_orphans(row.parts, row.meshes, edges, 0, graph, midpoint);
  EXPECT_EQ(graph.asked, (std::vector<PartPair>{{0, 1}}));
  EXPECT_EQ(out[0].interface_xyz, midpoint(row.meshes[0], row.meshes[1]));
}

}  // namespace
}  // namespace kinemora::joints
