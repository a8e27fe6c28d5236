#pragma once
// The segmentation training set: fused shells cut into convex fragments,
// every fragment labelled with the rigid body it came from, stored as
// fragment graphs "segments/graphs.npz" under the output folder in the
// "kinemora.seggraphs/1" layout (ml/segment_graph_set.hpp) that the
// segmentation network's trainer reads.
//
// One road for every source: the bodies of a robot or an assembly are fused
// into one closed shell (fuse), the shell is over-segmented by the fragmenter
// inference uses (coacd_fragments: collision::segmentation_fragments, so
// training and inference see one fragment distribution), each fragment is
// voted to the body whose surface samples lie nearest to most of its own
// (label_fragment), fragments with a clear owner are kept, and the kept
// fragments become one graph (graph_from_labeled_fragments). Synthetic
// assemblies may also pass their primitives straight in as labelled
// fragments. Draws are seeded (the vote's samples from the caller's seed, the
// node clouds by the predictors' own sampler), so one input gives one file.
//
// Failures: every refusal of a graph is "no graph" (std::nullopt) and counts
// as a failed robot or assembly; a build that keeps no graph throws
// TrainingSetError ("no segmentation graphs extracted", "no synthetic
// segmentation graphs extracted") and leaves the graph file as it was. Other
// errors reach the caller. The file is always written whole and atomically,
// also at the checkpoints of long runs, so an interrupted run leaves the
// last complete checkpoint.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/json.hpp"
#include "kinemora/ml/segment_graph_set.hpp"
#include "kinemora/models.hpp"

namespace kinemora::trainsets {

using geometry::TriMesh;

inline constexpr std::int64_t MONOLITH_MAX_FACES = 1500;  // face budget of the shell before decomposition
inline constexpr int K_NEIGHBORS = 4;                     // nearest fragments each fragment links to
inline constexpr int OWNER_SAMPLES = 300;                 // vote points per body and per fragment
inline constexpr double OWNER_MIN_SHARE = 0.55;           // smallest winning share of a kept fragment
inline constexpr int MIN_PARTS = 2;                       // fewest bodies that give a graph
inline constexpr int kSegmentPointsPerNode = 256;         // points of each fragment's cloud
inline constexpr int kCorpusCheckpointEvery = 3;          // graphs between corpus checkpoints
inline constexpr int kSyntheticCheckpointEvery = 10;      // graphs between synthetic checkpoints

// A part holding only a mesh named `name` with these arrays.
AssemblyPart as_part(const std::string& name, const Vertices& verts, const Faces& faces);

// One closed connected shell of the bodies (metres, their frame), capped at
// MONOLITH_MAX_FACES (cap_faces), or nothing. First the exact union
// (geometry::exact_union: every body's shells must be closed solids); when a
// precondition fails, the union errs, or the union is not one body, the
// concatenated bodies are voxelised solid at a pitch of their box diagonal
// / 50 (0.001 for a diagonal of 0) and the grid's closed surface is taken
// (geometry::voxel_surface); that must be one body too. `route`, when
// given, is set to "union" or "voxel: " and why the union was not taken.
std::optional<TriMesh> fuse(const std::vector<TriMesh>& part_meshes, std::string* route = nullptr);

// The mesh itself at or under MONOLITH_MAX_FACES faces; above, quadric
// decimation toward the cap in steps that at most halve the faces, each
// kept only when it keeps a closed mesh closed; where a step fails the mesh
// stays as far as it got (above the cap; the fragmenter then caps it).
TriMesh cap_faces(TriMesh mesh);

// collision::segmentation_fragments of the shell with MONOLITH_MAX_FACES.
std::vector<TriMesh> coacd_fragments(const TriMesh& monolith);

// OWNER_SAMPLES surface points of a mesh with faces (seeded), else its
// vertices, however many.
geometry::Points vote_points(const TriMesh& mesh, std::int64_t seed);

// One nearest-point tree per body, in body order; a body without any point
// has none and so can never own a fragment.
struct OwnerTrees {
  std::vector<std::optional<geometry::KdTree>> trees;
};
OwnerTrees owner_trees(const std::vector<TriMesh>& part_meshes, std::int64_t seed = 0);

// The body nearest to most of the fragment's vote points (each point goes to
// its nearest body, ties to the lower index; the most points wins, ties to
// the lower index) and the share of points it won; (-1, 0.0) for a fragment
// without points or when no body has points.
struct FragmentLabel {
  std::int64_t label = -1;
  double share = 0.0;
};
FragmentLabel label_fragment(const TriMesh& frag, const OwnerTrees& trees, std::int64_t seed = 0);

// The graph of labelled fragments: node i is fragment i (its 256-point cloud
// as ml::node_cloud gives it, its seven part features, its label as passed),
// edges link each fragment to its K_NEIGHBORS nearest by area centroid
// (ingest::nearest_fragment_edges, the rule inference uses), i < j,
// ascending; same_part where both labels agree; the three edge features.
// Nothing when there are fewer than two fragments, fewer than two distinct
// labels or no edge. robot, source and robot_id are set from the arguments.
std::optional<ml::SegmentGraph> graph_from_labeled_fragments(const std::vector<TriMesh>& frags,
                                                             const std::vector<std::int64_t>& labels,
                                                             const std::string& name, const std::string& source,
                                                             std::int64_t rid);

// Bodies -> fused shell -> fragments -> owners -> graph, or nothing: fewer
// than MIN_PARTS bodies, no shell, fewer fragments than bodies, or a refusal
// of graph_from_labeled_fragments over the fragments whose owner won at
// least OWNER_MIN_SHARE of the vote. Labels are indices into part_meshes.
std::optional<ml::SegmentGraph> graph_from_bodies(const std::vector<TriMesh>& part_meshes, const std::string& name,
                                                  const std::string& source, std::int64_t rid, std::int64_t seed = 0);

// The summary of a build, keys in this order: n_graphs, n_edges,
// n_same_part, robots_failed, points_per_node.
Json segment_set_summary(const std::vector<ml::SegmentGraph>& graphs, std::int64_t failed);

// Graphs of the corpus robots in the source folders of the datasets root
// (corpus::discover_source_dirs, as the other training sets walk them; URDF
// files sorted; source: the folder, or the sub-source of
// "urdf_files_dataset-main" paths), at most `limit` graphs (checked before
// each robot). A robot that fails to load or gives no graph counts as
// failed; a file that does not parse or has fewer than two parts with faces
// is skipped. Checkpoint every kCorpusCheckpointEvery graphs.
Json build_segments(const std::filesystem::path& datasets_root, const std::filesystem::path& out_dir,
                    std::optional<std::int64_t> limit = std::nullopt);

// Graphs of n synthetic assemblies, assembly i from seed + i, named
// corpus::synthetic_assembly_name(i), source "synthetic": fused and
// decomposed (coacd, checkpoint every kSyntheticCheckpointEvery graphs) or
// their primitives taken as the fragments (no checkpoints).
Json build_segments_synthetic(std::int64_t n, const std::filesystem::path& out_dir, std::int64_t seed = 0,
                              bool coacd = true);

}  // namespace kinemora::trainsets
