#pragma once
// A two-part hip: a pelvis block and a thigh block meeting end to end along
// y (4 mm of overlap round y = 0), both carrying a full ring about the pin
// line (z) through the hip's centre and, with `across`, a housing of
// another radius about the line across it (x) through the same point.
// Millimetres scaled to metres and moved to kHipCentre, axes kept.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints::testing {

inline constexpr Triple kHipCentre{0.01, 0.02, -0.03};

// Which part carries each line's wall full round: both parts (hip_meshes'
// rings), or one part the pin's (z) and the other the housing's (x), the
// other part's wall about that line cut short to kPartWallDeg of arc.
enum class HipBearings { both, pelvis_pin, thigh_pin };
inline constexpr double kPartWallDeg = 320.0;

inline std::vector<std::pair<std::string, geometry::TriMesh>> hip_meshes(bool across,
                                                                          HipBearings bearings = HipBearings::both) {
  namespace shapes = kinemora::geometry::shapes;
  using geometry::TriMesh;
  const TriMesh pin = shapes::open_tube(1.0, 10.0, 24);
  const TriMesh part_pin = shapes::tube_arc(1.0, 10.0, 24, kPartWallDeg);
  const auto across_x = [](const TriMesh& m) {
    return geometry::transform_mesh(m, geometry::make_transform({0, 0, 0}, {0, M_PI / 2, 0}));
  };
  const TriMesh ring = across_x(shapes::open_tube(3.0, 10.0, 24));
  const TriMesh part_ring = across_x(shapes::tube_arc(3.0, 10.0, 24, kPartWallDeg));
  const bool pelvis_pin = bearings == HipBearings::pelvis_pin, thigh_pin = bearings == HipBearings::thigh_pin;
  std::vector<TriMesh> p{shapes::box_between({-4, -20, -5}, {4, 2, 5}), thigh_pin ? part_pin : pin};
  std::vector<TriMesh> c{shapes::box_between({-4, -2, -5}, {4, 20, 5}), pelvis_pin ? part_pin : pin};
  if (across) p.push_back(pelvis_pin ? part_ring : ring), c.push_back(thigh_pin ? part_ring : ring);
  Eigen::Isometry3d place = geometry::make_transform(kHipCentre, {0.0, 0.0, 0.0});
  place.linear() *= 1e-3;
  return {{"pelvis", geometry::transform_mesh(shapes::concatenate(p), place)},
          {"thigh", geometry::transform_mesh(shapes::concatenate(c), place)}};
}

// Named meshes as the parts of an assembly, in order.
inline std::vector<AssemblyPart> parts_of(const std::vector<std::pair<std::string, geometry::TriMesh>>& meshes) {
  std::vector<AssemblyPart> parts;
  for (const auto& [name, mesh] : meshes) {
    PartMesh p;
    p.name = name;
    p.vertices = mesh.vertices;
    p.faces = mesh.faces;
    parts.push_back({std::move(p), -1});
  }
  return parts;
}

}  // namespace kinemora::joints::testing
