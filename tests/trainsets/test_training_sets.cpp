// The geometry training sets from small primitive robots: each set read back
// by its trainer's reader and by numpy, the meta files by strict json.
#include <gtest/gtest.h>

#include <lzma.h>

#include <fstream>
#include <sstream>

#include "kinemora/ml/gnn_graph_set.hpp"
#include "kinemora/ml/pointnet_trainer.hpp"
#include "kinemora/ml/rule_evidence.hpp"
#include "kinemora/ml/tier1_trainer.hpp"
#include "kinemora/trainsets/training_sets.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::trainsets {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The link gets a visual and no collision element, so the builders must take its shape from the
// visual. `xyz` shifts the shape within the link's own frame, not the link.
std::string link(const std::string& name, const std::string& geometry, const std::string& xyz = "0 0 0") {
  return "<link name='" + name + "'><visual><origin xyz='" + xyz + "'/><geometry>" + geometry +
         "</geometry></visual></link>";
}
// The limit element is written for fixed joints as well. Its -1 and 1 come back as the limits of a
// row in the examples test.
std::string joint(const std::string& type, const std::string& parent, const std::string& child, const std::string& xyz,
                  const std::string& axis = "0 0 1") {
  return "<joint name='" + parent + "_" + child + "' type='" + type + "'><parent link='" + parent + "'/><child link='" +
         child + "'/><origin xyz='" + xyz + "'/><axis xyz='" + axis +
         "'/><limit lower='-1' upper='1' effort='5' velocity='1'/></joint>";
}
// Without `extra_link` the robot is a chain of four links and three joints: revolute about z,
// revolute about y, then fixed. A non-empty `extra_link` must define a link named "cam", because
// the prismatic joint added with it names that link as its child.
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
  // Declared before `root` and `synth`, because members are initialised in declaration order and
  // both paths are built from it.
  TempDir dir;
  fs::path root = dir / "datasets";
  fs::path synth = dir / "synthetic";
  Corpus() {
    dir.write("datasets/Mini-Arm-main/urdf/arm_a.urdf", arm("arm_a"));
    // Besides "cam" this robot has "lidar", which no joint attaches and whose mesh path climbs out
    // of the robot's folder. The tests expect the mesh to be refused and counted once while the
    // robot itself is still used.
    dir.write("datasets/Quadruped-main/urdf/arm_b.urdf",
              arm("arm_b", link("cam", "<box size='0.05 0.05 0.05'/>") +
                               "<link name='lidar'><visual><geometry><mesh filename='../../../../etc/lidar.stl'/></geometry></visual></link>"));
    // The text ends inside a tag. The tests expect it to count as a skipped robot of its source,
    // not a failed one, and the build to go on.
    dir.write("datasets/Quadruped-main/urdf/broken.urdf", "<robot name='x'><link");
    dir.write("synthetic/synth_0.urdf", arm("synth_0"));
  }
  TrainingSetInputs inputs() const { return {root, synth, 7}; }
};

// A script that raises exits non-zero and is reported with its text. EXPECT is used because ASSERT
// returns without a value and would not compile in a function that returns a string.
std::string python(const std::string& script) {
  const auto r = kinemora::testing::run_command({"/usr/bin/python3", "-c", script});
  EXPECT_EQ(r.exit_code, 0) << script;
  return r.out;
}

// Strict json: NaN and Infinity are refused; prints the per-source counts.
std::string strict_json(const fs::path& file, const std::string& expr) {
  // json.load calls parse_constant for NaN, Infinity and -Infinity, so raising there makes Python
  // exit non-zero. sort_keys fixes the order of object keys, so callers can compare the whole
  // text, including the newline that print adds.
  return python("import json\ndef bad(x): raise ValueError(x)\nm = json.load(open('" + file.string() +
                "'), parse_constant=bad)\nprint(json.dumps(" + expr + ", sort_keys=True))");
}

TEST(TrainingSets, ExamplesFeedTheTier1TrainerAndCountSources) {
  Corpus c;
  const fs::path out = c.dir / "out";
  const Json meta = build_examples(c.inputs(), out);
  EXPECT_EQ(meta["robots"], 3);
  // arm_a and synth_0 give three joints each, arm_b four with its prismatic one.
  EXPECT_EQ(meta["examples"], 3 + 4 + 3);
  // Two revolute joints and one fixed joint in each of three robots make 6 and 3. A type that does
  // not occur has no entry here, whereas the point cloud histogram lists continuous with 0.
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
  // A corpus source is named after the first folder below the datasets root. Refused meshes are
  // counted under the robot file's path relative to that root.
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
  // The five are base, upper, fore, tool and cam. The lidar link lost its only shape with the
  // refused mesh, so it is no node.
  EXPECT_EQ(g.nodes, 5);
  // The prismatic joint keeps its direction and axis; proximity pairs run low to high.
  bool saw_prismatic = false;
  // Edge data lies in flat arrays: edge e has its two node numbers from 2 * e and its axis from 3
  // * e. Type numbers follow the class list of the point cloud set, 0 for fixed and 3 for
  // prismatic.
  for (std::size_t e = 0; e < g.edge_count(); ++e) {
    if (!g.is_joint[e]) {
      EXPECT_EQ(g.edge_type[e], -1);
      EXPECT_LT(g.edges[2 * e], g.edges[2 * e + 1]);
    } else if (g.edge_type[e] == 3) {
      saw_prismatic = true;
      EXPECT_FLOAT_EQ(g.edge_axis[3 * e], 1.0F);
    } else if (g.edge_type[e] == 0) {
      // The URDF gives the fixed joint the axis 0 0 1, yet the set must hold 0 for z: a joint that
      // cannot move keeps no direction.
      EXPECT_FALSE(g.edge_articulated[e]);
      EXPECT_FLOAT_EQ(g.edge_axis[3 * e + 2], 0.0F);
    }
  }
  EXPECT_TRUE(saw_prismatic);
  // The 13 nodes are 4 + 5 + 4, and the offsets have one entry more than there are graphs. arm_a
  // and synth_0 have the same shapes, so the first graph's edge count is taken twice. String
  // widths follow the longest entry: "synth_0" has 7 characters, "Quadruped-main" 14.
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
  // Each row holds 512 points, 256 flagged 0 in the fourth column and then 256 flagged 1. The
  // robot numbers repeat 3, 4 and 3 times, once per joint. Row 2 is arm_a's fixed joint, with type
  // 0 and a zero axis.
  EXPECT_EQ(python("import numpy as np\nz = np.load('" + (out / "pointclouds.npz").string() +
                   "', allow_pickle=False)\nfor k in z.files: print(k, z[k].dtype.str, z[k].shape)\n"
                   "p = z['points']\nprint(bool((p[:, :256, 3] == 0).all() and (p[:, 256:, 3] == 1).all()), list(z['robot_id']),"
                   " list(z['type']), z['axis'][2].tolist(), list(z['type_classes']))"),
            "points <f2 (10, 512, 4)\nfeats <f4 (10, 10)\ntype |i1 (10,)\naxis <f4 (10, 3)\narticulated |b1 (10,)\n"
            "robot_id <i4 (10,)\nfeature_names <U19 (10,)\ntype_classes <U10 (4,)\n"
            "True [0, 0, 0, 1, 1, 1, 1, 2, 2, 2] [1, 1, 0, 1, 1, 0, 3, 1, 1, 0] [0.0, 0.0, 0.0] "
            "['fixed', 'revolute', 'continuous', 'prismatic']\n");
  const fs::path again = c.dir / "again";
  // The files are compared whole, so besides the sampled points the archive itself must not vary,
  // for instance through a clock time stored with its entries.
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
  // With no robot found, the graph and point cloud builders throw and must leave no archive
  // behind, while the example builder returns a count of 0.
  EXPECT_THROW(build_graphs(none, dir / "out"), TrainingSetError);
  EXPECT_THROW(build_pointclouds(none, dir / "out"), TrainingSetError);
  EXPECT_FALSE(fs::exists(dir / "out" / "graphs.npz"));
  EXPECT_FALSE(fs::exists(dir / "out" / "pointclouds.npz"));
  EXPECT_EQ(build_examples(none, dir / "out")["examples"], 0);
  // The first call lacks --datasets and the second has a negative seed; both count as usage
  // errors.
  EXPECT_EQ(training_set_main("kinemora-graphs", {"--out", "x"}), 2);
  EXPECT_EQ(training_set_main("kinemora-graphs", {"--datasets", "x", "--seed", "-3"}), 2);
}

// Candidate edges of nodes on a line: each node's nearest others, a joint in
// its pair's place, and a joint no node proposes after all negatives.
// A box as one OBJ object, its vertex numbers counted from `base`.
std::string obj_box(const std::string& name, double x0, double y0, double z0, double x1, double y1, double z1, int base) {
  std::ostringstream o;
  o << "o " << name << "\n";
  // The bits of i pick the corner: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5, binary 101, is
  // (x1, y0, z1).
  for (int i = 0; i < 8; ++i)
    o << "v " << (i & 1 ? x1 : x0) << " " << (i & 2 ? y1 : y0) << " " << (i & 4 ? z1 : z0) << "\n";
  // Two triangles per face, wound so that the normals point outwards as long as each lower bound
  // is below its upper one. The table depends on the corner order above.
  const int f[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                        {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  // OBJ counts vertices from 1 across the whole file, not per object. With eight per box, three
  // boxes in one file need the bases 1, 9 and 17.
  for (const auto& t : f) o << "f " << base + t[0] << " " << base + t[1] << " " << base + t[2] << "\n";
  return o.str();
}

// A development robot folder: a column on a plate turning about z, a tool
// bolted on the column; the answer key, the URDF and the packed assembly.
// With `column_body` the column's geometry belongs to that link, bolted under
// the joint's own link "column", which has none (a drive frame).
void development_robot(const TempDir& dir, const std::string& name, const std::string& column_body = "column") {
  // The column starts at z 0.02 where the plate ends, and the tool at 0.3 where the column ends.
  // Plate and tool are 0.28 apart, so just two pairs touch, and the tests expect two rows per
  // robot.
  const std::string obj = obj_box("plate", -0.2, -0.2, 0.0, 0.2, 0.2, 0.02, 1) +
                          obj_box("column", -0.03, -0.03, 0.02, 0.03, 0.03, 0.3, 9) +
                          obj_box("tool", -0.02, -0.02, 0.3, 0.02, 0.02, 0.34, 17);
  // The spare 1024 bytes leave room for the xz container around data that hardly shrinks. The
  // encoder puts the true length in `written`, and the file must end there, since the rest of the
  // buffer is no part of the stream.
  std::vector<std::uint8_t> packed(obj.size() + 1024);
  std::size_t written = 0;
  ASSERT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(obj.data()),
                                    obj.size(), packed.data(), &written, packed.size()),
            LZMA_OK);
  dir.write("robots/" + name + "/assembly.obj.xz", std::string(packed.begin(), packed.begin() + written));
  // The key names just the hinge and maps each object to its link; the bolt that holds the tool is
  // stated in the URDF alone.
  dir.write("robots/" + name + "/joints.json", R"({"robot": ")" + name + R"(", "joints": [
      {"name": "j1", "type": "revolute", "parent": "base", "child": "column", "axis": [0, 0, 1], "anchor": [0, 0, 0.02]}],
    "objects": {"plate": "base", "column": ")" + column_body + R"(", "tool": "tool"}})");
  const std::string body = column_body == "column" ? std::string()
                                                    : "<link name='" + column_body + "'/>" +
                                                          joint("fixed", "column", column_body, "0 0 0");
  dir.write("robots/" + name + "/" + name + ".urdf",
            "<robot name='" + name + "'><link name='base'/><link name='column'/><link name='tool'/><link name='frame'/>" +
                joint("revolute", "base", "column", "0 0 0.02") + body +
                joint("fixed", column_body, "tool", "0 0 0.28") + joint("fixed", "tool", "frame", "0 0 0.02") +
                "</robot>");
}

TEST(TrainingSets, DevelopmentRobotsTrainOnlyFromTheTuneHalfAndKeepTheirLicence) {
  TempDir dir;
  development_robot(dir, "tuna");
  development_robot(dir, "checka");
  dir.write("robots/README.txt",
            "robot | kind | source repo @ commit | licence | links\n"
            "tuna | arm, 1R | maker/tuna @ 1 | MIT (LICENSE) | 3\n"
            "checka | arm, 1R | maker/checka @ 2 | BSD-3-Clause | 3\n");
  dir.write("robots/CHECK.txt", "# measured only\nchecka\n");
  // A corpus copy of the check robot trains no more than the original.
  dir.write("datasets/Mini-Arm-main/urdf/checka.urdf", arm("checka"));
  dir.write("datasets/Mini-Arm-main/urdf/arm_a.urdf", arm("arm_a"));

  TrainingSetInputs in{dir / "datasets", std::nullopt, 0, {dir / "robots"}};
  const Json meta = build_examples(in, dir / "tune");
  const auto tune = ml::load_examples(dir / "tune" / "examples.jsonl");
  // std::unique removes adjacent repeats only, so the rows of one robot must stand together for
  // the list to match. The reader keeps the JSON quotes in `groups`, hence the quoted names.
  std::vector<std::string> robots(tune.groups.begin(), tune.groups.end());
  robots.erase(std::unique(robots.begin(), robots.end()), robots.end());
  EXPECT_EQ(robots, (std::vector<std::string>{"\"arm_a\"", "\"tuna\""}));
  EXPECT_EQ(meta["licences"], Json::parse(R"j({"tuna": "MIT (LICENSE)"})j"));
  std::ifstream rows(dir / "tune" / "examples.jsonl");
  std::vector<std::string> kinds;
  for (std::string line; std::getline(rows, line);) {
    const Json row = Json::parse(line);
    if (row["robot"] != "tuna") continue;
    EXPECT_EQ(row["source"], "robots");
    EXPECT_EQ(row["licence"], "MIT (LICENSE)");
    // What the rules see at the pair rides along for models that read it.
    EXPECT_EQ(row["evidence"].size(), ml::EVIDENCE_NAMES.size());
    kinds.push_back(row["type"].get<std::string>() + " " + row["child"].get<std::string>() + " (" +
                    row["pair"].get<std::string>() + ")");
  }
  // The two touching pairs: the key's hinge, and the tool bolted to the
  // column's body (the frame without geometry is no part).
  EXPECT_EQ(kinds, (std::vector<std::string>{"revolute column (joint)", "fixed tool (one body)"}));
  // The sum of 2 covers the development robot alone; arm_a's three joints are not counted by pair.
  EXPECT_EQ(meta["by_pair"], Json::parse(R"j({"joint": 1, "one body": 1})j"));

  in.datasets_root.clear();
  in.robot_half = Half::Check;
  build_examples(in, dir / "check");
  const auto check = ml::load_examples(dir / "check" / "examples.jsonl");
  EXPECT_EQ(std::set<std::string>(check.groups.begin(), check.groups.end()), (std::set<std::string>{"\"checka\""}));
  EXPECT_EQ(check.size(), 2U);
}

// A key joint whose child link has no geometry of its own trains between the
// parts that stand for its two sides, with the key's type and axis.
TEST(TrainingSets, AJointOfALinkWithoutGeometryTrainsOnThePartItsBodyCarries) {
  TempDir dir;
  development_robot(dir, "drive", "column_body");
  TrainingSetInputs in{fs::path(), std::nullopt, 0, {dir / "robots"}};
  build_examples(in, dir / "out");
  std::ifstream rows(dir / "out" / "examples.jsonl");
  std::vector<std::string> kinds;
  for (std::string line; std::getline(rows, line);) {
    const Json row = Json::parse(line);
    kinds.push_back(row["type"].get<std::string>() + " " + row["parent"].get<std::string>() + " " +
                    row["child"].get<std::string>());
    if (row["type"] == "revolute") {
      EXPECT_EQ(row["axis_canonical"], "+Z");
    }
  }
  // The key's hinge has "column" as its child, but the column object belongs to column_body, so
  // the row names that link instead. The same link is then the parent of the tool.
  EXPECT_EQ(kinds, (std::vector<std::string>{"revolute base column_body", "fixed column_body tool"}));
  // The point clouds take the same two touching pairs.
  EXPECT_EQ(build_pointclouds(in, dir / "clouds")["type_hist"],
            Json::parse(R"({"fixed": 1, "revolute": 1, "continuous": 0, "prismatic": 0})"));
}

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
  // Node 0 proposes 0-1 and 0-2, and node 1 adds 1-2. The joint runs from 2 to 0, so it takes the
  // place of 0-2 and keeps its own direction.
  const auto three = candidate_edges(line({0, 1, 10}), {back});
  EXPECT_EQ(show(three), (std::vector<std::string>{"0-1", "2-0 joint", "1-2"}));
  EXPECT_EQ(three[1].type, 1);
  EXPECT_EQ(three[1].axis, (std::array<double, 3>{0.0, 0.0, 1.0}));
  EXPECT_TRUE(three[1].articulated && three[1].actuated);
  EXPECT_EQ(three[0].type, -1);
  EXPECT_FALSE(three[0].articulated || three[0].actuated);

  // Each node proposes its three nearest others, nearest first, and a pair already present is not
  // added again. Node 4 at 10 has nodes 3, 5 and 2 at distances 4, 5 and 7; 3-4 is already there,
  // so 4-5 and 2-4 follow. Neither end proposes 0-5, so its joint comes last.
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
      // rfind with start 0 can match at the beginning only, so this is a prefix test and the rest
      // of the help text may change.
      EXPECT_EQ(out.rfind(std::string("usage: ") + program + " --datasets DIR", 0), 0u) << out;
    }
}

}  // namespace
}  // namespace kinemora::trainsets
