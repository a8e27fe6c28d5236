/*
 * Measures how wheel-like a part is and whether two parts turn about one line. The mass-based
 * ratio needs no axle, while radius, width and roundness are taken about a direction the caller
 * supplies, usually the one wheel_axle derives. The coaxial test combines these: it finds both
 * axles, compares their directions, then weighs the sideways offset against the radii. Nothing is
 * cached, so each call measures the mesh again.
 */
#include "kinemora/features/wheels.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <string>

#include <Eigen/Core>
#include <Eigen/Eigenvalues>

#include "kinemora/features/motion_axis.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/names/vocabulary.hpp"

namespace kinemora::features {

namespace {

using geometry::Vec3;

Vec3 to_vec(const Triple& t) { return Vec3(t[0], t[1], t[2]); }

// Divides by the length, or by 1 when the length is zero.
Vec3 unit_or_zero(const Vec3& v) {
  const double n = v.norm();
  return n == 0.0 ? v : Vec3(v / n);
}

}  // namespace

double revolution_ratio(const AssemblyPart& part) {
  const auto& mesh = part.mesh;
  // Four vertices and four faces make a tetrahedron, the smallest closed triangle mesh.
  if (mesh.vertices.rows() < 4 || mesh.faces.rows() < 4) return 1.0;
  try {
    const auto props = geometry::mass_properties(geometry::view_of(mesh));
    const auto pa = geometry::principal_axes(props.inertia);
    std::array<double, 3> m = {std::abs(pa.moments[0]), std::abs(pa.moments[1]), std::abs(pa.moments[2])};
    // The formula below compares neighbouring moments, so they must be in ascending order.
    std::sort(m.begin(), m.end());
    if (!(m[2] > 0.0) || !std::isfinite(m[2])) return 1.0;
    // A disc has its two smaller moments equal and a rod its two larger, so the smaller gap
    // catches both. A 1 x 2 x 3 box has moments in proportion 5, 10, 13, giving min(5, 3) / 13 =
    // 0.231.
    return std::min(m[1] - m[0], m[2] - m[1]) / m[2];
  } catch (const std::exception&) {
    // A mesh the geometry code rejects gets the same answer as one too small to measure.
    return 1.0;
  }
}

std::optional<Triple> wheel_axle(const AssemblyPart& part) {
  return derive_axis(part);
}

double wheel_radius(const AssemblyPart& part, const Triple& axis) {
  const auto& v = part.mesh.vertices;
  if (v.rows() == 0) return 0.0;
  const Vec3 a = unit_or_zero(to_vec(axis));
  const Eigen::RowVector3d c = v.colwise().mean();
  double best = 0.0;
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    const Vec3 d = (v.row(i) - c).transpose();
    // Removing the part along the axis leaves the sideways distance. With best as the first
    // argument, std::max keeps it when the new distance is NaN.
    best = std::max(best, (d - d.dot(a) * a).norm());
  }
  return best;
}

double axis_width(const AssemblyPart& part, const Triple& axis) {
  const auto& v = part.mesh.vertices;
  if (v.rows() == 0) return 0.0;
  const Vec3 a = unit_or_zero(to_vec(axis));
  // Projections are taken from the world origin; the shift this adds cancels in the subtraction.
  const Eigen::VectorXd t = v * a;
  return t.maxCoeff() - t.minCoeff();
}

double roundness_about(const AssemblyPart& part, const Triple& axle) {
  const auto& v = part.mesh.vertices;
  const Vec3 a = unit_or_zero(to_vec(axle));
  // A NaN axle has a NaN norm, which does not equal 0, so finiteness is tested separately.
  if (v.rows() < 3 || a.norm() == 0.0 || !a.allFinite()) return 0.0;
  // Any two unit directions across the axle.
  const Vec3 helper = std::abs(a[0]) < 0.9 ? Vec3::UnitX() : Vec3::UnitY();
  const Vec3 e1 = a.cross(helper).normalized();
  const Vec3 e2 = a.cross(e1);
  Eigen::Matrix<double, Eigen::Dynamic, 2> flat(v.rows(), 2);
  flat.col(0) = v * e1;
  flat.col(1) = v * e2;
  const Eigen::RowVector2d mean = flat.colwise().mean();
  // Without centring, the product below would reflect the part's distance from the origin and not
  // its shape. It is not divided by the vertex count, as only its directions are used.
  flat.rowwise() -= mean;
  const Eigen::Matrix2d cov = flat.transpose() * flat;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix2d> solver(cov);
  if (solver.info() != Eigen::Success || !cov.allFinite()) return 0.0;
  double extent[2];
  for (int k = 0; k < 2; ++k) {
    // Extents, unlike eigenvalues, do not grow with the number of vertices crowded into one area.
    // A rod 10 long and 1 thick, seen across its length, gives 0.1.
    const Eigen::VectorXd t = flat * solver.eigenvectors().col(k);
    extent[k] = t.maxCoeff() - t.minCoeff();
  }
  const double big = std::max(extent[0], extent[1]);
  if (!(big > 0.0) || !std::isfinite(big)) return 0.0;
  return std::min(extent[0], extent[1]) / big;
}

bool is_plausible_axle(const Triple& current, const Triple& axle) {
  const Vec3 a = to_vec(current);
  const Vec3 b = to_vec(axle);
  const double na = a.norm();
  const double nb = b.norm();
  if (!(na >= 1e-9) || !(nb >= 1e-9)) return false;
  // Dividing by both lengths lets callers pass vectors that are not unit. For (0, 0, 2) and (0,
  // 0.4, -1) the cosine is about -0.93, so they agree despite pointing opposite ways.
  return std::abs(a.dot(b) / (na * nb)) > 0.906;
}

bool is_wheel_cluster(const AssemblyPart& part) {
  if (!names::is_wheel_name(part.mesh.name)) return false;
  return revolution_ratio(part) < kWheelMaxRevRatio;
}

bool coaxial_concentric(const std::vector<AssemblyPart>& parts, std::string_view a_name,
                        std::string_view b_name) {
  std::map<std::string, const AssemblyPart*, std::less<>> by_name;
  // The map holds pointers into parts, which stays unchanged for the whole call.
  for (const auto& p : parts) by_name[p.mesh.name] = &p;
  const auto ia = by_name.find(a_name);
  const auto ib = by_name.find(b_name);
  if (ia == by_name.end() || ib == by_name.end()) return false;
  const AssemblyPart& pa = *ia->second;
  const AssemblyPart& pb = *ib->second;
  const auto axa = wheel_axle(pa);
  const auto axb = wheel_axle(pb);
  if (!axa || !axb) return false;
  const Vec3 aa = unit_or_zero(to_vec(*axa));
  const Vec3 ab = unit_or_zero(to_vec(*axb));
  // An axle's sign is arbitrary, hence the absolute value; 0.94 allows about 20 degrees.
  if (std::abs(aa.dot(ab)) < 0.94) return false;
  if (pa.mesh.vertices.rows() == 0 || pb.mesh.vertices.rows() == 0) return false;
  const Vec3 ca = pa.mesh.vertices.colwise().mean().transpose();
  const Vec3 cb = pb.mesh.vertices.colwise().mean().transpose();
  const Vec3 d = ca - cb;
  // Only the sideways offset counts, so two wheels far apart along one axle still qualify.
  const double perp = (d - d.dot(aa) * aa).norm();
  const Triple axle_a{aa[0], aa[1], aa[2]};
  const double ra = wheel_radius(pa, axle_a);
  const double rb = wheel_radius(pb, axle_a);
  // With radii 0.05 and 0.03 the offset must stay below 0.015. A radius of 0 can never pass.
  return perp < 0.5 * std::min(ra, rb);
}

}  // namespace kinemora::features
