#include "kinemora/orient/vehicle_test.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <vector>

#include <Eigen/SVD>

#include "kinemora/features/wheels.hpp"
#include "kinemora/names/vocabulary.hpp"
#include "kinemora/orient/long_axis.hpp"
#include "kinemora/orient/rotation.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::orient {
namespace {

using Vec3 = Eigen::Vector3d;

// Singular values (largest first) and directions of points about their mean.
struct Spread {
  Vec3 s = Vec3::Zero();
  Eigen::Matrix3d v = Eigen::Matrix3d::Identity();  // columns: widest direction first
};

Spread spread_of(const std::vector<Vec3>& pts) {
  Eigen::MatrixXd m(static_cast<Eigen::Index>(pts.size()), 3);
  for (std::size_t i = 0; i < pts.size(); ++i) m.row(static_cast<Eigen::Index>(i)) = pts[i].transpose();
  const Eigen::MatrixXd centred = m.rowwise() - m.colwise().mean();
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(centred, Eigen::ComputeFullV);
  Spread out;
  const auto& sv = svd.singularValues();
  for (Eigen::Index k = 0; k < std::min<Eigen::Index>(3, sv.size()); ++k) out.s[k] = sv[k];
  out.v = svd.matrixV();
  return out;
}

// Where each disc would touch a floor below it along `up`.
std::vector<Vec3> contacts(const std::vector<const Disc*>& group, const Vec3& up) {
  std::vector<Vec3> pts;
  pts.reserve(group.size());
  for (const Disc* d : group) pts.push_back(d->centre - d->radius * up);
  return pts;
}

// Whether the discs stand on one floor with `up` (unit) pointing off it.
bool stands_on_floor(const std::vector<const Disc*>& group, Vec3 up, const Vertices& assembly) {
  // The floor through the contact points: refitted as the up settles, since
  // discs of unequal radii put their centres in a tilted plane.
  for (int pass = 0; pass < 2; ++pass) {
    const Vec3 n = spread_of(contacts(group, up)).v.col(2);
    up = n.dot(up) < 0.0 ? Vec3(-n) : n;
  }
  const std::vector<Vec3> touch = contacts(group, up);
  const Spread f = spread_of(touch);
  if (!(f.s[0] > 1e-9) || f.s[1] < kFloorSpanRatio * f.s[0] || f.s[2] >= kFloorFlatRatio * f.s[0]) return false;
  double mean_radius = 0.0;
  double floor = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < group.size(); ++i) {
    if (std::abs(group[i]->axle.dot(up)) > kLevelAxleMaxCos) return false;
    mean_radius += group[i]->radius;
    floor = std::min(floor, touch[i].dot(up));
  }
  mean_radius /= static_cast<double>(group.size());
  const double lowest = assembly.rows() > 0 ? (assembly * up).minCoeff() : floor;
  return floor - lowest <= kBelowFloorRadii * mean_radius;
}

}  // namespace

bool looks_like_vehicle(const std::vector<AssemblyPart>& parts) {
  int named = 0;
  for (const auto& p : parts)
    if (names::is_wheel_name(p.mesh.name)) ++named;
  if (named >= 2) return true;

  const auto geom = principal_long_axis(parts);
  if (geom && geom->elongation > kElongatedRatio) return false;

  const auto allv = all_vertices(parts);
  if (!allv) return false;
  const Eigen::RowVector3d span = allv->colwise().maxCoeff() - allv->colwise().minCoeff();
  double diag = span.norm();
  if (diag == 0.0) diag = 1.0;

  // Each part is measured alone, on several threads into its own slot (the
  // test is asked afresh by many passes, of every part of a large assembly),
  // and the discs are then taken in part order.
  std::vector<std::optional<Disc>> measured(parts.size());
  parallel_for_index(parts.size(), [&](std::size_t k) {
    const AssemblyPart& p = parts[k];
    if (p.mesh.vertices.rows() < 4) return;
    double r = 0.0;
    double w = 0.0;
    std::optional<Triple> axle;
    try {
      if (!(features::revolution_ratio(p) < 0.12)) return;
      axle = features::wheel_axle(p);
      if (!axle) return;
      r = features::wheel_radius(p, *axle);
      w = features::axis_width(p, *axle);
    } catch (const std::exception&) {
      return;
    }
    const Vec3 a((*axle)[0], (*axle)[1], (*axle)[2]);
    if (counts_as_disc(r, w, diag) && a.norm() > 0.0)
      measured[k] = Disc{r, p.mesh.vertices.colwise().mean().transpose(), a.normalized()};
  });
  std::vector<Disc> discs;
  for (const std::optional<Disc>& d : measured)
    if (d) discs.push_back(*d);
  if (discs.size() < 3) return false;
  // Every vertex, not a sample: a thin part below the floor must count.
  const auto every = all_vertices(parts, std::numeric_limits<std::size_t>::max());
  return has_standing_disc_group(discs, every ? *every : Vertices(0, 3));
}

bool counts_as_disc(double radius, double width, double diag) { return radius > 0.04 * diag && width < 1.2 * radius; }

bool has_standing_disc_group(const std::vector<Disc>& discs, const Vertices& assembly) {
  for (const Disc& ref : discs) {
    std::vector<const Disc*> group;
    std::vector<Vec3> centres;
    for (const Disc& d : discs)
      if (0.75 * ref.radius <= d.radius && d.radius <= 1.33 * ref.radius) {
        group.push_back(&d);
        centres.push_back(d.centre);
      }
    if (group.size() < 3) continue;
    const Vec3 normal = spread_of(centres).v.col(2);
    if (stands_on_floor(group, normal, assembly) || stands_on_floor(group, -normal, assembly)) return true;
  }
  return false;
}

}  // namespace kinemora::orient
