#include <gtest/gtest.h>

#include "features/shapes.hpp"
#include "kinemora/features/geometry_signature.hpp"

#include <limits>
#include <string>
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::features {
namespace {

using testing::box;
using testing::part;
using testing::prism;

AssemblyPart flat_rectangle() {
  AssemblyPart p;
  p.mesh.name = "sheet";
  p.mesh.vertices = Vertices(4, 3);
  p.mesh.vertices << 0, 0, 0, 0.05, 0, 0, 0.05, 0.2, 0, 0, 0.2, 0;
  p.mesh.faces = Faces(2, 3);
  p.mesh.faces << 0, 1, 2, 0, 2, 3;
  return p;
}

TEST(GeometrySignature, StoredKeysAreByteExact) {
  const auto cube = part("cube", box(0, 0, 0, 0.01, 0.01, 0.01));
  EXPECT_EQ(signature_text(geometry_signature(cube)), "(8, 12, (0.01, 0.01, 0.01), 1e-06)");
  EXPECT_EQ(signature_key(cube), "fdf8a786dcd3ed15");
  // Open and flat: no hull volume, the guard reads 0.
  EXPECT_EQ(signature_text(geometry_signature(flat_rectangle())), "(4, 2, (0.0, 0.05, 0.2), 0.0)");
  EXPECT_EQ(signature_key(flat_rectangle()), "cf1255d2cf276a74");
  EXPECT_EQ(signature_text(GeometrySignature{482, 960, {0.0123, 0.0451, 0.0451}, 0.000123457}),
            "(482, 960, (0.0123, 0.0451, 0.0451), 0.000123457)");
  EXPECT_EQ(signature_text(GeometrySignature{1, 2, {0.0, 0.0, 1e16}, 1.5e-07}), "(1, 2, (0.0, 0.0, 1e+16), 1.5e-07)");
}

TEST(GeometrySignature, RoundingAndPlacement) {
  // Tiny extents round to 0.0; a sub-mm^3 volume to 0.0; 1.5e-6 survives.
  EXPECT_EQ(geometry_signature(part("t", box(0, 0, 0, 0.00004, 1, 1))).extents[0], 0.0);
  EXPECT_EQ(geometry_signature(part("t", box(0, 0, 0, 0.0007, 0.0007, 0.0007))).volume, 0.0);
  EXPECT_EQ(geometry_signature(part("t", box(0, 0, 0, 0.0015, 0.001, 1.0))).volume, 1.5e-06);

  // Translated, mirrored and 90-degree-rotated copies share the key.
  const auto base = part("b", box(0, 0, 0, 0.01, 0.02, 0.03));
  auto mirrored = base;
  mirrored.mesh.vertices.col(0) *= -1.0;
  auto rotated = base;
  rotated.mesh.vertices.col(0).swap(rotated.mesh.vertices.col(1));
  const auto moved = part("m", box(5, 5, 5, 5.01, 5.02, 5.03));
  for (const auto& copy : {mirrored, rotated, moved}) EXPECT_EQ(signature_key(copy), signature_key(base));

  // One duplicated vertex more: another signature although the shape is the same.
  auto extra = base;
  extra.mesh.vertices.conservativeResize(9, 3);
  extra.mesh.vertices.row(8) = extra.mesh.vertices.row(0);
  EXPECT_NE(geometry_signature(extra), geometry_signature(base));
  EXPECT_EQ(signature_key(base).size(), 16u);
}

TEST(GeometrySignature, SoupIsMeasuredByItsHull) {
  // A closed prism vs. the same triangles as a soup (no shared indices): the
  // soup is not watertight and is measured by its hull, equal for a convex shape.
  const auto prism_mesh = prism(1.0, 0, 1, 3);
  auto soup = part("s", prism_mesh);
  Vertices v(soup.mesh.faces.rows() * 3, 3);
  Faces f(soup.mesh.faces.rows(), 3);
  for (Eigen::Index i = 0; i < soup.mesh.faces.rows(); ++i)
    for (int c = 0; c < 3; ++c) {
      v.row(3 * i + c) = soup.mesh.vertices.row(soup.mesh.faces(i, c));
      f(i, c) = 3 * i + c;
    }
  soup.mesh.vertices = v;
  soup.mesh.faces = f;
  EXPECT_NEAR(geometry_signature(soup).volume, geometry_signature(part("w", prism_mesh)).volume, 1e-9);

  // An open, non-convex dart prism (its two caps only) gets its hull's volume.
  Vertices nv(8, 3);
  nv << 0, 0, 0, 1, 0, 0, 0.5, 0.4, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0.5, 0.4, 1, 0, 1, 1;
  Faces nf(4, 3);
  nf << 0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6;
  AssemblyPart dart;
  dart.mesh.vertices = nv;
  dart.mesh.faces = nf;
  EXPECT_NEAR(geometry_signature(dart).volume, 0.5, 1e-9);  // hull: the full triangle prism 0-1-3
}

TEST(InstanceGroups, FirstOccurrenceOrder) {
  const auto a = [](const std::string& n) { return part(n, box(0, 0, 0, 0.01, 0.01, 0.01)); };
  const auto b = [](const std::string& n) { return part(n, box(0, 0, 0, 0.02, 0.01, 0.01)); };
  EXPECT_TRUE(find_instance_groups({}).empty());
  EXPECT_TRUE(find_instance_groups({a("p1"), b("p2")}).empty());

  const auto aba = find_instance_groups({a("p1"), b("p2"), a("p3")});
  ASSERT_EQ(aba.size(), 1u);
  EXPECT_EQ(aba[0].names, (std::vector<std::string>{"p1", "p3"}));

  const auto abba = find_instance_groups({a("p1"), b("p2"), b("p3"), a("p4")});
  ASSERT_EQ(abba.size(), 2u);
  EXPECT_EQ(abba[0].names, (std::vector<std::string>{"p1", "p4"}));
  EXPECT_EQ(abba[1].names, (std::vector<std::string>{"p2", "p3"}));

  EXPECT_EQ(find_instance_groups({a("same"), a("same")})[0].names, (std::vector<std::string>{"same", "same"}));

  auto broken = a("bad");
  broken.mesh.faces(0, 0) = 42;
  EXPECT_THROW(find_instance_groups({a("p1"), broken}), std::exception);
}

// Signatures are remembered by mesh content: a part changed in place is
// measured afresh, and a failing mesh fails every time (failures are not
// remembered); the grouping, measured on several threads, names the lowest
// failing part.
TEST(GeometrySignature, RememberedByContentNeverByPart) {
  auto p = part("p", box(0, 0, 0, 0.01, 0.02, 0.03));
  const GeometrySignature first = geometry_signature(p);
  EXPECT_EQ(geometry_signature(p), first);
  p.mesh.vertices.col(2) *= 2.0;
  EXPECT_EQ(geometry_signature(p).extents[2], 0.06);
  p.mesh.faces.conservativeResize(11, 3);  // same vertices, other faces
  EXPECT_EQ(geometry_signature(p).face_count, 11);

  auto nan = part("n", box(0, 0, 0, 0.01, 0.01, 0.01));
  nan.mesh.vertices(3, 1) = std::numeric_limits<double>::quiet_NaN();
  for (int k = 0; k < 2; ++k) EXPECT_THROW(geometry_signature(nan), geometry::InvalidMeshError) << k;

  std::vector<AssemblyPart> many;
  for (int i = 0; i < 40; ++i) many.push_back(part("c" + std::to_string(i), box(0, 0, 0, 0.01, 0.01, 0.01 * (1 + i % 4))));
  auto bad_index = many[7];
  bad_index.mesh.faces(2, 0) = 99;
  many[7] = bad_index;
  many[30] = nan;
  try {
    find_instance_groups(many);
    ADD_FAILURE() << "a broken part must fail the grouping";
  } catch (const geometry::InvalidMeshError& e) {
    EXPECT_NE(std::string(e.what()).find("99"), std::string::npos) << e.what();
  }
  many[7] = part("c7", box(0, 0, 0, 0.01, 0.01, 0.04));
  many[30] = part("c30", box(0, 0, 0, 0.01, 0.01, 0.03));
  const auto groups = find_instance_groups(many);
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].names.front(), "c0");
  EXPECT_EQ(groups[0].names.size(), 10u);
}

}  // namespace
}  // namespace kinemora::features
