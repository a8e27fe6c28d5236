/*
 * Checks how one fused mesh is cut into closed convex fragments, and which inputs give an empty
 * list instead. Sizes run from a single triangle to a sphere that must be decimated before it can
 * be cut.
 */
#include "kinemora/collision/fragments.hpp"

#include <gtest/gtest.h>

#include "collision/cell_solids.hpp"
#include "geometry/shapes.hpp"
#include "kinemora/geometry/topology.hpp"

namespace kinemora::collision {
namespace {

using geometry::TriMesh;
namespace shapes = geometry::shapes;

TEST(SegmentationFragments, FusedShellIsCutIntoConvexFragments) {
  const TriMesh u = testing::cell_solid(testing::u_cells(3), 0.01);
  const TriMesh copy = u;
  const auto fragments = segmentation_fragments(u);
  ASSERT_GE(fragments.size(), 2u);
  EXPECT_LE(fragments.size(), static_cast<std::size_t>(SEG_COACD.max_convex_hull));
  for (const auto& f : fragments) EXPECT_TRUE(geometry::is_watertight(f));
  // The copy taken before the call shows that cutting leaves the caller's mesh as it was.
  EXPECT_EQ(u.vertices, copy.vertices);
  EXPECT_EQ(u.faces, copy.faces);
}

TEST(SegmentationFragments, TooSmallOrUncappableInputGivesNothing) {
  const TriMesh tri = shapes::from_lists({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  EXPECT_TRUE(segmentation_fragments(tri).empty());
  const TriMesh tet = shapes::from_lists({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                         {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
  // A tetrahedron is already convex, so it comes back as one fragment.
  EXPECT_EQ(segmentation_fragments(tet).size(), 1u);
  // A sphere over the cap is decimated first and still fragments.
  const TriMesh sphere = shapes::uv_sphere(0.1, 32, 64);
  // Guards the premise: if the cap rose above this sphere's face count, the next check would pass
  // without any decimation.
  ASSERT_GT(sphere.num_faces(), kSegmentationMaxFaces);
  EXPECT_FALSE(segmentation_fragments(sphere).empty());
  EXPECT_TRUE(segmentation_fragments(sphere, 0).empty());  // a cap no decimation reaches
}

}  // namespace
}  // namespace kinemora::collision
