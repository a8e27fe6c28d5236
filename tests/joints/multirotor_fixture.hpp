#pragma once
// Generated multirotors and a look-alike car (metres, z up unless flipped).
//
// Quadcopter: a cross-shaped frame (a centre plate and two 0.44 m bars,
// z 0..0.02); at (+-0.2, 0) and (0, +-0.2) a stator on the arm, a motor bell
// on the stator and a flat two-blade propeller on the bell. Options: a
// camera gimbal under the frame (a bored mount and a camera turning on a pin
// in its bore), and the whole aircraft upside down.
// Lone propeller: one unnamed propeller on the motor can of a box.
// Car: a chassis box on four upright wheels whose axles run along y.
#include <string>
#include <utility>
#include <vector>

#include "geometry/shapes.hpp"
#include "joints/test_infer_fixtures.hpp"

namespace kinemora::joints::testing {

using NamedMesh = std::pair<std::string, TriMesh>;

inline TriMesh box_between(const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, (lo + hi) / 2.0); }

struct QuadOptions {
  bool gimbal = false;
  bool flipped = false;
  int facets = 24;
};

inline std::vector<NamedMesh> quadcopter(const QuadOptions& o = {}) {
  std::vector<NamedMesh> parts;
  parts.emplace_back("frame", shapes::concatenate({box_between({-0.06, -0.06, 0.0}, {0.06, 0.06, 0.02}),
                                                   box_between({-0.22, -0.015, 0.0}, {0.22, 0.015, 0.02}),
                                                   box_between({-0.015, -0.22, 0.0}, {0.015, 0.22, 0.02})}));
  const std::vector<Vec3> stations{{0.2, 0, 0}, {0, 0.2, 0}, {-0.2, 0, 0}, {0, -0.2, 0}};
  const TriMesh stator = shapes::cylinder(0.014, 0.012, o.facets);
  const TriMesh bell = shapes::cylinder(0.014, 0.010, o.facets);
  const TriMesh prop = box_between({-0.1, -0.01, 0.0}, {0.1, 0.01, 0.004});
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    parts.emplace_back("stator_" + n, shapes::translated(stator, stations[i] + Vec3(0, 0, 0.026)));
    parts.emplace_back("bell_" + n, shapes::translated(bell, stations[i] + Vec3(0, 0, 0.037)));
    parts.emplace_back("prop_" + n, shapes::translated(prop, stations[i] + Vec3(0, 0, 0.042)));
  }
  if (o.gimbal) {
    // The yoke hangs under the plate (a part named "mount" would read as fixed by
    // name); the camera's pin turns in its bore.
    parts.emplace_back("gimbal_yoke", shapes::translated(bored_cylinder(0.006, 0.02, 0.02, o.facets), Vec3(0, 0, -0.01)));
    parts.emplace_back("camera", shapes::concatenate({shapes::translated(shapes::cylinder(0.006, 0.03, o.facets),
                                                                          Vec3(0, 0, -0.015)),
                                                      box_between({-0.03, -0.02, -0.06}, {0.03, 0.02, -0.02})}));
  }
  if (o.flipped)
    for (auto& [name, mesh] : parts) {
      mesh.vertices.col(2) *= -1.0;
      mesh.vertices.col(1) *= -1.0;  // a half turn about x keeps the winding
    }
  return parts;
}

// One propeller and its motor: a box with a motor can standing on it (one
// part), and on the can a propeller of two pitched blades and a hub.
inline std::vector<NamedMesh> lone_propeller(int facets = 24) {
  const TriMesh body = shapes::concatenate({box_between({-0.08, -0.05, 0.0}, {0.08, 0.05, 0.04}),
                                            shapes::translated(shapes::cylinder(0.014, 0.02, facets), Vec3(0, 0, 0.05))});
  const auto blade = [](double side) {
    Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
    t.linear() = Eigen::AngleAxisd(side * 0.15, Vec3::UnitX()).toRotationMatrix();  // pitched about its own length
    return shapes::translated(geometry::transform_mesh(box_between({-0.045, -0.01, -0.001}, {0.045, 0.01, 0.001}), t),
                              Vec3(side * 0.055, 0, 0));
  };
  const TriMesh prop = shapes::concatenate({blade(1.0), blade(-1.0), shapes::cylinder(0.008, 0.004, facets)});
  return {{"part_0", body}, {"part_1", shapes::translated(prop, Vec3(0, 0, 0.062))}};
}

inline std::vector<NamedMesh> car(int facets = 24) {
  std::vector<NamedMesh> parts;
  parts.emplace_back("chassis", box_between({-0.3, -0.15, 0.08}, {0.3, 0.15, 0.2}));
  const TriMesh wheel = oriented(shapes::cylinder(0.1, 0.05, facets), Vec3::UnitY());
  int n = 0;
  for (double x : {-0.22, 0.22})
    for (double y : {-0.18, 0.18}) parts.emplace_back("w" + std::to_string(++n), shapes::translated(wheel, Vec3(x, y, 0.1)));
  return parts;
}

inline std::vector<AssemblyPart> as_parts(const std::vector<NamedMesh>& meshes) {
  std::vector<AssemblyPart> out;
  for (const auto& [name, mesh] : meshes) out.push_back(part(name, mesh));
  return out;
}

}  // namespace kinemora::joints::testing
