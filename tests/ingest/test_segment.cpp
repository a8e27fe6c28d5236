#include "kinemora/ingest/segment.hpp"

#include <gtest/gtest.h>

#include "ingest/mesh_fixtures.hpp"

namespace {

using kinemora::ingest::bbox_volume;
using kinemora::ingest::split_connected_components;
namespace fx = kinemora::testing;

TEST(SplitConnectedComponents, KeepsSubstantialShellsLargestFirstAndOtherwiseTheWholeMesh) {
  const auto a = fx::box_trimesh({0, 0, 0}, 1.0);    // volume 1
  const auto b = fx::box_trimesh({3, 0, 0}, 2.0);    // volume 8
  const auto tiny = fx::box_trimesh({9, 0, 0}, 0.04);  // volume 6.4e-5 < 1e-4 * 8
  auto three_faces = a;
  three_faces.faces = a.faces.topRows(3).eval();
  for (Eigen::Index r = 0; r < three_faces.vertices.rows(); ++r) three_faces.vertices(r, 0) += 20;

  const auto split = split_connected_components(fx::concat({a, b}));
  ASSERT_EQ(split.size(), 2u);
  EXPECT_DOUBLE_EQ(bbox_volume(split[0]), 8.0);
  EXPECT_DOUBLE_EQ(bbox_volume(split[1]), 1.0);

  // Debris goes: with one shell left, the input comes back whole, debris included.
  for (const auto& mesh : {fx::concat({a, three_faces}), fx::concat({b, tiny}), a}) {
    const auto one = split_connected_components(mesh);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].faces, mesh.faces);
  }
  auto flat1 = fx::grid_trimesh(2, 2), flat2 = fx::grid_trimesh(3, 2, 10.0);  // both volume 0: no volume filter
  const auto flats = split_connected_components(fx::concat({flat1, flat2}));
  ASSERT_EQ(flats.size(), 2u);
  EXPECT_EQ(flats[0].num_faces(), 8);  // split order kept on equal volumes
  EXPECT_EQ(bbox_volume({}), 0.0);
}

}  // namespace
