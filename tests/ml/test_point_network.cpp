// The point-cloud joint network's layers and forward pass, its model file as
// Python's torch reads and writes it, the shared point sampler and the local
// cloud around a joint.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "geometry/shapes.hpp"
#include "kinemora/determinism.hpp"
#include "kinemora/ml/model_record.hpp"
#include "kinemora/ml/point_network.hpp"
#include "kinemora/ml/point_sampler.hpp"
#include "kinemora/ml/pointnet_checkpoint.hpp"
#include "kinemora/ml/pointnet_predictor.hpp"
#include "ml/pointnet_fixtures.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ml {
namespace {

using kinemora::testing::TempDir;
namespace fs = std::filesystem;
using Shape = std::vector<std::int64_t>;
namespace shapes = geometry::shapes;
using geometry::Vec3;

using testing::names_and_shapes;

// Compares whole vectors, so the order of the entries counts as well as their names and shapes. A
// weight's shape is outputs by inputs. The trunk takes 266 inputs here: 256 pooled encoder values
// plus the 10 features.
TEST(PointNetwork, ParameterNamesAndShapesFollowTheWidth) {
  const std::vector<std::pair<std::string, Shape>> want = {
      {"enc.0.weight", {64, 4}},       {"enc.0.bias", {64}},         {"enc.2.weight", {128, 64}},
      {"enc.2.bias", {128}},           {"enc.4.weight", {256, 128}}, {"enc.4.bias", {256}},
      {"trunk.0.weight", {256, 266}},  {"trunk.0.bias", {256}},      {"trunk.3.weight", {128, 256}},
      {"trunk.3.bias", {128}},         {"type_head.weight", {4, 128}}, {"type_head.bias", {4}},
      {"axis_head.weight", {3, 128}},  {"axis_head.bias", {3}},      {"axis_reg_head.weight", {3, 128}},
      {"axis_reg_head.bias", {3}}};
  EXPECT_EQ(names_and_shapes(PointNetJoint({.n_feats = 10})), want);
  std::size_t count = 0;
  const PointNetJoint net({.n_feats = 10});
  for (const auto& [n, t] : net.state_dict()) count += t.data.size();
  // The feature count enters only through the first trunk weight, which has 256 rows, so each
  // feature adds 256 parameters. For 10 features that is 141642 + 2560 = 144202 floats.
  EXPECT_EQ(count, 141642u + 256u * 10u);
  // Widths that are not multiples of four round down.
  const auto odd = names_and_shapes(PointNetJoint({.n_feats = 3, .width = 30}));
  // Width 30 gives 30 / 4 = 7 outputs for the first encoder layer and 30 / 2 = 15 for the second,
  // both in integer division. The trunk input is 30 + 3 features = 33. Entries 0, 2 and 6 are the
  // weights, with the biases in between.
  EXPECT_EQ(odd[0].second, (Shape{7, 4}));
  EXPECT_EQ(odd[2].second, (Shape{15, 7}));
  EXPECT_EQ(odd[6].second, (Shape{30, 33}));
  EXPECT_THROW(PointNetJoint({.n_feats = 3, .width = 0}), GnnModelError);
}

TEST(PointNetwork, ForwardPass) {
  const PointNetJoint net({.n_feats = 10, .width = 16}, 5);
  Rng rng(9);
  std::vector<float> pts, feats;
  // Both inputs are flat and laid out example by example. Each example owns 6 points of 4 values,
  // so the second one's points start at index 24 and its features at index 10.
  for (int i = 0; i < 2 * 6 * 4; ++i) pts.push_back(static_cast<float>(uniform01(rng) - 0.5));
  for (int i = 0; i < 2 * 10; ++i) feats.push_back(static_cast<float>(uniform01(rng)));
  const PointNetworkOutputs out = net.forward(pts, feats, 2, 6);
  // Two examples with four type scores each give 8 values; the two axis outputs have three values
  // per example.
  EXPECT_EQ(out.tlog.size(), 8u);
  EXPECT_EQ(out.alog.size(), 6u);
  EXPECT_EQ(out.areg.size(), 6u);
  // Max pooling: permuting or repeating a point changes nothing.
  std::vector<float> moved = pts;
  // Swaps the first and the last point of the first example, offsets 0 and 20. A maximum does not
  // depend on the order of its operands, so the scores can be compared exactly, without a
  // tolerance.
  for (int k = 0; k < 4; ++k) std::swap(moved[k], moved[5 * 4 + k]);
  EXPECT_EQ(net.forward(moved, feats, 2, 6).tlog, out.tlog);
  std::vector<float> repeated = pts;
  // Overwrites point 1 of the first example with point 0. The values of point 1 are lost, so that
  // example's own scores may move; the comparison below starts at index 4, where the second
  // example's scores begin.
  for (int k = 0; k < 4; ++k) repeated[4 + k] = repeated[k];
  const PointNetworkOutputs r = net.forward(repeated, feats, 2, 6);
  // The second example's outputs do not depend on the first's.
  EXPECT_EQ(std::vector<float>(r.tlog.begin() + 4, r.tlog.end()), std::vector<float>(out.tlog.begin() + 4, out.tlog.end()));
  // Runs the second example as a batch of one. Its scores must equal those from the batch of two
  // exactly, so a layer that mixes statistics across the batch would break this.
  const PointNetworkOutputs alone =
      net.forward(std::vector<float>(pts.begin() + 24, pts.end()), std::vector<float>(feats.begin() + 10, feats.end()), 1, 6);
  EXPECT_EQ(alone.tlog, std::vector<float>(out.tlog.begin() + 4, out.tlog.end()));
  // A single point is valid input; wrong sizes are refused.
  EXPECT_EQ(net.forward(std::vector<float>(pts.begin(), pts.begin() + 4), std::vector<float>(feats.begin(), feats.begin() + 10), 1, 1)
                .tlog.size(),
            4u);
  // The sizes must match the counts exactly: 2 examples of 5 points need 40 values, not the 48
  // given, and 2 examples need 20 features, not 19.
  EXPECT_THROW(net.forward(pts, feats, 2, 5), std::invalid_argument);
  EXPECT_THROW(net.forward(pts, std::vector<float>(19), 2, 6), std::invalid_argument);
}

// What python3 prints running `script`; its errors go to the test log.
std::string run_python(const std::string& script) {
  // The exit status is not looked at here. Scripts run for their side effects therefore print "ok"
  // as their last statement, and the caller compares the output with it to know that the script
  // got to its end.
  return kinemora::testing::run_command({"/usr/bin/python3", "-c", script}).out;
}

// GoogleTest builds a new fixture object for each test, so each has its own temporary directory. A
// skip in SetUp also keeps the test body from running.
class PointNetFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
  }
  TempDir dir_;
};

TEST_F(PointNetFile, PythonTorchReadsOurFileInItsSafeMode) {
  const PointNetCheckpoint written = testing::random_pointnet(3, false);
  const std::string file = (dir_.path() / kPointNetModelFile).string();
  write_pointnet_checkpoint(file, written);

  std::string expect;
  for (const auto& [n, t] : written.state_dict) {
    expect += n + " [";
    // Builds the text Python prints for a list, with a comma before every size but the first. At
    // width 16 the first line is "enc.0.weight [4, 4] torch.float32".
    for (std::size_t i = 0; i < t.shape.size(); ++i) expect += (i ? ", " : "") + std::to_string(t.shape[i]);
    expect += "] torch.float32\n";
  }
  // The key line fixes the order in which the record's entries are written. The last two numbers
  // are rounded in the script because 0.9 held as a 32-bit float prints as 0.8999999761581421 in
  // Python.
  expect +=
      "state_dict feat_mu feat_sd n_feats width has_axis_reg type_classes\n"
      "[10] [10] torch.float32 10 16 False fixed,revolute,continuous,prismatic\n"
      "0.9 5.5\n";
  const std::string got = run_python(
      "import torch\n"
      "c = torch.load(\"" + file + "\", map_location=\"cpu\", weights_only=True)\n"
      "for k, v in c[\"state_dict\"].items(): print(k, list(v.shape), v.dtype)\n"
      "print(*c.keys())\n"
      "print(list(c[\"feat_mu\"].shape), list(c[\"feat_sd\"].shape), c[\"feat_sd\"].dtype, c[\"n_feats\"], c[\"width\"], "
      "c[\"has_axis_reg\"], \",\".join(c[\"type_classes\"]))\n"
      "print(round(float(c[\"feat_mu\"][9]), 4), round(float(c[\"feat_sd\"][9]), 4))\n");
  EXPECT_EQ(got, expect);

  // Our reader gives back the same record, bit for bit.
  const PointNetCheckpoint read = read_pointnet_checkpoint(file);
  // All sixteen parameters come back, the axis_reg_head pair included, although has_axis_reg is
  // false: the flag does not shorten the state dict.
  ASSERT_EQ(read.state_dict.size(), 16u);
  for (std::size_t i = 0; i < read.state_dict.size(); ++i) {
    EXPECT_EQ(read.state_dict[i].first, written.state_dict[i].first);
    EXPECT_EQ(read.state_dict[i].second.data, written.state_dict[i].second.data);
  }
  EXPECT_EQ(read.feat_mu, written.feat_mu);
  EXPECT_EQ(read.feat_sd, written.feat_sd);
  EXPECT_EQ(read.width, 16);
  // An empty optional differs from one that holds false, so a flag lost on the way through the
  // file would fail here.
  EXPECT_EQ(read.has_axis_reg, std::optional<bool>(false));
  EXPECT_EQ(read.type_classes, written.type_classes);
}

TEST_F(PointNetFile, AFileTorchSavedLoadsWithTheDefaults) {
  // No "width" (256), no "has_axis_reg", a name the network lacks, flag as
  // an integer, a head left out; tensors saved as doubles.
  const std::string file = (dir_.path() / "py.pt").string();
  const std::string saved = run_python(
      "import torch\n"
      "sd = {\"enc.0.weight\": torch.full((64, 4), 0.5), \"unknown.weight\": torch.zeros(2)}\n"
      "torch.save({\"state_dict\": sd, \"n_feats\": 10, \"feat_mu\": torch.zeros(10, dtype=torch.float64), "
      "\"feat_sd\": torch.ones(10), \"has_axis_reg\": 1, \"note\": None}, \"" + file + "\")\n"
      "print(\"ok\")\n");
  ASSERT_EQ(saved, "ok\n");
  const PointNetCheckpoint py = read_pointnet_checkpoint(file);
  EXPECT_EQ(py.width, 256);
  EXPECT_EQ(py.n_feats, 10);
  EXPECT_EQ(py.has_axis_reg, std::optional<bool>(true));
  EXPECT_EQ(py.feat_mu, std::vector<float>(10, 0.0F));
  // The default width of 256 gives the first layer 256 / 4 = 64 rows, which is why the saved 64 x
  // 4 tensor fits. Loading has to accept both the unknown name and the absence of the other
  // fifteen parameters.
  PointNetJoint net({.n_feats = py.n_feats, .width = py.width});
  net.load_state_dict(py.state_dict);
  EXPECT_EQ(net.state_dict()[0].second.data, std::vector<float>(256, 0.5F));

  // What is refused, and why (the files saved by one Python run).
  struct Case {
    // The name is also the file's stem, saved is a Python expression pasted into the script, and
    // reason is a piece of text the error message must contain.
    std::string name, saved, reason;
  };
  const std::vector<Case> cases = {
      {"no_state", "{\"n_feats\": 10, \"width\": 8}", "has no \"state_dict\""},
      {"no_feats", "{\"state_dict\": {}, \"width\": 8}", "has no \"n_feats\""},
      {"text_feats", "{\"state_dict\": {}, \"n_feats\": \"ten\"}", "\"n_feats\""},
      {"a_list", "[1, 2]", "does not hold a dictionary"}};
  std::string script = "import torch\n";
  for (const Case& c : cases)
    script += "torch.save(" + c.saved + ", \"" + (dir_.path() / (c.name + ".pt")).string() + "\")\n";
  ASSERT_EQ(run_python(script + "print(\"ok\")\n"), "ok\n");
  for (const Case& c : cases) {
    try {
      read_pointnet_checkpoint(dir_.path() / (c.name + ".pt"));
      // Records the failure without leaving the loop, so the remaining cases still run. Only
      // GnnModelError is caught; another exception type would end the test as failed.
      ADD_FAILURE() << c.name << " was read";
    } catch (const GnnModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
  }
  // A file that is no model and a path that does not exist raise the same type as a wrong record,
  // so a caller needs one handler for all of them.
  dir_.write("garbage.pt", "not a model");
  EXPECT_THROW(read_pointnet_checkpoint(dir_.path() / "garbage.pt"), GnnModelError);
  EXPECT_THROW(read_pointnet_checkpoint(dir_.path() / "absent.pt"), GnnModelError);
}

TEST_F(PointNetFile, SavedBesideItsMetrics) {
  Json metrics = Json::object();
  metrics["device"] = "cpu";
  metrics["epochs"] = 3;
  metrics["type_accuracy"] = 0.8333;
  // JSON has no NaN. The value has to be written as null, which Python reads back as None.
  metrics["axis_median_deg"] = std::nan("");
  metrics["type_recall_by_class"] = {{"fixed", {{"recall", 0.8571428571428571}, {"n", 7}}}};
  // Nothing here creates out/corpus or its models folder, so the save has to do it. The keys must
  // also stay in insertion order: sorted, axis_median_deg would come first.
  save_pointnet_model(dir_.path() / "out" / "corpus", testing::random_pointnet(), metrics);
  const fs::path models = dir_.path() / "out" / "corpus" / "models";
  EXPECT_EQ(read_pointnet_checkpoint(models / kPointNetModelFile).width, 16);
  EXPECT_EQ(run_python("import json\n"
                       "m = json.load(open(\"" + (models / kPointNetMetricsFile).string() + "\"))\n"
                       "print(list(m), m[\"axis_median_deg\"], m[\"type_recall_by_class\"][\"fixed\"][\"recall\"])\n"),
            "['device', 'epochs', 'type_accuracy', 'axis_median_deg', 'type_recall_by_class'] None 0.8571428571428571\n");
}

TEST(PointSampler, OneSeededSamplerForEveryMesh) {
  const geometry::TriMesh cube = shapes::unit_cube();
  const auto a = sample_points(cube, 50, 4);
  EXPECT_EQ(a.size(), 50u);
  EXPECT_EQ(sample_points(cube, 50, 4), a);  // no state between calls
  EXPECT_NE(sample_points(cube, 50, 5), a);
  for (const auto& p : a)
    for (const double v : p) EXPECT_TRUE(v >= 0.0 && v <= 1.0);

  // No faces, or no area: vertices drawn with replacement.
  const Vertices three = (Vertices(3, 3) << 0, 0, 0, 1, 0, 0, 2, 0, 0).finished();
  const Faces flat = (Faces(1, 3) << 0, 1, 2).finished();  // collinear: zero area
  for (const Faces& faces : {Faces(0, 3), flat}) {
    // Drawing 256 points from three vertices is only possible with replacement. Row i has x = i,
    // so the x coordinate serves as the vertex's index in the tally.
    const auto drawn = sample_points(geometry::MeshRef(three, faces), 256, 0);
    ASSERT_EQ(drawn.size(), 256u);
    int seen[3] = {0, 0, 0};
    for (const auto& p : drawn) {
      EXPECT_TRUE(p[1] == 0.0 && p[2] == 0.0 && (p[0] == 0.0 || p[0] == 1.0 || p[0] == 2.0));
      ++seen[static_cast<int>(p[0])];
    }
    // With uniform draws the chance of missing a given vertex is (2/3)^256, about 1e-45, and the
    // fixed seed makes the result repeatable.
    EXPECT_TRUE(seen[0] > 0 && seen[1] > 0 && seen[2] > 0);
  }
  // Nothing at all: origins.
  const std::vector<std::array<double, 3>> origins(4, {0.0, 0.0, 0.0});
  EXPECT_EQ(sample_points(geometry::MeshRef(Vertices(0, 3), Faces(0, 3)), 4, 0), origins);
}

TEST(LocalCloud, CentredOnTheInterfaceAndScaledByTheChild) {
  // A child box of 2 x 2 x 1 has radius 1.5; with the interface at its centre
  // every child point lies within 1 of the origin.
  const geometry::TriMesh child = shapes::box(Vec3(2, 2, 1), Vec3(5, 0, 0));
  // The parent spans z from -1 to -0.5 and the child from -0.5 to 0.5, so the two boxes touch. The
  // child's radius is its half diagonal, sqrt(1 + 1 + 0.25) = 1.5.
  const geometry::TriMesh parent = shapes::box(Vec3(4, 4, 0.5), Vec3(5, 0, -0.75));
  const std::vector<float> cloud = local_cloud(parent, child, {5, 0, 0});
  ASSERT_EQ(cloud.size(), 512u * 4u);
  // The sampler keeps no state, so the same mesh, count and seed give the very points that
  // local_cloud used for the child.
  const auto pts = sample_points(child, kPointsPerPart, sample_seed());
  for (std::size_t i = 0; i < 512; ++i) {
    const float* row = &cloud[i * 4];
    // Rows hold x, y, z and a part flag: 256 parent rows with 0, then 256 child rows with 1.
    EXPECT_EQ(row[3], i < 256 ? 0.0F : 1.0F);
    if (i >= 256) {
      // The box's corners land exactly at distance 1, so the small slack covers rounding to float.
      EXPECT_LE(std::hypot(row[0], row[1], row[2]), 1.0F + 1e-6F);
      // Exact equality holds only if the shift and the division are done in double and the result
      // is narrowed last. A point at x = 6 becomes (6 - 5) / 1.5, about 0.6667.
      EXPECT_EQ(row[0], static_cast<float>((pts[i - 256][0] - 5.0) / 1.5));
    }
  }
  EXPECT_EQ(local_cloud(parent, child, {5, 0, 0}), cloud);

  // Identical parts: identical halves, only the flag differs.
  const std::vector<float> twin = local_cloud(child, child, {0, 0, 0});
  for (std::size_t i = 0; i < 256; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(twin[i * 4 + k], twin[(256 + i) * 4 + k]);

  // A child of no size only moves the cloud; an empty parent fills its rows
  // with the shifted origin.
  const Vertices point = (Vertices(1, 3) << 1, 2, 3).finished();
  // The child is one vertex with radius 0, so no scaling may be applied. The parent's origins
  // become 0 - 1 = -1 on each axis, and the child's vertex becomes (1 - 1, 2 - 1, 3 - 1) = (0, 1,
  // 2).
  const std::vector<float> moved =
      local_cloud(geometry::MeshRef(Vertices(0, 3), Faces(0, 3)), geometry::MeshRef(point, Faces(0, 3)), {1, 1, 1});
  EXPECT_EQ((std::vector<float>(moved.begin(), moved.begin() + 4)), (std::vector<float>{-1, -1, -1, 0}));
  EXPECT_EQ((std::vector<float>(moved.end() - 4, moved.end())), (std::vector<float>{0, 1, 2, 1}));
}

}  // namespace
}  // namespace kinemora::ml
