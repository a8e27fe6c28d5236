/*
 * Reads a graph-set archive and cuts its concatenated arrays into one TrainingGraph per robot. The
 * offsets are read first because their last entries, N and E, fix the row counts that the other
 * arrays are checked against. Array-wide checks and axis scaling follow, and then a loop over the
 * graphs checks edges and type codes and copies out each graph's rows. Optional arrays are either
 * present for the whole set or absent from each graph.
 */
#include "kinemora/ml/gnn_graph_set.hpp"

#include <cmath>
#include <utility>

#include "kinemora/ml/array_reader.hpp"
#include "kinemora/npz.hpp"

namespace kinemora::ml {
namespace {

using Reader = ArrayReader<GraphSetError>;

}  // namespace

GraphSet load_graph_set(const std::filesystem::path& file) {
  const NpzArrays arrays = read_archive<GraphSetError>(file);
  const Reader r{arrays, file.string()};

  r.tag("format", kGraphSetFormat);

  const NpyArray& robot_array = r.required("robot");
  if (robot_array.kind != NpyKind::Unicode || robot_array.shape.size() != 1)
    r.fail("robot", "is not a one-dimensional unicode array");
  const std::vector<std::string> robots = robot_array.to_strings();
  const auto G = static_cast<std::int64_t>(robots.size());
  // One more offset than graphs, so graph g can read its end at g + 1. Offsets 0, 5, 8 give two
  // graphs with 5 and 3 nodes.
  const std::vector<std::int64_t> node_off = r.offsets("node_offsets", G + 1);
  const std::vector<std::int64_t> edge_off = r.offsets("edge_offsets", G + 1);
  const std::int64_t N = node_off.back(), E = edge_off.back();

  // The per-node point count P and the feature width F come from the arrays themselves and hold
  // for all graphs in the set.
  const auto [P, pts] = r.float_rows("node_points", N, 3);
  const auto [F, feats] = r.float_rows("node_feats", N);

  std::optional<std::vector<float>> cand;
  if (const NpyArray* a = r.optional("node_cand_axis")) {
    r.shape("node_cand_axis", *a, {N, 3});
    cand = r.floats("node_cand_axis", *a);
  }

  const NpyArray& edges_array = r.required("edges");
  r.shape("edges", edges_array, {E, 2});
  const std::vector<std::int64_t> edges = r.ints("edges", edges_array);

  const NpyArray& joint_array = r.required("is_joint");
  r.shape("is_joint", joint_array, {E});
  const std::vector<char> is_joint = r.bools("is_joint", joint_array);

  const NpyArray& type_array = r.required("edge_type");
  r.shape("edge_type", type_array, {E});
  const std::vector<std::int64_t> types = r.ints("edge_type", type_array);

  const NpyArray& axis_array = r.required("edge_axis");
  r.shape("edge_axis", axis_array, {E, 3});
  std::vector<float> axes = r.floats("edge_axis", axis_array);
  for (std::int64_t e = 0; e < E; ++e) {
    float* a = &axes[static_cast<std::size_t>(3 * e)];
    // The squares are summed in double, since a large float component could overflow when squared
    // in 32 bits. An axis (0, 0, 2) becomes (0, 0, 1); a zero row skips the division.
    const double len = std::sqrt(double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2]);
    if (len > 0.0)
      for (int k = 0; k < 3; ++k) a[k] = static_cast<float>(a[k] / len);
  }

  std::optional<std::vector<char>> articulated, actuated;
  if (const NpyArray* a = r.optional("edge_articulated")) {
    r.shape("edge_articulated", *a, {E});
    articulated = r.bools("edge_articulated", *a);
  }
  if (const NpyArray* a = r.optional("edge_actuated")) {
    r.shape("edge_actuated", *a, {E});
    actuated = r.bools("edge_actuated", *a);
  }
  std::optional<std::vector<float>> efeats;
  std::int64_t X = 0;
  if (r.optional("edge_feats") != nullptr) {
    auto [width, values] = r.float_rows("edge_feats", E);
    X = width;
    efeats = std::move(values);
  }

  GraphSet set;
  set.n_feats = F;
  set.n_edge_feats = X;
  // The candidate axis adds three inputs per node, or none when the archive has no such array.
  set.n_axis_extra = cand ? 3 : 0;
  for (std::int64_t g = 0; g < G; ++g) {
    const std::int64_t n0 = node_off[g], n1 = node_off[g + 1], e0 = edge_off[g], e1 = edge_off[g + 1];
    const std::string which = " (graph " + std::to_string(g) + ", robot '" + robots[g] + "')";
    // e is a row number in the whole archive, so messages point at the stored row, while node
    // numbers are local to the graph.
    for (std::int64_t e = e0; e < e1; ++e) {
      for (int side = 0; side < 2; ++side) {
        const std::int64_t v = edges[static_cast<std::size_t>(2 * e + side)];
        // In a graph with 3 nodes the indices 0 to 2 pass and 3 is refused, even if the archive
        // has more nodes in later graphs.
        if (v < 0 || v >= n1 - n0)
          r.fail("edges", "row " + std::to_string(e) + " names node " + std::to_string(v) + ", outside its graph's " +
                              std::to_string(n1 - n0) + " nodes" + which);
      }
      const std::int64_t t = types[static_cast<std::size_t>(e)];
      const bool joint = is_joint[static_cast<std::size_t>(e)] != 0;
      // Joint edges need a code from 0 to 3; other edges may also hold -1.
      if (joint ? (t < 0 || t > 3) : (t < -1 || t > 3))
        r.fail("edge_type", "row " + std::to_string(e) + " holds " + std::to_string(t) + ", not a type code" + which);
    }
    // Counted as skipped before anything is copied, so set.graphs can be shorter than the robot
    // list and its positions need not match archive graph numbers.
    if (e1 == e0) {
      ++set.skipped_without_edges;
      continue;
    }
    TrainingGraph tg;
    tg.robot = robots[g];
    tg.nodes = n1 - n0;
    tg.points = P;
    // Each node owns P * 3 consecutive floats, so the row width passed here is that product and
    // not 3.
    tg.node_points = block_rows(pts, n0, n1, P * 3);
    tg.node_feats = block_rows(feats, n0, n1, F);
    if (cand) tg.node_cand_axis = block_rows(*cand, n0, n1, 3);
    tg.edges = block_rows(edges, e0, e1, 2);
    tg.is_joint = block_rows(is_joint, e0, e1, 1);
    tg.edge_type = block_rows(types, e0, e1, 1);
    tg.edge_axis = block_rows(axes, e0, e1, 3);
    if (articulated) {
      tg.edge_articulated = block_rows(*articulated, e0, e1, 1);
    } else {
      // Without a stored array the flag is derived from is_joint and edge_type, which must
      // therefore be filled first. A joint edge of type 0 gets 0 and one of type 2 gets 1; an edge
      // that is no joint gets 0 whatever its type.
      tg.edge_articulated.resize(tg.is_joint.size());
      for (std::size_t e = 0; e < tg.is_joint.size(); ++e)
        tg.edge_articulated[e] = tg.is_joint[e] != 0 && tg.edge_type[e] >= 1 && tg.edge_type[e] <= 3 ? 1 : 0;
    }
    if (actuated) tg.edge_actuated = block_rows(*actuated, e0, e1, 1);
    if (efeats) tg.edge_feats = block_rows(*efeats, e0, e1, X);
    set.graphs.push_back(std::move(tg));
  }
  return set;
}

}  // namespace kinemora::ml
