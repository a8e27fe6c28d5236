#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/ingest/step/weld_repair.hpp"

namespace {

using kinemora::Faces;
using kinemora::Vertices;
using namespace kinemora::ingest::step;

Vertices rows(std::initializer_list<std::array<double, 3>> list) {
  Vertices v(static_cast<Eigen::Index>(list.size()), 3);
  Eigen::Index i = 0;
  for (const auto& r : list) v.row(i++) << r[0], r[1], r[2];
  return v;
}

Faces tris(std::initializer_list<std::array<std::int64_t, 3>> list) {
  Faces f(static_cast<Eigen::Index>(list.size()), 3);
  Eigen::Index i = 0;
  for (const auto& r : list) f.row(i++) << r[0], r[1], r[2];
  return f;
}

// A unit cube soup as a mesher gives it: four own vertices per face, two
// triangles each, wound outward (or inward), shifted by `offset`.
std::pair<Vertices, Faces> cube_soup(bool outward, double offset = 0.0) {
  const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  Vertices v(24, 3);
  Faces f(12, 3);
  for (int q = 0; q < 6; ++q) {
    for (int k = 0; k < 4; ++k) {
      const int c = quads[q][k];
      v.row(4 * q + k) << (c & 1) + offset, ((c >> 1) & 1) + offset, ((c >> 2) & 1) + offset;
    }
    const std::int64_t b = 4 * q;
    f.row(2 * q) << b, b + 1, b + 2;
    f.row(2 * q + 1) << b, b + 2, b + 3;
  }
  if (!outward) f.col(1).swap(f.col(2));
  return {v, f};
}

const Vertices kTetra = rows({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});

TEST(OrientOutward, FlipsOnlyANetInwardWinding) {
  const Faces outward = tris({{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
  const Faces inward = tris({{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}});
  EXPECT_NEAR(signed_volume(kTetra, outward), 1.0 / 6.0, 1e-15);
  EXPECT_NEAR(signed_volume(kTetra, inward), -1.0 / 6.0, 1e-15);
  EXPECT_EQ(orient_outward(kTetra, outward), outward);
  EXPECT_EQ(orient_outward(kTetra, inward), outward);  // (a, b, c) -> (a, c, b)

  const Faces none(0, 3);
  EXPECT_EQ(signed_volume(kTetra, none), 0.0);
  EXPECT_EQ(orient_outward(kTetra, none).rows(), 0);
}

TEST(WeldAndRepair, ClosesACubeSoupAndWindsItOutward) {
  for (const bool outward : {true, false}) {
    for (const double offset : {0.0, 1000.0}) {
      const auto [v, f] = cube_soup(outward, offset);
      const auto [rv, rf] = weld_and_repair(v, f);
      EXPECT_EQ(rv.rows(), 8) << outward << offset;
      EXPECT_EQ(rf.rows(), 12);
      EXPECT_NEAR(signed_volume(rv, rf), 1.0, 1e-6) << outward << offset;
      EXPECT_TRUE(kinemora::geometry::is_watertight({rv, rf}));
    }
  }
}

TEST(WeldAndRepair, AnOpenSheetIsWeldedAndOnlyFlippedAsAWhole) {
  // Two triangles of a square at z = 1, three own vertices each, normals -z:
  // seen from the origin the sheet is wound inward, so it is flipped.
  const Vertices v = rows({{0, 0, 1}, {1, 1, 1}, {1, 0, 1}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}});
  const Faces f = tris({{0, 1, 2}, {3, 4, 5}});
  ASSERT_LT(signed_volume(v, f), 0.0);
  const auto [rv, rf] = weld_and_repair(v, f);
  EXPECT_EQ(rv.rows(), 4);
  EXPECT_EQ(rf.rows(), 2);
  EXPECT_GT(signed_volume(rv, rf), 0.0);
  EXPECT_FALSE(kinemora::geometry::is_watertight({rv, rf}));
}

TEST(WeldAndRepair, FallsBackToTheInputSoupWhenRepairCannotRun) {
  // Every triangle degenerate: nothing survives the repair.
  const Vertices flat = rows({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  const Faces line = tris({{0, 1, 2}});
  auto [fv, ff] = weld_and_repair(flat, line);
  EXPECT_EQ(fv, flat);
  EXPECT_EQ(ff, line);

  // A non-finite coordinate stops the weld; the inward tetrahedron still comes
  // back wound outward, its vertices untouched.
  Vertices bad = rows({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {std::nan(""), 0, 0}});
  const Faces inward = tris({{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}});
  auto [bv, bf] = weld_and_repair(bad, inward);
  EXPECT_EQ(bv.rows(), 5);
  EXPECT_GT(signed_volume(bv, bf), 0.0);

  // An index outside the vertices fails in the fallback too.
  EXPECT_THROW(weld_and_repair(flat, tris({{0, 1, 7}})), kinemora::geometry::InvalidMeshError);
}

}  // namespace
