// Plane cuts keep closed meshes closed and their volume whole; section areas
// match the analytic ones.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/plane_cut.hpp"
#include "kinemora/geometry/topology.hpp"

namespace kinemora::geometry {
namespace {

struct CutCase {
  const char* name;
  TriMesh mesh;
  std::vector<Plane> planes;
  // Counts the regions that hold material, not connected bodies: the two separate columns cut at z
  // = 0 give 2, not 4.
  std::size_t pieces;
};

TEST(PlaneCut, PiecesAreClosedAndTheirVolumesAddUp) {
  // The inner box is wound inward, so its volume counts as negative: 64 - 8 = 56.
  const TriMesh hollow = shapes::concatenate({shapes::box(Vec3(4, 4, 4)), shapes::inverted(shapes::box(Vec3(2, 2, 2)))});
  const TriMesh u_shape = shapes::concatenate({shapes::box(Vec3(1, 1, 4), Vec3(-2, 0, 0)),
                                               shapes::box(Vec3(1, 1, 4), Vec3(2, 0, 0))});
  // Each plane can double the number of regions, so three planes through the sphere give 2 x 2 x 2
  // = 8. A plane lying on a face leaves one side empty, and an empty side yields no piece.
  const std::vector<CutCase> cases = {
      {"box, one plane", shapes::box(Vec3(2, 1, 1)), {{Vec3(0.3, 0, 0), Vec3(1, 0, 0)}}, 2},
      {"box, oblique plane", shapes::box(Vec3(2, 1, 1)), {{Vec3(0.1, 0.1, 0), Vec3(1, 2, 3)}}, 2},
      {"box, plane through its corner vertices", shapes::unit_cube(), {{Vec3(0.5, 0.5, 0.5), Vec3(1, -1, 0)}}, 2},
      {"box, plane on a face", shapes::unit_cube(), {{Vec3(0, 0, 0), Vec3(1, 0, 0)}}, 1},
      {"sphere, three planes", shapes::uv_sphere(1.0, 16, 24),
       {{Vec3(0, 0, 0), Vec3(1, 0, 0)}, {Vec3(0, 0, 0), Vec3(0, 1, 0)}, {Vec3(0, 0, 0.5), Vec3(0, 0, 1)}}, 8},
      {"hollow box (section with a hole)", hollow, {{Vec3(0, 0, 0.2), Vec3(0, 0, 1)}}, 2},
      {"two shells cut by one plane", u_shape, {{Vec3(0, 0, 0), Vec3(0, 0, 1)}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pieces = cut_by_planes(c.mesh, c.planes);
    ASSERT_EQ(pieces.size(), c.pieces);
    double sum = 0.0;
    for (const auto& p : pieces) {
      EXPECT_TRUE(is_watertight(p.mesh));
      EXPECT_TRUE(is_winding_consistent(p.mesh));
      const double v = signed_volume(p.mesh);
      // Checked for each piece, because an inward-wound piece could cancel against an error
      // elsewhere in the sum.
      EXPECT_GT(v, 0.0);
      sum += v;
    }
    const double whole = signed_volume(c.mesh);
    // The tolerance scales with the volume, which runs from 1 for the unit cube to 56 for the
    // hollow box.
    EXPECT_NEAR(sum, whole, 1e-9 * whole);
  }
}

TEST(PlaneCut, RegionCodesFollowThePlaneOrder) {
  const auto pieces = cut_by_planes(shapes::box(Vec3(2, 2, 2)),
                                    {{Vec3(0, 0, 0), Vec3(1, 0, 0)}, {Vec3(0, 0, 0), Vec3(0, 1, 0)}});
  ASSERT_EQ(pieces.size(), 4u);
  // Plane i sets bit i of the code when the piece lies on the side its normal points to. Code 2 is
  // binary 10: behind the x plane and in front of the y plane, so its centre is near (-0.5, 0.5,
  // 0). Pieces come in ascending order of code, which lets the code serve as the index here.
  for (std::uint64_t code = 0; code < 4; ++code) {
    EXPECT_EQ(pieces[code].region, code);
    const Vec3 c = mass_properties(pieces[code].mesh).center_mass;
    EXPECT_EQ(c.x() > 0, (code & 1) != 0);
    EXPECT_EQ(c.y() > 0, (code & 2) != 0);
  }
  // A zero normal splits nothing.
  EXPECT_EQ(cut_by_planes(shapes::unit_cube(), {{Vec3(0.5, 0.5, 0.5), Vec3::Zero()}}).size(), 1u);
}

TEST(PlaneCut, MoreThanSixtyTwoPlanesAreRefused) {
  const TriMesh cube = shapes::unit_cube();
  // The planes are identical, so the cut itself stays trivial and the number of planes alone
  // decides between success and refusal.
  EXPECT_NO_THROW(cut_by_planes(cube, std::vector<Plane>(62, Plane{Vec3(0.5, 0.5, 0.5), Vec3(1, 0, 0)})));
  EXPECT_THROW(cut_by_planes(cube, std::vector<Plane>(63, Plane{Vec3(0.5, 0.5, 0.5), Vec3(1, 0, 0)})),
               std::invalid_argument);
}

TEST(SectionArea, MatchesTheAnalyticArea) {
  // The section across x is 3 x 4 = 12.
  EXPECT_NEAR(section_area(shapes::box(Vec3(2, 3, 4)), {Vec3(0.2, 0, 0), Vec3(1, 0, 0)}), 12.0, 1e-12);
  // The normal points down here, yet the area stays positive: 2 x 3 = 6.
  EXPECT_NEAR(section_area(shapes::box(Vec3(2, 3, 4)), {Vec3(0, 0, 0), Vec3(0, 0, -1)}), 6.0, 1e-12);
  // A hole subtracts.
  const TriMesh hollow = shapes::concatenate({shapes::box(Vec3(4, 4, 4)), shapes::inverted(shapes::box(Vec3(2, 2, 2)))});
  // At z = 0.1 the plane crosses both boxes, giving 4 x 4 - 2 x 2 = 12.
  EXPECT_NEAR(section_area(hollow, {Vec3(0, 0, 0.1), Vec3(0, 0, 1)}), 12.0, 1e-12);
  // The plane misses the cube, so the area is exactly 0 and needs no tolerance.
  EXPECT_EQ(section_area(shapes::unit_cube(), {Vec3(0, 0, 5), Vec3(0, 0, 1)}), 0.0);
  // A 64-gon of circumradius 1: (n/2) sin(2 pi / n).
  const TriMesh cyl = shapes::cylinder(1.0, 2.0, 64);
  // The expected value is about 3.1365, the area of the polygon. Pi would be off by about 0.005,
  // far outside the tolerance.
  EXPECT_NEAR(section_area(cyl, {Vec3(0, 0, 0.3), Vec3(0, 0, 1)}), 32.0 * std::sin(2 * std::numbers::pi / 64), 1e-9);
}

}  // namespace
}  // namespace kinemora::geometry
