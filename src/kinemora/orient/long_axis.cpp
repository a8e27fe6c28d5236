/*
 * Fits principal axes to the pooled vertices, so the result follows where vertices are dense and
 * not surface area or volume; choosing the sign is a separate step.
 */
#include "kinemora/orient/long_axis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kinemora/geometry/measure.hpp"

#include "kinemora/orient/rotation.hpp"

namespace kinemora::orient {

std::optional<LongAxis> principal_long_axis(const std::vector<AssemblyPart>& parts) {
  const auto pts = all_vertices(parts);
  if (!pts || pts->rows() < 3) return std::nullopt;
  const Eigen::MatrixXd centred = pts->rowwise() - pts->colwise().mean();
  const Eigen::Matrix3d cov = centred.transpose() * centred / static_cast<double>(pts->rows() - 1);
  // A non-finite entry refuses the whole answer before the decomposition sees it.
  if (!cov.allFinite()) return std::nullopt;
  const auto pa = geometry::principal_axes(cov);  // ascending eigenvalues
  Vec3 axis = pa.axes.col(2);
  const double n = axis.norm();
  if (!(n >= 1e-9)) return std::nullopt;  // also a decomposition that failed
  axis /= n;
  // The moments are variances, so roots turn them into spreads: 0.09 and 0.01 give 0.3 / 0.1, an
  // elongation of 3.
  const double longest = std::sqrt(std::max(pa.moments[2], 0.0));
  const double second = std::sqrt(std::max(pa.moments[1], 0.0));
  const double elongation = second > 1e-9 ? longest / second : std::numeric_limits<double>::infinity();
  return LongAxis{axis, elongation};
}

Vec3 orient_long_axis_sign(const Vec3& axis) {
  // For (0.1, -0.9, 0.2) Y dominates and is negative, so the result is (-0.1, 0.9, -0.2).
  Eigen::Index k = 0;
  axis.cwiseAbs().maxCoeff(&k);
  return axis[k] < 0.0 ? Vec3(-axis) : axis;
}

}  // namespace kinemora::orient
