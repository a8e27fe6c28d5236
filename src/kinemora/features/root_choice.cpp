#include "kinemora/features/root_choice.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>

#include <Eigen/Dense>

#include "kinemora/features/structure.hpp"
#include "kinemora/features/wheel_like.hpp"
#include "kinemora/geometry/bounding.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/names/vocabulary.hpp"
#include "kinemora/timings.hpp"

namespace kinemora::features {

namespace {

bool has_edges(const geometry::OrderedGraph* g) { return g != nullptr && g->number_of_edges() > 0; }

// The first candidate with the largest key.
template <typename Key, typename KeyOf>
std::int64_t best_of(const std::vector<std::int64_t>& candidates, KeyOf key_of) {
  if (candidates.empty()) throw std::invalid_argument("no candidate to choose a root from");
  std::int64_t best = candidates.front();
  Key best_key = key_of(best);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const Key k = key_of(candidates[i]);
    if (best_key < k) {
      best = candidates[i];
      best_key = k;
    }
  }
  return best;
}

std::vector<std::int64_t> all_indices(std::size_t n) {
  std::vector<std::int64_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int64_t>(i);
  return out;
}

// The part with clearly the most contacts in the graph: at least
// kHubMinStructuralDegree of them and more than any other part has. With
// `by_branches`, contacts with parts that touch each other count once
// (branch_count): a loop contact along a chain is no limb.
std::optional<std::int64_t> contact_hub(const geometry::OrderedGraph* graph, std::size_t n,
                                        bool by_branches) {
  if (!has_edges(graph)) return std::nullopt;
  std::optional<std::int64_t> best;
  std::size_t best_degree = 0, runner_up = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto u = static_cast<std::int64_t>(i);
    if (!graph->has_node(u)) continue;
    const std::size_t d = by_branches ? static_cast<std::size_t>(branch_count(*graph, u))
                                      : graph->neighbours(u).size();
    if (d > best_degree) {
      runner_up = best_degree;
      best_degree = d;
      best = u;
    } else if (d > runner_up) {
      runner_up = d;
    }
  }
  if (!best || best_degree < static_cast<std::size_t>(kHubMinStructuralDegree) || best_degree == runner_up)
    return std::nullopt;
  return best;
}

// A part's size in its own frame: the volume of its near-minimal box of any
// orientation. A robot exported in a pose tilts its legs: tilted by thirty
// degrees, a leg four times as long as it is wide fills a world box about
// three times its own, which turns with it and stays the same. A part with
// no such box (no vertices) reads as its world box.
double own_box_volume(geometry::MeshRef mesh) {
  try {
    return geometry::oriented_bounding_box(mesh).volume();
  } catch (const geometry::BoundingShapeError&) {
    return bbox_volume(mesh);
  }
}

// Every part weighed by its own box, so that the pose the robot was
// exported in changes nothing of what outweighs what.
std::vector<double> own_box_volumes(geometry::MeshList meshes) {
  std::vector<double> out;
  out.reserve(meshes.size());
  for (const auto& m : meshes) out.push_back(own_box_volume(m));
  return out;
}

// Bounds on own_box_volume that need no oriented box. Above: the world box,
// which is one of the boxes the oriented search weighs (a hair over it for
// the rounding of its turned frame); a part with no box of its own reads
// as its world box or as none. Below: half the largest tetrahedron of the
// part's extreme points along the eight diagonal directions. Those points
// are vertices of the part, so the tetrahedron lies in its hull and in any
// box round it (a box holds a third of its volume in such a tetrahedron of
// its corners); a tetrahedron within the rounding of its own coordinates
// of being flat counts as none, since a flat part has no volume of its own.
// The half leaves room for every rounding of both measures.
double own_box_volume_above(geometry::MeshRef mesh) { return bbox_volume(mesh) * (1.0 + 1e-9); }

double own_box_volume_below(geometry::MeshRef mesh) {
  if (mesh.vertices.rows() < 4) return 0.0;
  std::array<geometry::Vec3, 8> far;
  std::array<double, 8> reach;
  reach.fill(-std::numeric_limits<double>::infinity());
  double magnitude = 0.0;
  for (Eigen::Index r = 0; r < mesh.vertices.rows(); ++r) {
    const geometry::Vec3 p = mesh.vertices.row(r).transpose();
    magnitude = std::max(magnitude, p.cwiseAbs().maxCoeff());
    for (std::size_t d = 0; d < 8; ++d) {
      const double t = ((d & 1) ? -p.x() : p.x()) + ((d & 2) ? -p.y() : p.y()) + ((d & 4) ? -p.z() : p.z());
      if (t > reach[d]) {
        reach[d] = t;
        far[d] = p;
      }
    }
  }
  const double size = geometry::extents(mesh).norm();
  if (!std::isfinite(magnitude) || !std::isfinite(size) || !(size > 0.0)) return 0.0;
  double most = 0.0;  // six times the largest tetrahedron
  for (std::size_t a = 0; a < 8; ++a)
    for (std::size_t b = a + 1; b < 8; ++b)
      for (std::size_t c = b + 1; c < 8; ++c)
        for (std::size_t d = c + 1; d < 8; ++d)
          most = std::max(most, std::abs((far[b] - far[a]).dot((far[c] - far[a]).cross(far[d] - far[a]))));
  const double flat = 1e-10 * std::max(magnitude, size) * size * size;
  return most > flat ? 0.5 * most / 6.0 : 0.0;
}

// Whether some part may be larger by its own box than all the others
// together, as dominant_hub and dominant_trunk ask below, read from the
// bounds above: where none is, neither rule can take a part, and no part's
// oriented box is searched for them. The hub must touch every other part
// first; the trunk's bound leaves it a quarter of what the others hold at
// least, far beyond any rounding of the sums.
bool may_dominate(const geometry::OrderedGraph* graph, const geometry::OrderedGraph& span, geometry::MeshList meshes) {
  const std::size_t n = meshes.size();
  if (n <= 2) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto u = static_cast<std::int64_t>(i);
    if (has_edges(graph) && graph->has_node(u) && graph->neighbours(u).size() + 1 >= n) return true;
  }
  std::vector<double> below(n);
  double held = 0.0;
  for (std::size_t i = 0; i < n; ++i) held += below[i] = own_box_volume_below(meshes[i]);
  for (std::size_t i = 0; i < n; ++i) {
    const auto u = static_cast<std::int64_t>(i);
    if (!span.has_node(u) || span.neighbours(u).size() < 2) continue;
    if (!(2.0 * own_box_volume_above(meshes[i]) < held - below[i])) return true;
  }
  return false;
}

// The base that every other part hangs from: a part touching all the
// others whose own box is larger than all theirs together (a gripper's base
// carrying its jaws).
std::optional<std::int64_t> dominant_hub(const geometry::OrderedGraph* graph, const std::vector<double>& volume) {
  if (!has_edges(graph) || volume.size() <= 2) return std::nullopt;
  const double total = std::accumulate(volume.begin(), volume.end(), 0.0);
  for (std::size_t i = 0; i < volume.size(); ++i) {
    const auto u = static_cast<std::int64_t>(i);
    if (!graph->has_node(u) || graph->neighbours(u).size() + 1 < volume.size()) continue;
    if (volume[i] > total - volume[i]) return u;
  }
  return std::nullopt;
}

// The trunk between a pair of limbs: a part larger than all the others
// together from which the contact tree leaves on two sides that weigh alike
// (the lighter at least kLimbPairMinShare of the heavier: a biped's body
// between its legs), whatever else it touches, each part weighed by its own
// box. A link in the middle of an arm, however bulky, has its base on one
// side and its wrist on the other.
inline constexpr double kLimbPairMinShare = 0.5;

std::optional<std::int64_t> dominant_trunk(const geometry::OrderedGraph& span, const std::vector<double>& volume) {
  if (volume.size() <= 2) return std::nullopt;
  const double total = std::accumulate(volume.begin(), volume.end(), 0.0);
  for (std::size_t i = 0; i < volume.size(); ++i) {
    const auto u = static_cast<std::int64_t>(i);
    if (!span.has_node(u) || span.neighbours(u).size() < 2 || !(volume[i] > total - volume[i])) continue;
    // The weight of each side: the parts the tree reaches through that
    // neighbour without passing u.
    std::vector<double> sides;
    for (std::int64_t start : span.neighbours(u)) {
      std::set<std::int64_t> seen{u, start};
      std::vector<std::int64_t> stack{start};
      double w = 0.0;
      while (!stack.empty()) {
        const std::int64_t v = stack.back();
        stack.pop_back();
        if (v >= 0 && static_cast<std::size_t>(v) < volume.size()) w += volume[static_cast<std::size_t>(v)];
        for (std::int64_t x : span.neighbours(v))
          if (seen.insert(x).second) stack.push_back(x);
      }
      sides.push_back(w);
    }
    std::sort(sides.begin(), sides.end());
    for (std::size_t k = 1; k < sides.size(); ++k)
      if (sides[k] > 0.0 && sides[k - 1] >= kLimbPairMinShare * sides[k]) return u;
  }
  return std::nullopt;
}

// A hand at an arm's end: a hub all of whose structural neighbours but one
// are leaves (touching no other structural part: jaws, fingertips) and which,
// with those leaves, weighs less by box volume than everything beyond the
// one other neighbour. The others do not hang from it; it hangs from the
// arm, which is held at its far end. Weighed by world boxes, which a pose
// changes: by their own boxes a small arm and the hand it carries can weigh
// within a fiftieth of each other, and how far the meshes were grown or
// shrunk would decide.
bool hangs_from_chain(const geometry::OrderedGraph& deg_src, std::int64_t hub,
                      const std::set<std::int64_t>& structural, geometry::MeshList meshes) {
  int chains = 0;
  double near = bbox_volume(meshes[hub]), total = 0.0;
  for (std::size_t i = 0; i < meshes.size(); ++i) total += bbox_volume(meshes[i]);
  for (std::int64_t nb : deg_src.neighbours(hub)) {
    if (!structural.count(nb)) continue;
    if (structural_degree(deg_src, nb, structural) == 1)
      near += bbox_volume(meshes[nb]);
    else
      ++chains;
  }
  return chains == 1 && total - near > near;
}

}  // namespace

RootRank root_rank(const std::vector<AssemblyPart>& parts, geometry::MeshList meshes,
                   std::int64_t k) {
  return RootRank{!is_wheelish_for_root(parts.at(k)), bbox_volume(meshes.at(k))};
}

std::int64_t choose_root_impl(const std::vector<AssemblyPart>& parts,
                              geometry::MeshList meshes,
                              const geometry::OrderedGraph* span, const geometry::OrderedGraph* graph) {
  const std::size_t n = parts.size();
  if (n == 0) throw std::invalid_argument("cannot choose a root among zero parts");
  if (meshes.size() != n) throw std::invalid_argument("parts and meshes differ in length");
  auto rank_of = [&](std::int64_t k) { return root_rank(parts, meshes, k); };
  const double largest = [&] {
    double m = 0.0;
    for (const auto& mesh : meshes) m = std::max(m, bbox_volume(mesh));
    return m;
  }();

  // Rule 1: a base name, unless the geometry says the part sits mid-chain.
  std::vector<std::int64_t> plausible;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = parts[i].mesh.name;
    if (!names::is_base_name(name) || is_fastener_part(name, bbox_volume(meshes[i]), largest)) continue;
    if (could_be_base(static_cast<std::int64_t>(i), parts, meshes, span, graph))
      plausible.push_back(static_cast<std::int64_t>(i));
  }
  if (!plausible.empty()) {
    // A spine end (an arm's foot) and a hub the limbs hang from (a legged
    // robot's trunk) are both where a robot is held; a foot at a leg's end is
    // such a spine end too, so between them the bulkier decides.
    const std::set<std::int64_t> ends = spine_ends(parts, meshes, span);
    std::set<std::int64_t> hubs;
    if (!ends.empty()) {
      const auto list = structural_indices(parts, meshes);
      const std::set<std::int64_t> structural(list.begin(), list.end());
      const geometry::OrderedGraph* deg_src = degree_source(span, graph);
      for (std::int64_t k : plausible)
        if (is_structural_hub(*deg_src, k, structural)) hubs.insert(k);
    }
    struct NameKey {
      bool holds;
      double volume;
      bool operator<(const NameKey& o) const {
        if (holds != o.holds) return !holds;
        return volume < o.volume;
      }
    };
    return best_of<NameKey>(plausible, [&](std::int64_t k) {
      return NameKey{ends.count(k) > 0 || hubs.count(k) > 0, own_box_volume(meshes[k])};
    });
  }

  // Rule 2a: a part larger than all the others together that they hang
  // from. The rules of the contact tree weigh parts by their own boxes.
  if (has_edges(span) && may_dominate(graph, *span, meshes)) {
    const ScopedTiming step("contact-tree/root/own-boxes");
    const std::vector<double> own = own_box_volumes(meshes);
    if (const auto hub = dominant_hub(graph, own)) return *hub;
    if (const auto trunk = dominant_trunk(*span, own)) return *trunk;
  }

  // Rules 2 and 3: structure of the contact tree.
  if (has_edges(span) && n > 2) {
    const auto list = structural_indices(parts, meshes);
    const std::set<std::int64_t> structural(list.begin(), list.end());
    if (structural.size() >= 2) {
      const geometry::OrderedGraph* deg_src = degree_source(span, graph);
      std::vector<std::int64_t> members;
      std::vector<int> degrees;
      int max_deg = 0;
      for (std::int64_t u : structural) {
        if (!deg_src->has_node(u)) continue;
        members.push_back(u);
        degrees.push_back(branch_count(*deg_src, u, &structural));
        max_deg = std::max(max_deg, degrees.back());
      }
      if (max_deg >= kHubMinStructuralDegree) {
        struct HubKey {
          int degree;
          double volume;
          bool operator<(const HubKey& o) const {
            if (degree != o.degree) return degree < o.degree;
            return volume < o.volume;
          }
        };
        std::size_t pos = 0;
        std::vector<HubKey> keys;
        for (std::size_t m = 0; m < members.size(); ++m)
          keys.push_back(HubKey{degrees[m], bbox_volume(meshes[members[m]])});
        for (std::size_t m = 1; m < members.size(); ++m)
          if (keys[pos] < keys[m]) pos = m;
        if (hangs_from_chain(*deg_src, members[pos], structural, meshes))
          return tree_far_node(*span, members[pos], structural);
        return members[pos];
      }
      // The part the others hang from: clearly the most branches, small
      // links (knuckles, fingers) counted too.
      if (const auto hub = contact_hub(graph, n, true)) return *hub;
      const std::int64_t seed = *structural.begin();
      const std::int64_t u = tree_far_node(*span, seed, structural);
      const std::int64_t v = tree_far_node(*span, u, structural);
      if (u != v) return best_of<RootRank>({u, v}, rank_of);
    } else if (const auto hub = contact_hub(graph, n, false)) {
      // One structural part or none (a palm among small links): the ends of
      // the parts' spread are finger parts, the hub is what they hang from.
      return *hub;
    }
  }

  // Rule 4: the ends of the longest spread of part centroids.
  Eigen::MatrixXd cents(static_cast<Eigen::Index>(n), 3);
  for (std::size_t i = 0; i < n; ++i) cents.row(static_cast<Eigen::Index>(i)) = geometry::area_centroid(meshes[i]).transpose();
  if (n <= 2 || !cents.allFinite()) return best_of<RootRank>(all_indices(n), rank_of);
  const Eigen::RowVector3d mean = cents.colwise().mean();
  const Eigen::MatrixXd centred = cents.rowwise() - mean;
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(centred, Eigen::ComputeThinV);
  const Eigen::Vector3d axis = svd.matrixV().col(0);
  if (!axis.allFinite()) return best_of<RootRank>(all_indices(n), rank_of);
  const Eigen::VectorXd proj = centred * axis;
  Eigen::Index lo = 0, hi = 0;
  for (Eigen::Index i = 1; i < proj.size(); ++i) {
    if (proj[i] < proj[lo]) lo = i;
    if (proj[i] > proj[hi]) hi = i;
  }
  return best_of<RootRank>({static_cast<std::int64_t>(lo), static_cast<std::int64_t>(hi)}, rank_of);
}

std::int64_t choose_root(const std::vector<AssemblyPart>& parts, geometry::MeshList meshes,
                         const geometry::OrderedGraph* span, const geometry::OrderedGraph* graph) {
  const std::int64_t chosen = choose_root_impl(parts, meshes, span, graph);
  if (!is_wheelish_for_root(parts[chosen])) return chosen;
  std::vector<std::int64_t> non_wheel;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (!is_wheelish_for_root(parts[i])) non_wheel.push_back(static_cast<std::int64_t>(i));
  if (non_wheel.empty()) return chosen;
  const auto list = structural_indices(parts, meshes);
  const std::set<std::int64_t> structural(list.begin(), list.end());
  // A wheel is a chain's free end, hung from the part it turns on. A part
  // that carries kHubMinStructuralDegree structural parts or more ends no
  // chain, whatever its outline (a gripper's round base carrying its
  // knuckles), so only the shape calls it a wheel, and the shape's
  // roundness is not enough to move the base. A part named a wheel is
  // still one.
  const geometry::OrderedGraph* deg_src = degree_source(span, graph);
  if (deg_src != nullptr && !names::is_wheel_name(parts[chosen].mesh.name) &&
      is_structural_hub(*deg_src, chosen, structural))
    return chosen;
  std::vector<std::int64_t> pool;
  for (std::int64_t k : non_wheel)
    if (structural.count(k)) pool.push_back(k);
  if (pool.empty()) pool = non_wheel;
  std::int64_t best = pool.front();
  double best_vol = bbox_volume(meshes[best]);
  for (std::size_t i = 1; i < pool.size(); ++i) {
    const double v = bbox_volume(meshes[pool[i]]);
    if (v > best_vol) {
      best = pool[i];
      best_vol = v;
    }
  }
  return best;
}

}  // namespace kinemora::features
