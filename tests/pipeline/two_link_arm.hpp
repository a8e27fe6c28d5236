#pragma once
// A mesh-only two-link arm that converts with two revolute joints: the
// fixture of the hinge tests and of the service's inverse kinematics.
#include <string>
#include <utility>
#include <vector>

#include "geometry/shapes.hpp"
#include "joints/test_infer_fixtures.hpp"

namespace kinemora::testing {

// Millimetres, z up: a round pedestal with a bore; link 1 lies on it and
// turns on a boss in that bore; 100 mm along, link 1 ends in a ring whose
// bore takes the boss of link 2, which lies on the ring.
inline std::vector<std::pair<std::string, geometry::TriMesh>> two_link_arm(int facets) {
  namespace shapes = geometry::shapes;
  using geometry::TriMesh;
  using geometry::Vec3;
  using joints::testing::bored_cylinder;
  const auto box = [](const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, (lo + hi) / 2.0); };
  const auto at = [](const TriMesh& m, const Vec3& offset) { return shapes::translated(m, offset); };
  const TriMesh base = at(bored_cylinder(6.0, 40.0, 20.0, facets), Vec3(0, 0, -10));
  const TriMesh link1 = shapes::concatenate({box({-12, -10, 0}, {90, 10, 8}), at(shapes::cylinder(6.0, 20.0, facets), Vec3(0, 0, -10)),
                                             at(bored_cylinder(5.0, 10.0, 8.0, facets), Vec3(100, 0, 4))});
  const TriMesh link2 = shapes::concatenate({box({88, -8, 8}, {200, 8, 14}), at(shapes::cylinder(5.0, 8.0, facets), Vec3(100, 0, 4))});
  return {{"base", base}, {"upper_link", link1}, {"fore_link", link2}};
}

}  // namespace kinemora::testing
