/*
 * Cuts a triangle mesh into bodies, either along its connectivity or, for a mesh that is one
 * shell, by fragmenting it and merging fragments that belong together. Two roads lead from
 * fragments to bodies: a geometric one that measures shared interface area, and a learned one that
 * asks a SegmentNetwork for the probability that neighbouring fragments are the same part. Both
 * feed their yes/no decisions per fragment pair to the same union-find and return bodies by
 * falling bounding-box volume. On both roads an empty result means that no split was found, while
 * the connectivity split hands back the input mesh instead. The segmenter class at the end wraps
 * the two roads and turns learned failures into empty results.
 */
#include "kinemora/ingest/segment.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numeric>
#include <set>
#include <stdexcept>

#include "kinemora/collision/fragments.hpp"

#include <Eigen/Geometry>

#include "kinemora/errors.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/number_lists.hpp"

namespace kinemora::ingest {

// Size measure used for filtering and ordering bodies. It needs no closed surface, but a flat mesh
// aligned with an axis measures 0 however large its area is, so callers must cope with zero
// volumes.
double bbox_volume(const TriMesh& mesh) {
  if (mesh.num_faces() == 0) return 0.0;
  const auto e = geometry::extents(mesh);
  return e.x() * e.y() * e.z();
}

// The result holds at least one mesh: a failed split, a single component or filters that leave
// fewer than two components all give back the input unchanged. In that last case the scraps stay
// in, since the whole mesh is returned and not the lone survivor.
std::vector<TriMesh> split_connected_components(const TriMesh& mesh) {
  std::vector<TriMesh> parts;
  try {
    parts = geometry::split_components(mesh);
  } catch (const std::exception&) {
    return {mesh};
  }
  if (parts.size() <= 1) return {mesh};

  std::vector<TriMesh> kept;
  for (auto& p : parts)
    if (p.num_faces() >= kMinComponentFaces) kept.push_back(std::move(p));
  if (kept.empty()) return {mesh};

  std::vector<double> volumes;
  volumes.reserve(kept.size());
  for (const auto& p : kept) volumes.push_back(bbox_volume(p));
  const double largest = *std::max_element(volumes.begin(), volumes.end());

  // Indices into `kept` are filtered and sorted instead of the meshes, so `volumes` stays aligned.
  // When the largest volume is 0 (all components flat) the relative test says nothing, and the
  // negated comparison lets them all through.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (!(largest > 0.0) || volumes[i] >= kMinRelativeVolume * largest) order.push_back(i);
  if (order.size() <= 1) return {mesh};

  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return volumes[a] > volumes[b]; });
  std::vector<TriMesh> out;
  out.reserve(order.size());
  for (auto i : order) out.push_back(std::move(kept[i]));
  return out;
}

// Union-find over the edges whose mask is true. The label returned for a node is its root's index,
// so labels are neither consecutive nor the lowest member: with 3 nodes and true edges (0,1),
// (1,2), parent[0] becomes 1, then parent[1] becomes 2, and the result is 2, 2, 2. Callers
// renumber. Edges past the end of the shorter list are ignored.
std::vector<std::int64_t> merge_components(std::int64_t n_nodes,
                                           const std::vector<std::pair<std::int64_t, std::int64_t>>& edges,
                                           const std::vector<bool>& same_mask) {
  std::vector<std::int64_t> parent(static_cast<std::size_t>(std::max<std::int64_t>(n_nodes, 0)));
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](std::int64_t x) {
    // `at` rejects a node index beyond the node count with std::out_of_range; the unchecked
    // accesses below follow parents, which are in range by construction.
    while (parent.at(static_cast<std::size_t>(x)) != x) {
      // Path halving: the node is linked to its grandparent on the way up, which keeps later
      // lookups short without changing any root.
      parent[static_cast<std::size_t>(x)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(x)])];
      x = parent[static_cast<std::size_t>(x)];
    }
    return x;
  };
  const std::size_t steps = std::min(edges.size(), same_mask.size());
  for (std::size_t e = 0; e < steps; ++e) {
    if (!same_mask[e]) continue;
    if (edges[e].first < 0 || edges[e].second < 0) throw std::out_of_range("merge_components: negative node index");
    const std::int64_t ra = find(edges[e].first);
    const std::int64_t rb = find(edges[e].second);
    if (ra != rb) parent[static_cast<std::size_t>(ra)] = rb;
  }
  std::vector<std::int64_t> out(parent.size());
  for (std::size_t i = 0; i < parent.size(); ++i) out[i] = find(static_cast<std::int64_t>(i));
  return out;
}

// Cheap filter before the face-by-face interface test. Boxes exactly `slack` apart still count as
// near: on one axis 0..1 and 1.05..2 with slack 0.1 pass, as 0.95 <= 1. The comparisons are
// negated so that a NaN bound gives false.
bool bbox_near(const TriMesh& a, const TriMesh& b, double slack) {
  const auto ba = geometry::bounds(a), bb = geometry::bounds(b);
  for (int k = 0; k < 3; ++k)
    if (!(ba.min[k] - slack <= bb.max[k]) || !(bb.min[k] - slack <= ba.max[k])) return false;
  return true;
}

// Sums the areas of `frag`'s faces that lie in or within `band` of `other`. This takes `other` as
// convex with outward winding. The measure is not symmetric, as it adds up `frag`'s own faces, so
// the caller evaluates both directions.
double interface_area(const TriMesh& frag, const TriMesh& other, double band) {
  try {
    // The other fragment as the intersection of its face planes (unit
    // outward normals); degenerate faces carry no plane.
    std::vector<std::pair<geometry::Vec3, geometry::Vec3>> planes;
    for (Eigen::Index f = 0; f < other.num_faces(); ++f) {
      const geometry::Vec3 a = other.vertices.row(other.faces(f, 0)).transpose();
      const geometry::Vec3 n = (other.vertices.row(other.faces(f, 1)).transpose() - a)
                                   .cross(other.vertices.row(other.faces(f, 2)).transpose() - a);
      if (n.norm() > 0.0) planes.emplace_back(a, n.normalized());
    }
    // Without planes the maximum below would stay at minus infinity and every face of `frag` would
    // count as contact.
    if (planes.empty()) return 0.0;
    const Eigen::VectorXd areas = geometry::face_areas(frag);
    double total = 0.0;
    for (Eigen::Index f = 0; f < frag.num_faces(); ++f) {
      // A face counts whole or not at all, by its centroid. Against a unit cube, a centroid 0.02
      // beyond one side has a largest plane distance of 0.02 and counts for a band of 0.05; one
      // deep inside has a negative distance and counts too.
      const geometry::Vec3 c = (frag.vertices.row(frag.faces(f, 0)) + frag.vertices.row(frag.faces(f, 1)) +
                                frag.vertices.row(frag.faces(f, 2)))
                                   .transpose() /
                               3.0;
      double outside = -std::numeric_limits<double>::infinity();
      for (const auto& [p, n] : planes) outside = std::max(outside, n.dot(c - p));
      if (outside <= band) total += areas(f);
    }
    return total;
  } catch (const std::exception&) {
    // A pair that cannot be measured is treated as not touching, so one bad fragment does not end
    // the segmentation.
    return 0.0;
  }
}

namespace {

}  // namespace

std::vector<TriMesh> segment_monolith_deterministic(const TriMesh& mesh) {
  std::vector<TriMesh> frags;
  try {
    frags = collision::segmentation_fragments(mesh);
  } catch (const std::exception&) {
    return {};
  }
  // The contact band scales with the mesh, so the result does not depend on its units. A mesh of
  // zero extent gets diagonal 1 to keep the band from collapsing to 0.
  double diag = geometry::extents(mesh).norm();
  if (diag == 0.0) diag = 1.0;
  return bodies_from_fragments(frags, kDetContactFraction * diag);
}

// Works in three steps: merge fragments with a large enough common interface, judge which merged
// bodies are substantial, then hand the small ones to a substantial neighbour. Fewer than two
// fragments, no contact at all, or fewer than two substantial bodies gives an empty result.
std::vector<TriMesh> bodies_from_fragments(const std::vector<TriMesh>& frags, double band) {
  const std::size_t n = frags.size();
  if (n < 2) return {};
  std::vector<double> areas;
  for (const auto& f : frags) {
    const double a = geometry::surface_area(f);
    // Stands in for a zero area so that the ratio below never divides by zero.
    areas.push_back(a == 0.0 ? 1e-9 : a);
  }

  // `pairs`, `same_mask` and `shared` run in parallel, one entry per touching pair. Pairs that
  // touch too little to merge are kept with a false mask, because their area later decides where
  // small bodies go.
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  std::vector<bool> same_mask;
  std::vector<double> shared;  // the larger interface area of each pair
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      if (!bbox_near(frags[i], frags[j], band)) continue;
      const double ai = interface_area(frags[i], frags[j], band);
      const double aj = interface_area(frags[j], frags[i], band);
      if (ai <= 0.0 && aj <= 0.0) continue;
      // The interface is measured against the larger fragment: an interface of 2 between fragments
      // of area 10 and 40 gives 0.05, not 0.2. A small fragment resting on a big one therefore
      // does not merge merely because much of its own surface touches.
      const double ratio = std::max(ai, aj) / std::max(areas[i], areas[j]);
      pairs.emplace_back(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j));
      same_mask.push_back(ratio >= kDetInterfaceRatio);
      shared.push_back(std::max(ai, aj));
    }
  if (pairs.empty()) return {};

  // Bodies in order of their lowest fragment.
  const std::vector<std::int64_t> comp = merge_components(static_cast<std::int64_t>(n), pairs, same_mask);
  // Turns union-find roots into consecutive body numbers by first appearance: labels 2, 1, 2
  // become bodies 0, 1, 0.
  std::vector<std::int64_t> body_of(n);
  std::vector<std::int64_t> label_order;
  for (std::size_t i = 0; i < n; ++i) {
    auto it = std::find(label_order.begin(), label_order.end(), comp[i]);
    if (it == label_order.end()) {
      label_order.push_back(comp[i]);
      it = label_order.end() - 1;
    }
    body_of[i] = it - label_order.begin();
  }
  const std::size_t nb = label_order.size();
  // Builds one mesh per body number from a fragment-to-body map. A body without fragments keeps an
  // empty mesh in its slot, so indices stay valid when the second call uses the map with small
  // bodies moved away.
  auto body_meshes = [&](const std::vector<std::int64_t>& owner) {
    std::vector<std::vector<const TriMesh*>> members(nb);
    for (std::size_t i = 0; i < n; ++i) members[static_cast<std::size_t>(owner[i])].push_back(&frags[i]);
    std::vector<TriMesh> out(nb);
    for (std::size_t b = 0; b < nb; ++b)
      if (!members[b].empty()) out[b] = geometry::concatenate_meshes(members[b]);
    return out;
  };
  std::vector<TriMesh> merged = body_meshes(body_of);

  double total = 0.0;
  std::vector<double> volume(nb);
  for (std::size_t b = 0; b < nb; ++b) total += volume[b] = bbox_volume(merged[b]);
  // The floor keeps the fractions defined when all the boxes are flat.
  total = std::max(total, 1e-12);
  std::vector<bool> substantial(nb);
  std::size_t count = 0;
  // A body's share is of the summed box volumes, not of the mesh's own box: boxes of 6, 3 and 1
  // have shares 0.6, 0.3 and 0.1.
  for (std::size_t b = 0; b < nb; ++b) count += (substantial[b] = volume[b] / total >= kDetMinBodyFraction) ? 1 : 0;
  if (count < 2) return {};

  // Small bodies join the body they share the most interface with, walking
  // neighbour chains through other small bodies; the largest body takes a
  // small body with no neighbour at all.
  std::vector<std::vector<double>> contact(nb, std::vector<double>(nb, 0.0));
  for (std::size_t e = 0; e < pairs.size(); ++e) {
    const auto a = static_cast<std::size_t>(body_of[static_cast<std::size_t>(pairs[e].first)]);
    const auto b = static_cast<std::size_t>(body_of[static_cast<std::size_t>(pairs[e].second)]);
    // Both fragments already ended up in one body, perhaps through a third, so their interface is
    // internal.
    if (a == b) continue;
    contact[a][b] += shared[e];
    contact[b][a] += shared[e];
  }
  // As at least two bodies are substantial here, the one with the largest volume is among them,
  // which makes it a valid last resort for the small ones.
  const std::size_t largest = static_cast<std::size_t>(
      std::max_element(volume.begin(), volume.end()) - volume.begin());
  std::vector<std::size_t> host(nb);
  for (std::size_t b = 0; b < nb; ++b) {
    if (substantial[b]) {
      host[b] = b;
      continue;
    }
    // `nb` means no neighbour found yet. The host picked may itself be small; equal contacts go to
    // the lowest body number.
    std::size_t best = nb;
    for (std::size_t o = 0; o < nb; ++o)
      if (o != b && contact[b][o] > 0.0 && (best == nb || contact[b][o] > contact[b][best])) best = o;
    host[b] = best == nb ? largest : best;
  }
  // Follows hosts until a substantial body is reached. Two small bodies can name each other as
  // host and loop for ever, so the hops are bounded; a walk that runs out goes to the largest
  // body.
  auto final_host = [&](std::size_t b) {
    for (std::size_t hops = 0; hops <= nb && !substantial[b]; ++hops) b = host[b];
    return substantial[b] ? b : largest;
  };
  std::vector<std::int64_t> owner(n);
  for (std::size_t i = 0; i < n; ++i)
    owner[i] = static_cast<std::int64_t>(final_host(static_cast<std::size_t>(body_of[i])));
  std::vector<TriMesh> attached = body_meshes(owner);

  // Substantial bodies host themselves and so keep their fragments, while the slots of small
  // bodies are now empty and are left out.
  std::vector<std::size_t> order;
  for (std::size_t b = 0; b < nb; ++b)
    if (substantial[b]) order.push_back(b);
  // Measured again, since an attached small body can enlarge the box and change the order.
  std::vector<double> grown(nb, 0.0);
  for (const auto b : order) grown[b] = bbox_volume(attached[b]);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return grown[a] > grown[b]; });
  std::vector<TriMesh> out;
  for (const auto b : order) out.push_back(std::move(attached[b]));
  return out;
}

namespace {

// No tensor runtime is linked into this build, so no network file can be
// read: the network is never available, whatever the folder holds.
class NoSegmentNetwork final : public SegmentNetwork {
 public:
  bool available(const std::optional<std::string>&) const override { return false; }
  // An empty map is what bodies_from_same_part takes as no prediction, so it yields no bodies.
  std::map<FragmentEdge, double> predict_same_part(const std::vector<AssemblyPart>&,
                                                   const std::vector<FragmentEdge>&,
                                                   const std::optional<std::string>&) const override {
    return {};
  }
  // The file check affects the wording alone. It uses the error_code overload, so an unreadable
  // folder reads as not present instead of throwing.
  std::string unavailable_reason(const std::optional<std::string>& model_dir) const override {
    const std::filesystem::path file =
        std::filesystem::path(model_dir.value_or(default_segment_model_dir())) / "segment_gnn.pt";
    std::error_code ec;
    const bool present = std::filesystem::exists(file, ec);
    return std::string("learned segmentation is unavailable: this build has no runtime for the segmentation "
                       "network, so ") +
           file.string() + (present ? " cannot be read" : " (not present) would not be read either") +
           "; the shell was left to the geometric segmenter.";
  }
};

}  // namespace

const SegmentNetwork& default_segment_network() {
  static const NoSegmentNetwork none;
  return none;
}

// A variable set to an empty string counts as unset. The fallback is a relative path, so it
// depends on the working directory.
std::string default_segment_model_dir() {
  const char* env = std::getenv("KINEMORA_MODEL_DIR");
  return env != nullptr && *env != '\0' ? std::string(env) : std::string("out/corpus/models");
}

double mono_same_threshold(const char* text) {
  if (text == nullptr) return kDefaultMonoSameThreshold;
  const auto value = optional_float(std::string_view(text));
  if (!value || std::isnan(*value))
    throw ConfigurationError(std::string("KINEMORA_MONO_SAME_THRESHOLD must be a number, not '") + text + "'");
  return *value;
}

// Links each centroid to its nearest others and returns the links sorted and without duplicates,
// lower index first. For centroids at 0, 1 and 5 on a line with one neighbour, rows 0 and 1 both
// give (0,1) and row 2 gives (1,2).
std::vector<FragmentEdge> nearest_fragment_edges(const geometry::Points& centroids, int neighbours) {
  const auto n = static_cast<std::int64_t>(centroids.rows());
  // One more than asked for, because the centroid itself normally takes rank 0. Zero or negative
  // `neighbours` gives k = 1 and thus no edges.
  const std::int64_t k = std::min<std::int64_t>(std::max(neighbours, 0) + 1, n);
  std::set<FragmentEdge> edges;
  std::vector<std::int64_t> order(static_cast<std::size_t>(n));
  std::vector<double> dist(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    for (std::int64_t j = 0; j < n; ++j) dist[static_cast<std::size_t>(j)] = (centroids.row(j) - centroids.row(i)).norm();
    std::iota(order.begin(), order.end(), 0);
    // Fragments are few (the decomposition asks for at most 24 hulls), so an
    // exact sort per row is cheap and fixes the order of equal distances.
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
      return dist[static_cast<std::size_t>(a)] < dist[static_cast<std::size_t>(b)];
    });
    for (std::int64_t r = 1; r < k; ++r) {
      const std::int64_t j = order[static_cast<std::size_t>(r)];
      // With coinciding centroids a lower index can take rank 0 and push the row's own index to a
      // later rank, which would otherwise make an edge from a fragment to itself.
      if (j != i) edges.emplace(std::min(i, j), std::max(i, j));
    }
  }
  return {edges.begin(), edges.end()};
}

// The learned counterpart of bodies_from_fragments, without its handling of small bodies: a
// fragment the network joins to nothing becomes a body of its own. Record, centroid and edge
// indices all equal the fragment's position in `frags`, so that order must be kept throughout.
std::vector<TriMesh> bodies_from_same_part(const std::vector<TriMesh>& frags, const SegmentNetwork& network,
                                           const std::optional<std::string>& model_dir, double threshold) {
  if (frags.size() < 2) return {};
  const auto n = static_cast<std::int64_t>(frags.size());
  std::vector<AssemblyPart> records(frags.size());
  geometry::Points centroids(n, 3);
  for (std::int64_t i = 0; i < n; ++i) {
    const TriMesh& f = frags[static_cast<std::size_t>(i)];
    records[static_cast<std::size_t>(i)].mesh.name = "frag_" + std::to_string(i);
    records[static_cast<std::size_t>(i)].mesh.vertices = f.vertices;
    records[static_cast<std::size_t>(i)].mesh.faces = f.faces;
    centroids.row(i) = geometry::area_centroid(f).transpose();
  }
  const std::vector<FragmentEdge> edges = nearest_fragment_edges(centroids, kMonoNeighbours);
  if (edges.empty()) return {};
  const auto probs = network.predict_same_part(records, edges, model_dir);
  if (probs.empty()) return {};
  std::vector<bool> same(edges.size());
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const auto it = probs.find(edges[e]);
    // An edge the network gave no answer for is treated as a border between parts.
    same[e] = it != probs.end() && it->second >= threshold;
  }
  const auto labels = merge_components(n, edges, same);
  std::vector<std::int64_t> first_of_label;  // bodies in order of their lowest fragment
  std::vector<std::vector<const TriMesh*>> members;
  for (std::int64_t i = 0; i < n; ++i) {
    const auto label = labels[static_cast<std::size_t>(i)];
    const auto at = std::find(first_of_label.begin(), first_of_label.end(), label) - first_of_label.begin();
    if (at == static_cast<std::ptrdiff_t>(first_of_label.size())) {
      first_of_label.push_back(label);
      members.emplace_back();
    }
    members[static_cast<std::size_t>(at)].push_back(&frags[static_cast<std::size_t>(i)]);
  }
  // Everything merged into one body, which is no split.
  if (members.size() < 2) return {};
  std::vector<TriMesh> bodies;
  std::vector<double> volume;
  for (const auto& m : members) {
    bodies.push_back(geometry::concatenate_meshes(m));
    volume.push_back(bbox_volume(bodies.back()));
  }
  std::vector<std::size_t> order(bodies.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return volume[a] > volume[b]; });
  std::vector<TriMesh> out;
  for (const auto b : order) out.push_back(std::move(bodies[b]));
  return out;
}

std::vector<TriMesh> segment_monolith(const TriMesh& mesh, const SegmentNetwork& network,
                                      const std::optional<std::string>& model_dir, double threshold) {
  // No probability compares as >= NaN, so nothing would merge and each fragment would come out as
  // a separate body.
  if (std::isnan(threshold)) throw ConfigurationError("KINEMORA_MONO_SAME_THRESHOLD must be a number");
  // The availability check comes first, so a build or folder without a
  // network spends nothing on fragmenting.
  if (!network.available(model_dir)) return {};
  return bodies_from_same_part(collision::segmentation_fragments(mesh), network, model_dir, threshold);
}

std::vector<TriMesh> MonolithSegmenter::segment_learned(const TriMesh& mesh) const {
  // A network that fails (an unreadable model, a fragment it cannot take)
  // must not fail the load: the shell stays whole for the geometric road.
  try {
    // Passing no folder leaves the choice to the network. An empty result may mean an unavailable
    // network, a failure or a shell that is one body; learned_unavailable tells the first case
    // apart.
    return segment_monolith(mesh, network(), std::nullopt, same_threshold_);
  } catch (const std::exception&) {
    return {};
  }
}

// Asks the same network with the same unset folder as segment_learned, so the reason reported
// matches the decision made there. No value means the network is available, not that it found a
// split.
std::optional<std::string> MonolithSegmenter::learned_unavailable() const {
  const SegmentNetwork& learned = network();
  if (learned.available(std::nullopt)) return std::nullopt;
  return learned.unavailable_reason(std::nullopt);
}
std::vector<TriMesh> MonolithSegmenter::segment_deterministic(const TriMesh& mesh) const {
  return segment_monolith_deterministic(mesh);
}

// Built on first use and shared by all callers, who hold a const reference that stays valid until
// the program's static objects are destroyed.
const MonolithSegmenter& default_monolith_segmenter() {
  static const MonolithSegmenter segmenter;
  return segmenter;
}

}  // namespace kinemora::ingest
