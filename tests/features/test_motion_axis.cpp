#include "kinemora/features/motion_axis.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "shapes.hpp"

namespace kinemora::features {
namespace {

using testing::box;
using testing::prism;

AssemblyPart part_of(const geometry::TriMesh& m) {
  AssemblyPart p;
  p.mesh.vertices = m.vertices;
  p.mesh.faces = m.faces;
  return p;
}

// The mesh turned so that its z axis becomes x (a cyclic swap of the
// coordinates keeps the winding).
geometry::TriMesh z_to_x(geometry::TriMesh m) {
  const Vertices v = m.vertices;
  m.vertices.col(0) = v.col(2);
  m.vertices.col(1) = v.col(0);
  m.vertices.col(2) = v.col(1);
  return m;
}

CylinderFeature face(const Triple& dir, double area) { return CylinderFeature{{0, 0, 0}, dir, 0.01, area}; }

double abs_dot(const Triple& a, const Triple& b) { return std::abs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]); }

// A disc whose axle runs along x, so the principal road never agrees with an
// axis that the cylinder faces would give by accident.
AssemblyPart disc_along_x() { return part_of(z_to_x(prism(0.2, -0.025, 0.025, 32))); }

TEST(DeriveAxis, MeshOnlyPartsTakeTheThinnestPrincipalDirection) {
  // A flat disc gives its axle; a slender rod a direction across it.
  const auto disc = derive_axis(part_of(prism(0.2, 0.0, 0.05, 32)));
  ASSERT_TRUE(disc.has_value());
  EXPECT_NEAR(abs_dot(*disc, {0, 0, 1}), 1.0, 1e-9);
  const auto rod = derive_axis(part_of(box(0, 0, 0, 1.0, 0.02, 0.03)));
  ASSERT_TRUE(rod.has_value());
  EXPECT_NEAR(abs_dot(*rod, {1, 0, 0}), 0.0, 1e-9);
  EXPECT_NEAR(abs_dot(*rod, {0, 1, 0}), 1.0, 1e-9);  // 0.02 is the thinnest extent
}

TEST(DeriveAxis, CylinderFacesDecideWhenTheyGiveAUsableAxis) {
  struct Case {
    std::string what;
    std::vector<CylinderFeature> faces;
    Triple expected;  // x is the principal road's answer
    bool exact_sign;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"largest face seeds, sense kept", {face({0, 0, 1}, 0.5), face({0, -2, 0}, 2.0)}, {0, -1, 0}, true},
      {"first of equal largest faces seeds", {face({0, 0, 1}, 2.0), face({0, 1, 0}, 2.0)}, {0, 0, 1}, true},
      {"no cylinder faces", {}, {1, 0, 0}, false},
      {"zero directions", {face({0, 0, 0}, 1.0), face({0, 0, 0}, 2.0)}, {1, 0, 0}, false},
      {"non-finite direction", {face({nan, 0, 1}, 3.0)}, {1, 0, 0}, false},
  };
  for (const Case& c : cases) {
    AssemblyPart p = disc_along_x();
    p.mesh.brep = BRepFeatures{};
    p.mesh.brep->cylinders = c.faces;
    const auto axis = derive_axis(p);
    ASSERT_TRUE(axis.has_value()) << c.what;
    if (c.exact_sign) {
      for (int k = 0; k < 3; ++k) EXPECT_NEAR((*axis)[k], c.expected[k], 1e-9) << c.what;
    } else {
      EXPECT_NEAR(abs_dot(*axis, c.expected), 1.0, 1e-9) << c.what;
    }
  }
}

TEST(DeriveAxis, AbsentWithoutAnyUsableRoad) {
  AssemblyPart tiny;
  tiny.mesh.vertices.resize(3, 3);
  tiny.mesh.vertices << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  EXPECT_FALSE(derive_axis(tiny).has_value());
  tiny.mesh.brep = BRepFeatures{};
  tiny.mesh.brep->cylinders = {face({0, 0, 0}, 1.0)};
  EXPECT_FALSE(derive_axis(tiny).has_value());
  // A usable cylinder face still gives an axis with no mesh at all.
  tiny.mesh.brep->cylinders = {face({0, 0, 3}, 1.0)};
  EXPECT_EQ(derive_axis(tiny), (Triple{0, 0, 1}));
  EXPECT_FALSE(derive_axis(AssemblyPart{}).has_value());
}

}  // namespace
}  // namespace kinemora::features
