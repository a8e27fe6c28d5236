/*
 * Finds the child faces that lie against parent faces and derives a slide direction from their
 * normals. mating_child_planes collects the normals, and classify_prismatic stacks them as matrix
 * rows and reads the direction they all leave free from a singular value decomposition. The joint
 * record itself comes from brep_prediction, shared with the cylinder code.
 */
#include "kinemora/joints/brep_walls.hpp"

#include <Eigen/SVD>

#include "kinemora/joints/brep_cylinders.hpp"
#include "kinemora/joints/limits.hpp"

namespace kinemora::joints {

namespace {

Eigen::Vector3d vec(const Triple& t) { return {t[0], t[1], t[2]}; }

Eigen::Vector3d unit_normal(const PlaneFeature& p) {
  const Eigen::Vector3d n = vec(p.normal);
  const double len = n.norm();
  return len > 1e-12 ? Eigen::Vector3d(n / len) : n;
}

}  // namespace

std::vector<Eigen::Vector3d> mating_child_planes(const std::vector<PlaneFeature>& child_planes,
                                                 const std::vector<PlaneFeature>& parent_planes) {
  std::vector<Eigen::Vector3d> parent_normals;
  parent_normals.reserve(parent_planes.size());
  // Parent normals are scaled once here rather than again for each child face; the index j keeps
  // them in step with parent_planes.
  for (const auto& p : parent_planes) parent_normals.push_back(unit_normal(p));

  std::vector<Eigen::Vector3d> mating;
  for (const auto& c : child_planes) {
    const Eigen::Vector3d nc = unit_normal(c);
    const Eigen::Vector3d pc = vec(c.point);
    for (std::size_t j = 0; j < parent_planes.size(); ++j) {
      const Eigen::Vector3d& np = parent_normals[j];
      const Eigen::Vector3d diff = pc - vec(parent_planes[j].point);
      // The absolute value lets faces that look toward each other, with opposite normals, count as
      // parallel.
      const bool parallel = std::abs(nc.dot(np)) >= kParallelCos;
      // Only the offset along the parent's normal counts here; sideways distance is left to the
      // next test. Centroids 0.4 mm apart along the normal and 30 mm sideways mate, while 60 mm
      // sideways fails.
      const bool coincident = std::abs(diff.dot(np)) <= kCoincidentTol;
      const bool near = diff.squaredNorm() <= kNearTol * kNearTol;
      if (parallel && coincident && near) {
        mating.push_back(nc);
        // One entry per child face keeps a face that touches several parent faces from weighing
        // more in the decomposition.
        break;
      }
    }
  }
  return mating;
}

std::optional<JointPrediction> classify_prismatic(const AssemblyPart& parent_part, const AssemblyPart& child_part,
                                                  const Eigen::Vector3d& interface) {
  const auto& child = child_part.mesh.brep;
  const auto& parent = parent_part.mesh.brep;
  if (!child || !parent || child->planes.empty() || parent->planes.empty()) return std::nullopt;
  const std::vector<Eigen::Vector3d> mating = mating_child_planes(child->planes, parent->planes);
  if (mating.size() < 2) return std::nullopt;

  Eigen::MatrixXd normals(static_cast<Eigen::Index>(mating.size()), 3);
  for (std::size_t i = 0; i < mating.size(); ++i) normals.row(static_cast<Eigen::Index>(i)) = mating[i].transpose();
  // Full V: three right singular vectors even for two rows; the singular
  // values padded with zeros to three.
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(normals, Eigen::ComputeFullV);
  if (svd.info() != Eigen::Success) return std::nullopt;
  Eigen::Vector3d s = Eigen::Vector3d::Zero();
  for (Eigen::Index k = 0; k < svd.singularValues().size() && k < 3; ++k) s[k] = svd.singularValues()[k];
  // Avoids dividing by zero when all singular values are 0; the second ratio is then 0 and the
  // test below rejects the input.
  const double s0 = s[0] == 0.0 ? 1.0 : s[0];
  // Two walls with normals x and y give singular values 1, 1, 0 and pass. Parallel walls alone
  // give a second ratio of 0 and fail, since two directions stay free; adding a z face to x and y
  // gives a third ratio of 1 and fails, since none does.
  if (!(s[2] / s0 < 0.15) || !(s[1] / s0 > 0.3)) return std::nullopt;

  // Eigen sorts singular values in decreasing order, so the last column of V is the direction in
  // which the normals have the least share.
  Eigen::Vector3d axis = svd.matrixV().col(2);
  const double len = axis.norm();
  if (len != 0.0) axis /= len;

  return brep_prediction(parent_part, child_part, JointKind::PRISMATIC, Triple{axis[0], axis[1], axis[2]},
                         Triple{interface[0], interface[1], interface[2]},
                         joints::estimate_prismatic_limits(child_part.mesh.vertices, axis), kWallsConfidence,
                         kSourcePrismaticWalls);
}

}  // namespace kinemora::joints
