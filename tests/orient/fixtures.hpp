#pragma once
// Generated parts and joints for the orientation tests (metres, world frame).
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/models.hpp"

#include "support/joint_builder.hpp"

namespace kinemora::orient::testing {

using geometry::TriMesh;
using geometry::Vec3;

inline AssemblyPart part(const std::string& name, const TriMesh& mesh) {
  return AssemblyPart{geometry::shapes::as_part(name, mesh)};
}

// Closed box of `size` centred on `centre`.
inline AssemblyPart box(const std::string& name, const Vec3& size, const Vec3& centre) {
  return part(name, geometry::shapes::box(size, centre));
}

// Closed 32-sided cylinder of `radius` and `width` along `axis`, centred on `centre`.
inline AssemblyPart disc(const std::string& name, double radius, double width, const Vec3& axis,
                         const Vec3& centre) {
  const TriMesh z = geometry::shapes::cylinder(radius, width, 32);
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = Eigen::Quaterniond::FromTwoVectors(Vec3::UnitZ(), axis.normalized()).toRotationMatrix();
  t.translation() = centre;
  return part(name, geometry::transform_mesh(z, t));
}

// A part made of bare points (no faces).
inline AssemblyPart points(const std::string& name, const std::vector<Vec3>& pts) {
  AssemblyPart p;
  p.mesh.name = name;
  p.mesh.vertices.resize(static_cast<Eigen::Index>(pts.size()), 3);
  for (std::size_t i = 0; i < pts.size(); ++i) p.mesh.vertices.row(static_cast<Eigen::Index>(i)) = pts[i].transpose();
  return p;
}

inline JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind,
                             std::optional<Triple> axis = std::nullopt, Triple origin = {0, 0, 0},
                             std::string source = "default") {
  return kinemora::testing::joint(parent, child, kind).axis(axis).at(origin).source(std::move(source));
}

inline Vec3 vec(const Triple& t) { return Vec3(t[0], t[1], t[2]); }

// Turns every part and joint of an assembly by `r` (a point x becomes r x).
inline void turn(std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints, const Eigen::Matrix3d& r) {
  for (auto& p : parts) p.mesh.vertices = (p.mesh.vertices * r.transpose()).eval();
  for (auto& j : joints) {
    const Vec3 o = r * vec(j.origin_xyz);
    j.origin_xyz = {o[0], o[1], o[2]};
    if (j.axis) {
      const Vec3 a = r * vec(*j.axis);
      j.axis = Triple{a[0], a[1], a[2]};
    }
  }
}

}  // namespace kinemora::orient::testing
