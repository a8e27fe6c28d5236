/*
 * Builds graphs that teach which fragments of a fused robot belong to the same part. On the main
 * path the bodies are fused into one closed shell, the shell is cut into fragments, and sample
 * points of a fragment vote for the nearest original body, which becomes its label. Labelled
 * fragments then become nodes, and edges between near neighbours record whether both ends share a
 * label. The corpus and synthetic builders feed this path, or supply ready labels, and collect the
 * results in a GraphList that numbers, checkpoints and writes them.
 */
#include "kinemora/trainsets/segment_graphs.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <set>

#include "kinemora/benchmark/urdf_sample.hpp"
#include "kinemora/collision/fragments.hpp"
#include "kinemora/collision/simplify.hpp"
#include "kinemora/corpus/corpus_build.hpp"
#include "kinemora/corpus/discovery.hpp"
#include "kinemora/corpus/synthetic_assemblies.hpp"
#include "kinemora/corpus/urdf_parse.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh_union.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/geometry/voxel.hpp"
#include "kinemora/geometry/voxel_surface.hpp"
#include "kinemora/ingest/segment.hpp"
#include "kinemora/ml/features.hpp"
#include "kinemora/ml/gnn_predictor.hpp"
#include "kinemora/ml/point_sampler.hpp"
#include "kinemora/trainsets/training_sets.hpp"

namespace kinemora::trainsets {
namespace {

namespace fs = std::filesystem;

// True for exactly one connected component; the empty test comes first, so an empty mesh is never
// passed on to the component search.
bool one_body(const TriMesh& mesh) { return !mesh.empty() && geometry::component_faces(mesh).size() == 1; }

std::optional<TriMesh> voxel_remesh(const std::vector<TriMesh>& part_meshes) {
  std::vector<const TriMesh*> all;
  for (const TriMesh& m : part_meshes) all.push_back(&m);
  const TriMesh joined = geometry::concatenate_meshes(all);
  if (joined.empty()) return std::nullopt;
  // The voxel edge is a fiftieth of the bounding box diagonal, so the resolution follows the
  // robot's size: a diagonal of 1.0 gives 0.02. The fixed value below covers a mesh whose points
  // all coincide, where the pitch would be zero.
  double pitch = geometry::extents(joined).norm() / 50.0;
  if (pitch == 0.0) pitch = 0.001;
  // The interior is filled because an inner wall would count as a further component and fail the
  // one_body test. Parts with a gap that the voxels do not bridge fail it too.
  TriMesh shell = geometry::voxel_surface(geometry::voxelize(joined, pitch, /*fill_interior=*/true));
  if (!one_body(shell)) return std::nullopt;
  return shell;
}

geometry::MeshRef view(const TriMesh& m) { return {m.vertices, m.faces}; }

// The graphs a build keeps, numbered 0, 1, ... in order (the id the next one
// gets is the count so far), and their file, rewritten whole every `every`
// graphs (0: only at the end) and at the end.
class GraphList {
 public:
  GraphList(const fs::path& out_dir, std::size_t every) : file_(out_dir / "segments" / "graphs.npz"), every_(every) {
    // The folder has to exist before the first checkpoint, which may come long before finish.
    fs::create_directories(file_.parent_path());
  }
  // Failures take no number, so the id passed to a graph equals its index in the list once it is
  // added.
  std::int64_t next_id() const { return static_cast<std::int64_t>(graphs_.size()); }
  // A graph, or a failed robot or assembly.
  void add(std::optional<ml::SegmentGraph> g) {
    if (!g) {
      ++failed_;
      return;
    }
    graphs_.push_back(std::move(*g));
    // The test for 0 also guards the modulo. With every_ = 3 the file is rewritten after the
    // third, sixth and ninth graph, each time with all graphs so far.
    if (every_ != 0 && graphs_.size() % every_ == 0) ml::write_segment_graph_set(file_, graphs_);
  }
  void fail() { ++failed_; }
  Json finish(const char* none_kept) const {
    // Thrown before the write, so a run that kept nothing does not leave an empty set behind.
    if (graphs_.empty()) throw TrainingSetError(none_kept);
    ml::write_segment_graph_set(file_, graphs_);
    return segment_set_summary(graphs_, failed_);
  }

 private:
  fs::path file_;
  std::size_t every_;
  std::vector<ml::SegmentGraph> graphs_;
  std::int64_t failed_ = 0;
};

}  // namespace

AssemblyPart as_part(const std::string& name, const Vertices& verts, const Faces& faces) {
  AssemblyPart part;
  part.mesh.name = name;
  part.mesh.vertices = verts;
  part.mesh.faces = faces;
  return part;
}

TriMesh cap_faces(TriMesh mesh) {
  // The shell must stay closed for the owner vote and the decomposition, so
  // only reductions that keep it closed count; a large cut at once breaks a
  // fine voxel shell where halving steps do not.
  while (mesh.num_faces() > MONOLITH_MAX_FACES) {
    // Each step at most halves the face count and never aims below the cap. With a cap of M, a
    // mesh of 5M faces aims for 2.5M, then 1.25M, then M.
    const std::int64_t target = std::max<std::int64_t>(MONOLITH_MAX_FACES, mesh.num_faces() / 2);
    auto reduced = collision::decimate(mesh.vertices, mesh.faces, target);
    // When a step fails or leaves no faces, the last good mesh is kept, so the result can still
    // have more faces than the cap.
    if (!reduced || reduced->second.rows() == 0) break;
    mesh = TriMesh{std::move(reduced->first), std::move(reduced->second)};
  }
  return mesh;
}

// Tries the exact union first and the voxel remesh second, and accepts either only as a single
// body. A caller that passes `route` learns which one was used; none is returned when both fail.
std::optional<TriMesh> fuse(const std::vector<TriMesh>& part_meshes, std::string* route) {
  std::string why;
  try {
    geometry::UnionResult u = geometry::exact_union(part_meshes);
    if (u.mesh && one_body(*u.mesh)) {
      if (route) *route = "union";
      return cap_faces(std::move(*u.mesh));
    }
    why = u.mesh ? "the union is not one body" : u.refusal;
  } catch (const std::exception& e) {
    why = e.what();  // the voxel remesh below stands in for a failed union
  }
  // Set before the remesh runs, so the reason the union was refused is reported even when the
  // remesh gives nothing.
  if (route) *route = "voxel: " + why;
  try {
    // An exception from the remesh becomes an empty result, which GraphList counts as one failure
    // instead of ending the whole build.
    if (auto shell = voxel_remesh(part_meshes)) return cap_faces(std::move(*shell));
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::vector<TriMesh> coacd_fragments(const TriMesh& monolith) {
  return collision::segmentation_fragments(monolith, MONOLITH_MAX_FACES);
}

geometry::Points vote_points(const TriMesh& mesh, std::int64_t seed) {
  // A mesh without faces has no surface to sample and goes straight to its vertices, which may be
  // none; callers have to check for zero rows.
  if (mesh.num_faces() > 0) {
    try {
      const auto pts = ml::sample_points(view(mesh), OWNER_SAMPLES, seed);
      geometry::Points out(static_cast<Eigen::Index>(pts.size()), 3);
      for (std::size_t i = 0; i < pts.size(); ++i)
        for (int k = 0; k < 3; ++k) out(static_cast<Eigen::Index>(i), k) = pts[i][k];
      return out;
    } catch (const std::exception&) {
      // The vertices stand in for the samples.
    }
  }
  return mesh.vertices;
}

OwnerTrees owner_trees(const std::vector<TriMesh>& part_meshes, std::int64_t seed) {
  OwnerTrees out;
  for (std::size_t b = 0; b < part_meshes.size(); ++b) {
    // Body b draws with seed + b, so the bodies do not share one sequence.
    geometry::Points pts = vote_points(part_meshes[b], seed + static_cast<std::int64_t>(b));
    // A body without points must not stand at the origin and win the points
    // near it: it simply takes no part in the vote.
    if (pts.rows() == 0 || !pts.allFinite()) {
      // The empty entry holds the place: the index of a tree must stay the index of its body,
      // because label_fragment returns that index as the label.
      out.trees.emplace_back(std::nullopt);
      continue;
    }
    out.trees.emplace_back(geometry::KdTree(std::move(pts)));
  }
  return out;
}

FragmentLabel label_fragment(const TriMesh& frag, const OwnerTrees& trees, std::int64_t seed) {
  const geometry::Points pts = vote_points(frag, seed);
  if (pts.rows() == 0) return {};
  const auto n = static_cast<std::size_t>(pts.rows());
  // best and owner hold, for each sample point, the nearest distance so far and the body it
  // belongs to. Starting at infinity lets the first body present take the point, and owner stays
  // -1 if no body does.
  std::vector<double> best(n, std::numeric_limits<double>::infinity());
  std::vector<std::int64_t> owner(n, -1);
  for (std::size_t b = 0; b < trees.trees.size(); ++b) {
    if (!trees.trees[b]) continue;
    const geometry::NearestResult r = trees.trees[b]->nearest(pts);
    for (std::size_t i = 0; i < n; ++i)
      if (r.distance[i] < best[i]) {  // strict: equal distances stay with the lower body
        best[i] = r.distance[i];
        owner[i] = static_cast<std::int64_t>(b);
      }
  }
  std::vector<std::int64_t> votes(trees.trees.size(), 0);
  for (const std::int64_t o : owner)
    if (o >= 0) ++votes[static_cast<std::size_t>(o)];
  // Without trees max_element would return the end iterator, which must not be dereferenced.
  if (votes.empty()) return {};
  const auto top = std::max_element(votes.begin(), votes.end());  // first maximum: the lower index
  if (*top == 0) return {};
  // The share is taken over all sample points. If 7 of 10 points lie nearest to body 2 and 3 to
  // body 0, the result is label 2 with share 0.7.
  return {static_cast<std::int64_t>(top - votes.begin()), static_cast<double>(*top) / static_cast<double>(n)};
}

std::optional<ml::SegmentGraph> graph_from_labeled_fragments(const std::vector<TriMesh>& frags,
                                                             const std::vector<std::int64_t>& labels,
                                                             const std::string& name, const std::string& source,
                                                             std::int64_t rid) {
  if (frags.size() < 2 || labels.size() != frags.size()) return std::nullopt;
  // At least two different labels are needed, otherwise no edge could join different parts. Labels
  // 0, 0, 0 are rejected; 0, 0, 1 pass.
  if (std::set<std::int64_t>(labels.begin(), labels.end()).size() < 2) return std::nullopt;
  const auto n = static_cast<std::int64_t>(frags.size());
  std::vector<AssemblyPart> parts;
  geometry::Points centroids(n, 3);
  for (std::int64_t i = 0; i < n; ++i) {
    const TriMesh& f = frags[static_cast<std::size_t>(i)];
    parts.push_back(as_part("frag_" + std::to_string(i), f.vertices, f.faces));
    // A fragment without geometry still gets a row, at the origin, so that row i keeps meaning
    // fragment i.
    const geometry::Vec3 c = f.empty() ? geometry::Vec3::Zero() : geometry::area_centroid(f);
    centroids.row(i) = c.transpose();
  }
  const std::vector<ingest::FragmentEdge> edges = ingest::nearest_fragment_edges(centroids, K_NEIGHBORS);
  if (edges.empty()) return std::nullopt;

  ml::SegmentGraph g;
  g.robot = name;
  g.source = source;
  g.robot_id = rid;
  g.nodes = n;
  g.points = kSegmentPointsPerNode;
  // Clouds and features are appended in fragment order. Edge ends, labels and node data all use
  // that same index, so no fragment may be skipped or moved here.
  for (const AssemblyPart& part : parts) {
    const std::vector<float> cloud = ml::node_cloud(part);
    g.node_points.insert(g.node_points.end(), cloud.begin(), cloud.end());
    const FeatureMap f = ml::part_features(part);
    for (const auto key : ml::PART_FEATURE_NAMES)
      g.node_feats.push_back(static_cast<float>(ml::safe_value(ml::feature_value(f, key))));
  }
  g.frag_label = labels;
  std::vector<float> ef;
  // Edges are stored flat, two node indices each, with one same_part entry per edge. Labels 4, 4,
  // 7 with the edges (0,1) and (1,2) give edges 0, 1, 1, 2 and same_part 1, 0.
  for (const auto& [i, j] : edges) {
    g.edges.push_back(i);
    g.edges.push_back(j);
    g.same_part.push_back(labels[static_cast<std::size_t>(i)] == labels[static_cast<std::size_t>(j)] ? 1 : 0);
    for (const double v : ml::edge_features(parts[static_cast<std::size_t>(i)], parts[static_cast<std::size_t>(j)]))
      ef.push_back(static_cast<float>(ml::safe_value(v)));
  }
  g.edge_feats = std::move(ef);
  return g;
}

std::optional<ml::SegmentGraph> graph_from_bodies(const std::vector<TriMesh>& part_meshes, const std::string& name,
                                                  const std::string& source, std::int64_t rid, std::int64_t seed) {
  if (part_meshes.size() < static_cast<std::size_t>(MIN_PARTS)) return std::nullopt;
  const std::optional<TriMesh> monolith = fuse(part_meshes);
  if (!monolith) return std::nullopt;
  const std::vector<TriMesh> frags = coacd_fragments(*monolith);
  if (frags.size() < part_meshes.size()) return std::nullopt;  // under-segmented shell
  // With seed 100 and three bodies, the bodies draw with 100, 101 and 102 and the fragments from
  // 103 on.
  const OwnerTrees trees = owner_trees(part_meshes, seed);
  std::vector<TriMesh> kept;
  std::vector<std::int64_t> labels;
  // Fragment draws follow the bodies' so no two samples share a seed.
  const std::int64_t frag_seed = seed + static_cast<std::int64_t>(part_meshes.size());
  for (std::size_t f = 0; f < frags.size(); ++f) {
    const FragmentLabel l = label_fragment(frags[f], trees, frag_seed + static_cast<std::int64_t>(f));
    // A fragment without an owner, or with too small a majority, straddles parts and would carry a
    // doubtful label. It is dropped from kept and labels together, as the two lists must stay
    // parallel.
    if (l.label < 0 || l.share < OWNER_MIN_SHARE) continue;
    kept.push_back(frags[f]);
    labels.push_back(l.label);
  }
  return graph_from_labeled_fragments(kept, labels, name, source, rid);
}

Json segment_set_summary(const std::vector<ml::SegmentGraph>& graphs, std::int64_t failed) {
  std::int64_t edges = 0, same = 0;
  for (const auto& g : graphs) {
    edges += static_cast<std::int64_t>(g.edge_count());
    // same_part holds 1 or 0, so counting the ones gives the edges inside a part; the remaining
    // edges cross between parts.
    same += std::count(g.same_part.begin(), g.same_part.end(), 1);
  }
  Json s = Json::object();
  s["n_graphs"] = static_cast<std::int64_t>(graphs.size());
  s["n_edges"] = edges;
  s["n_same_part"] = same;
  s["robots_failed"] = failed;
  s["points_per_node"] = kSegmentPointsPerNode;
  return s;
}

Json build_segments(const fs::path& datasets_root, const fs::path& out_dir, std::optional<std::int64_t> limit) {
  GraphList graphs(out_dir, kCorpusCheckpointEvery);
  std::int64_t walk = 0;
  for (const std::string& top_name : corpus::discover_source_dirs(datasets_root)) {
    const fs::path top = datasets_root / top_name;
    std::error_code ec;
    if (!fs::is_directory(top, ec)) continue;
    for (const fs::path& urdf : corpus::find_urdf_files(top)) {
      // The limit counts graphs kept, not robots tried. The break leaves only the inner loop, but
      // later sources stop here at their first URDF as well.
      if (limit && graphs.next_id() >= *limit) break;
      // Advances for URDFs that are later skipped or fail too, so a robot's seed depends on its
      // place in the walk and not on how many graphs were kept before it.
      const std::int64_t index = walk++;
      const corpus::ParsedRobot parsed = corpus::parse_urdf_file(urdf);
      // A URDF that does not parse is passed over without being counted as failed, and so is a
      // robot with too few bodies below.
      if (!parsed.ok()) continue;
      const std::string rel = corpus::rel_to_dataset(urdf, datasets_root);
      const std::string source = top_name == "urdf_files_dataset-main" ? corpus::subsource(rel) : top_name;
      benchmark::RobotSample sample;
      try {
        // Mesh references are resolved inside the robot's source folder only.
        sample = benchmark::load_sample_from_file(urdf, parsed.name, "", top);
      } catch (const std::exception&) {
        graphs.fail();
        continue;
      }
      std::vector<TriMesh> bodies;
      for (const AssemblyPart& part : sample.parts)
        if (part.mesh.faces.rows() > 0) bodies.push_back(geometry::mesh_of(part.mesh));
      if (bodies.size() < static_cast<std::size_t>(MIN_PARTS)) continue;
      // The factor spreads the seeds, leaving each robot a range of 1000003 for its bodies and
      // fragments: index 2 starts at 2000006 and index 3 at 3000009. An empty result is counted as
      // failed by add.
      graphs.add(graph_from_bodies(bodies, parsed.name, source, graphs.next_id(), index * 1000003));
    }
  }
  return graphs.finish("no segmentation graphs extracted");
}

// With coacd set, generated assemblies take the same path of fusing, cutting and voting as corpus
// robots. Otherwise the generator's own fragments and labels are used directly, and the file is
// written only at the end.
Json build_segments_synthetic(std::int64_t n, const fs::path& out_dir, std::int64_t seed, bool coacd) {
  GraphList graphs(out_dir, coacd ? kSyntheticCheckpointEvery : 0);
  if (coacd) {
    // Assembly i is generated from seed + i and sampled from that number times 1000003; seed 5 and
    // i = 2 give 7 and 7000021.
    for (std::int64_t i = 0; i < n; ++i)
      graphs.add(graph_from_bodies(corpus::generate_assembly(seed + i), corpus::synthetic_assembly_name(i), "synthetic",
                                   graphs.next_id(), (seed + i) * 1000003));
  } else {
    for (const corpus::NamedLabeledAssembly item : corpus::iter_labeled_assemblies(n, seed)) {
      const std::vector<std::int64_t> labels(item.assembly.labels.begin(), item.assembly.labels.end());
      graphs.add(graph_from_labeled_fragments(item.assembly.fragments, labels, item.name, "synthetic", graphs.next_id()));
    }
  }
  // Throws when n is 0 or when none of the assemblies gave a graph.
  return graphs.finish("no synthetic segmentation graphs extracted");
}

}  // namespace kinemora::trainsets
