#include "kinemora/joints/channel_axis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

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

constexpr double kEps = std::numeric_limits<double>::epsilon();

// A lower bound on the least width (span along the narrowest direction) of
// the points `p`, every point and coordinate finite: the least width of a
// convex hull is its span along a face's normal or along the cross of two
// edges, so every triple's normal and every two pairs' cross is tried. Each
// span is lowered by what the direction's rounding (bounded from the angle
// between the vectors crossed) and the dot products' can have added, so the
// bound holds in floating point too; a near-degenerate direction gives a
// bound near zero, never one too large.
double least_width_below(const std::vector<Vec3>& p) {
  double coord = 0.0, diam = 0.0;
  for (const Vec3& a : p) {
    coord = std::max(coord, a.cwiseAbs().maxCoeff());
    for (const Vec3& b : p) diam = std::max(diam, (a - b).norm());
  }
  diam *= 1.0 + 1e-9;
  const double dot_error = 64.0 * kEps * coord;
  double best = std::numeric_limits<double>::infinity();
  const auto try_direction = [&](const Vec3& e1, const Vec3& e2) {
    const Vec3 n = e1.cross(e2);
    const double len = n.norm();
    if (!(len > 0.0)) return;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Vec3& a : p) {
      const double t = a.dot(n) / len;
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
    const double tilt = 64.0 * kEps * e1.norm() * e2.norm() / len;
    best = std::min(best, (hi - lo) * (1.0 - 1e-9) - diam * tilt - dot_error);
  };
  const std::size_t n = p.size();
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      for (std::size_t k = j + 1; k < n; ++k) try_direction(p[j] - p[i], p[k] - p[i]);
  std::vector<Vec3> edges;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) edges.push_back(p[j] - p[i]);
  for (std::size_t a = 0; a < edges.size(); ++a)
    for (std::size_t b = a + 1; b < edges.size(); ++b) try_direction(edges[a], edges[b]);
  return std::max(0.0, best);
}

// Whether the parent's own faces next to the child carry the channel's two
// walls (normals along +w and -w, each at least kMinChannelWallShare of
// its patch): a block's sides read across a wide clearance face nothing
// when it stands on a plain plate.
bool walls_face_back(MeshRef parent, MeshRef child, const Vec3& w) {
  const auto back = interface_patch(parent, child, kChannelBandScale);
  if (!back || back->normals.empty()) return false;
  double plus = 0, minus = 0;
  for (const Vec3& v : back->normals) {
    if (v.dot(w) >= kOnFaceCos) ++plus;
    else if (v.dot(w) <= -kOnFaceCos) ++minus;
  }
  const auto n = static_cast<double>(back->normals.size());
  return plus / n >= kMinChannelWallShare && minus / n >= kMinChannelWallShare;
}

}  // namespace

bool may_outrun(MeshRef longer, MeshRef shorter) {
  if (longer.vertices.rows() == 0 || shorter.vertices.rows() == 0) return true;
  if (!longer.vertices.allFinite() || !shorter.vertices.allFinite()) return true;
  const Vec3 lo = longer.vertices.colwise().minCoeff().transpose();
  const Vec3 hi = longer.vertices.colwise().maxCoeff().transpose();
  // The vertices furthest out towards each corner direction, one each.
  std::vector<Vec3> extreme;
  for (int corner = 0; corner < 8; ++corner) {
    const Vec3 dir((corner & 1) ? 1.0 : -1.0, (corner & 2) ? 1.0 : -1.0, (corner & 4) ? 1.0 : -1.0);
    Eigen::Index best = 0;
    (shorter.vertices * dir).maxCoeff(&best);
    const Vec3 v = shorter.vertices.row(best).transpose();
    if (std::find(extreme.begin(), extreme.end(), v) == extreme.end()) extreme.push_back(v);
  }
  const double width = least_width_below(extreme);
  // Along a unit direction d the longer part spans at most its diagonal and
  // the shorter at least `width`; each computed span may be off by the
  // roundings of its dot products (bounded by the coordinates' size).
  const double coord = std::max(longer.vertices.cwiseAbs().maxCoeff(), shorter.vertices.cwiseAbs().maxCoeff());
  const double span_error = 64.0 * kEps * coord;
  const double reach = (hi - lo).norm() * (1.0 + 1e-9) + span_error;
  return !(kMinRailRatio * (width * (1.0 - 1e-9) - span_error) > reach * (1.0 + 1e-9));
}

std::optional<ChannelAxis> channel_axis(MeshRef child, MeshRef parent) {
  // The parent must run kMinRailRatio times as far as the child along the
  // slide: where it cannot, there is no channel whatever the patch shows.
  if (!may_outrun(parent, child)) return std::nullopt;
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
      if (!walls_face_back(parent, child, w)) continue;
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
