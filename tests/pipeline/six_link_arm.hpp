#pragma once
// A generated six-link arm as named OBJ parts: the schema road's and the
// command line's named-class conversions read it.
#include <string>
#include <utility>
#include <vector>

#include "geometry/shapes.hpp"
#include "joints/test_infer_fixtures.hpp"

namespace kinemora::testing {

// Millimetres, z up: a bored pedestal and six flat links in rising layers,
// 100 mm apart along x. Each link turns on a boss in the bore of the ring
// that ends the link below it.
inline std::vector<std::pair<std::string, geometry::TriMesh>> six_link_arm() {
  namespace shapes = geometry::shapes;
  using geometry::TriMesh;
  using geometry::Vec3;
  using joints::testing::bored_cylinder;
  auto box = [](const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, (lo + hi) / 2.0); };
  auto at = [](const TriMesh& m, const Vec3& offset) { return shapes::translated(m, offset); };
  const int facets = 32;
  const std::vector<std::string> names = {"shoulder_link", "upper_arm_link", "forearm_link",
                                          "wrist_1_link",  "wrist_2_link",   "wrist_3_link"};
  std::vector<std::pair<std::string, TriMesh>> out = {
      {"base", at(bored_cylinder(6.0, 40.0, 20.0, facets), Vec3(0, 0, -10))}};
  for (int k = 0; k < 6; ++k) {
    const double x = 100.0 * k, z = 8.0 * k;
    std::vector<TriMesh> pieces = {box({x - 12, -10, z}, {x + 90, 10, z + 8}),
                                   at(bored_cylinder(5.0, 10.0, 8.0, facets), Vec3(x + 100, 0, z + 4))};
    if (k == 0) pieces.push_back(at(shapes::cylinder(6.0, 20.0, facets), Vec3(0, 0, -10)));
    else pieces.push_back(at(shapes::cylinder(5.0, 8.0, facets), Vec3(x, 0, z - 4)));
    out.emplace_back(names[k], shapes::concatenate(pieces));
  }
  return out;
}

}  // namespace kinemora::testing
