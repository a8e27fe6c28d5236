#pragma once
// A generated pivot (OBJ in millimetres, one named object per part, since
// the STL reader splits a solid into its shells) whose conversion gives one
// revolute hinge, and the quick options of its conversions.
#include <string>
#include <utility>
#include <vector>

#include "geometry/shapes.hpp"
#include "joints/test_infer_fixtures.hpp"
#include "kinemora/pipeline/options.hpp"

namespace kinemora::testing {

// A plate and an arm lying on it, joined by a pin through the bores of
// both: the arm turns on the pin. `shift_mm` moves the pin with both bores
// along x; the plate's and the arm's far ends stay.
inline std::vector<std::pair<std::string, geometry::TriMesh>> pivot(double shift_mm) {
  namespace shapes = geometry::shapes;
  using geometry::TriMesh;
  using geometry::Vec3;
  using joints::testing::bored_cylinder;
  const auto at = [](const TriMesh& m, const Vec3& offset) { return shapes::translated(m, offset); };
  const int n = 48;
  const Vec3 s(shift_mm, 0, 0);
  const auto box = [](const Vec3& lo, const Vec3& hi) { return shapes::box(hi - lo, (lo + hi) / 2.0); };
  const TriMesh plate = shapes::concatenate(
      {at(bored_cylinder(3.0, 15.0, 5.0, n), s + Vec3(0, 0, -2.5)), box({14, -15, -5}, {90, 15, 0})});
  const TriMesh arm = shapes::concatenate(
      {at(bored_cylinder(3.0, 10.0, 5.0, n), s + Vec3(0, 0, 2.5)), box({-70, -6, 0}, {-9.5 + shift_mm, 6, 5})});
  const TriMesh pin = shapes::concatenate({at(shapes::cylinder(3.0, 14.0, n), s + Vec3(0, 0, -1.0)),
                                           at(shapes::cylinder(5.0, 2.0, n), s + Vec3(0, 0, 6.0))});
  return {{"plate", plate}, {"arm", arm}, {"pivot_pin", pin}};
}

inline pipeline::PipelineOptions quick() {
  pipeline::PipelineOptions o;
  o.record.collect_uploads = false;
  o.output.write_zip = false;
  o.output.robot_name = "pivot";
  return o;
}

}  // namespace kinemora::testing
