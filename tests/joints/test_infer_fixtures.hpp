#pragma once
// Generated assemblies for the joint-inference tests (metres, world frame):
// pin in a bore, slider in a rail, ball in a socket, glued boxes, wheel on an
// axle, each with the contact point the contact tree would report.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints::testing {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = geometry::shapes;

// Closed thick-walled tube about z centred on the origin: a block with a bore.
inline TriMesh bored_cylinder(double inner, double outer, double height, int segments) {
  std::vector<Vec3> pts;
  for (int level = 0; level < 2; ++level)
    for (double r : {outer, inner})
      for (int i = 0; i < segments; ++i) {
        const double a = 2.0 * std::numbers::pi * i / segments;
        pts.emplace_back(r * std::cos(a), r * std::sin(a), (level - 0.5) * height);
      }
  // index: level * 2n + (0 outer | n inner) + i
  const auto at = [&](int level, int wall, int i) -> std::int64_t {
    return level * 2 * segments + wall * segments + (i % segments);
  };
  std::vector<std::array<std::int64_t, 3>> tris;
  for (int i = 0; i < segments; ++i) {
    // outer wall (outward), inner wall (facing the bore axis)
    tris.push_back({at(0, 0, i), at(0, 0, i + 1), at(1, 0, i + 1)});
    tris.push_back({at(0, 0, i), at(1, 0, i + 1), at(1, 0, i)});
    tris.push_back({at(0, 1, i), at(1, 1, i + 1), at(0, 1, i + 1)});
    tris.push_back({at(0, 1, i), at(1, 1, i), at(1, 1, i + 1)});
    // bottom and top rings
    tris.push_back({at(0, 0, i), at(0, 1, i + 1), at(0, 0, i + 1)});
    tris.push_back({at(0, 0, i), at(0, 1, i), at(0, 1, i + 1)});
    tris.push_back({at(1, 0, i), at(1, 0, i + 1), at(1, 1, i + 1)});
    tris.push_back({at(1, 0, i), at(1, 1, i + 1), at(1, 1, i)});
  }
  return shapes::from_lists(pts, tris);
}

// The mesh turned so that its local z axis points along `axis`, then moved by `offset`.
inline TriMesh oriented(const TriMesh& mesh, const Vec3& axis, const Vec3& offset = Vec3::Zero()) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = Eigen::Quaterniond::FromTwoVectors(Vec3::UnitZ(), axis.normalized()).toRotationMatrix();
  t.translation() = offset;
  return geometry::transform_mesh(mesh, t);
}

inline AssemblyPart part(const std::string& name, const TriMesh& mesh) {
  return AssemblyPart{geometry::shapes::as_part(name, mesh)};
}

inline Triple triple(const Vec3& v) { return {v.x(), v.y(), v.z()}; }
inline Vec3 vec(const Triple& t) { return {t[0], t[1], t[2]}; }

// Distance of point p from the line through c along unit direction a.
inline double line_distance(const Vec3& p, const Vec3& c, const Vec3& a) {
  const Vec3 d = p - c;
  return (d - d.dot(a) * a).norm();
}

// One parent (index 0) and one child (index 1) that touch at `contact`.
struct Pair {
  std::vector<AssemblyPart> parts;
  Vec3 contact;
};

// A 10 mm pin, 80 mm long, along `axis` in a bored collar of the same
// axis; the pin touches the bore wall at `contact`.
inline Pair pin_in_bore(const Vec3& axis = Vec3(1.0, 2.0, 2.0) / 3.0, const Vec3& at = Vec3(0.1, 0.05, 0.02)) {
  const TriMesh collar = oriented(bored_cylinder(0.005, 0.02, 0.03, 64), axis, at);
  const TriMesh pin = oriented(shapes::cylinder(0.005, 0.08, 64), axis, at);
  // A point of the pin's surface inside the collar, off the axis.
  const Vec3 radial = axis.unitOrthogonal();
  return {{part("collar", collar), part("pin", pin)}, at + 0.005 * radial + 0.004 * axis};
}

// A 20 x 20 x 40 mm slider block sitting on a 200 mm rail, sliding along x.
inline Pair slider_on_rail(const std::string& slider_name = "carriage") {
  const TriMesh rail = shapes::box(Vec3(0.2, 0.03, 0.01), Vec3(0.0, 0.0, 0.005));
  const TriMesh block = shapes::box(Vec3(0.04, 0.02, 0.02), Vec3(0.03, 0.0, 0.02));
  return {{part("rail", rail), part(slider_name, block)}, Vec3(0.03, 0.0, 0.01)};
}

// A 10 mm ball resting in a socket cup (a bored collar below it).
inline Pair ball_in_socket() {
  const TriMesh socket = bored_cylinder(0.006, 0.015, 0.01, 64);
  const TriMesh ball = shapes::translated(shapes::uv_sphere(0.01, 32, 64), Vec3(0.0, 0.0, 0.013));
  return {{part("socket", socket), part("ball", ball)}, Vec3(0.0, 0.0, 0.005)};
}

// Two boxes of 30 x 40 x 50 mm and 10 x 20 x 30 mm glued face to face at z = 0.
inline Pair glued_boxes() {
  const TriMesh base = shapes::box(Vec3(0.03, 0.04, 0.05), Vec3(0.0, 0.0, -0.025));
  const TriMesh top = shapes::box(Vec3(0.01, 0.02, 0.03), Vec3(0.004, -0.003, 0.015));
  return {{part("base_block", base), part("top_block", top)}, Vec3(0.004, -0.003, 0.0)};
}

// A thin 100 mm wheel, 4 mm wide, with an 8 mm bore on an axle along y; contact on the bore.
inline Pair wheel_on_axle(const std::string& wheel_name = "wheel_left") {
  const Vec3 axis = Vec3::UnitY();
  const Vec3 hub(0.0, 0.12, 0.05);
  const TriMesh axle = oriented(shapes::cylinder(0.004, 0.3, 48), axis, Vec3(0.0, 0.0, 0.05));
  const TriMesh wheel = oriented(bored_cylinder(0.004, 0.05, 0.004, 96), axis, hub);
  return {{part("axle", axle), part(wheel_name, wheel)}, hub + Vec3(0.0, 0.0, 0.004)};
}

}  // namespace kinemora::joints::testing
