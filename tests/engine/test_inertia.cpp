/*
 * Checks which moments and products InertiaTensor accepts, and which tensor a closed triangle mesh
 * of a given mass yields. The mesh tests share box_vertices and kBoxFaces, where the faces refer
 * to corners by the numbering of the vertex loop, so the two have to change together. The computed
 * tensor is compared with the textbook formulas for a solid box.
 */
#include "kinemora/engine/inertia.hpp"

#include <gtest/gtest.h>

#include "kinemora/engine/errors.hpp"
#include "kinemora/geometry/mesh.hpp"

namespace kinemora::engine {
namespace {

TEST(InertiaTensor, DiagonalOnlyHasZeroProducts) {
  const InertiaTensor t({.ixx = 1e-9, .iyy = 1e-9, .izz = 1e-9});
  EXPECT_EQ(t.ixx(), 1e-9);
  EXPECT_EQ(t.ixy(), 0.0);
  EXPECT_EQ(t.ixz(), 0.0);
  EXPECT_EQ(t.iyz(), 0.0);
  EXPECT_EQ(InertiaTensor(2, 3, 4).values(), (InertiaValues{2, 3, 4, 0, 0, 0}));
}

TEST(InertiaTensor, AcceptsPhysicalAndRejectsUnphysicalWithReason) {
  struct Case {
    const char* what;
    InertiaValues values;
    const char* reason;  // nullptr: accepted
  };
  // The negative moment {-1, 2, 2} also breaks the triangle inequality, as -1 + 2 is less than 2,
  // but has to be reported as not positive definite. In the row with large products, a product of
  // 2 beside unit moments gives principal moments 3, 1 and -1.
  const Case cases[] = {
      {"solid cube", {1, 1, 1}, nullptr},
      // A thin plate in the xy plane: izz = ixx + iyy exactly.
      {"thin plate", {1.0 / 12, 4.0 / 12, 5.0 / 12}, nullptr},
      {"rotated with products", {2, 2, 2, -0.5, 0.25, 0.1}, nullptr},
      {"triangle inequality", {1, 1, 3}, "violate the triangle inequality"},
      {"zero", {0, 0, 0}, "not positive definite"},
      {"negative moment", {-1, 2, 2}, "not positive definite"},
      {"products too large", {1, 1, 1, 2, 0, 0}, "not positive definite"},
      {"not a number", {1, std::nan(""), 1}, "iyy is not a finite number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The free function and the constructor have to agree: no problem means no exception.
    EXPECT_EQ(inertia_problem(c.values).has_value(), c.reason != nullptr);
    if (!c.reason) {
      EXPECT_NO_THROW(InertiaTensor{c.values});
      continue;
    }
    try {
      InertiaTensor{c.values};
      ADD_FAILURE() << "accepted";
    } catch (const RobotPhysicsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  // unchecked keeps what a file says, so the validator can report it.
  EXPECT_EQ(InertiaTensor::unchecked({1, 1, 3}).izz(), 3.0);
}

// An axis-aligned box [0,a]x[0,b]x[0,c] shifted away from the origin, wound
// outward, as 12 triangles.
std::vector<Triple> box_vertices(double a, double b, double c, const Triple& at) {
  std::vector<Triple> v;
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of i select the far side in x, y and z. Corner 5 (binary 101) lies at the
    // far x, near y and far z.
    v.push_back({at[0] + ((i & 1) ? a : 0), at[1] + ((i & 2) ? b : 0), at[2] + ((i & 4) ? c : 0)});
  }
  return v;
}

// Two triangles per side. In {0, 2, 1} the edge along +y crossed with the edge along +x points to
// -z, out of the bottom.
const std::vector<std::array<std::int64_t, 3>> kBoxFaces = {
    {0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
    {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};

TEST(MeshInertia, BoxAboutItsCentreOfMassWithTheGivenMass) {
  const double a = 0.1, b = 0.2, c = 0.4, m = 3.0;
  // Three different edges expose swapped axes, and the shift exposes a tensor taken about the
  // origin: ixx is 0.05 about the centre, but the offset would add 3 * (1.9² + 1.2²) = 15.15.
  const auto t = calculate_mesh_inertia_from_triangles(box_vertices(a, b, c, {5, -2, 1}), kBoxFaces, m);
  EXPECT_NEAR(t.ixx(), m * (b * b + c * c) / 12, 1e-12);
  EXPECT_NEAR(t.iyy(), m * (a * a + c * c) / 12, 1e-12);
  EXPECT_NEAR(t.izz(), m * (a * a + b * b) / 12, 1e-12);
  EXPECT_NEAR(t.ixy(), 0.0, 1e-12);
  EXPECT_NEAR(t.ixz(), 0.0, 1e-12);
  EXPECT_NEAR(t.iyz(), 0.0, 1e-12);
}

TEST(MeshInertia, FailsForFlatSurfacesBadMassAndBadIndices) {
  const auto v = box_vertices(1, 1, 1, {0, 0, 0});
  EXPECT_THROW(calculate_mesh_inertia_from_triangles(v, kBoxFaces, 0.0), RobotPhysicsError);
  EXPECT_THROW(calculate_mesh_inertia_from_triangles(v, kBoxFaces, std::nan("")), RobotPhysicsError);
  // The box has eight vertices, so 8 is the first index out of range.
  EXPECT_THROW(calculate_mesh_inertia_from_triangles(v, {{0, 1, 8}}, 1.0), geometry::InvalidMeshError);
  // Two triangles of a square enclose nothing.
  EXPECT_THROW(calculate_mesh_inertia_from_triangles(v, {{0, 1, 2}, {1, 3, 2}}, 1.0),
               geometry::InvalidMeshError);
}

}  // namespace
}  // namespace kinemora::engine
