/*
 * Judges from bounding boxes, names and contacts which parts carry the structure and which of them
 * could be the base. structural_indices filters out servo cases and small hardware, and the
 * resulting set feeds both the degree count for hubs and the two breadth-first sweeps that find
 * the spine's ends. could_be_base joins these tests, while spine_ends gives the ends alone; both
 * build the set afresh on each call.
 */
#include "kinemora/features/structure.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "kinemora/disjoint_set.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/names/vocabulary.hpp"

namespace kinemora::features {

double bbox_volume(geometry::MeshRef mesh) {
  const geometry::Vec3 e = geometry::extents(mesh);
  return e[0] * e[1] * e[2];
}

// The negated comparison also lets a NaN largest volume count as nothing to compare with. With a
// largest of 1000, a box of 80 is hardware-sized and one of 200 is not.
bool hardware_sized(double box_volume, double largest_box_volume) {
  return !(largest_box_volume > 0.0) || box_volume <= kFastenerMaxVolumeShare * largest_box_volume;
}

bool is_fastener_part(std::string_view name, double box_volume, double largest_box_volume) {
  return names::is_fastener_name(name) && hardware_sized(box_volume, largest_box_volume);
}

double bbox_diagonal(geometry::MeshList meshes) {
  if (meshes.empty()) return 0.0;
  // Starting from the first mesh's box, not from a zero box, keeps the origin out of the result
  // when the meshes lie away from it.
  geometry::Bounds all = geometry::bounds(meshes.front());
  for (std::size_t i = 1; i < meshes.size(); ++i) {
    const geometry::Bounds b = geometry::bounds(meshes[i]);
    all.min = all.min.cwiseMin(b.min);
    all.max = all.max.cwiseMax(b.max);
  }
  return (all.max - all.min).norm();
}

std::vector<std::int64_t> structural_indices(const std::vector<AssemblyPart>& parts,
                                             geometry::MeshList meshes) {
  std::vector<double> vols;
  vols.reserve(meshes.size());
  for (const auto& m : meshes) vols.push_back(bbox_volume(m));
  double max_vol = 0.0;
  for (double v : vols) max_vol = std::max(max_vol, v);
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& name = parts[i].mesh.name;
    if (names::is_servo_case_name(name)) continue;
    if (is_fastener_part(name, vols.at(i), max_vol)) continue;
    // Without the positive check, an assembly of only flat parts would lose every part, since 0 <=
    // 0 holds. With a largest of 1000, a part of 40 goes whatever its name, while one of 80 goes
    // only with a fastener name or as a servo case.
    if (max_vol > 0.0 && vols.at(i) <= kSpineHardwareFraction * max_vol) continue;
    out.push_back(static_cast<std::int64_t>(i));
  }
  return out;
}

int structural_degree(const geometry::OrderedGraph& deg_src, std::int64_t i,
                      const std::set<std::int64_t>& structural) {
  int deg = 0;
  for (std::int64_t nb : deg_src.neighbours(i)) deg += structural.count(nb) ? 1 : 0;
  return deg;
}

std::int64_t tree_far_node(const geometry::OrderedGraph& span, std::int64_t start,
                           const std::set<std::int64_t>& allowed) {
  std::unordered_set<std::int64_t> seen{start};
  std::deque<std::int64_t> queue{start};
  std::int64_t far = start;
  while (!queue.empty()) {
    const std::int64_t u = queue.front();
    queue.pop_front();
    // Nodes leave the queue in order of hop count, so the last overwrite is a farthest allowed
    // node, the later one on a tie. Nodes not allowed are still walked through, so a screw between
    // two structural parts does not cut the path.
    if (allowed.count(u)) far = u;
    for (std::int64_t v : span.neighbours(u)) {
      if (seen.insert(v).second) queue.push_back(v);
    }
  }
  return far;
}

namespace {

bool has_edges(const geometry::OrderedGraph* g) { return g != nullptr && g->number_of_edges() > 0; }

// The first sweep reaches one end of the longest path and the second, started there, the opposite
// end. The set must not be empty, as its first member is read unchecked; both callers make sure of
// two members first.
std::pair<std::int64_t, std::int64_t> sweep(const geometry::OrderedGraph& span,
                                            const std::set<std::int64_t>& structural) {
  const std::int64_t seed = *structural.begin();
  const std::int64_t u = tree_far_node(span, seed, structural);
  const std::int64_t v = tree_far_node(span, u, structural);
  return {u, v};
}

}  // namespace

// May return null when span is null and graph has no edges, so could_be_base dereferences it only
// after finding edges in span.
const geometry::OrderedGraph* degree_source(const geometry::OrderedGraph* span,
                                            const geometry::OrderedGraph* graph) {
  return has_edges(graph) ? graph : span;
}

std::set<std::int64_t> spine_ends(const std::vector<AssemblyPart>& parts,
                                  geometry::MeshList meshes,
                                  const geometry::OrderedGraph* span) {
  if (!has_edges(span)) return {};
  const auto list = structural_indices(parts, meshes);
  const std::set<std::int64_t> structural(list.begin(), list.end());
  if (structural.size() < 2) return {};
  const auto [u, v] = sweep(*span, structural);
  return {u, v};
}

int branch_count(const geometry::OrderedGraph& deg_src, std::int64_t i,
                 const std::set<std::int64_t>* allowed) {
  if (!deg_src.has_node(i)) return 0;
  // The neighbours and the contacts among them; each piece is one branch.
  // A contact among them is a neighbour of one found in the other's list,
  // the pieces counted as the neighbours less the contacts that join two.
  std::vector<std::int64_t> among;
  for (std::int64_t nb : deg_src.neighbours(i))
    if (allowed == nullptr || allowed->count(nb)) among.push_back(nb);
  // Sorted and free of duplicates, the list can be searched by halves, and a neighbour's position
  // serves as its number in the disjoint set.
  std::sort(among.begin(), among.end());
  among.erase(std::unique(among.begin(), among.end()), among.end());
  DisjointSet pieces(among.size());
  int count = static_cast<int>(among.size());
  for (std::size_t a = 0; a < among.size(); ++a)
    for (std::int64_t x : deg_src.neighbours(among[a])) {
      const auto at = std::lower_bound(among.begin(), among.end(), x);
      // Only a contact that joins two separate pieces lowers the count, so meeting the same
      // contact from its other side changes nothing. Neighbours 1, 3 and 4 with a contact 3-4
      // start at 3 and end at 2 branches.
      if (at != among.end() && *at == x && pieces.unite(a, static_cast<std::size_t>(at - among.begin()))) --count;
    }
  return count;
}

bool is_structural_hub(const geometry::OrderedGraph& deg_src, std::int64_t i,
                       const std::set<std::int64_t>& structural) {
  return structural.count(i) && deg_src.has_node(i) &&
         structural_degree(deg_src, i, structural) >= kHubMinStructuralDegree;
}

bool could_be_base(std::int64_t i, const std::vector<AssemblyPart>& parts,
                   geometry::MeshList meshes, const geometry::OrderedGraph* span,
                   const geometry::OrderedGraph* graph) {
  if (!has_edges(span)) return true;
  if (parts.size() <= 2) return true;
  const auto list = structural_indices(parts, meshes);
  const std::set<std::int64_t> structural(list.begin(), list.end());
  if (structural.size() < 2) return true;
  if (!structural.count(i)) return true;
  // A hub passes wherever it lies on the spine, so a trunk in the middle of the longest path is
  // accepted before the ends are looked at.
  if (is_structural_hub(*degree_source(span, graph), i, structural)) return true;
  const auto [u, v] = sweep(*span, structural);
  return i == u || i == v;
}

}  // namespace kinemora::features
