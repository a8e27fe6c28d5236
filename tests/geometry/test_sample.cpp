/*
 * Checks that surface sampling picks faces by area, spreads points evenly within them and repeats
 * exactly for a given seed. sample_surface returns the whole sample, while visit_surface_sample
 * hands over the same points one by one until its callback returns false. The last test replays
 * the seed's random numbers and searches the running areas itself, so it depends on the order in
 * which the sampler draws.
 */
#include "kinemora/geometry/sample.hpp"

#include <algorithm>
#include <array>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "geometry/shapes.hpp"
#include "kinemora/determinism.hpp"
#include "kinemora/geometry/measure.hpp"

namespace kinemora::geometry {
namespace {

TEST(SampleSurface, SameSeedSamePointsOtherSeedOtherPoints) {
  const TriMesh sphere = shapes::uv_sphere(1.0, 8, 12);
  const SurfaceSample a = sample_surface(sphere, 500, 7);
  const SurfaceSample b = sample_surface(sphere, 500, 7);
  EXPECT_EQ(a.points, b.points);
  EXPECT_EQ(a.face_index, b.face_index);
  EXPECT_NE(sample_surface(sphere, 500, 8).points, a.points);
  // Each call owns its generator: an interleaved call changes nothing.
  sample_surface(sphere, 3, 7);
  EXPECT_EQ(sample_surface(sphere, 500, 7).points, a.points);
  const SurfaceSample seeded = sample_surface(sphere, 50, sample_seed());
  // Leaving out the seed has to give the same points as passing sample_seed().
  EXPECT_EQ(sample_surface(sphere, 50).points, seeded.points);
}

TEST(SampleSurface, PointsLieInsideTheirFaces) {
  const TriMesh cylinder = shapes::cylinder(0.3, 1.2, 9);
  const SurfaceSample sample = sample_surface(cylinder, 2000, 3);
  ASSERT_EQ(sample.points.rows(), 2000);
  for (Eigen::Index i = 0; i < sample.points.rows(); ++i) {
    const std::int64_t f = sample.face_index[static_cast<std::size_t>(i)];
    const Vec3 a = cylinder.vertices.row(cylinder.faces(f, 0)).transpose();
    const Vec3 b = cylinder.vertices.row(cylinder.faces(f, 1)).transpose();
    const Vec3 c = cylinder.vertices.row(cylinder.faces(f, 2)).transpose();
    const Vec3 p = sample.points.row(i).transpose();
    // Left unnormalised on purpose: its length is twice the face's area. The cross products below
    // carry the same factor of two, so dividing by the squared length leaves plain area ratios.
    const Vec3 n = (b - a).cross(c - a);
    // Barycentric weights from sub-triangle areas: all non-negative, sum 1.
    const double wa = (c - b).cross(p - b).dot(n) / n.squaredNorm();
    const double wb = (a - c).cross(p - c).dot(n) / n.squaredNorm();
    const double wc = (b - a).cross(p - a).dot(n) / n.squaredNorm();
    EXPECT_NEAR(std::abs((p - a).dot(n.normalized())), 0.0, 1e-12);
    // The sign check is what shows that the point is inside, since these three ratios add up to 1
    // for points outside the triangle too. The small negative bound allows for rounding at an
    // edge.
    EXPECT_GE(std::min({wa, wb, wc}), -1e-12);
    EXPECT_NEAR(wa + wb + wc, 1.0, 1e-12);
  }
}

TEST(SampleSurface, FacesArePickedInProportionToArea) {
  Vertices v(7, 3);
  v << 0, 0, 0,  2, 0, 0,  0, 1, 0,  5, 5, 5,  0, 0, 1,  3, 0, 1,  0, 0, -1;
  Faces f(3, 3);
  f << 0, 1, 2,   // area 1
       3, 3, 3,   // area 0: never picked
       4, 5, 6;   // area 3
  const SurfaceSample sample = sample_surface(make_mesh(v, f), 40000, 11);
  std::array<int, 3> counts{0, 0, 0};
  for (std::int64_t face : sample.face_index) ++counts[static_cast<std::size_t>(face)];
  // A face without area adds nothing to the running total, so no draw can land on it and the count
  // is exactly 0.
  EXPECT_EQ(counts[1], 0);
  // The shares are 1/4 and 3/4 of a total area of 4. With 40000 draws the standard deviation of a
  // share is about 0.002, so 0.01 leaves ample room.
  EXPECT_NEAR(counts[0] / 40000.0, 0.25, 0.01);
  EXPECT_NEAR(counts[2] / 40000.0, 0.75, 0.01);
}

TEST(SampleSurface, PointsAreUniformWithinATriangle) {
  Vertices v(3, 3);
  v << 0, 0, 0,  4, 0, 0,  0, 2, 0;
  Faces f(1, 3);
  f << 0, 1, 2;
  const SurfaceSample sample = sample_surface(make_mesh(v, f), 40000, 5);
  // The mean of evenly spread points is the centroid, (0 + 4 + 0) / 3 and (0 + 0 + 2) / 3. Points
  // crowded towards one corner would pull it away.
  const Vec3 mean = sample.points.colwise().mean().transpose();
  EXPECT_NEAR((mean - Vec3(4.0 / 3.0, 2.0 / 3.0, 0.0)).norm(), 0.0, 0.02);
}

TEST(SampleSurface, EmptyCountAndUnsampleableMeshes) {
  const TriMesh cube = shapes::unit_cube();
  const SurfaceSample none = sample_surface(cube, 0, 1);
  EXPECT_EQ(none.points.rows(), 0);
  EXPECT_TRUE(none.face_index.empty());
  EXPECT_THROW(sample_surface(make_mesh(cube.vertices, Faces(0, 3)), 10, 1), InvalidMeshError);
  Faces flat(1, 3);
  // A repeated index is in range, so make_mesh accepts the face, but its area is 0 and there is
  // nothing to sample.
  flat << 0, 0, 1;
  EXPECT_THROW(sample_surface(make_mesh(cube.vertices, flat), 10, 1), InvalidMeshError);
  // Without faces, asking for no points is still fine.
  EXPECT_EQ(sample_surface(make_mesh(cube.vertices, Faces(0, 3)), 0, 1).points.rows(), 0);
}

TEST(SampleSurface, VisitedPointsAreTheSampleStoppedWhereAsked) {
  const TriMesh sphere = shapes::uv_sphere(1.0, 8, 12);
  const SurfaceSample whole = sample_surface(sphere, 700, 13);
  // The stops cover an early end, an end exactly on the last point, and a stop of 2000 that is not
  // reached, where the sample runs out at 700.
  for (const std::size_t stop : {std::size_t{1}, std::size_t{40}, std::size_t{700}, std::size_t{2000}}) {
    std::size_t seen = 0;
    bool same = true;
    visit_surface_sample(sphere, 700, 13, [&](const Vec3& p, std::int64_t face) {
      const auto i = static_cast<Eigen::Index>(seen);
      same = same && p == Vec3(whole.points.row(i).transpose()) && face == whole.face_index[seen];
      // The point that returns false still counts. With stop = 1 the first call raises seen to 1,
      // 1 < 1 is false, and seen stays at 1.
      return ++seen < stop;
    });
    EXPECT_TRUE(same) << stop;
    EXPECT_EQ(seen, std::min<std::size_t>(stop, 700));
  }
  std::size_t none = 0;
  visit_surface_sample(sphere, 0, 13, [&](const Vec3&, std::int64_t) { return ++none > 0; });
  EXPECT_EQ(none, 0u);
  Faces flat(1, 3);
  flat << 0, 0, 1;
  EXPECT_THROW(visit_surface_sample(make_mesh(sphere.vertices, flat), 10, 1, [](const Vec3&, std::int64_t) { return true; }),
               InvalidMeshError);
}

// The face of each draw is the first whose running area exceeds it, as a
// plain search of the running areas finds it: on meshes whose running areas
// fall on the slice edges the picker keeps (equal faces), with faces of no
// area among them, and for few draws on many faces as for many on few.
TEST(SampleSurface, EachDrawPicksTheFirstFacePastItsRunningArea) {
  const TriMesh sphere = shapes::uv_sphere(1.0, 24, 36);
  Vertices grid_v(4 * 64, 3);
  Faces grid_f(2 * 64 + 3, 3);
  for (int c = 0; c < 64; ++c) {
    const double x = c;
    grid_v.row(4 * c) << x, 0, 0;
    grid_v.row(4 * c + 1) << x + 1, 0, 0;
    grid_v.row(4 * c + 2) << x + 1, 1, 0;
    grid_v.row(4 * c + 3) << x, 1, 0;
    // Each unit square is split along its diagonal into two faces of area 0.5, so the running
    // areas are 0.5, 1, 1.5 and so on up to 64, with no rounding.
    grid_f.row(2 * c) << 4 * c, 4 * c + 1, 4 * c + 2;
    grid_f.row(2 * c + 1) << 4 * c, 4 * c + 2, 4 * c + 3;
  }
  for (int k = 0; k < 3; ++k) grid_f.row(2 * 64 + k) << 5, 5, 5;  // no area, at the end
  const std::vector<std::pair<const char*, TriMesh>> meshes{
      {"sphere", sphere}, {"equal squares", make_mesh(grid_v, grid_f)}};
  for (const auto& [name, mesh] : meshes)
    for (const std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{500}, std::size_t{20000}}) {
      SCOPED_TRACE(name);
      SCOPED_TRACE(count);
      const Eigen::VectorXd areas = face_areas(mesh);
      std::vector<double> running;
      double total = 0.0;
      // Added up in face order, because a floating-point sum depends on the order and the faces
      // are compared exactly below.
      for (Eigen::Index f = 0; f < areas.size(); ++f) running.push_back(total += areas(f));
      Rng rng = make_rng(21);
      const SurfaceSample sample = sample_surface(mesh, count, 21);
      for (std::size_t i = 0; i < count; ++i) {
        // One number is taken per point with nothing in between, so the sampler's face draws have
        // to be consecutive numbers from the start of the seed's stream.
        const double draw = uniform01(rng) * total;
        // upper_bound looks for a running area strictly greater than the draw. On the squares a
        // draw of exactly 0.5 therefore goes to face 1, not face 0.
        auto it = std::upper_bound(running.begin(), running.end(), draw);
        // Rounding can lift a draw to the total itself, and then no running area exceeds it.
        // lower_bound picks the first face that reaches the total: face 127 on the squares, not
        // one of the three faces without area behind it.
        if (it == running.end()) it = std::lower_bound(running.begin(), running.end(), total);
        ASSERT_EQ(sample.face_index[i], it - running.begin()) << i;
      }
    }
}

}  // namespace
}  // namespace kinemora::geometry
