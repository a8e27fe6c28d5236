/*
 * Collects each pair of edge and mate that lies within that edge's tolerance, sorts the pairs once
 * and takes them greedily from the front. The result runs parallel to the edges, and an edge left
 * without a pair stays nullopt.
 */
#include "kinemora/joints/mate_match.hpp"

#include <algorithm>
#include <tuple>

#include "kinemora/geometry/measure.hpp"

namespace kinemora::joints {

double mate_match_tolerance(geometry::MeshRef child_mesh) {
  // A child with a 0.08 m diagonal has radius 0.04 and tolerance 0.03; below a diagonal of about
  // 0.053 m the floor decides.
  const double radius = child_mesh.empty() ? 0.0 : geometry::extents(child_mesh).norm() / 2.0;
  return std::max(kMateMatchFloor, kMateMatchFraction * radius);
}

std::vector<std::optional<std::size_t>> assign_native_mates(const std::vector<NativeMate>& mates,
                                                            const std::vector<features::ContactEdge>& edges,
                                                            geometry::MeshList meshes) {
  std::vector<std::optional<std::size_t>> assigned(edges.size());
  if (mates.empty()) return assigned;

  struct Candidate {
    double distance;
    std::size_t edge;
    std::size_t mate;
  };
  std::vector<Candidate> pairs;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    const auto& edge = edges[e];
    // A negative child index wraps to a huge value in the cast, so at() throws for it too.
    const double tol = mate_match_tolerance(meshes.at(static_cast<std::size_t>(edge.child_index)));
    const geometry::Vec3 at(edge.interface_xyz[0], edge.interface_xyz[1], edge.interface_xyz[2]);
    for (std::size_t m = 0; m < mates.size(); ++m) {
      const NativeMate& mate = mates[m];
      if (!mate.world_origin || mate.kind == JointKind::FIXED) continue;
      const auto& o = *mate.world_origin;
      const double d = (geometry::Vec3(o[0], o[1], o[2]) - at).norm();
      if (d <= tol) pairs.push_back({d, e, m});  // a NaN distance never matches
    }
  }
  // The mates are swapped between the two sides, which sorts them descending: at equal distance on
  // one edge, mate 5 comes before mate 2.
  std::sort(pairs.begin(), pairs.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.distance, a.edge, b.mate) < std::tie(b.distance, b.edge, a.mate);
  });
  std::vector<bool> used(mates.size(), false);
  for (const Candidate& c : pairs) {
    if (assigned[c.edge] || used[c.mate]) continue;
    assigned[c.edge] = c.mate;
    used[c.mate] = true;
  }
  return assigned;
}

}  // namespace kinemora::joints
