// The winding tree's bounded sum lies within its stated error of the full
// sum of the faces' solid angles, on closed and on open, non-manifold
// meshes, at points near, far and all but on the surface; where it lies
// clear of the inside threshold by that error, the full sum's side agrees.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/shapes.hpp"
#include "kinemora/joints/rough_atan.hpp"
#include "kinemora/joints/winding_tree.hpp"
#include "joints/winding_sum.hpp"

namespace kinemora::joints {
namespace {

namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

// A sphere with a cap of faces taken out (an open rim) and a fin hung on
// one of its edges (three faces on that edge), and a loose flap far off.
TriMesh open_fin_sphere() {
  const TriMesh sphere = shapes::uv_sphere(1.0, 24, 48);
  std::vector<Vec3> points;
  for (Eigen::Index v = 0; v < sphere.vertices.rows(); ++v) points.push_back(sphere.vertices.row(v).transpose());
  std::vector<std::array<std::int64_t, 3>> tris;
  for (Eigen::Index f = 60; f < sphere.faces.rows(); ++f)
    tris.push_back({sphere.faces(f, 0), sphere.faces(f, 1), sphere.faces(f, 2)});
  const auto e0 = sphere.faces(200, 0), e1 = sphere.faces(200, 1);
  const auto tip = static_cast<std::int64_t>(points.size());
  points.push_back(2.0 * (points[static_cast<std::size_t>(e0)] + points[static_cast<std::size_t>(e1)]) / 2.0);
  tris.push_back({e0, e1, tip});
  const auto flap = static_cast<std::int64_t>(points.size());
  points.insert(points.end(), {Vec3(4, 0, 0), Vec3(4, 1, 0), Vec3(4, 0, 1)});
  tris.push_back({flap, flap + 1, flap + 2});
  return shapes::from_lists(points, tris);
}

// Points about the mesh's faces: on them but for a nudge of `lift` along
// the face's normal, either way.
std::vector<Vec3> near_faces(const TriMesh& mesh, double lift, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Vec3> out;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); f += 7) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    double s = u(rng), t = u(rng);
    if (s + t > 1.0) s = 1.0 - s, t = 1.0 - t;
    const Vec3 n = (b - a).cross(c - a).normalized();
    out.push_back(a + s * (b - a) + t * (c - a) + (f % 2 == 0 ? lift : -lift) * n);
  }
  return out;
}

TEST(WindingTree, BoundedSumLiesWithinItsErrorOfTheFullSumAndItsClearSideIsTheFullSums) {
  const TriMesh sphere = shapes::uv_sphere(1.0, 24, 48);
  struct Case {
    std::string name;
    TriMesh mesh;
    Vec3 centre;
  };
  const Vec3 far_off(1000.0, -2000.0, 500.0);
  const std::vector<Case> cases = {
      {"closed sphere", sphere, Vec3::Zero()},
      {"closed sphere far from the origin", shapes::translated(sphere, far_off), far_off},
      {"sphere wound inside out, every face its own corners", shapes::soup(shapes::inverted(sphere)), Vec3::Zero()},
      {"sphere with a cavity", shapes::concatenate({sphere, shapes::inverted(shapes::uv_sphere(0.5, 12, 24))}),
       Vec3::Zero()},
      {"open sphere with a fin and a flap", open_fin_sphere(), Vec3::Zero()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindingTree tree(c.mesh);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Vec3> points;
    for (double lift : {1e-9, 1e-6, 1e-3, 0.05})
      for (const Vec3& p : near_faces(c.mesh, lift, rng)) points.push_back(p);
    for (int k = 0; k < 300; ++k) {
      const Vec3 dir = Vec3(u(rng), u(rng), u(rng)).normalized();
      for (double r : {0.0, 0.3, 0.8, 0.97, 1.03, 1.5, 5.0, 80.0}) points.push_back(c.centre + r * dir);
    }
    int settled = 0, deep_settled = 0, deep = 0;
    WindingTree::Scratch leaves;
    for (const Vec3& p : points) {
      const auto got = tree.bounded_sum(p, static_cast<std::size_t>(c.mesh.faces.rows()), leaves);
      if (!got) continue;
      const double bounded = got->sum, error = got->error;
      const double full = testing::full_winding_sum(c.mesh, p);
      ASSERT_LE(std::abs(bounded - full), error + 1e-9) << p.transpose();
      const double threshold = 2.0 * std::numbers::pi, clear = error + 1e-9;
      const bool deep_point = (p - c.centre).norm() < 0.3 || (p - c.centre).norm() > 5.0;
      deep += deep_point;
      if (std::abs(std::abs(bounded) - threshold) <= clear) continue;
      ++settled;
      deep_settled += deep_point;
      EXPECT_EQ(std::abs(bounded) > threshold, std::abs(full) / (4.0 * std::numbers::pi) > 0.5) << p.transpose();
    }
    // Points well inside or far off are settled by the tree alone.
    EXPECT_EQ(deep_settled, deep);
    EXPECT_GT(settled, static_cast<int>(points.size()) / 2);
  }
}

// Asked to settle the side of the inside threshold, the tree reads the
// clusters that carry the most error again until the sum is settled: still
// within its error of the full sum, on the full sum's side, and settled at
// more points than the first reading, on long thin faces (whose clusters'
// spheres hold little area) as on a sphere.
TEST(WindingTree, SettledSumKeepsItsBoundAndTheFullSumsSide) {
  struct Case {
    std::string name;
    TriMesh mesh;
  };
  const std::vector<Case> cases = {
      {"long thin cylinder of sliver sides", shapes::cylinder(0.05, 2.0, 96)},
      {"sphere with a cavity",
       shapes::concatenate({shapes::uv_sphere(1.0, 24, 48), shapes::inverted(shapes::uv_sphere(0.5, 12, 24))})},
      {"open sphere with a fin and a flap", open_fin_sphere()},
  };
  const double threshold = 2.0 * std::numbers::pi, margin = 1e-9;
  const WindingTree::Settle settle{threshold, margin};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindingTree tree(c.mesh);
    std::mt19937 rng(5);
    std::vector<Vec3> points;
    for (double lift : {1e-6, 1e-3, 0.02})
      for (const Vec3& p : near_faces(c.mesh, lift, rng)) points.push_back(p);
    const Vec3 lo = c.mesh.vertices.colwise().minCoeff().transpose();
    const Vec3 hi = c.mesh.vertices.colwise().maxCoeff().transpose();
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int k = 0; k < 1500; ++k)
      points.push_back(lo + Vec3(u(rng), u(rng), u(rng)).cwiseProduct(hi - lo));
    const auto faces = static_cast<std::size_t>(c.mesh.faces.rows());
    const auto is_settled = [&](const std::optional<WindingTree::Bounded>& b) {
      return b && std::abs(std::abs(b->sum) - threshold) > b->error + margin;
    };
    int first = 0, settled = 0;
    WindingTree::Scratch scratch;
    for (const Vec3& p : points) {
      first += is_settled(tree.bounded_sum(p, faces, scratch));
      const auto got = tree.bounded_sum(p, faces, scratch, &settle);
      if (!got) continue;
      const double full = testing::full_winding_sum(c.mesh, p);
      ASSERT_LE(std::abs(got->sum - full), got->error + 1e-9) << p.transpose();
      if (!is_settled(got)) continue;
      ++settled;
      EXPECT_EQ(std::abs(got->sum) > threshold, std::abs(full) / (4.0 * std::numbers::pi) > 0.5) << p.transpose();
    }
    EXPECT_GE(settled, first);
    EXPECT_GT(settled, static_cast<int>(points.size()) * 9 / 10);
  }
}

TEST(WindingTree, GivesNoSumWhereMoreFacesLieNearThePointThanAsked) {
  const TriMesh sphere = shapes::uv_sphere(1.0, 24, 48);
  const WindingTree tree(sphere);
  WindingTree::Scratch leaves;
  const auto faces = static_cast<std::size_t>(sphere.faces.rows());
  // Far off, every face is in some cluster; just off the surface, some are
  // not.
  EXPECT_TRUE(tree.bounded_sum(Vec3(50, 0, 0), 0, leaves));
  const Vec3 near_surface(0.0, 0.0, 0.999);
  EXPECT_FALSE(tree.bounded_sum(near_surface, 0, leaves));
  EXPECT_TRUE(tree.bounded_sum(near_surface, faces, leaves));
}

// A mesh of at most eight faces is one leaf, its faces in their own order:
// the bounded sum at a point inside its sphere is then the face-by-face sum
// of the quick arc tangents, to the bit, with an odd face left over or
// not; and a face whose arc tangent is declined (the point on a corner)
// gives no sum, first of a pair of faces or last alone.
TEST(WindingTree, LeafSumIsTheFaceByFaceSumToTheBit) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  WindingTree::Scratch scratch;
  for (int faces = 1; faces <= 8; ++faces)
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<Vec3> points;
      std::vector<std::array<std::int64_t, 3>> tris;
      for (int f = 0; f < faces; ++f) {
        for (int c = 0; c < 3; ++c) points.emplace_back(u(rng), u(rng), u(rng));
        tris.push_back({3 * f, 3 * f + 1, 3 * f + 2});
      }
      const TriMesh mesh = shapes::from_lists(points, tris);
      const WindingTree tree(mesh);
      for (int q = 0; q < 20; ++q) {
        const Vec3 p = 0.3 * Vec3(u(rng), u(rng), u(rng));
        double sum = 0.0, error = 0.0;
        bool taken = true;
        for (int f = 0; f < faces && taken; ++f) {
          const auto at = [&](int k) { return points[static_cast<std::size_t>(3 * f + k)] - p; };
          const Vec3 a = at(0), b = at(1), c = at(2);
          double angle = 0.0;
          taken = rough_atan2(solid_angle_numerator(a, b, c),
                              solid_angle_denominator(a, b, c, a.norm(), b.norm(), c.norm()), &angle);
          sum += 2.0 * angle;
          error += 2.0 * kRoughAtanError;
        }
        const auto bounded = tree.bounded_sum(p, 8, scratch);
        ASSERT_TRUE(taken);
        ASSERT_TRUE(bounded) << faces << " faces, trial " << trial;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(bounded->sum), std::bit_cast<std::uint64_t>(sum)) << faces;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(bounded->error), std::bit_cast<std::uint64_t>(error)) << faces;
      }
      for (const int corner : {0, 3 * faces - 1})
        EXPECT_FALSE(tree.bounded_sum(points[static_cast<std::size_t>(corner)], 8, scratch)) << faces;
    }
}

}  // namespace
}  // namespace kinemora::joints
