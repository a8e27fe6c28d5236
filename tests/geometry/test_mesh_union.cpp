// The exact union of closed solids and the closed surface of a voxel grid.
#include <gtest/gtest.h>

#include <cmath>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh_union.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/geometry/voxel_surface.hpp"
#include "shapes.hpp"

namespace kinemora::geometry {
namespace {

using shapes::box;
using shapes::inverted;
using shapes::soup;

TEST(ExactUnion, OverlappingBoxesBecomeOneClosedSolidOfTheUnionVolume) {
  // 1 x 1 x 1 at the origin and 1 x 1 x 1 shifted by (0.5, 0.3, 0.2): the
  // overlap is 0.5 x 0.7 x 0.8, so the union holds 2 - 0.28. The second
  // comes as a triangle soup, as an STL file gives it.
  const UnionResult u = exact_union(std::vector<TriMesh>{box(Vec3::Ones()), soup(box(Vec3::Ones(), Vec3(0.5, 0.3, 0.2)))});
  ASSERT_TRUE(u.mesh) << u.refusal;
  EXPECT_TRUE(is_watertight(*u.mesh));
  EXPECT_TRUE(is_winding_consistent(*u.mesh));
  EXPECT_EQ(component_faces(*u.mesh).size(), 1U);
  EXPECT_EQ(euler_characteristic(*u.mesh), 2);
  EXPECT_NEAR(signed_volume(*u.mesh), 2.0 - 0.5 * 0.7 * 0.8, 0.01 * 1.72);
}

TEST(ExactUnion, PiecesOfOneMeshAreUnitedAndInwardShellsTurned) {
  // One body given as two overlapping boxes in one mesh (self-intersecting
  // as a whole), the second wound inward.
  const TriMesh a = box(Vec3(2, 1, 1)), b = inverted(box(Vec3(1, 1, 2), Vec3(0.5, 0, 0.5)));
  const TriMesh body = concatenate_meshes({&a, &b});
  const UnionResult u = exact_union(std::vector<TriMesh>{body});
  ASSERT_TRUE(u.mesh) << u.refusal;
  EXPECT_EQ(euler_characteristic(*u.mesh), 2);
  EXPECT_NEAR(signed_volume(*u.mesh), 2.0 + 2.0 - 1.0, 1e-9);
}

TEST(ExactUnion, RefusesWhatIsNoSolid) {
  const struct {
    const char* name;
    std::vector<TriMesh> meshes;
    const char* reason;
  } cases[] = {
      {"open box", {box(Vec3::Ones()), shapes::cube_missing(3)}, "mesh 1 shell 0 is not closed"},
      {"nothing", {TriMesh{}}, "no solid to unite"},
  };
  for (const auto& c : cases) {
    const UnionResult u = exact_union(c.meshes);
    EXPECT_FALSE(u.mesh) << c.name;
    EXPECT_EQ(u.refusal, c.reason) << c.name;
  }
}

TEST(VoxelSurface, EveryOccupiedGroupGetsOneClosedOutwardShell) {
  VoxelGrid g;
  g.origin = Vec3(1.0, 2.0, 3.0);
  g.pitch = 0.5;
  g.shape = Eigen::Vector3i(4, 3, 3);
  g.filled.assign(36, 0);
  // An L of three cells and, apart, one cell touching nothing.
  for (const auto& [i, j, k] : std::vector<std::array<int, 3>>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {3, 2, 2}}) {
    g.filled[static_cast<std::size_t>(g.index(i, j, k))] = 1;
    ++g.count;
  }
  const TriMesh s = voxel_surface(g);
  EXPECT_TRUE(is_watertight(s));
  EXPECT_TRUE(is_winding_consistent(s));
  const auto shells = split_components(s);
  ASSERT_EQ(shells.size(), 2U);
  for (const TriMesh& shell : shells) {
    EXPECT_EQ(euler_characteristic(shell), 2);
    EXPECT_GT(signed_volume(shell), 0.0);
  }
  // The shell lies in the grid's frame, within half a cell of the centres.
  const Bounds b = bounds(shells[0]);
  EXPECT_NEAR(b.min.x(), 1.0 - 0.25, 1e-12);
  EXPECT_NEAR(b.max.y(), 2.0 + 0.5 + 0.25, 1e-12);
  EXPECT_TRUE(voxel_surface(VoxelGrid{}).empty());
}

}  // namespace
}  // namespace kinemora::geometry
