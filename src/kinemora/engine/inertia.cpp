/*
 * Decides whether six tensor values can belong to a physical body, and computes the tensor of the
 * solid a triangle mesh bounds. The public constructors, from_matrix and both mesh functions end
 * in inertia_problem, so a tensor they return has passed its eigenvalue tests; unchecked goes
 * round them. The nested-vector mesh function only copies into matrices and hands over to the
 * other, which checks mass and mesh before integrating.
 */
#include "kinemora/engine/inertia.hpp"

#include <cmath>

#include <Eigen/Eigenvalues>

#include "kinemora/engine/errors.hpp"
#include "kinemora/engine/number_text.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"

namespace kinemora::engine {
namespace {

// Leaves room for rounding at the limit: moments 1, 1, 2 have trace 4, so the sum may fall short
// by 4e-6.
constexpr double kTriangleTolerance = 1e-6;  // relative to the trace

Eigen::Matrix3d to_matrix(const InertiaValues& v) {
  Eigen::Matrix3d m;
  m << v.ixx, v.ixy, v.ixz, v.ixy, v.iyy, v.iyz, v.ixz, v.iyz, v.izz;
  return m;
}

std::string moments_text(const Eigen::Vector3d& m) {
  return format_number(m(0)) + ", " + format_number(m(1)) + ", " + format_number(m(2));
}

}  // namespace

std::optional<std::string> inertia_problem(const InertiaValues& v) {
  const std::array<std::pair<const char*, double>, 6> named = {
      {{"ixx", v.ixx}, {"iyy", v.iyy}, {"izz", v.izz}, {"ixy", v.ixy}, {"ixz", v.ixz}, {"iyz", v.iyz}}};
  // Must run before the eigenvalue solver, which gives no usable moments for NaN or infinite
  // entries.
  for (const auto& [name, value] : named) {
    if (!std::isfinite(value)) return std::string(name) + " is not a finite number";
  }
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(to_matrix(v), Eigen::EigenvaluesOnly);
  const Eigen::Vector3d moments = solver.eigenvalues();  // ascending
  // Smallest moment first, so one test covers all three. Written negated so that a NaN moment is
  // refused as well; zero is refused too.
  if (!(moments(0) > 0.0)) {
    return "not positive definite (principal moments " + moments_text(moments) + ")";
  }
  // Ascending order: only the largest moment can exceed the sum of the others.
  const double slack = kTriangleTolerance * moments.sum();
  // For moments 1, 1, 3 the slack is 5e-6, and 2 < 2.999995 rejects them.
  if (moments(0) + moments(1) < moments(2) - slack) {
    return "principal moments " + moments_text(moments) + " violate the triangle inequality (" +
           format_number(moments(0)) + " + " + format_number(moments(1)) + " < " +
           format_number(moments(2)) + ")";
  }
  return std::nullopt;
}

InertiaTensor::InertiaTensor(const InertiaValues& values) : v_(values) {
  if (auto problem = inertia_problem(values)) throw RobotPhysicsError(*problem);
}

InertiaTensor::InertiaTensor(double ixx, double iyy, double izz, double ixy, double ixz, double iyz)
    : InertiaTensor(InertiaValues{ixx, iyy, izz, ixy, ixz, iyz}) {}

InertiaTensor InertiaTensor::unchecked(const InertiaValues& values) {
  return InertiaTensor(values, Unchecked{});
}

InertiaTensor InertiaTensor::from_matrix(const Eigen::Matrix3d& m) {
  // Reads the diagonal and upper triangle only, so a lower triangle that differs by rounding has
  // no effect.
  return InertiaTensor(InertiaValues{m(0, 0), m(1, 1), m(2, 2), m(0, 1), m(0, 2), m(1, 2)});
}

Eigen::Matrix3d InertiaTensor::matrix() const { return to_matrix(v_); }

InertiaTensor calculate_mesh_inertia_from_triangles(const Vertices& vertices, const Faces& faces,
                                                    double mass) {
  if (!(std::isfinite(mass) && mass > 0.0)) {
    throw RobotPhysicsError("mass must be a positive finite number, got " + format_number(mass));
  }
  // Checked as make_mesh checks, then read in place (no copy of the mesh).
  geometry::validate_mesh(vertices, faces);
  // Unit density gives volume-normalised moments; scale to the total mass.
  const geometry::MeshMassProperties props = geometry::mass_properties(geometry::MeshRef(vertices, faces), 1.0);
  // At density 1 the solid's mass equals its volume, so this factor is the real density: volume 2
  // and mass 6 scale the tensor by 3.
  return InertiaTensor::from_matrix(props.inertia * (mass / props.volume));
}

InertiaTensor calculate_mesh_inertia_from_triangles(const std::vector<Triple>& vertices,
                                                    const std::vector<std::array<std::int64_t, 3>>& faces,
                                                    double mass) {
  // Empty input becomes a matrix with no rows, which is left to the mesh check in the other
  // overload.
  Vertices v(static_cast<Eigen::Index>(vertices.size()), 3);
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    for (int k = 0; k < 3; ++k) v(static_cast<Eigen::Index>(i), k) = vertices[i][k];
  }
  Faces f(static_cast<Eigen::Index>(faces.size()), 3);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    for (int k = 0; k < 3; ++k) f(static_cast<Eigen::Index>(i), k) = faces[i][k];
  }
  return calculate_mesh_inertia_from_triangles(v, f, mass);
}

}  // namespace kinemora::engine
