#include "kinemora/joints/telescope.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <Eigen/Eigenvalues>

#include "kinemora/joints/channel_axis.hpp"
#include "kinemora/joints/interface_axis.hpp"

namespace kinemora::joints {
namespace {

using geometry::Mat3;
using geometry::MeshRef;
using geometry::Vec3;

constexpr double kAlongCos = 0.3;

struct Shape {
  Vec3 mean, axis, across;  // long direction, next direction
  double length = 0.0, breadth = 0.0;
};

std::pair<double, double> span(MeshRef m, const Vec3& d) {
  const Eigen::VectorXd t = m.vertices * d;
  return {t.minCoeff(), t.maxCoeff()};
}

std::optional<Shape> shape_of(MeshRef m) {
  if (m.vertices.rows() < 4) return std::nullopt;
  Shape s;
  s.mean = m.vertices.colwise().mean().transpose();
  const Eigen::MatrixXd c = m.vertices.rowwise() - s.mean.transpose();
  const Eigen::SelfAdjointEigenSolver<Mat3> es(c.transpose() * c);
  if (es.info() != Eigen::Success) return std::nullopt;
  s.axis = es.eigenvectors().col(2).normalized();
  s.across = es.eigenvectors().col(1).normalized();
  const auto [l0, l1] = span(m, s.axis);
  const auto [b0, b1] = span(m, s.across);
  s.length = l1 - l0;
  s.breadth = b1 - b0;
  if (!(s.length > 0.0) || s.length < kTelescopeElongation * s.breadth) return std::nullopt;
  return s;
}

// The slide of `child` nested in `parent` (see telescoping_slide).
std::optional<TelescopeSlide> nested_slide(MeshRef child, MeshRef parent) {
  const auto cs = shape_of(child), ps = shape_of(parent);
  if (!cs || !ps) return std::nullopt;
  if (std::abs(cs->axis.dot(ps->axis)) < std::cos(kTelescopeAxisTolDeg * std::numbers::pi / 180.0))
    return std::nullopt;
  const Vec3 d = cs->axis;
  // No wider than the parent across d, both ways.
  const Vec3 u = cs->across, w = d.cross(u).normalized();
  for (const Vec3& a : {u, w}) {
    const auto [c0, c1] = span(child, a);
    const auto [p0, p1] = span(parent, a);
    if (c0 < p0 || c1 > p1) return std::nullopt;
  }
  const auto patch = interface_patch(child, parent, kChannelBandScale);
  const auto back = interface_patch(parent, child, kChannelBandScale);
  if (!patch || patch->normals.empty() || !back || back->points.rows() == 0) return std::nullopt;
  std::size_t along = 0;
  for (const Vec3& v : patch->normals) along += std::abs(v.dot(d)) <= kAlongCos ? 1 : 0;
  if (static_cast<double>(along) < kTelescopeAlongShare * static_cast<double>(patch->normals.size()))
    return std::nullopt;
  // The parent's faces surround the child's axis line.
  std::array<bool, 8> sector{};
  for (Eigen::Index r = 0; r < back->points.rows(); ++r) {
    const Vec3 rel = back->points.row(r).transpose() - cs->mean;
    const double x = rel.dot(u), y = rel.dot(w);
    if (std::hypot(x, y) < 1e-12) continue;
    const double t = std::atan2(y, x) + std::numbers::pi;
    sector[std::min<std::size_t>(7, static_cast<std::size_t>(t / (2.0 * std::numbers::pi) * 8.0))] = true;
  }
  if (std::count(sector.begin(), sector.end(), true) < kTelescopeSectors) return std::nullopt;

  // Along d: the child sticks out of one end and is still held inside.
  const auto [c0, c1] = span(child, d);
  const auto [p0, p1] = span(parent, d);
  const double length = c1 - c0, keep = kTelescopeMinOverlap * length;
  const double overlap = std::min(c1, p1) - std::max(c0, p0);
  if (!(overlap >= keep)) return std::nullopt;
  const double tol = 1e-3 * length;
  const bool out_high = c1 > p1 + tol, out_low = c0 < p0 - tol;
  if (out_high == out_low) return std::nullopt;  // out of neither end, or of both: no stage
  std::pair<double, double> travel;  // along +d
  if (out_high)  // retract (-d) until the ends meet, extend until `keep` is left
    travel = {-std::max(0.0, std::min(c0 - p0, c1 - p1)), std::max(0.0, overlap - keep)};
  else
    travel = {-std::max(0.0, overlap - keep), std::max(0.0, std::min(p1 - c1, p0 - c0))};
  TelescopeSlide out;
  Eigen::Index big = 0;
  d.cwiseAbs().maxCoeff(&big);
  const double sign = d(big) < 0.0 ? -1.0 : 1.0;
  out.axis = sign * d;
  out.center = patch->points.colwise().mean().transpose();
  out.travel = sign > 0 ? travel : std::make_pair(-travel.second, -travel.first);
  return out;
}

// Whether `inner` lies within `outer` across its own long direction (both
// ways across it), the first thing nested_slide asks.
bool within_across(MeshRef inner, MeshRef outer) {
  const auto s = shape_of(inner);
  if (!s) return false;
  const Vec3 w = s->axis.cross(s->across).normalized();
  for (const Vec3& a : {s->across, w}) {
    const auto [c0, c1] = span(inner, a);
    const auto [p0, p1] = span(outer, a);
    if (c0 < p0 || c1 > p1) return false;
  }
  return true;
}

}  // namespace

std::optional<TelescopeSlide> telescoping_slide(MeshRef child, MeshRef parent) {
  if (auto slide = nested_slide(child, parent)) return slide;
  // The outer stage hung below the inner one (the tree was rooted at the
  // top of the lift): the same slide, the child moving the other way.
  if (within_across(child, parent) || !within_across(parent, child)) return std::nullopt;
  auto slide = nested_slide(parent, child);
  if (slide) slide->travel = {-slide->travel.second, -slide->travel.first};
  return slide;
}

}  // namespace kinemora::joints
