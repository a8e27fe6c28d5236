/*
 * Exercises convex_hull and convex_hull_or_throw on a cube, a seeded random cloud, inputs that
 * span no volume, and a mesh. Good hulls are judged by properties rather than stored meshes: edges
 * paired in both directions, a positive signed volume, and input points on the inner side of the
 * faces. Bad inputs must come back as a status with a message and an empty mesh, while the
 * throwing variant raises HullError for the same points.
 */
#include "kinemora/geometry/hull.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "kinemora/determinism.hpp"
#include "kinemora/geometry/measure.hpp"

namespace kinemora::geometry {
namespace {

Points rows(std::initializer_list<std::array<double, 3>> list) {
  Points p(static_cast<Eigen::Index>(list.size()), 3);
  Eigen::Index i = 0;
  for (const auto& r : list) p.row(i++) << r[0], r[1], r[2];
  return p;
}

// The unit cube's corners plus interior and face-centre points that must not
// become hull vertices.
Points cube_cloud() {
  // The corners must fill the first eight rows, because the cube test compares the hull's vertices
  // with topRows(8).
  Points p(8 + 27, 3);
  int i = 0;
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y)
      for (int z = 0; z < 2; ++z) p.row(i++) << x, y, z;
  // Coordinates are 0.25, 0.5 or 0.75, so these 27 points lie strictly inside the cube.
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y)
      for (int z = 0; z < 3; ++z) p.row(i++) << 0.25 + 0.25 * x, 0.25 + 0.25 * y, 0.25 + 0.25 * z;
  return p;
}

// Every undirected edge used by exactly two faces, once in each direction.
bool closed_and_consistently_wound(const TriMesh& m) {
  // Keys are ordered pairs: face (0, 1, 2) adds 0-1, 1-2 and 2-0, the last through the modulo. A
  // neighbour wound the same way adds 1-0 for the shared edge. A mesh without faces passes.
  std::map<std::pair<std::int64_t, std::int64_t>, int> directed;
  for (Eigen::Index f = 0; f < m.faces.rows(); ++f) {
    for (int k = 0; k < 3; ++k) ++directed[{m.faces(f, k), m.faces(f, (k + 1) % 3)}];
  }
  for (const auto& [edge, count] : directed) {
    // A count of two means that two faces run along the edge in the same direction, so one is
    // flipped or too many faces meet there.
    if (count != 1) return false;
    // A missing reverse edge marks an open border.
    auto it = directed.find({edge.second, edge.first});
    if (it == directed.end() || it->second != 1) return false;
  }
  return true;
}

TEST(ConvexHull, CubeGivesClosedOutwardHullOfItsCorners) {
  const HullResult hull = convex_hull(cube_cloud());
  ASSERT_TRUE(hull.ok()) << hull.message;
  EXPECT_EQ(hull.mesh.num_vertices(), 8);
  // Six square sides of two triangles each.
  EXPECT_EQ(hull.mesh.num_faces(), 12);
  EXPECT_TRUE(closed_and_consistently_wound(hull.mesh));
  EXPECT_NEAR(signed_volume(hull.mesh), 1.0, 1e-12);  // positive: outward
  // Vertices keep ascending input order: the corners were rows 0..7.
  EXPECT_EQ(hull.mesh.vertices, cube_cloud().topRows(8));
}

TEST(ConvexHull, RandomCloudIsDeterministicAndContainsEveryPoint) {
  Rng rng = make_rng(7);
  Points p(500, 3);
  for (Eigen::Index i = 0; i < p.rows(); ++i) {
    for (int k = 0; k < 3; ++k) p(i, k) = uniform01(rng) * (k + 1.0) - 0.5;
  }
  const HullResult a = convex_hull(p);
  ASSERT_TRUE(a.ok()) << a.message;
  EXPECT_TRUE(closed_and_consistently_wound(a.mesh));
  for (Eigen::Index f = 0; f < a.mesh.faces.rows(); ++f) {
    const Vec3 pa = a.mesh.vertices.row(a.mesh.faces(f, 0));
    // Unit length makes the dot product below a distance in the cloud's own units, positive on the
    // outer side, so 1e-9 is a length.
    const Vec3 n = (Vec3(a.mesh.vertices.row(a.mesh.faces(f, 1))) - pa)
                       .cross(Vec3(a.mesh.vertices.row(a.mesh.faces(f, 2))) - pa)
                       .normalized();
    for (Eigen::Index i = 0; i < p.rows(); ++i) {
      ASSERT_LE(n.dot(Vec3(p.row(i)) - pa), 1e-9) << "point " << i << " outside face " << f;
    }
  }
  // Same input, same mesh, also when computed on other threads at once.
  std::vector<HullResult> parallel(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot and reads the shared cloud; the vector already has its
  // full size, so the slots stay put.
  for (auto& slot : parallel) threads.emplace_back([&slot, &p] { slot = convex_hull(p); });
  // Join before any assertion can leave the test, since destroying a joinable std::thread ends the
  // program.
  for (auto& t : threads) t.join();
  for (const auto& b : parallel) {
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.mesh.vertices, a.mesh.vertices);
    EXPECT_EQ(b.mesh.faces, a.mesh.faces);
  }
  // Hulls of this size are remembered by content: one point pushed out (a
  // copy of the cloud, so the same address) gives the hull of the new points.
  Points moved = p;
  moved(3, 0) = 5.0;
  const HullResult c = convex_hull(moved);
  ASSERT_TRUE(c.ok());
  EXPECT_NE(c.mesh.vertices.rows(), 0);
  EXPECT_TRUE((c.mesh.vertices.col(0).array() == 5.0).any());
  EXPECT_FALSE((a.mesh.vertices.col(0).array() == 5.0).any());
  // Asking for the first cloud again, after the moved one, must still give the first hull.
  EXPECT_EQ(convex_hull(p).mesh.faces, a.mesh.faces);
}

TEST(ConvexHull, InputsWithoutVolumeAreReportedNotThrown) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Points points;
    HullStatus status;
  };
  // The tilted points lie on z = x + y, the last only up to rounding, since 0.3 + 0.6 is not
  // exactly 0.9 in doubles. Flatness therefore has to be judged with a tolerance.
  const std::vector<Case> cases = {
      {"empty", Points(0, 3), HullStatus::too_few_points},
      {"three points", rows({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), HullStatus::too_few_points},
      {"four rows, three distinct", rows({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}}),
       HullStatus::too_few_points},
      {"flat square", rows({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0}}),
       HullStatus::flat},
      {"tilted flat grid", rows({{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 2}, {0.3, 0.6, 0.9}}),
       HullStatus::flat},
      {"collinear", rows({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}), HullStatus::degenerate},
      {"non-finite", rows({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, nan}}), HullStatus::degenerate},
  };
  for (const auto& c : cases) {
    // Capture covers just the convex_hull call and ends before the checks, so that their own
    // failure messages are not swallowed.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const HullResult r = convex_hull(c.points);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.message;
    EXPECT_FALSE(r.message.empty()) << c.name;
    EXPECT_TRUE(r.mesh.empty()) << c.name;
    EXPECT_EQ(out + err, "") << c.name;
    EXPECT_THROW(convex_hull_or_throw(c.points), HullError) << c.name;
  }
}

TEST(ConvexHull, MeshOverloadCountsUnreferencedVertices) {
  // A single triangle face plus one unreferenced apex: the hull is a tetrahedron.
  Vertices v = rows({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  Faces f(1, 3);
  f << 0, 1, 2;
  // Taking only the face's three vertices would leave too few points and throw.
  const TriMesh hull = convex_hull_or_throw(make_mesh(v, f));
  EXPECT_EQ(hull.num_faces(), 4);
  // Base area 1/2 times height 1, divided by 3.
  EXPECT_NEAR(signed_volume(hull), 1.0 / 6.0, 1e-15);
}

}  // namespace
}  // namespace kinemora::geometry
