#pragma once
// The inertia tensor of a rigid body and the inertia of a closed triangle mesh.
//
// Values are in kg*m^2. ixx, iyy, izz are the diagonal of the symmetric 3x3
// tensor matrix; ixy, ixz, iyz are its entries (row 1 col 2, row 1 col 3,
// row 2 col 3), that is the negated products of inertia, as URDF writes them.
//
// An InertiaTensor built through its constructor is physical: every value is
// finite, the matrix is positive definite and its principal moments satisfy
// the triangle inequality (each at most the sum of the other two). The
// inequality is tested with a relative tolerance of 1e-6 of the trace, so an
// ideally thin plate (one moment equal to the sum of the others) passes.
// A rejected tensor throws RobotPhysicsError whose text is the reason alone,
// for example "principal moments 1, 1, 3 violate the triangle inequality".
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::engine {

// The six values by name; products left out count as zero.
struct InertiaValues {
  double ixx = 0.0;
  double iyy = 0.0;
  double izz = 0.0;
  double ixy = 0.0;
  double ixz = 0.0;
  double iyz = 0.0;
  bool operator==(const InertiaValues&) const = default;
};

// Why `values` describe no physical body, or nothing when they do.
std::optional<std::string> inertia_problem(const InertiaValues& values);

class InertiaTensor {
 public:
  // Throws RobotPhysicsError when the values are not physical.
  explicit InertiaTensor(const InertiaValues& values);
  InertiaTensor(double ixx, double iyy, double izz, double ixy = 0.0, double ixz = 0.0,
                double iyz = 0.0);

  // The values exactly as given, without the physical test: for tensors read
  // from an outside file, kept so that validate_robot can report them.
  static InertiaTensor unchecked(const InertiaValues& values);

  // The symmetric matrix; entries as given (lower triangle mirrors upper).
  static InertiaTensor from_matrix(const Eigen::Matrix3d& matrix);

  double ixx() const noexcept { return v_.ixx; }
  double iyy() const noexcept { return v_.iyy; }
  double izz() const noexcept { return v_.izz; }
  double ixy() const noexcept { return v_.ixy; }
  double ixz() const noexcept { return v_.ixz; }
  double iyz() const noexcept { return v_.iyz; }
  const InertiaValues& values() const noexcept { return v_; }
  Eigen::Matrix3d matrix() const;

  bool operator==(const InertiaTensor&) const = default;

 private:
  struct Unchecked {};
  InertiaTensor(const InertiaValues& values, Unchecked) : v_(values) {}
  InertiaValues v_;
};

// Inertia of the uniform solid that a closed triangle surface bounds, with
// total mass `mass` (kg), about the solid's centre of mass, in the axes of
// the vertex coordinates. The caller places it at the centre of mass, which
// it computes itself. Throws geometry::InvalidMeshError for unusable
// coordinates or indices, geometry::DegenerateSolidError for a surface that
// encloses no volume, and RobotPhysicsError for a mass that is not positive
// and finite or a result that is not physical.
InertiaTensor calculate_mesh_inertia_from_triangles(const std::vector<Triple>& vertices,
                                                    const std::vector<std::array<std::int64_t, 3>>& faces,
                                                    double mass);
InertiaTensor calculate_mesh_inertia_from_triangles(const Vertices& vertices, const Faces& faces,
                                                    double mass);

}  // namespace kinemora::engine
