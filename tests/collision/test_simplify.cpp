/*
 * Reduces the face counts of part meshes and checks what changes and what must not.
 * simplify_part_meshes replaces a part's own mesh, while build_display_meshes leaves that mesh
 * alone and stores the reduced faces in visual_faces; both return a SimplifyReport naming the
 * parts they reduced. The single-mesh calls decimate and decimate_display return an empty optional
 * when there is nothing they can do.
 */
#include "kinemora/collision/simplify.hpp"

#include <gtest/gtest.h>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/topology.hpp"

namespace kinemora::collision {
namespace {

using geometry::TriMesh;
namespace shapes = geometry::shapes;

// The watertight flag is set without testing the mesh, so later checks can tell a flag that was
// kept from one that was cleared.
AssemblyPart part_of(const std::string& name, const TriMesh& mesh) {
  AssemblyPart part;
  part.mesh.name = name;
  part.mesh.vertices = mesh.vertices;
  part.mesh.faces = mesh.faces;
  part.mesh.is_watertight = true;
  return part;
}

// 64 x 128 UV sphere: 16128 faces, watertight.
const TriMesh& dense_sphere() {
  // Built once and shared by the tests, which copy it into their parts.
  static const TriMesh s = shapes::uv_sphere(0.1, 64, 128);
  return s;
}

TEST(Simplify, ReportSummary) {
  SimplifyReport empty;
  EXPECT_EQ(empty.summary(), "no meshes needed simplification");
  SimplifyReport some{{"a", "b"}, 20000, 9000};
  EXPECT_EQ(some.summary(), "simplified 2 mesh(es): 20000 -> 9000 faces");
  std::vector<AssemblyPart> none;
  EXPECT_EQ(simplify_part_meshes(none).summary(), "no meshes needed simplification");
}

TEST(Simplify, PartTargetHalvesThenCapsAtTheBudget) {
  struct Case {
    std::int64_t faces, max_faces;
    double ratio;
    std::int64_t want;
  };
  // The ratio is applied first, then the floor of 4, then the budget. For 3 faces and a budget of
  // 2, 1.5 truncates to 1, the floor lifts it to 4 and the budget brings it down to 2.
  const Case cases[] = {
      {9000, 8000, 0.5, 4500}, {20000, 8000, 0.5, 8000}, {10001, 8000, 0.5, 5000},  // 5000.5 truncated
      {3, 2, 0.5, 2},                                                               // budget below the floor of 4 wins
      {9000, 8000, 0.0, 4},       {9000, 3, 0.0, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(part_simplify_target(c.faces, c.max_faces, c.ratio), c.want) << c.faces << " " << c.max_faces;
}

TEST(Simplify, PartMeshesOverBudgetAreReducedAndStayClosed) {
  std::vector<AssemblyPart> parts{part_of("small", shapes::unit_cube()), part_of("ball", dense_sphere()),
                                  part_of("at_budget", shapes::uv_sphere(0.1, 10, 20))};
  // The budget is read from the third part, so that part meets it exactly whatever the sphere
  // builder produces.
  const std::int64_t at_budget = parts[2].mesh.faces.rows();
  const SimplifyReport r = simplify_part_meshes(parts, at_budget);
  ASSERT_EQ(r.simplified, std::vector<std::string>{"ball"});
  // Only the reduced mesh is counted; the cube and the sphere at the budget add nothing to either
  // total.
  EXPECT_EQ(r.faces_before, 16128);
  // Target min(budget, n / 2): never above the budget.
  EXPECT_LE(parts[1].mesh.faces.rows(), at_budget);
  EXPECT_EQ(r.faces_after, parts[1].mesh.faces.rows());
  EXPECT_TRUE(geometry::is_watertight(geometry::TriMesh{parts[1].mesh.vertices, parts[1].mesh.faces}));
  // The old answer belonged to the replaced mesh, so the flag is emptied rather than carried over.
  EXPECT_FALSE(parts[1].mesh.is_watertight.has_value());  // retest later
  EXPECT_EQ(parts[2].mesh.faces.rows(), at_budget);        // exactly at budget: untouched
  EXPECT_TRUE(parts[0].mesh.is_watertight.value());
}

TEST(Simplify, DisplayMeshesLeaveThePartMeshAlone) {
  std::vector<AssemblyPart> parts{part_of("ball", shapes::soup(dense_sphere())), part_of("small", shapes::unit_cube())};
  // One row is a count no real reduction of the cube would leave, so finding it again at the end
  // proves the display mesh was not rebuilt.
  parts[1].mesh.visual_faces = Faces::Zero(1, 3);  // an existing display mesh stays
  const Vertices before = parts[0].mesh.vertices;
  const SimplifyReport r = build_display_meshes(parts, 3000);
  ASSERT_EQ(r.simplified, std::vector<std::string>{"ball"});
  ASSERT_TRUE(parts[0].mesh.visual_faces.has_value());
  EXPECT_LE(parts[0].mesh.visual_faces->rows(), 3000);  // seams of the soup were welded
  // The lower bound catches a ball that collapsed to almost nothing, which the budget check alone
  // would accept.
  EXPECT_GT(parts[0].mesh.visual_faces->rows(), 100);
  EXPECT_EQ(parts[0].mesh.vertices, before);
  EXPECT_EQ(parts[0].mesh.faces.rows(), 16128);
  EXPECT_TRUE(parts[0].mesh.is_watertight.value());
  EXPECT_EQ(parts[1].mesh.visual_faces->rows(), 1);
}

TEST(Simplify, DecimationNeverEnlargesOrBreaksInput) {
  const TriMesh cube = shapes::unit_cube();
  // The cube has 12 faces, already below the target of 100.
  EXPECT_FALSE(decimate(cube.vertices, cube.faces, 100).has_value());        // nothing to reduce
  EXPECT_FALSE(decimate_display(cube.vertices, cube.faces, 0).has_value());  // no target
  Faces bad = cube.faces;
  // The cube has 8 vertices, so index 99 points past the end of the vertex list.
  bad(0, 0) = 99;
  EXPECT_FALSE(decimate_display(cube.vertices, bad, 4).has_value());  // invalid index: nothing, no throw
  // An open surface may come back open.
  const TriMesh tube = shapes::open_tube(0.1, 0.5, 256);
  // The tube's vertices lie at radius 0.1, so the check below also tells kept positions from
  // altered ones: a midpoint between two of them around the rim falls inside that radius, and a
  // trip through float shifts 0.1 by about 1.5e-9, far over the 1e-12 allowed.
  const auto open = decimate(tube.vertices, tube.faces, 64);
  ASSERT_TRUE(open.has_value());
  // Only some reduction is required, not the target of 64.
  EXPECT_LT(open->second.rows(), tube.num_faces());
  // Results are doubles taken from the input positions.
  for (Eigen::Index v = 0; v < open->first.rows(); ++v) EXPECT_NEAR(open->first.row(v).head<2>().norm(), 0.1, 1e-12);
}

}  // namespace
}  // namespace kinemora::collision
