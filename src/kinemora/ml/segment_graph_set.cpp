/*
 * Stores many fragment graphs of different sizes in one npz archive and reads them back. The rows
 * of all graphs are stacked into shared arrays, and two offset arrays tell where each graph's
 * nodes and edges begin. The loader checks the arrays against those offsets before cutting them
 * into graphs; the writer checks every graph against the layout of graph 0 before saving. Edge
 * endpoints are numbered within their own graph, so stacking and cutting leave them unchanged.
 */
#include "kinemora/ml/segment_graph_set.hpp"

#include <string>
#include <utility>

#include "kinemora/ml/array_reader.hpp"
#include "kinemora/npz.hpp"

namespace kinemora::ml {
namespace {

using Reader = ArrayReader<GraphSetError>;

}  // namespace

// The format tag is checked first, then the offsets, because their last entries give the node and
// edge totals that every later array is measured against. Problems found here are raised as
// GraphSetError.
SegmentGraphSet load_segment_graph_set(const std::filesystem::path& file) {
  const NpzArrays arrays = read_archive<GraphSetError>(file);
  const Reader r{arrays, file.string()};
  r.tag("format", kSegmentGraphSetFormat);

  const std::vector<std::int64_t> node_off = r.offsets("node_offsets", -1);
  const std::vector<std::int64_t> edge_off = r.offsets("edge_offsets", -1);
  // Offsets hold one entry more than there are graphs: [0, 3, 5] means two graphs, with rows 0 to
  // 2 and 3 to 4.
  const auto G = static_cast<std::int64_t>(node_off.size()) - 1;
  if (static_cast<std::int64_t>(edge_off.size()) != G + 1)
    r.fail("edge_offsets", "has " + std::to_string(edge_off.size()) + " entries, node_offsets " +
                               std::to_string(node_off.size()));
  if (G < 1) r.fail("node_offsets", "holds no graph");
  const std::int64_t N = node_off.back(), E = edge_off.back();

  // The middle dimension P, the points per fragment, is taken from the file and shared by all
  // graphs.
  const auto [P, pts] = r.float_rows("node_points", N, 3);
  const auto [F, feats] = r.float_rows("node_feats", N);

  const NpyArray& label_array = r.required("frag_label");
  r.shape("frag_label", label_array, {N});
  const std::vector<std::int64_t> labels = r.ints("frag_label", label_array);

  const NpyArray& edges_array = r.required("edges");
  r.shape("edges", edges_array, {E, 2});
  const std::vector<std::int64_t> edges = r.ints("edges", edges_array);

  const NpyArray& same_array = r.required("same_part");
  r.shape("same_part", same_array, {E});
  const std::vector<char> same = r.bools("same_part", same_array);

  // Stays unset when the archive has no edge features, which keeps "absent" distinct from "present
  // but empty" in each graph.
  std::optional<std::vector<float>> efeats;
  std::int64_t D = 0;
  if (r.optional("edge_feats") != nullptr) {
    auto [width, values] = r.float_rows("edge_feats", E);
    D = width;
    efeats = std::move(values);
  }

  // The names are optional, but when present they must name every graph.
  auto names = [&](const char* key) {
    // An empty result means the array is absent. Since G is at least 1, a present array always has
    // entries, so the loop below can test for emptiness before indexing.
    std::vector<std::string> out;
    if (const NpyArray* a = r.optional(key)) {
      r.shape(key, *a, {G});
      out = a->to_strings();
    }
    return out;
  };
  const std::vector<std::string> robots = names("robot"), sources = names("source");

  SegmentGraphSet set;
  set.n_feats = F;
  set.n_edge_feats = D;
  for (std::int64_t g = 0; g < G; ++g) {
    const std::int64_t n0 = node_off[g], n1 = node_off[g + 1], e0 = edge_off[g], e1 = edge_off[g + 1];
    for (std::int64_t e = e0; e < e1; ++e)
      for (int side = 0; side < 2; ++side) {
        // Edge row e fills positions 2e and 2e + 1 of the flat array. Endpoints are local, so a
        // graph holding node rows 3 to 4 accepts only 0 and 1, not 3 and 4.
        const std::int64_t v = edges[static_cast<std::size_t>(2 * e + side)];
        if (v < 0 || v >= n1 - n0)
          r.fail("edges", "row " + std::to_string(e) + " names fragment " + std::to_string(v) + ", outside its graph's " +
                              std::to_string(n1 - n0) + " fragments (graph " + std::to_string(g) + ")");
      }
    SegmentGraph sg;
    if (!robots.empty()) sg.robot = robots[static_cast<std::size_t>(g)];
    if (!sources.empty()) sg.source = sources[static_cast<std::size_t>(g)];
    // The id is the graph's position, not a lookup by name: two graphs with the same robot name
    // still get different ids.
    sg.robot_id = g;
    sg.nodes = n1 - n0;
    sg.points = P;
    // Each node row spans P * 3 floats, so with P = 64 node rows 3 to 4 are floats 576 up to, but
    // not including, 960.
    sg.node_points = block_rows(pts, n0, n1, P * 3);
    sg.node_feats = block_rows(feats, n0, n1, F);
    sg.frag_label = block_rows(labels, n0, n1, 1);
    sg.edges = block_rows(edges, e0, e1, 2);
    sg.same_part = block_rows(same, e0, e1, 1);
    if (efeats) sg.edge_feats = block_rows(*efeats, e0, e1, D);
    set.graphs.push_back(std::move(sg));
  }
  return set;
}

// Graph 0 sets the point count, the feature widths and whether edge features exist. The file is
// written by the last statement, so a graph that does not fit raises before any output.
void write_segment_graph_set(const std::filesystem::path& file, const std::vector<SegmentGraph>& graphs) {
  if (graphs.empty()) throw GraphSetError(file.string() + ": no segmentation graph to write");
  const SegmentGraph& first = graphs.front();
  // The width is not stored in the graph and is derived from the data: 12 values over 3 nodes give
  // 4. Without nodes it is taken as 0, which avoids a division by zero, and the later graphs are
  // held to that width.
  const auto F = first.nodes ? static_cast<std::int64_t>(first.node_feats.size()) / first.nodes : 0;
  const std::int64_t D = first.edge_feats && first.edge_count()
                             ? static_cast<std::int64_t>(first.edge_feats->size() / first.edge_count())
                             : 0;
  std::vector<std::int64_t> node_off{0}, edge_off{0}, labels, edges, ids;
  std::vector<std::string> robots, sources;
  std::vector<float> pts, feats, efeats;
  std::vector<char> same;
  for (std::size_t g = 0; g < graphs.size(); ++g) {
    const SegmentGraph& sg = graphs[g];
    const auto N = static_cast<std::size_t>(sg.nodes), E = sg.edge_count();
    // Graph 0 is tested as well, which catches a count that did not divide evenly: 7 values over 3
    // nodes give width 2, and 3 * 2 is not 7.
    if (sg.points != first.points || sg.node_points.size() != N * static_cast<std::size_t>(sg.points) * 3 ||
        sg.node_feats.size() != N * static_cast<std::size_t>(F) || sg.frag_label.size() != N ||
        sg.edges.size() % 2 != 0 || sg.same_part.size() != E || sg.edge_feats.has_value() != first.edge_feats.has_value() ||
        (sg.edge_feats && sg.edge_feats->size() != E * static_cast<std::size_t>(D)))
      throw GraphSetError(file.string() + ": graph " + std::to_string(g) + " does not fit the layout of graph 0");
    robots.push_back(sg.robot);
    sources.push_back(sg.source);
    ids.push_back(static_cast<std::int64_t>(g));
    // Each entry is a running total, so node counts 3 and 2 turn the initial [0] into [0, 3, 5].
    node_off.push_back(node_off.back() + sg.nodes);
    edge_off.push_back(edge_off.back() + static_cast<std::int64_t>(E));
    pts.insert(pts.end(), sg.node_points.begin(), sg.node_points.end());
    feats.insert(feats.end(), sg.node_feats.begin(), sg.node_feats.end());
    labels.insert(labels.end(), sg.frag_label.begin(), sg.frag_label.end());
    edges.insert(edges.end(), sg.edges.begin(), sg.edges.end());
    same.insert(same.end(), sg.same_part.begin(), sg.same_part.end());
    if (sg.edge_feats) efeats.insert(efeats.end(), sg.edge_feats->begin(), sg.edge_feats->end());
  }
  const std::int64_t N = node_off.back(), E = edge_off.back(), G = static_cast<std::int64_t>(graphs.size());
  NpzArrays a;
  a.emplace_back("format", NpyArray::of_strings({}, {kSegmentGraphSetFormat}));
  a.emplace_back("node_offsets", NpyArray::of_int64s({G + 1}, node_off));
  a.emplace_back("edge_offsets", NpyArray::of_int64s({G + 1}, edge_off));
  // Points are stored in half precision, about three significant decimal digits, so they do not
  // return bit for bit: 0.1 comes back as roughly 0.09998.
  a.emplace_back("node_points", NpyArray::of_float16({N, first.points, 3}, pts));
  a.emplace_back("node_feats", NpyArray::of_floats({N, F}, feats));
  a.emplace_back("frag_label", NpyArray::of_int64s({N}, labels));
  a.emplace_back("edges", NpyArray::of_int64s({E, 2}, edges));
  a.emplace_back("same_part", NpyArray::of_bools({E}, same));
  // Graph 0 can decide for the whole set because the loop has already refused any mixture of
  // graphs with and without edge features.
  if (first.edge_feats) a.emplace_back("edge_feats", NpyArray::of_floats({E, D}, efeats));
  a.emplace_back("robot", NpyArray::of_strings({G}, robots));
  a.emplace_back("source", NpyArray::of_strings({G}, sources));
  a.emplace_back("robot_id", NpyArray::of_int64s({G}, ids));
  write_npz(file, a, /*compress=*/true);
}

}  // namespace kinemora::ml
