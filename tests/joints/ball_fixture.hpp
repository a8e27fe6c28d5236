#pragma once
// An ankle whose foot ends in a ball: a shin (a block long along z above
// the ankle's centre) carrying a cup about x, a wall of kCupArcDeg round the
// ball's lower side; a foot long along x whose end round the centre is a
// ball of 20 mm. Without `cup` the shin's block alone. Millimetres scaled to
// metres and moved to kAnkleCentre, axes kept.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints::testing {

inline constexpr Triple kAnkleCentre{0.02, -0.01, 0.05};
inline constexpr double kCupArcDeg = 200.0;

// A wall about x of `radius`, `length` along x, over `arc_deg` centred on -z.
inline geometry::TriMesh cup_about_x(double radius, double length, double arc_deg, int segments) {
  std::vector<geometry::Vec3> points;
  std::vector<std::array<std::int64_t, 3>> tris;
  const double span = arc_deg * M_PI / 180.0;
  for (int i = 0; i <= segments; ++i) {
    const double t = -M_PI / 2 - span / 2 + span * i / segments;
    for (const double x : {-length / 2, length / 2}) points.emplace_back(x, radius * std::cos(t), radius * std::sin(t));
  }
  for (int i = 0; i < segments; ++i) {
    const std::int64_t a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
    tris.push_back({a, c, b});
    tris.push_back({b, c, d});
  }
  return geometry::shapes::from_lists(points, tris);
}

inline std::vector<std::pair<std::string, geometry::TriMesh>> ankle_meshes(bool cup) {
  namespace shapes = kinemora::geometry::shapes;
  using geometry::TriMesh;
  std::vector<TriMesh> shin{shapes::box_between({-15, -15, 26}, {15, 15, 200})};
  if (cup) shin.push_back(cup_about_x(21.0, 30.0, kCupArcDeg, 40));
  const TriMesh foot = shapes::concatenate({shapes::uv_sphere(20.0, 24, 48), shapes::box_between({18, -10, -8}, {180, 10, 8})});
  Eigen::Isometry3d place = geometry::make_transform(kAnkleCentre, {0.0, 0.0, 0.0});
  place.linear() *= 1e-3;
  return {{"shin", geometry::transform_mesh(shapes::concatenate(shin), place)},
          {"foot", geometry::transform_mesh(foot, place)}};
}

}  // namespace kinemora::joints::testing
