/*
 * Builds a principal frame from a point cloud and moves joint axes between world coordinates and
 * that frame. principal_axes gives the matrix V; axis_coeffs and the functions on top of it
 * project onto its columns, and head_axis goes back from network outputs to a world axis. The
 * remaining helpers draw random rotations and read logits. Eigenvector signs are arbitrary, so the
 * class encoding ignores sign and the candidate encoding fixes it.
 */
#include "kinemora/ml/frames.hpp"

#include <Eigen/Eigenvalues>
#include <cmath>

namespace kinemora::ml {

Eigen::Matrix3d principal_axes(const std::vector<std::array<double, 3>>& points) {
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (const auto& p : points) mean += Eigen::Vector3d(p[0], p[1], p[2]);
  if (!points.empty()) mean /= static_cast<double>(points.size());
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
  for (const auto& p : points) {
    const Eigen::Vector3d c = Eigen::Vector3d(p[0], p[1], p[2]) - mean;
    cov += c * c.transpose();
  }
  // An empty cloud divides by 1 and leaves a zero covariance, for which the solver still returns
  // an orthonormal frame.
  cov /= static_cast<double>(std::max<std::size_t>(points.size(), 1));
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(cov);
  return solver.eigenvectors();  // columns, ascending eigenvalue
}

Eigen::Vector3d axis_coeffs(const Eigen::Matrix3d& V, const Eigen::Vector3d& world_axis) {
  // The columns of V are orthonormal, so its transpose is its inverse and the coefficients keep
  // the axis length.
  return V.transpose() * world_axis;
}

int axis_class(const Eigen::Matrix3d& V, const Eigen::Vector3d& world_axis) {
  const Eigen::Vector3d c = axis_coeffs(V, world_axis).cwiseAbs();
  int best = 0;
  for (int k = 1; k < 3; ++k)
    if (c[k] > c[best]) best = k;
  return best;
}

char axis_line(const Eigen::Vector3d& v) {
  const Eigen::Vector3d a = v.cwiseAbs();
  int best = 0;
  for (int k = 1; k < 3; ++k)
    if (a[k] > a[best]) best = k;
  return "XYZ"[best];
}

std::array<float, 3> edge_cand_coeffs(const Eigen::Matrix3d& child_V, const Eigen::Vector3d& cand_world) {
  Eigen::Vector3d c = axis_coeffs(child_V, cand_world);
  // The first index of the largest magnitude, where a NaN counts as the
  // largest wherever it stands: its sign is NaN, and with it the whole row.
  int idx = 0;
  for (int k = 1; k < 3 && !std::isnan(c[idx]); ++k)
    if (std::isnan(c[k]) || std::abs(c[k]) > std::abs(c[idx])) idx = k;
  double sign = c[idx] > 0.0 ? 1.0 : c[idx] < 0.0 ? -1.0 : std::isnan(c[idx]) ? c[idx] : 0.0;
  // The largest coefficient is zero only when all are, so a zero candidate passes through
  // unchanged.
  if (sign == 0.0) sign = 1.0;
  // Flips the whole row together: (0.2, -0.9, 0.1) becomes (-0.2, 0.9, -0.1), the same line in
  // space.
  c *= sign;
  return {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
}

std::vector<Eigen::Matrix3d> rand_rotations(std::size_t b, Rng& rng) {
  // Box-Muller over uniform01, so the draws are the same with every standard library.
  const auto normal = [](Rng& r) {
    const double u1 = uniform01(r), u2 = uniform01(r);
    // Taking 1 - u1 means a draw of 0 gives log(1) = 0, not log(0). Each normal uses two uniform
    // draws, so a rotation advances the generator by eight.
    return std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
  };
  std::vector<Eigen::Matrix3d> out;
  out.reserve(b);
  for (std::size_t i = 0; i < b; ++i) {
    double q[4];
    for (double& v : q) v = normal(rng);
    // The matrix below is a rotation only for a unit quaternion, hence the division by the length.
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const double w = q[0] / len, x = q[1] / len, y = q[2] / len, z = q[3] / len;
    Eigen::Matrix3d R;
    R << 1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),  //
        2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),   //
        2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y);
    out.push_back(R);
  }
  return out;
}

// Gives 0 for an empty array and when all values are NaN, so a caller that reads the result needs
// n of at least 1.
std::size_t first_argmax(const float* values, std::size_t n) {
  std::size_t best = 0;
  for (std::size_t k = 1; k < n; ++k)
    if (values[k] > values[best] || (std::isnan(values[best]) && !std::isnan(values[k]))) best = k;
  return best;
}

double softmax_probability(const float* logits, std::size_t n, std::size_t i) {
  // Subtracting the largest logit keeps exp from overflowing: logits 1000 and 999 become 0 and -1,
  // and the first gets 1 / 1.368, about 0.73.
  const double top = static_cast<double>(logits[first_argmax(logits, n)]);
  double denom = 0.0;
  for (std::size_t k = 0; k < n; ++k) denom += std::exp(static_cast<double>(logits[k]) - top);
  return std::exp(static_cast<double>(logits[i]) - top) / denom;
}

Eigen::Vector3d head_axis(const Eigen::Matrix3d& V, const float* axis_logits, const float* axis_reg,
                          bool use_regression) {
  const Eigen::Vector3d reg(axis_reg[0], axis_reg[1], axis_reg[2]);
  if (use_regression && reg.allFinite() && reg.norm() > 0.0) {
    Eigen::Vector3d axis = V * (reg / (reg.norm() + 1e-9));
    // Normalised twice because the 1e-9 shortens tiny vectors: a regression of length 1e-9 comes
    // out of the first step at 0.5 and out of this one at nearly 1.
    return axis / (axis.norm() + 1e-9);
  }
  return V.col(static_cast<Eigen::Index>(first_argmax(axis_logits, 3)));
}

}  // namespace kinemora::ml
