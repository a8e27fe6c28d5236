// A finger segment slid along its pin line until it lies beside another
// part: hung back from the segment whose pin it was slid off.
#include <gtest/gtest.h>

#include <vector>

#include <Eigen/Geometry>

#include "geometry/shapes.hpp"
#include "support/contact_edges.hpp"
#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/joints/coaxial_tree.hpp"
#include "kinemora/joints/knuckle.hpp"

namespace kinemora::joints {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

// Part 0, a segment: a 10 mm block holding a pin bore of 3 mm radius along z
// through the origin. Part 1, the next segment: a block with the same bore,
// overlapping 12 mm round it as drawn together, moved by `moved`
// (millimetres). Part 2, `beside`, touches part 1 only. All turned off the
// world's axes and scaled to metres.
std::vector<TriMesh> slid_finger(const Vec3& moved, const TriMesh& beside) {
  Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {0.3, -0.2, 0.5});
  place.linear() *= 1e-3;
  const TriMesh bore = shapes::open_tube(3.0, 10.0, 24);
  const TriMesh first = shapes::concatenate({shapes::box_between({-5, -20, -5}, {5, 6, 5}), bore});
  const TriMesh next =
      shapes::translated(shapes::concatenate({shapes::box_between({-5, -6, -5}, {5, 20, 5}), bore}), moved);
  return {geometry::transform_mesh(first, place), geometry::transform_mesh(next, place),
          geometry::transform_mesh(beside, place)};
}

// The tree as the contacts hung it: the next segment from the part it lies
// against, which hangs from the first segment; the segments' own contact
// across the slide left a loop.
features::ContactTree hung_beside() {
  features::ContactTree tree;
  tree.root = 0;
  tree.edges = {testing::contact_edge(0, 2, 4e-3), testing::contact_edge(2, 1, 0.0)};
  tree.loops = {testing::contact_edge(0, 1, 4e-3)};
  return tree;
}

TEST(CoaxialTree, SegmentSlidAlongItsPinHangsFromTheSegmentItSlidOff) {
  // A block lying against the slid segment's side, well off the pin line.
  const TriMesh block = shapes::translated(shapes::box_between({5, 0, 9}, {15, 20, 19}), Vec3::Zero());
  // A pin through the slid segment's bore, which the segment turns on.
  const TriMesh pin = shapes::translated(shapes::cylinder(2.9, 16.0, 24), Vec3(0, 0, 20));
  struct Case {
    const char* what;
    Vec3 moved;
    const TriMesh* beside;
    bool swaps;
  };
  for (const Case& c : {Case{"slid clear along the line, beside a block", {0, 0, 14}, &block, true},
                        Case{"slid the other way", {0, 0, -14}, &block, true},
                        Case{"slid along and across the line", {0, 8, 14}, &block, false},
                        Case{"slid along, turning on a pin of the part beside", {0, 0, 14}, &pin, false}}) {
    const std::vector<TriMesh> parts = slid_finger(c.moved, *c.beside);
    const std::vector<geometry::MeshRef> meshes(parts.begin(), parts.end());
    const PartCurves curves(meshes);
    const features::ContactTree tree = hung_beside();
    int swaps = -1;
    const features::ContactTree out = hang_on_coaxial_lines(tree, meshes, curves, &swaps);
    EXPECT_EQ(swaps, c.swaps ? 1 : 0) << c.what;
    if (!c.swaps) {
      EXPECT_EQ(out, tree) << c.what;
      continue;
    }
    testing::expect_hung_from_with_loop(out, 0, 1, 2);
    ASSERT_EQ(out.edges.size(), 2u) << c.what;
  }
}

}  // namespace
}  // namespace kinemora::joints
