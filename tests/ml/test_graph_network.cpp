// The graph network's layers and forward pass, its principal-frame helpers,
// and its model file as Python's torch reads it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include <Eigen/LU>

#include "kinemora/fs.hpp"
#include "kinemora/ml/frames.hpp"
#include "kinemora/ml/gnn_checkpoint.hpp"
#include "kinemora/ml/graph_network.hpp"
#include "ml/gnn_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ml {
namespace {

using kinemora::testing::TempDir;
using Shape = std::vector<std::int64_t>;

using testing::names_and_shapes;

TEST(GraphNetwork, ParameterNamesAndShapesFollowTheSettings) {
  const std::vector<std::pair<std::string, Shape>> base = {
      {"enc.0.weight", {64, 3}},        {"enc.0.bias", {64}},          {"enc.2.weight", {128, 64}},
      {"enc.2.bias", {128}},            {"enc.4.weight", {128, 128}},  {"enc.4.bias", {128}},
      {"node0.0.weight", {128, 136}},   {"node0.0.bias", {128}},       {"mp.0.0.weight", {128, 256}},
      {"mp.0.0.bias", {128}},           {"mp.1.0.weight", {128, 256}}, {"mp.1.0.bias", {128}},
      {"edge.0.weight", {128, 256}},    {"edge.0.bias", {128}},        {"struct_head.weight", {1, 128}},
      {"struct_head.bias", {1}},        {"type_head.weight", {4, 128}}, {"type_head.bias", {4}},
      {"axis_head.weight", {3, 128}},   {"axis_head.bias", {3}},       {"axis_reg_head.weight", {3, 128}},
      {"axis_reg_head.bias", {3}},      {"actuated_head.weight", {1, 128}}, {"actuated_head.bias", {1}}};
  EXPECT_EQ(names_and_shapes(GraphNetwork({.n_feats = 8})), base);

  auto wider = base;
  wider[12].second = {128, 261};
  wider[18].second = {3, 131};
  wider[20].second = {3, 131};
  EXPECT_EQ(names_and_shapes(GraphNetwork({.n_feats = 8, .n_edge_feats = 5, .n_axis_extra = 3})), wider);

  auto deeper = names_and_shapes(GraphNetwork({.n_feats = 8, .n_layers = 3}));
  ASSERT_EQ(deeper.size(), 26u);
  EXPECT_EQ(deeper[12].first, "mp.2.0.weight");
  EXPECT_EQ(names_and_shapes(GraphNetwork({.n_feats = 8, .n_layers = 0})).size(), 20u);
}

GraphInputs graph(std::int64_t nodes, std::vector<std::int64_t> edges, std::uint64_t seed = 3) {
  GraphInputs in;
  in.nodes = nodes;
  in.points = 5;
  Rng rng(seed);
  for (std::int64_t i = 0; i < nodes * 5 * 3; ++i) in.node_pts.push_back(static_cast<float>(uniform01(rng) - 0.5));
  for (std::int64_t i = 0; i < nodes * 7; ++i) in.node_feats.push_back(static_cast<float>(uniform01(rng)));
  in.edges = std::move(edges);
  in.edge_feats = std::vector<float>(in.edges.size() / 2 * 3, 0.25F);
  return in;
}

TEST(GraphNetwork, ForwardPass) {
  const GraphNetwork net = testing::random_network();
  const GraphInputs in = graph(4, {0, 1, 1, 2, 2, 0});
  const GraphNetworkOutputs out = net.forward(in);
  EXPECT_EQ(out.slog.size(), 3u);
  EXPECT_EQ(out.tlog.size(), 12u);
  EXPECT_EQ(out.areg.size(), 9u);
  EXPECT_EQ(out.actlog.size(), 3u);

  // A missing axis hint is a zero hint.
  GraphInputs zeros = in;
  zeros.axis_extra = std::vector<float>(9, 0.0F);
  EXPECT_EQ(net.forward(zeros).areg, out.areg);
  // Max pooling: the order of a node's points does not matter.
  GraphInputs reordered = in;
  for (int k = 0; k < 3; ++k) std::swap(reordered.node_pts[k], reordered.node_pts[12 + k]);
  EXPECT_EQ(net.forward(reordered).tlog, out.tlog);
  // Swapping the columns of an edge changes that edge's outputs only.
  GraphInputs swapped = in;
  std::swap(swapped.edges[0], swapped.edges[1]);
  const GraphNetworkOutputs s = net.forward(swapped);
  EXPECT_NE(s.tlog[0], out.tlog[0]);
  EXPECT_EQ(std::vector<float>(s.tlog.begin() + 4, s.tlog.end()), std::vector<float>(out.tlog.begin() + 4, out.tlog.end()));
  // No edges: empty outputs. An edge naming no node is refused.
  EXPECT_TRUE(net.forward(graph(2, {})).slog.empty());
  EXPECT_THROW(net.forward(graph(2, {0, 2})), std::invalid_argument);
  // Without edge features the edge block gets the narrower input it rejects.
  GraphInputs bare = in;
  bare.edge_feats.reset();
  EXPECT_THROW(net.forward(bare), std::invalid_argument);
}

TEST(Frames, AxisEncodings) {
  struct Case {
    Eigen::Vector3d cand;
    std::array<float, 3> want;
  };
  // On the identity frame the coefficients are the candidate itself.
  for (const Case& c : {Case{{0.5, -0.5, 0.1}, {0.5F, -0.5F, 0.1F}}, Case{{-0.5, 0.5, 0.1}, {0.5F, -0.5F, -0.1F}},
                        Case{{0.2, -0.9, 0.1}, {-0.2F, 0.9F, -0.1F}}, Case{{0, 0, 0}, {0.0F, 0.0F, 0.0F}}}) {
    EXPECT_EQ(edge_cand_coeffs(Eigen::Matrix3d::Identity(), c.cand), c.want) << c.cand.transpose();
    EXPECT_EQ(edge_cand_coeffs(-Eigen::Matrix3d::Identity(), -c.cand), c.want) << c.cand.transpose();
  }
  // A NaN anywhere in the row, also behind a larger component, makes the whole row NaN.
  for (const Eigen::Vector3d& cand : {Eigen::Vector3d(std::nan(""), 1.0, 0.0), Eigen::Vector3d(0.9, std::nan(""), -0.1),
                                      Eigen::Vector3d(-0.9, 0.2, std::nan(""))})
    for (const float v : edge_cand_coeffs(Eigen::Matrix3d::Identity(), cand)) EXPECT_TRUE(std::isnan(v)) << cand.transpose();

  // A long thin cloud along y: the last column is +-y, the first two span x and z.
  std::vector<std::array<double, 3>> pts;
  for (int i = 0; i < 50; ++i) pts.push_back({0.01 * (i % 3), 0.1 * i, 0.02 * (i % 5)});
  const Eigen::Matrix3d V = principal_axes(pts);
  EXPECT_NEAR(std::abs(V(1, 2)), 1.0, 1e-3);
  EXPECT_EQ(axis_class(V, {0, 1, 0}), 2);
  EXPECT_EQ(axis_class(V, {0, 0, 0}), 0);
  EXPECT_NEAR(axis_coeffs(V, {0, -1, 0}).norm(), 1.0, 1e-12);
  EXPECT_EQ(axis_line({0.1, -0.9, 0.3}), 'Y');
  EXPECT_EQ(axis_line({0.5, -0.5, 0.5}), 'X');

  Rng rng(5);
  for (const Eigen::Matrix3d& R : rand_rotations(20, rng)) {
    EXPECT_NEAR(R.determinant(), 1.0, 1e-12);
    EXPECT_TRUE((R * R.transpose()).isApprox(Eigen::Matrix3d::Identity(), 1e-12));
  }
}

std::string run_python(const std::string& script) {
  const std::string command = "/usr/bin/python3 -c '" + script + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) output += buf;
    ::pclose(pipe);
  }
  return output;
}

TEST(GnnCheckpoint, PythonTorchReadsOurFileAndWeReadItsFile) {
  if (!torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
  TempDir dir;
  const GraphNetwork net = testing::random_network();
  const GnnCheckpoint written = testing::checkpoint_of(net, true, false);
  write_gnn_checkpoint(dir.path() / kGnnModelFile, written);

  // What torch.load sees, in the safe mode that refuses any code.
  std::string expect;
  for (const auto& [n, t] : written.state_dict) {
    expect += n + " [";
    for (std::size_t i = 0; i < t.shape.size(); ++i) expect += (i ? ", " : "") + std::to_string(t.shape[i]);
    expect += "]\n";
  }
  expect += "state_dict n_feats width n_edge_feats n_axis_extra has_actuated_head has_axis_reg type_classes\n"
            "7 16 3 3 True False fixed,revolute,continuous,prismatic\n";
  const std::string file = (dir.path() / kGnnModelFile).string();
  const std::string got = run_python(
      "import torch\n"
      "c = torch.load(\"" + file + "\", map_location=\"cpu\", weights_only=True)\n"
      "for k, v in c[\"state_dict\"].items(): print(k, list(v.shape))\n"
      "print(*c.keys())\n"
      "print(c[\"n_feats\"], c[\"width\"], c[\"n_edge_feats\"], c[\"n_axis_extra\"], c[\"has_actuated_head\"], "
      "c[\"has_axis_reg\"], \",\".join(c[\"type_classes\"]))\n");
  EXPECT_EQ(got, expect);

  // Our reader gives back the same record, bit for bit.
  const GnnCheckpoint read = read_gnn_checkpoint(dir.path() / kGnnModelFile);
  ASSERT_EQ(read.state_dict.size(), written.state_dict.size());
  for (std::size_t i = 0; i < read.state_dict.size(); ++i) {
    EXPECT_EQ(read.state_dict[i].first, written.state_dict[i].first);
    EXPECT_EQ(read.state_dict[i].second.data, written.state_dict[i].second.data);
  }
  EXPECT_EQ(read.has_axis_reg, std::optional<bool>(false));

  // A file torch.save wrote (a plain dict: LibTorch reads no OrderedDict;
  // settings left out, a head
  // missing and a name the network lacks) loads with the defaults.
  const std::string py_file = (dir.path() / "py.pt").string();
  const std::string saved = run_python(
      "import torch, collections\n"
      "torch.manual_seed(0)\n"
      "sd = collections.OrderedDict()\n"
      "sd[\"enc.0.weight\"] = torch.full((64, 3), 0.5)\n"
      "sd[\"node0.0.weight\"] = torch.zeros(128, 135)\n"
      "sd[\"unknown.weight\"] = torch.zeros(2)\n"
      "torch.save({\"state_dict\": dict(sd), \"n_feats\": 7}, \"" + py_file + "\")\n"
      "print(\"ok\")\n");
  ASSERT_EQ(saved, "ok\n");
  const GnnCheckpoint py = read_gnn_checkpoint(py_file);
  EXPECT_EQ(py.n_feats, 7);
  EXPECT_EQ(py.width, 128);
  EXPECT_EQ(py.n_edge_feats, 0);
  EXPECT_FALSE(py.has_actuated_head.has_value());
  const GraphNetwork loaded = network_from_checkpoint(py);
  EXPECT_EQ(loaded.state_dict()[0].second.data, std::vector<float>(192, 0.5F));
}

}  // namespace
}  // namespace kinemora::ml
