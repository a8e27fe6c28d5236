#include "kinemora/joints/channel_axis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>

#include "kinemora/joints/interface_axis.hpp"

namespace kinemora::joints {

namespace {

using geometry::Mat3;
using geometry::MeshRef;
using geometry::Vec3;

constexpr double kOnFaceCos = 0.9;

std::pair<double, double> span_along(MeshRef mesh, const Vec3& d) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (Eigen::Index r = 0; r < mesh.vertices.rows(); ++r) {
    const double t = mesh.vertices.row(r).dot(d);
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
  return {lo, hi};
}

}  // namespace

std::optional<ChannelAxis> channel_axis(MeshRef child, MeshRef parent) {
  const auto patch = interface_patch(child, parent, kChannelBandScale);
  if (!patch || patch->normals.empty()) return std::nullopt;
  const auto n = static_cast<double>(patch->normals.size());
  Mat3 scatter = Mat3::Zero();
  for (const Vec3& v : patch->normals) scatter += v * v.transpose();
  const Eigen::SelfAdjointEigenSolver<Mat3> all(scatter);
  if (all.info() != Eigen::Success) return std::nullopt;

  // Each principal direction of the patch normals in turn may be the
  // rail's: faces across it are the block's ends (against a stop) and are
  // set aside; the rest must leave it free.
  for (int c = 0; c < 3; ++c) {
    const Vec3 d0 = all.eigenvectors().col(c).normalized();
    Mat3 sides = Mat3::Zero();
    double ends = 0;
    for (const Vec3& v : patch->normals) {
      if (std::abs(v.dot(d0)) >= kOnFaceCos) ++ends;
      else sides += v * v.transpose();
    }
    if (ends / n > kMaxChannelEndShare || !(n - ends > 0)) continue;
    const Eigen::SelfAdjointEigenSolver<Mat3> es(sides / (n - ends));
    if (es.info() != Eigen::Success || es.eigenvalues()(0) > kMaxChannelSpreadAlong) continue;
    const Vec3 d = es.eigenvectors().col(0).normalized();
    if (std::abs(d.dot(d0)) < kOnFaceCos) continue;

    // Of the two directions across d, one must carry two opposite walls and
    // the other a floor.
    for (int k : {1, 2}) {
      const Vec3 w = es.eigenvectors().col(k).normalized();
      const Vec3 f = d.cross(w).normalized();
      double plus = 0, minus = 0, floor = 0, other = 0;
      for (const Vec3& v : patch->normals) {
        if (std::abs(v.dot(d0)) >= kOnFaceCos) continue;
        if (v.dot(w) >= kOnFaceCos) ++plus;
        else if (v.dot(w) <= -kOnFaceCos) ++minus;
        else if (std::abs(v.dot(f)) >= kOnFaceCos) ++floor;
        else ++other;
      }
      if (plus / n < kMinChannelWallShare || minus / n < kMinChannelWallShare || floor / n < kMinChannelFloorShare ||
          other / n > kMaxChannelOtherShare)
        continue;
      const auto [c0, c1] = span_along(child, d);
      const auto [p0, p1] = span_along(parent, d);
      if (!(p1 - p0 >= kMinRailRatio * (c1 - c0)) || !(c1 > c0)) return std::nullopt;
      ChannelAxis out;
      Eigen::Index big = 0;
      d.cwiseAbs().maxCoeff(&big);
      out.axis = d(big) < 0.0 ? Vec3(-d) : d;
      out.center = patch->points.colwise().mean().transpose();
      const double sign = d(big) < 0.0 ? -1.0 : 1.0;
      const double lower = std::min(0.0, p0 - c0), upper = std::max(0.0, p1 - c1);
      out.travel = sign > 0 ? std::make_pair(lower, upper) : std::make_pair(-upper, -lower);
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace kinemora::joints
