// The laid-out faces make every face's arc tangent arguments and the coarse
// sum of their angles to the bit as a face-by-face loop over the mesh does,
// on shared and unshared vertices and odd and even face counts, at points
// far, near, inside and on a vertex (where the coarse arc tangent declines).
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/shapes.hpp"
#include "kinemora/joints/rough_atan.hpp"
#include "kinemora/joints/solid_angles.hpp"
#include "kinemora/joints/winding_tree.hpp"

namespace kinemora::joints {
namespace {

namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct FaceByFace {
  std::vector<double> numerators, denominators;
  std::optional<double> coarse;
};

FaceByFace face_by_face(const TriMesh& mesh, const Vec3& p) {
  FaceByFace out;
  double sum = 0.0;
  bool taken = true;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose() - p;
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose() - p;
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose() - p;
    out.numerators.push_back(solid_angle_numerator(a, b, c));
    out.denominators.push_back(solid_angle_denominator(a, b, c, a.norm(), b.norm(), c.norm()));
    double angle = 0.0;
    if (!coarse_atan2(out.numerators.back(), out.denominators.back(), &angle)) taken = false;
    sum += 2.0 * angle;
  }
  if (taken) out.coarse = sum;
  return out;
}

// The sphere less one face: an odd count.
TriMesh without_last_face(const TriMesh& mesh) {
  TriMesh out = mesh;
  out.faces.conservativeResize(mesh.faces.rows() - 1, 3);
  return out;
}

TEST(SolidAngles, LaidOutFacesMakeTheFaceByFaceNumbers) {
  const TriMesh sphere = shapes::uv_sphere(1.0, 9, 17);
  const struct {
    std::string name;
    TriMesh mesh;
  } cases[] = {
      {"shared vertices", sphere},
      {"every face its own corners", shapes::soup(sphere)},
      {"odd face count", without_last_face(sphere)},
      {"one face", shapes::from_lists({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)}, {{0, 1, 2}})},
      {"box off the origin", shapes::box(Vec3(1.1, 0.9, 1.3), Vec3(250.0, -40.0, 7.5))},
  };
  std::mt19937 rng(7);
  std::normal_distribution<double> spread(0.0, 1.0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Vec3 middle = 0.5 * (c.mesh.vertices.colwise().minCoeff() + c.mesh.vertices.colwise().maxCoeff()).transpose();
    std::vector<Vec3> points = {middle, c.mesh.vertices.row(0).transpose(),
                                c.mesh.vertices.row(c.mesh.vertices.rows() - 1).transpose()};
    for (int k = 0; k < 300; ++k) {
      const double scale = k < 100 ? 0.3 : (k < 200 ? 1.2 : 40.0);
      points.push_back(middle + scale * Vec3(spread(rng), spread(rng), spread(rng)));
    }
    const FaceLayout layout(c.mesh);
    ASSERT_EQ(layout.faces(), static_cast<std::size_t>(c.mesh.faces.rows()));
    // Every path this processor runs, not only the widest, makes the same numbers.
    for (const std::size_t lanes : {std::size_t{2}, std::size_t{4}, std::size_t{8}}) {
      if (!FaceLayout::runs_lanes(lanes)) continue;
      SCOPED_TRACE(lanes);
      FaceLayout::Scratch scratch;
      std::vector<double> numerators, denominators;
      int declined = 0;
      for (const Vec3& p : points) {
        const FaceByFace want = face_by_face(c.mesh, p);
        const std::optional<double> coarse =
            layout.arguments_and_coarse_sum(p, numerators, denominators, scratch, lanes);
        ASSERT_EQ(numerators.size(), want.numerators.size());
        ASSERT_EQ(denominators.size(), want.denominators.size());
        for (std::size_t f = 0; f < numerators.size(); ++f) {
          ASSERT_TRUE(same_bits(numerators[f], want.numerators[f])) << "face " << f;
          ASSERT_TRUE(same_bits(denominators[f], want.denominators[f])) << "face " << f;
        }
        ASSERT_EQ(coarse.has_value(), want.coarse.has_value());
        if (coarse) {
          ASSERT_TRUE(same_bits(*coarse, *want.coarse));
        } else {
          ++declined;
        }
      }
      // A point on a vertex makes a face's arguments both zero.
      EXPECT_GE(declined, 1);
    }
  }
  EXPECT_TRUE(FaceLayout::runs_lanes(2));
  EXPECT_FALSE(FaceLayout::runs_lanes(3));
}

}  // namespace
}  // namespace kinemora::joints
