#pragma once
// The geometry training sets, built offline from robot descriptions on disk:
//  - build_examples: "examples.jsonl" (one Python-json row per joint: robot,
//    source, robot_type, parent, child, features, type, axis_canonical,
//    axis_deviation_deg, world_axis, has_limits, limits) and
//    "examples_meta.json", the tier-1 trainer's input;
//  - build_graphs: "graphs.npz" in the "kinemora.graphs/1" layout
//    (ml/gnn_graph_set.hpp), one graph per robot: a node per part with
//    geometry (its 256-point cloud centred on the points' mean and divided by
//    half its box diagonal), candidate edges = each node's three nearest
//    centres plus every usable true joint, and "graphs_meta.json";
//  - build_pointclouds: "pointclouds.npz" (points f2 (N,512,4), feats f4
//    (N,10), type i1, axis f4 (N,3), articulated b1, robot_id i4,
//    feature_names, type_classes) and "pointclouds_meta.json".
//
// Inputs: the sources below the datasets root (corpus::discover_source_dirs,
// URDF files sorted), optionally a folder of synthetic robots read as
// the source "synthetic", and the development robots of `robot_roots`. A robot is loaded as world-frame parts at zero
// joint position (benchmark::load_sample_from_file) with no mesh read
// outside its source folder; mesh references that resolve to no file inside
// it are refused and counted per robot in the meta file, which also gives
// robots used / skipped / failed per source.
//
// Points come from the shared seeded sampler (ml/point_sampler.hpp), each
// draw seeded from the run seed and the robot's walk position, so one corpus
// and seed give the same files. Half-precision rows that would overflow are
// left out and counted. Every file is written atomically; a run without any
// graph or point-cloud example throws TrainingSetError and writes nothing.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/trainsets/development_robots.hpp"

namespace kinemora::trainsets {

class TrainingSetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TrainingSetInputs {
  std::filesystem::path datasets_root;  // empty: no corpus source
  std::optional<std::filesystem::path> synthetic_dir;
  std::int64_t seed = 0;
  // Folders of development robots (development_robots.hpp), read after the
  // synthetic robots as the source "robots", only the robots of `robot_half`
  // (the check half is for measuring a model, never for training it). Each
  // row of theirs carries the robot's licence note ("licence").
  std::vector<std::filesystem::path> robot_roots;
  Half robot_half = Half::Tune;
  // Which pairs of a development robot become example rows and point-cloud
  // examples (the graph set keeps its true joints): every pair the
  // contact stage finds touching, labelled from the robot's bodies and true
  // joints (contact_pairs.hpp; each row's "pair" says which kind), or only
  // the true joints (the key's and the URDF's fixed joints between parts).
  enum class Pairs { Contacts, Joints };
  Pairs robot_pairs = Pairs::Contacts;
};

inline constexpr int kPointsPerNode = 256;
inline constexpr int kNeighbours = 3;
inline constexpr int kPointsPerPart = 256;
inline constexpr int kContactSamples = 600;

// One true joint of a graph, between node indices.
struct GraphJoint {
  int parent = 0, child = 0, type = 0;  // type: the joint class index
  std::array<double, 3> axis{0.0, 0.0, 0.0};
  bool articulated = false, actuated = false;
};

// One candidate edge: a true joint keeps its parent -> child direction and
// values; a proximity negative runs from the smaller index to the larger,
// with type -1, a zero axis and both flags off.
struct CandidateEdge {
  int src = 0, dst = 0;
  bool is_joint = false;
  int type = -1;
  std::array<double, 3> axis{0.0, 0.0, 0.0};
  bool articulated = false, actuated = false;
};

// The candidate edges of one graph, at most one per unordered node pair:
// each node's kNeighbours nearest other centres (equal distances by the lower
// index), pairs in the order first found, node by node; a true joint takes
// its pair's place there, and the joints no node proposed follow in their
// order. Of several joints on one pair the last one's values count, at the
// first one's place.
std::vector<CandidateEdge> candidate_edges(const std::vector<std::array<double, 3>>& centres,
                                           const std::vector<GraphJoint>& joints);

// Each returns the meta object it wrote.
Json build_examples(const TrainingSetInputs& in, const std::filesystem::path& out_dir);
Json build_graphs(const TrainingSetInputs& in, const std::filesystem::path& out_dir);
Json build_pointclouds(const TrainingSetInputs& in, const std::filesystem::path& out_dir);

// The command line shared by the three programs: --datasets (required
// unless --robots is given), --out (default "out/corpus"), --synthetic,
// --robots (repeatable), --half (tune, the default, or check), --pairs
// (contacts, the default, or joints; the example rows and the point clouds), --seed. -h / --help prints the
// usage and the options to standard output and exits 0. Exit 2 on a usage
// error.
int training_set_main(const std::string& program, const std::vector<std::string>& args);

}  // namespace kinemora::trainsets
