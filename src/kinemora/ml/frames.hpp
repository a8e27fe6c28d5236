#pragma once
// The child part's principal frame and the encodings of a joint axis in it,
// shared by the learned joint models, their trainers and their predictors.
//
//  - principal_axes: the eigenvectors of a point cloud's covariance (about
//    its own mean, divided by the point count, at least 1) as the columns of
//    a 3 x 3 matrix, ascending eigenvalue; signs as the solver gives them;
//  - axis_coeffs: a world axis expressed on the frame's columns (V^T a);
//  - axis_class: the column the axis is most nearly parallel to, sign
//    ignored, lowest index on a tie (a zero axis is class 0);
//  - axis_line: "X", "Y" or "Z", the coordinate of the largest magnitude,
//    the first on a tie;
//  - edge_cand_coeffs: a child's candidate axis (scaled by its confidence)
//    on the child's frame, sign-canonicalised so the largest-magnitude
//    coefficient (the first on a tie) is non-negative, as 32-bit floats; a
//    row with a NaN anywhere comes out all NaN;
//  - rand_rotations: b proper rotations uniform over all orientations, from
//    normalised 4-D standard normal draws read as quaternions (w, x, y, z).
// Pure functions: no state, no failure handling of their own.
#include <array>
#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "kinemora/determinism.hpp"

namespace kinemora::ml {

// `points`: M rows of x, y, z.
Eigen::Matrix3d principal_axes(const std::vector<std::array<double, 3>>& points);
Eigen::Vector3d axis_coeffs(const Eigen::Matrix3d& V, const Eigen::Vector3d& world_axis);
int axis_class(const Eigen::Matrix3d& V, const Eigen::Vector3d& world_axis);
char axis_line(const Eigen::Vector3d& v);
std::array<float, 3> edge_cand_coeffs(const Eigen::Matrix3d& child_V, const Eigen::Vector3d& cand_world);
// Standard normal draws come from `rng` (four per rotation, in order).
std::vector<Eigen::Matrix3d> rand_rotations(std::size_t b, Rng& rng);

// Index of the largest value, the lowest on a tie (a NaN never wins).
std::size_t first_argmax(const float* values, std::size_t n);
// The softmax probability of entry `i` of `n` logits, in 64-bit arithmetic.
double softmax_probability(const float* logits, std::size_t n, std::size_t i);

// The world axis an articulated joint's two axis heads give on the child's
// frame V: the regression coefficients `axis_reg` (3) normalised and mapped
// back through V when `use_regression` and they are finite and not all zero
// (a zero regression has no direction), else the column of V that the
// largest of the three `axis_logits` names. Unit length to within 1e-9.
Eigen::Vector3d head_axis(const Eigen::Matrix3d& V, const float* axis_logits, const float* axis_reg,
                          bool use_regression);

}  // namespace kinemora::ml
