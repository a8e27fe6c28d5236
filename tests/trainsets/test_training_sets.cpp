// The geometry training sets from small primitive robots: each set read back
// by its trainer's reader and by numpy, the meta files by strict json.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kinemora/ml/gnn_graph_set.hpp"
#include "kinemora/ml/pointnet_trainer.hpp"
#include "kinemora/ml/tier1_trainer.hpp"
#include "kinemora/trainsets/training_sets.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::trainsets {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string link(const std::string& name, const std::string& geometry, const std::string& xyz = "0 0 0") {
  return "<link name='" + name + "'><visual><origin xyz='" + xyz + "'/><geometry>" + geometry +
         "</geometry></visual></link>";
}
std::string joint(const std::string& type, const std::string& parent, const std::string& child, const std::string& xyz,
                  const std::string& axis = "0 0 1") {
  return "<joint name='" + parent + "_" + child + "' type='" + type + "'><parent link='" + parent + "'/><child link='" +
         child + "'/><origin xyz='" + xyz + "'/><axis xyz='" + axis +
         "'/><limit lower='-1' upper='1' effort='5' velocity='1'/></joint>";
}
std::string arm(const std::string& name, const std::string& extra_link = "") {
  return "<robot name='" + name + "'>" + link("base", "<box size='0.2 0.2 0.1'/>") +
         link("upper", "<cylinder radius='0.03' length='0.3'/>", "0 0 0.15") + link("fore", "<box size='0.04 0.04 0.2'/>", "0 0 0.1") +
         link("tool", "<sphere radius='0.02'/>") + extra_link + joint("revolute", "base", "upper", "0 0 0.05") +
         joint("revolute", "upper", "fore", "0 0 0.3", "0 1 0") + joint("fixed", "fore", "tool", "0 0 0.2") +
         (extra_link.empty() ? "" : joint("prismatic", "base", "cam", "0.1 0 0", "1 0 0")) + "</robot>";
}

// Three sources: two corpus folders and a synthetic folder; one robot names a
// mesh outside its folder, one file does not parse.
struct Corpus {
  TempDir dir;
  fs::path root = dir / "datasets";
  fs::path synth = dir / "synthetic";
  Corpus() {
    dir.write("datasets/Mini-Arm-main/urdf/arm_a.urdf", arm("arm_a"));
    dir.write("datasets/Quadruped-main/urdf/arm_b.urdf",
              arm("arm_b", link("cam", "<box size='0.05 0.05 0.05'/>") +
                               "<link name='lidar'><visual><geometry><mesh filename='../../../../etc/lidar.stl'/></geometry></visual></link>"));
    dir.write("datasets/Quadruped-main/urdf/broken.urdf", "<robot name='x'><link");
    dir.write("synthetic/synth_0.urdf", arm("synth_0"));
  }
  TrainingSetInputs inputs() const { return {root, synth, 7}; }
};

std::string python(const std::string& script) {
  const auto r = kinemora::testing::run_command({"/usr/bin/python3", "-c", script});
  EXPECT_EQ(r.exit_code, 0) << script;
  return r.out;
}

// Strict json: NaN and Infinity are refused; prints the per-source counts.
std::string strict_json(const fs::path& file, const std::string& expr) {
  return python("import json\ndef bad(x): raise ValueError(x)\nm = json.load(open('" + file.string() +
                "'), parse_constant=bad)\nprint(json.dumps(" + expr + ", sort_keys=True))");
}

TEST(TrainingSets, ExamplesFeedTheTier1TrainerAndCountSources) {
  Corpus c;
  const fs::path out = c.dir / "out";
  const Json meta = build_examples(c.inputs(), out);
  EXPECT_EQ(meta["robots"], 3);
  EXPECT_EQ(meta["examples"], 3 + 4 + 3);
  EXPECT_EQ(meta["by_type"], Json::parse(R"({"revolute": 6, "fixed": 3, "prismatic": 1})"));
  const auto set = ml::load_examples(out / "examples.jsonl");
  EXPECT_EQ(set.size(), 10U);
  std::ifstream in(out / "examples.jsonl");
  std::string first;
  std::getline(in, first);
  const Json row = Json::parse(first);
  EXPECT_EQ(row["robot"], "arm_a");
  EXPECT_EQ(row["source"], "Mini-Arm-main");
  EXPECT_EQ(row["type"], "revolute");
  EXPECT_EQ(row["axis_canonical"], "+Z");
  EXPECT_EQ(row["limits"], Json::parse("[-1.0, 1.0]"));
  EXPECT_EQ(strict_json(out / "examples_meta.json", "[m['sources'], m['refused_mesh_references'], len(m['feature_names'])]"),
            "[{\"Mini-Arm-main\": {\"robots_failed\": 0, \"robots_skipped\": 0, \"robots_used\": 1}, "
            "\"Quadruped-main\": {\"robots_failed\": 0, \"robots_skipped\": 1, \"robots_used\": 1}, "
            "\"synthetic\": {\"robots_failed\": 0, \"robots_skipped\": 0, \"robots_used\": 1}}, "
            "{\"Quadruped-main/urdf/arm_b.urdf\": 1}, 10]\n");
}

TEST(TrainingSets, GraphSetReadsBackInItsLayout) {
  Corpus c;
  const fs::path out = c.dir / "out";
  const Json meta = build_graphs(c.inputs(), out);
  EXPECT_EQ(meta["n_graphs"], 3);
  EXPECT_EQ(meta["n_joints"], 10);
  const auto set = ml::load_graph_set(out / "graphs.npz");
  ASSERT_EQ(set.graphs.size(), 3U);
  EXPECT_EQ(set.n_feats, 7);
  const auto& g = set.graphs[1];
  EXPECT_EQ(g.robot, "arm_b");
  EXPECT_EQ(g.nodes, 5);
  // The prismatic joint keeps its direction and axis; proximity pairs run low to high.
  bool saw_prismatic = false;
  for (std::size_t e = 0; e < g.edge_count(); ++e) {
    if (!g.is_joint[e]) {
      EXPECT_EQ(g.edge_type[e], -1);
      EXPECT_LT(g.edges[2 * e], g.edges[2 * e + 1]);
    } else if (g.edge_type[e] == 3) {
      saw_prismatic = true;
      EXPECT_FLOAT_EQ(g.edge_axis[3 * e], 1.0F);
    } else if (g.edge_type[e] == 0) {
      EXPECT_FALSE(g.edge_articulated[e]);
      EXPECT_FLOAT_EQ(g.edge_axis[3 * e + 2], 0.0F);
    }
  }
  EXPECT_TRUE(saw_prismatic);
  EXPECT_EQ(python("import numpy as np\nz = np.load('" + (out / "graphs.npz").string() +
                   "', allow_pickle=False)\nfor k in z.files: print(k, z[k].dtype.str, z[k].shape)\n"
                   "pts = z['node_points']\nprint(bool(np.isfinite(pts).all()), bool(np.abs(pts).max() <= 2.0))"),
            "format <U17 (1,)\nrobot <U7 (3,)\nsource <U14 (3,)\nrobot_id <i8 (3,)\nnode_offsets <i8 (4,)\n"
            "edge_offsets <i8 (4,)\nnode_points <f2 (13, 256, 3)\nnode_feats <f4 (13, 7)\nnode_cand_axis <f4 (13, 3)\n"
            "edges <i8 (" + std::to_string(g.edge_count() + set.graphs[0].edge_count() * 2) + ", 2)\n"
            "is_joint |b1 (" + std::to_string(g.edge_count() + set.graphs[0].edge_count() * 2) + ",)\n"
            "edge_type <i8 (" + std::to_string(g.edge_count() + set.graphs[0].edge_count() * 2) + ",)\n"
            "edge_axis <f4 (" + std::to_string(g.edge_count() + set.graphs[0].edge_count() * 2) + ", 3)\n"
            "edge_articulated |b1 (" + std::to_string(g.edge_count() + set.graphs[0].edge_count() * 2) + ",)\n"
            "edge_actuated |b1 (" + std::to_string(g.edge_count() + set.graphs[0].edge_count() * 2) + ",)\n"
            "edge_feats <f4 (" + std::to_string(g.edge_count() + set.graphs[0].edge_count() * 2) + ", 3)\n"
            "True True\n");
  EXPECT_EQ(strict_json(out / "graphs_meta.json", "m['sources']['Quadruped-main']"),
            "{\"robots_failed\": 0, \"robots_skipped\": 1, \"robots_used\": 1}\n");
}

TEST(TrainingSets, PointCloudSetReadsBackAndRepeatsWithTheSeed) {
  Corpus c;
  const fs::path out = c.dir / "out";
  const Json meta = build_pointclouds(c.inputs(), out);
  EXPECT_EQ(meta["n_examples"], 10);
  EXPECT_EQ(meta["n_robots"], 3);
  EXPECT_EQ(meta["type_hist"], Json::parse(R"({"fixed": 3, "revolute": 6, "continuous": 0, "prismatic": 1})"));
  const auto set = ml::load_pointcloud_set(out / "pointclouds.npz");
  EXPECT_EQ(set.rows, 10U);
  EXPECT_EQ(python("import numpy as np\nz = np.load('" + (out / "pointclouds.npz").string() +
                   "', allow_pickle=False)\nfor k in z.files: print(k, z[k].dtype.str, z[k].shape)\n"
                   "p = z['points']\nprint(bool((p[:, :256, 3] == 0).all() and (p[:, 256:, 3] == 1).all()), list(z['robot_id']),"
                   " list(z['type']), z['axis'][2].tolist(), list(z['type_classes']))"),
            "points <f2 (10, 512, 4)\nfeats <f4 (10, 10)\ntype |i1 (10,)\naxis <f4 (10, 3)\narticulated |b1 (10,)\n"
            "robot_id <i4 (10,)\nfeature_names <U19 (10,)\ntype_classes <U10 (4,)\n"
            "True [0, 0, 0, 1, 1, 1, 1, 2, 2, 2] [1, 1, 0, 1, 1, 0, 3, 1, 1, 0] [0.0, 0.0, 0.0] "
            "['fixed', 'revolute', 'continuous', 'prismatic']\n");
  const fs::path again = c.dir / "again";
  build_pointclouds(c.inputs(), again);
  auto bytes = [](const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(bytes(out / "pointclouds.npz"), bytes(again / "pointclouds.npz"));
  EXPECT_EQ(strict_json(out / "pointclouds_meta.json", "m['refused_mesh_references']"), "{\"Quadruped-main/urdf/arm_b.urdf\": 1}\n");
}

TEST(TrainingSets, EmptyCorpusFailsWithoutFilesAndUsageErrorsExitTwo) {
  TempDir dir;
  const TrainingSetInputs none{dir / "missing", std::nullopt, 0};
  EXPECT_THROW(build_graphs(none, dir / "out"), TrainingSetError);
  EXPECT_THROW(build_pointclouds(none, dir / "out"), TrainingSetError);
  EXPECT_FALSE(fs::exists(dir / "out" / "graphs.npz"));
  EXPECT_FALSE(fs::exists(dir / "out" / "pointclouds.npz"));
  EXPECT_EQ(build_examples(none, dir / "out")["examples"], 0);
  EXPECT_EQ(training_set_main("kinemora-graphs", {"--out", "x"}), 2);
  EXPECT_EQ(training_set_main("kinemora-graphs", {"--datasets", "x", "--seed", "-3"}), 2);
}

// Candidate edges of nodes on a line: each node's nearest others, a joint in
// its pair's place, and a joint no node proposes after all negatives.
TEST(CandidateEdges, NearestPairsThenTheJointsNoNodeProposed) {
  const auto line = [](std::initializer_list<double> xs) {
    std::vector<std::array<double, 3>> c;
    for (double x : xs) c.push_back({x, 0.0, 0.0});
    return c;
  };
  const auto show = [](const std::vector<CandidateEdge>& edges) {
    std::vector<std::string> out;
    for (const CandidateEdge& e : edges)
      out.push_back(std::to_string(e.src) + "-" + std::to_string(e.dst) + (e.is_joint ? " joint" : ""));
    return out;
  };
  const GraphJoint back{2, 0, 1, {0.0, 0.0, 1.0}, true, true};
  const auto three = candidate_edges(line({0, 1, 10}), {back});
  EXPECT_EQ(show(three), (std::vector<std::string>{"0-1", "2-0 joint", "1-2"}));
  EXPECT_EQ(three[1].type, 1);
  EXPECT_EQ(three[1].axis, (std::array<double, 3>{0.0, 0.0, 1.0}));
  EXPECT_TRUE(three[1].articulated && three[1].actuated);
  EXPECT_EQ(three[0].type, -1);
  EXPECT_FALSE(three[0].articulated || three[0].actuated);

  const auto six = candidate_edges(line({0, 1, 3, 6, 10, 15}), {{0, 5, 0, {}, false, false}});
  EXPECT_EQ(show(six), (std::vector<std::string>{"0-1", "0-2", "0-3", "1-2", "1-3", "2-3", "3-4", "4-5", "2-4",
                                                 "3-5", "2-5", "0-5 joint"}));
  // Two nodes: one negative, or the joint in its place; none for fewer.
  EXPECT_EQ(show(candidate_edges(line({0, 1}), {})), std::vector<std::string>{"0-1"});
  EXPECT_EQ(show(candidate_edges(line({0, 1}), {{1, 0, 2, {}, false, false}})), std::vector<std::string>{"1-0 joint"});
  EXPECT_TRUE(candidate_edges(line({4}), {}).empty());
}

TEST(TrainingSets, ProgramsAnswerHelpWithUsage) {
  for (const char* program : {"kinemora-graphs", "kinemora-corpus-examples", "kinemora-pointclouds"})
    for (const char* flag : {"-h", "--help"}) {
      ::testing::internal::CaptureStdout();
      const int code = training_set_main(program, {flag});
      const std::string out = ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(code, 0) << program << " " << flag;
      EXPECT_EQ(out.rfind(std::string("usage: ") + program + " --datasets DIR", 0), 0u) << out;
    }
}

}  // namespace
}  // namespace kinemora::trainsets
