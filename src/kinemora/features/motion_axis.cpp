/*
 * Finds a direction for a part by trying two sources in order: its B-rep cylinder faces, then the
 * spread of its mesh vertices. derive_axis takes the first that answers. Both helpers turn
 * standard exceptions into an absent result, which is what lets a failed first attempt reach the
 * second.
 */
#include "kinemora/features/motion_axis.hpp"

#include <exception>
#include <limits>

#include "kinemora/features/brep_axis.hpp"

namespace kinemora::features {

namespace {

Triple to_triple(const AxisVec& v) { return Triple{v[0], v[1], v[2]}; }

std::optional<Triple> brep_road(const PartMesh& mesh) {
  if (!mesh.brep || mesh.brep->cylinders.empty()) return std::nullopt;
  try {
    const auto& cyl = mesh.brep->cylinders;
    std::size_t seed = 0;
    for (std::size_t i = 1; i < cyl.size(); ++i)
      if (cyl[i].area > cyl[seed].area) seed = i;
    const AxisVec axis = unit(average_axis(cyl, cyl[seed]).first);
    if (axis.allFinite() && axis.norm() > 1e-9) return to_triple(axis);
  } catch (const std::exception&) {
    // Malformed faces: the principal road decides.
  }
  return std::nullopt;
}

std::optional<Triple> principal_road(const PartMesh& mesh) {
  if (mesh.vertices.rows() < 4) return std::nullopt;
  try {
    std::optional<AxisVec> best;
    double best_spread = std::numeric_limits<double>::infinity();
    for (const AxisVec& a : principal_axes(mesh)) {
      // Projects every vertex onto the candidate, so maximum minus minimum is the part's thickness
      // that way. A disc 0.1 across and 0.02 thick gives 0.02 along its axle, which wins.
      const Eigen::VectorXd t = mesh.vertices * a;
      const double spread = t.maxCoeff() - t.minCoeff();
      if (!best || spread < best_spread) {
        best = a;
        best_spread = spread;
      }
    }
    if (!best) return std::nullopt;
    return to_triple(*best);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<Triple> derive_axis(const AssemblyPart& part) {
  if (auto axis = brep_road(part.mesh)) return axis;
  return principal_road(part.mesh);
}

}  // namespace kinemora::features
