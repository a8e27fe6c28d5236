/*
 * Fits boxes, cylinders and spheres around meshes and checks which shape wins, its size and pose,
 * and how many primitives a part gets. The first tests call fit_primitive on one mesh at a time.
 * The last goes through generate_collision_primitives, where the part's name, its size beside the
 * assembly and its merged_from list decide between one fit per shell and one fit of the whole.
 */
#include "kinemora/collision/primitive_fit.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "collision/cell_solids.hpp"
#include "geometry/shapes.hpp"
#include "kinemora/collision/decompose.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/transform.hpp"

namespace kinemora::collision {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = geometry::shapes;
using shapes::concatenate;
constexpr auto part_of = shapes::as_part;



TEST(PrimitiveFit, TightestShapeWins) {
  const TriMesh bracket = testing::cell_solid(testing::u_cells(2), 0.01);
  struct Case {
    std::string label;
    TriMesh mesh;
    bool fast;
    std::string want;
  };
  // The cube shows that being round enough to try other shapes does not settle the result: its own
  // box has volume 1, while an upright cylinder around it needs radius 0.707 and so volume 1.57.
  const Case cases[] = {
      {"disc", shapes::cylinder(0.1, 0.02, 64), false, "cylinder"},
      {"disc fast (round)", shapes::cylinder(0.1, 0.02, 64), true, "cylinder"},
      {"shaft fast (round)", shapes::cylinder(0.01, 0.3, 64), true, "cylinder"},
      {"ball", shapes::uv_sphere(0.05, 24, 48), false, "sphere"},
      {"ball fast (round)", shapes::uv_sphere(0.05, 24, 48), true, "sphere"},
      {"cube fast (round, box still wins)", shapes::unit_cube(), true, "box"},
      {"bracket", bracket, false, "box"},
      {"bracket fast", bracket, true, "box"},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_primitive(c.mesh, c.fast).shape, c.want) << c.label;

  const PrimitiveCollision disc = fit_primitive(shapes::cylinder(0.1, 0.02, 64));
  // For a cylinder dims holds the radius, then the full height. The radius gets the looser
  // tolerance because the mesh is a 64-sided prism, not a true circle.
  EXPECT_NEAR(disc.dims[0], 0.1, 1e-3);
  EXPECT_NEAR(disc.dims[1], 0.02, 1e-6);
  const PrimitiveCollision ball = fit_primitive(shapes::translated(shapes::uv_sphere(0.05, 24, 48), Vec3(1, 2, 3)));
  ASSERT_EQ(ball.dims.size(), 1u);
  EXPECT_NEAR(ball.xyz[1], 2.0, 1e-6);
  // A sphere looks the same from every side, so its rotation is expected to be exactly zero rather
  // than some leftover angle.
  EXPECT_EQ(ball.rpy, (Triple{0, 0, 0}));
}

TEST(PrimitiveFit, RotatedBoxKeepsItsFrameAndFlatPlatesGetTheFloor) {
  const Eigen::Isometry3d pose = geometry::make_transform({0.5, -0.2, 0.1}, {0.3, -0.2, 0.7});
  const TriMesh box = geometry::transform_mesh(shapes::box(Vec3(0.4, 0.2, 0.1)), pose);
  const PrimitiveCollision p = fit_primitive(box, true);
  ASSERT_EQ(p.shape, "box");
  std::vector<double> dims = p.dims;
  // The fit may list the box's sides in any order, so they are sorted before being compared with
  // 0.1 and 0.4.
  std::sort(dims.begin(), dims.end());
  EXPECT_NEAR(dims[0], 0.1, 1e-6);
  EXPECT_NEAR(dims[2], 0.4, 1e-6);
  // The box was built around the origin, so the pose's translation is also the centre the fit must
  // find.
  EXPECT_NEAR(p.xyz[0], 0.5, 1e-9);
  // The box frame maps its own axes onto the part's edges: corners of the
  // fitted box coincide with the part's corners.
  const Eigen::Isometry3d fitted = geometry::make_transform(p.xyz, p.rpy);
  // In the fitted frame a corner sits at plus or minus half a side on each axis. Using p.dims
  // unsorted here ties each side length to its own axis, which the sorted check above cannot do.
  for (Eigen::Index v = 0; v < box.vertices.rows(); ++v) {
    const Vec3 local = fitted.inverse() * Vec3(box.vertices.row(v).transpose());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::abs(local[k]), p.dims[k] / 2, 1e-6);
  }

  const TriMesh flat = shapes::from_lists({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  const PrimitiveCollision plate = fit_primitive(flat);
  ASSERT_EQ(plate.shape, "box");
  // The sheet has no thickness at all, so its thinnest side is raised to kMinExtent instead of
  // staying at zero.
  EXPECT_DOUBLE_EQ(*std::min_element(plate.dims.begin(), plate.dims.end()), kMinExtent);
}

TEST(PrimitiveFit, OnePrimitivePerShellUnlessWholeFitIsCalledFor) {
  const TriMesh a = shapes::box(Vec3::Constant(0.1));
  const TriMesh b = shapes::translated(shapes::uv_sphere(0.05, 12, 24), Vec3(1, 0, 0));
  const TriMesh two = concatenate({a, b});

  const auto prims = generate_collision_primitives(part_of("link", two));
  ASSERT_EQ(prims.size(), 2u);  // split order: the box first
  EXPECT_EQ(prims[0].shape, "box");
  EXPECT_EQ(prims[1].shape, "sphere");

  EXPECT_EQ(generate_collision_primitives(part_of("m4_bolt", two)).size(), 1u);  // fastener: whole
  const double own = geometry::extents(two).norm();
  // Dividing the part's diagonal by the fraction gives the assembly size at which the part sits
  // right on the limit; the limit itself counts as small, so both shells share one primitive.
  EXPECT_EQ(generate_collision_primitives(part_of("link", two), own / kSmallPartFraction).size(), 1u);  // exactly at 0.06
  EXPECT_EQ(generate_collision_primitives(part_of("link", two), 0.0).size(), 2u);  // no size test

  // A merged link of one solid plus a stray triangle: one primitive of everything.
  PartMesh merged = part_of("link", concatenate({a, shapes::from_lists({{2, 0, 0}, {2.1, 0, 0}, {2, 0.1, 0}}, {{0, 1, 2}})}));
  merged.merged_from = {"a", "b"};
  const auto one = generate_collision_primitives(merged);
  ASSERT_EQ(one.size(), 1u);
  // The box and the triangle together span x from -0.05 to 2.1. A fit that dropped the triangle
  // would be only 0.1 across and fail here.
  EXPECT_GT(one[0].shape == "box" ? *std::max_element(one[0].dims.begin(), one[0].dims.end()) : one[0].dims[0], 1.0);

  // Twenty shells: sixteen primitives, the largest first.
  std::vector<TriMesh> shells;
  // Shell i has side 0.01 * (i + 1) and stands at x = i, so a primitive's x tells which shell it
  // came from. Largest first runs from x = 19 down to x = 4, and the four smallest, at x = 0 to 3,
  // are left out.
  for (int i = 0; i < 20; ++i) shells.push_back(shapes::box(Vec3::Constant(0.01 * (i + 1)), Vec3(i, 0, 0)));
  const auto many = generate_collision_primitives(part_of("link", concatenate(shells)));
  ASSERT_EQ(many.size(), 16u);
  EXPECT_NEAR(many[0].xyz[0], 19.0, 1e-9);
  EXPECT_NEAR(many[15].xyz[0], 4.0, 1e-9);
}

}  // namespace
}  // namespace kinemora::collision
