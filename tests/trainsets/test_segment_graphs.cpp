// The segmentation training set: bodies fused into one shell, the owner
// vote, the fragment graph and the two builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "geometry/shapes.hpp"
#include "kinemora/corpus/synthetic_assemblies.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh_union.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/ml/gnn_checkpoint.hpp"
#include "kinemora/ml/segment_graph_set.hpp"
#include "kinemora/ml/segment_predictor.hpp"
#include "kinemora/trainsets/segment_graphs.hpp"
#include "kinemora/trainsets/training_sets.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::trainsets {
namespace {

namespace fs = std::filesystem;
using geometry::Vec3;
using geometry::shapes::box;
using kinemora::testing::TempDir;

TEST(Fuse, BodiesBecomeOneClosedShellOrNothing) {
  // Boxes of 1 x 1 x 1; the second overlaps the first by 0.5 x 0.7 x 0.8.
  const TriMesh a = box(Vec3::Ones()), b = box(Vec3::Ones(), Vec3(0.5, 0.3, 0.2));
  // Two cubes meeting along an edge, as one body: not a manifold solid.
  const TriMesh c1 = box(Vec3::Ones()), c2 = box(Vec3::Ones(), Vec3(1, 1, 0));
  const TriMesh edge_pair = geometry::concatenate_meshes({&c1, &c2});
  const TriMesh point = geometry::make_mesh(Vertices::Zero(3, 3), (Faces(1, 3) << 0, 1, 2).finished());
  const struct {
    const char* name;
    std::vector<TriMesh> bodies;
    bool one_shell;
    double volume;     // expected volume, or 0 to skip
    double tolerance;  // relative
  } cases[] = {
      {"overlapping boxes: exact union", {a, b}, true, 2.0 - 0.5 * 0.7 * 0.8, 0.01},
      {"far apart: no single body", {a, box(Vec3::Ones(), Vec3(5, 0, 0))}, false, 0, 0},
      // The edge pair fails the union's preconditions; the voxel remesh
      // welds it and the box over its edge into one closed shell.
      {"non-manifold body: voxel remesh", {edge_pair, box(Vec3(0.4, 0.4, 2), Vec3(0.5, 0.5, 0))}, true, 0, 0},
      {"no extent: the pitch falls back", {point, point}, true, 0, 0},
  };
  for (const auto& c : cases) {
    const std::optional<TriMesh> shell = fuse(c.bodies);
    ASSERT_EQ(shell.has_value(), c.one_shell) << c.name;
    if (!shell) continue;
    EXPECT_TRUE(geometry::is_watertight(*shell)) << c.name;
    EXPECT_EQ(geometry::component_faces(*shell).size(), 1U) << c.name;
    EXPECT_EQ(geometry::euler_characteristic(*shell), 2) << c.name;
    if (c.volume == 0) continue;
    // The fine voxel shell stays above the cap where no closed reduction
    // reaches it (the fragmenter caps it); the union's shell is small.
    EXPECT_LE(shell->num_faces(), MONOLITH_MAX_FACES) << c.name;
    EXPECT_NEAR(geometry::signed_volume(*shell), c.volume, c.tolerance * c.volume) << c.name;
  }
}

TEST(Fuse, CapFacesKeepsSmallShellsAndDecimatesLargeOnes) {
  const TriMesh at_cap = geometry::shapes::uv_sphere(1.0, 26, 30), above = geometry::shapes::uv_sphere(1.0, 51, 30);
  ASSERT_EQ(at_cap.num_faces(), 1500);
  ASSERT_EQ(above.num_faces(), 3000);
  const TriMesh same = cap_faces(at_cap);
  EXPECT_EQ(same.faces, at_cap.faces);
  EXPECT_EQ(same.vertices, at_cap.vertices);
  const TriMesh reduced = cap_faces(above);
  EXPECT_LE(reduced.num_faces(), MONOLITH_MAX_FACES);
  EXPECT_GT(reduced.num_faces(), 1000);
  EXPECT_TRUE(geometry::is_watertight(reduced));
  EXPECT_TRUE(coacd_fragments(geometry::make_mesh(Vertices::Identity(3, 3), (Faces(1, 3) << 0, 1, 2).finished())).empty());
}

TEST(OwnerVote, TheNearestBodyWinsAndAnEmptyBodyNever) {
  // Bodies 0, 1, 3 are small boxes on the x axis at 1, 2 and 4; body 2 has
  // no geometry (it used to stand at the origin and win what lay near it).
  const std::vector<TriMesh> bodies = {box(Vec3::Constant(0.2), Vec3(1, 0, 0)), box(Vec3::Constant(0.2), Vec3(2, 0, 0)),
                                       TriMesh{}, box(Vec3::Constant(0.2), Vec3(4, 0, 0))};
  const OwnerTrees trees = owner_trees(bodies);
  ASSERT_EQ(trees.trees.size(), 4U);
  EXPECT_FALSE(trees.trees[2].has_value());
  auto points = [](std::vector<Vec3> ps) {
    TriMesh m;
    m.vertices.resize(static_cast<Eigen::Index>(ps.size()), 3);
    for (std::size_t i = 0; i < ps.size(); ++i) m.vertices.row(static_cast<Eigen::Index>(i)) = ps[i].transpose();
    return m;
  };
  const struct {
    const char* name;
    TriMesh frag;
    std::int64_t label;
    double share;
  } cases[] = {
      {"inside body 3", box(Vec3::Constant(0.1), Vec3(4, 0, 0)), 3, 1.0},
      {"near the origin", box(Vec3::Constant(0.1)), 0, 1.0},
      // Vertices only: they vote as they are, 2 for body 1 and 2 for body 0.
      {"a tie goes to the lower body", points({{2, 0, 0}, {2.1, 0, 0}, {1, 0, 0}, {0.9, 0, 0}}), 0, 0.5},
      {"three of four", points({{4, 0, 0}, {4, 0.1, 0}, {3.9, 0, 0}, {1.1, 0, 0}}), 3, 0.75},
      {"no points", TriMesh{}, -1, 0.0},
  };
  for (const auto& c : cases) {
    const FragmentLabel l = label_fragment(c.frag, trees);
    EXPECT_EQ(l.label, c.label) << c.name;
    EXPECT_DOUBLE_EQ(l.share, c.share) << c.name;
  }
  const OwnerTrees one = owner_trees({bodies[1]});
  EXPECT_EQ(label_fragment(bodies[3], one).label, 0);
  EXPECT_DOUBLE_EQ(label_fragment(bodies[3], one).share, 1.0);
  EXPECT_EQ(label_fragment(bodies[0], owner_trees({TriMesh{}})).label, -1);
}

std::vector<TriMesh> row_of_boxes(int n, double spacing = 1.0) {
  std::vector<TriMesh> out;
  for (int i = 0; i < n; ++i) out.push_back(box(Vec3::Constant(0.5), Vec3(spacing * i, 0.1 * i * i, 0)));
  return out;
}

TEST(FragmentGraph, RefusesUselessExamplesAndKeepsTheLabelsAsGiven) {
  EXPECT_FALSE(graph_from_labeled_fragments(row_of_boxes(1), {0}, "r", "s", 0));
  EXPECT_FALSE(graph_from_labeled_fragments(row_of_boxes(2), {4, 4}, "r", "s", 0));

  const auto two = graph_from_labeled_fragments(row_of_boxes(2), {0, 1}, "arm", "Mini-Arm-main", 7);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->robot, "arm");
  EXPECT_EQ(two->source, "Mini-Arm-main");
  EXPECT_EQ(two->robot_id, 7);
  EXPECT_EQ(two->nodes, 2);
  EXPECT_EQ(two->node_points.size(), 2U * 256 * 3);
  EXPECT_EQ(two->node_feats.size(), 2U * 7);
  EXPECT_EQ(two->edges, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(two->same_part, (std::vector<char>{0}));
  ASSERT_TRUE(two->edge_feats);
  EXPECT_EQ(two->edge_feats->size(), 3U);

  const auto labelled = graph_from_labeled_fragments(row_of_boxes(3), {7, 7, 3}, "r", "s", 0);
  ASSERT_TRUE(labelled);
  EXPECT_EQ(labelled->frag_label, (std::vector<std::int64_t>{7, 7, 3}));
  EXPECT_EQ(labelled->edges, (std::vector<std::int64_t>{0, 1, 0, 2, 1, 2}));
  EXPECT_EQ(labelled->same_part, (std::vector<char>{1, 0, 0}));

  EXPECT_EQ(graph_from_labeled_fragments(row_of_boxes(5), {0, 1, 0, 1, 0}, "r", "s", 0)->edge_count(), 10U);
  const auto many = graph_from_labeled_fragments(row_of_boxes(12), {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}, "r", "s", 0);
  ASSERT_TRUE(many);
  EXPECT_LE(many->edge_count(), 4U * 12);
  std::vector<std::pair<std::int64_t, std::int64_t>> rows;
  for (std::size_t e = 0; e < many->edge_count(); ++e) rows.emplace_back(many->edges[2 * e], many->edges[2 * e + 1]);
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
  EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end());
  for (const auto& [i, j] : rows) EXPECT_LT(i, j);
}

TEST(FragmentGraph, FromBodiesLabelsFragmentsByTheirBody) {
  EXPECT_FALSE(graph_from_bodies({}, "r", "s", 0));
  EXPECT_FALSE(graph_from_bodies({box(Vec3::Ones())}, "r", "s", 0));
  EXPECT_FALSE(graph_from_bodies({box(Vec3::Ones()), box(Vec3::Ones(), Vec3(5, 0, 0))}, "r", "s", 0));

  const std::vector<TriMesh> bodies = corpus::generate_assembly(2);
  const auto g = graph_from_bodies(bodies, "synthetic_0002", "synthetic", 3);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->robot_id, 3);
  EXPECT_GE(g->nodes, 2);
  for (const auto label : g->frag_label) {
    EXPECT_GE(label, 0);
    EXPECT_LT(label, static_cast<std::int64_t>(bodies.size()));
  }
  // The draws are seeded: the same bodies give the same graph.
  const auto again = graph_from_bodies(bodies, "synthetic_0002", "synthetic", 3);
  EXPECT_EQ(again->node_points, g->node_points);
  EXPECT_EQ(again->frag_label, g->frag_label);
}

TEST(SyntheticSet, BothRoutesWriteTheGraphsTheyCount) {
  TempDir dir;
  try {
    build_segments_synthetic(0, dir / "none");
    ADD_FAILURE() << "no graph must be an error";
  } catch (const TrainingSetError& e) {
    EXPECT_STREQ(e.what(), "no synthetic segmentation graphs extracted");
  }
  EXPECT_TRUE(fs::is_directory(dir / "none" / "segments"));
  EXPECT_FALSE(fs::exists(dir / "none" / "segments" / "graphs.npz"));

  const Json prim = build_segments_synthetic(3, dir / "prim", 7, /*coacd=*/false);
  EXPECT_EQ(prim, Json::parse(R"({"n_graphs": 3, "n_edges": )" + prim["n_edges"].dump() + R"(, "n_same_part": )" +
                              prim["n_same_part"].dump() + R"(, "robots_failed": 0, "points_per_node": 256})"));
  const auto set = ml::load_segment_graph_set(dir / "prim" / "segments" / "graphs.npz");
  ASSERT_EQ(set.graphs.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(set.graphs[i].robot, corpus::synthetic_assembly_name(static_cast<std::int64_t>(i)));
    EXPECT_EQ(set.graphs[i].source, "synthetic");
    EXPECT_EQ(set.graphs[i].robot_id, static_cast<std::int64_t>(i));
    // The primitives of assembly i (from seed 7 + i) are its nodes.
    EXPECT_EQ(set.graphs[i].frag_label.size(), corpus::generate_labeled_assembly(7 + static_cast<std::int64_t>(i)).labels.size());
  }
  build_segments_synthetic(3, dir / "prim2", 7, false);
  EXPECT_EQ(read_text_file(dir / "prim" / "segments" / "graphs.npz"), read_text_file(dir / "prim2" / "segments" / "graphs.npz"));

  const Json fused = build_segments_synthetic(6, dir / "fused", 0);
  const auto fset = ml::load_segment_graph_set(dir / "fused" / "segments" / "graphs.npz");
  std::int64_t edges = 0, same = 0;
  for (const auto& g : fset.graphs) {
    edges += static_cast<std::int64_t>(g.edge_count());
    same += std::count(g.same_part.begin(), g.same_part.end(), 1);
  }
  EXPECT_EQ(fused["n_graphs"], static_cast<std::int64_t>(fset.graphs.size()));
  EXPECT_EQ(fused["n_graphs"].get<std::int64_t>() + fused["robots_failed"].get<std::int64_t>(), 6);
  EXPECT_EQ(fused["n_edges"], edges);
  EXPECT_EQ(fused["n_same_part"], same);
  for (std::size_t i = 0; i < fset.graphs.size(); ++i) EXPECT_EQ(fset.graphs[i].robot_id, static_cast<std::int64_t>(i));
}

std::string urdf_link(const std::string& name, const std::string& size, const std::string& xyz) {
  return "<link name='" + name + "'><visual><origin xyz='" + xyz + "'/><geometry><box size='" + size +
         "'/></geometry></visual></link>";
}
std::string urdf_joint(const std::string& parent, const std::string& child) {
  return "<joint name='" + child + "' type='revolute'><parent link='" + parent + "'/><child link='" + child +
         "'/><axis xyz='0 0 1'/><limit lower='-1' upper='1' effort='1' velocity='1'/></joint>";
}
// An L of three overlapping boxes: a wide base, a post, an arm.
std::string bent_arm(const std::string& name) {
  return "<robot name='" + name + "'>" + urdf_link("base", "0.4 0.4 0.1", "0 0 0.05") +
         urdf_link("post", "0.08 0.08 0.6", "0 0 0.38") + urdf_link("arm", "0.5 0.08 0.08", "0.27 0 0.64") +
         urdf_joint("base", "post") + urdf_joint("post", "arm") + "</robot>";
}

TEST(CorpusSet, WalksTheSourceFoldersUpToTheLimit) {
  TempDir dir;
  dir.write("datasets/Mini-Arm-main/a.urdf", bent_arm("arm_a"));
  dir.write("datasets/Mini-Arm-main/b_broken.urdf", "<robot name='x'><link");
  dir.write("datasets/Mini-Arm-main/c_one_link.urdf", "<robot name='c'>" + urdf_link("base", "1 1 1", "0 0 0") + "</robot>");
  dir.write("datasets/urdf_files_dataset-main/urdf_files/ros/d.urdf", bent_arm("arm_d"));
  dir.write("datasets/elsewhere/e.urdf", bent_arm("arm_e"));
  const Json all = build_segments(dir / "datasets", dir / "out");
  EXPECT_EQ(all["n_graphs"], 3);
  EXPECT_EQ(all["robots_failed"], 1);  // the robot with one link; the broken file is skipped
  const auto set = ml::load_segment_graph_set(dir / "out" / "segments" / "graphs.npz");
  ASSERT_EQ(set.graphs.size(), 3U);
  EXPECT_EQ(set.graphs[0].robot, "arm_a");
  EXPECT_EQ(set.graphs[0].source, "Mini-Arm-main");
  EXPECT_EQ(set.graphs[1].robot, "arm_e");
  EXPECT_EQ(set.graphs[1].source, "elsewhere");
  EXPECT_EQ(set.graphs[2].robot, "arm_d");
  EXPECT_EQ(set.graphs[2].source, "ros");

  EXPECT_EQ(build_segments(dir / "datasets", dir / "one", 1)["n_graphs"], 1);
  EXPECT_THROW(build_segments(dir / "datasets", dir / "zero", 0), TrainingSetError);
  EXPECT_TRUE(fs::is_directory(dir / "zero" / "segments"));
  EXPECT_FALSE(fs::exists(dir / "zero" / "segments" / "graphs.npz"));
}

// The shipped network, trained from these graphs, is what the predictor loads
// and a plain dictionary of tensors for torch.
TEST(ShippedSegmentModel, LoadsAsTheNetworkAndReadsInTorch) {
  const char* data = std::getenv("KINEMORA_DATA_DIR");
  ASSERT_NE(data, nullptr);
  const fs::path models = fs::path(data) / "models";
  if (!ml::torch_io_available()) GTEST_SKIP() << "built without the LibTorch module";
  const auto net = ml::load_segment_model(models);
  ASSERT_TRUE(net);
  EXPECT_EQ(net->settings().n_feats, 7);
  EXPECT_EQ(net->settings().n_edge_feats, 3);
  std::vector<AssemblyPart> frags;
  for (const TriMesh& b : row_of_boxes(3)) frags.push_back(as_part("f", b.vertices, b.faces));
  const auto probs = ml::predict_same_part(frags, {{0, 1}, {1, 2}}, models);
  ASSERT_EQ(probs.size(), 2U);
  for (const auto& [pair, p] : probs) EXPECT_TRUE(p >= 0.0 && p <= 1.0) << p;
  const auto py = kinemora::testing::run_command(
      {"/usr/bin/python3", "-c",
       "import sys, torch\n"
       "c = torch.load(sys.argv[1], weights_only=True)\n"
       "assert c['n_feats'] == 7 and c['n_edge_feats'] == 3, c\n"
       "assert all(v.dtype == torch.float32 for v in c['state_dict'].values())\n",
       (models / "segment_gnn.pt").string()});
  EXPECT_EQ(py.exit_code, 0);
}

}  // namespace
}  // namespace kinemora::trainsets
