/*
 * Checks how a list of parts is brought to metres and its meshes repaired. The small steps come
 * first, a unit guessed from one diagonal and that diagonal taken over the parts;
 * normalize_assembly then runs scaling and repair together, and repair_part is also called alone.
 * normalize_assembly changes the parts in place and returns a report, so the tests read both. The
 * watertight flag has three states: absent means no verdict was written, which is not the same as
 * false.
 */
#include "kinemora/ingest/normalize.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ingest/mesh_fixtures.hpp"
#include "kinemora/geometry/topology.hpp"

namespace {

using kinemora::AssemblyPart;
using kinemora::ingest::combined_diagonal;
using kinemora::ingest::infer_scale_factor;
using kinemora::ingest::normalize_assembly;
namespace fx = kinemora::testing;
namespace geo = kinemora::geometry;

TEST(InferScaleFactor, ChoosesTheUnitNearestHalfAMetreOutsideThePlausibleRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Nearness to 0.5 m is by ratio, not by difference. At 31, inches give 0.787 m (1.57 times too
  // large) and centimetres 0.31 m (1.61 times too small), so inch wins; at 32 the ratios are 1.63
  // and 1.56, and cm wins. Both ends of the range, 0.05 and 5.0, still count as metres, as do
  // zero, negative and non-finite diagonals.
  const std::vector<std::tuple<double, double, std::string>> cases = {
      {0.05, 1.0, "m"},      {5.0, 1.0, "m"},     {1.0, 1.0, "m"},       {5.0001, 0.0254, "inch"},
      {6.0, 0.0254, "inch"}, {31.0, 0.0254, "inch"}, {32.0, 0.01, "cm"},   {40.0, 0.01, "cm"},
      {100.0, 0.01, "cm"},   {158.0, 0.01, "cm"}, {159.0, 0.001, "mm"},  {1000.0, 0.001, "mm"},
      {1234.5, 0.001, "mm"}, {1e6, 0.001, "mm"},  {0.01, 1.0, "m"},      {nan, 1.0, "m"},
      {inf, 1.0, "m"},       {-inf, 1.0, "m"},    {0.0, 1.0, "m"},       {-1.0, 1.0, "m"},
  };
  for (const auto& [diagonal, factor, unit] : cases) {
    const auto [f, u] = infer_scale_factor(diagonal);
    EXPECT_EQ(f, factor) << diagonal;
    EXPECT_EQ(u, unit) << diagonal;
  }
}

TEST(CombinedDiagonal, SpansAllPartsAndSkipsEmptyOnes) {
  std::vector<AssemblyPart> parts = {fx::box_part("a", {0, 0, 0}, 1.0), AssemblyPart{},
                                     fx::box_part("b", {2, 1, 1}, 1.0)};
  EXPECT_DOUBLE_EQ(combined_diagonal(parts), std::sqrt(9.0 + 4.0 + 4.0));
  EXPECT_EQ(combined_diagonal({AssemblyPart{}}), 0.0);
  // A NaN coordinate has to come through to the result instead of being lost in a min/max
  // comparison; infer_scale_factor then answers NaN with factor 1.0.
  parts[0].mesh.vertices(0, 0) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(combined_diagonal(parts)));
}

// A closed cube stored with a separate copy of every corner per triangle:
// open as built, closed once welded.
AssemblyPart unwelded_cube(const std::string& name, double size) {
  const auto cube = fx::box_trimesh({0, 0, 0}, size);
  geo::TriMesh soup;
  soup.vertices.resize(36, 3);
  soup.faces.resize(12, 3);
  for (int f = 0; f < 12; ++f)
    for (int k = 0; k < 3; ++k) {
      // Face f owns rows 3f to 3f+2, so face 2 uses rows 6, 7 and 8. No two triangles share an
      // index, which leaves each edge with a single face until equal positions are merged.
      soup.vertices.row(3 * f + k) = cube.vertices.row(cube.faces(f, k));
      soup.faces(f, k) = 3 * f + k;
    }
  return fx::part_of(name, soup);
}

TEST(NormalizeAssembly, MillimetreAssemblyIsScaledRepairedAndSummarised) {
  auto open_sheet = fx::part_of("sheet", fx::grid_trimesh(3, 3));
  // With the cubes' 100 mm height the combined diagonal is 1234.5 mm.
  open_sheet.mesh.vertices *= std::sqrt((1234.5 * 1234.5 - 100.0 * 100.0) / 2.0) / 3.0;
  // One part for each outcome: the soup is open and gets sealed, the cube is closed already, and
  // the sheet stays open. Hence one repaired name but two watertight parts.
  std::vector<AssemblyPart> parts = {unwelded_cube("soup", 100.0), fx::box_part("cube", {0, 0, 0}, 50.0),
                                     open_sheet};
  const auto report = normalize_assembly(parts);
  EXPECT_EQ(report.scale_unit, "mm");
  EXPECT_EQ(report.scale_factor, 0.001);
  EXPECT_EQ(report.repaired_parts, std::vector<std::string>{"soup"});
  EXPECT_EQ(report.watertight_after, 2);
  EXPECT_EQ(report.summary(), "3 part(s); scaled x0.001 (assumed mm): 1.23e+03 -> 1.23 m; repaired 1 mesh(es); 2/3 watertight");
  EXPECT_EQ(parts[0].mesh.vertices.rows(), 8);
  EXPECT_NEAR(parts[1].mesh.vertices.maxCoeff(), 0.05, 1e-12);
  EXPECT_EQ(parts[2].mesh.is_watertight, false);
  ASSERT_EQ(report.warnings.size(), 1u);
  EXPECT_EQ(report.warnings[0].rfind("[WARNING] ", 0), 0u);
  EXPECT_NE(report.warnings[0].find("x0.001"), std::string::npos) << report.warnings[0];
  EXPECT_NE(report.warnings[0].find("mm"), std::string::npos) << report.warnings[0];
}

TEST(NormalizeAssembly, SwitchedOffPassesAndEmptyInputsChangeNothing) {
  std::vector<AssemblyPart> none;
  const auto empty = normalize_assembly(none);
  EXPECT_EQ(empty.summary(), "0 part(s); unit scale 1.0 (already metric-plausible); 0/0 watertight");

  std::vector<AssemblyPart> parts = {unwelded_cube("soup", 100.0)};
  const auto before = parts[0].mesh.vertices;
  // The cube's diagonal is about 173, which would be taken for millimetres if scaling were on.
  // With both passes off there is no warning about it either.
  const auto report = normalize_assembly(parts, /*scale=*/false, /*repair=*/false);
  EXPECT_EQ(report.scale_factor, 1.0);
  EXPECT_EQ(report.scale_unit, "m");
  EXPECT_EQ(report.normalized_diagonal, report.original_diagonal);
  EXPECT_EQ(parts[0].mesh.vertices, before);
  EXPECT_FALSE(parts[0].mesh.is_watertight.has_value());  // no flag written
  EXPECT_EQ(report.watertight_after, 0);
  EXPECT_TRUE(report.warnings.empty());
}

TEST(RepairPart, WritesBackEveryChangeButListsOnlyMeshesItSealed) {
  // Watertight cube with one face re-wound: same counts, same verdict, but the
  // winding fix must reach the part (mass properties depend on it).
  auto flipped = fx::box_part("flipped", {0, 0, 0}, 1.0);
  std::swap(flipped.mesh.faces(3, 1), flipped.mesh.faces(3, 2));
  // Watertight cube with a stray vertex: cleaned (8 vertices), closed before and after.
  auto stray = fx::box_part("stray", {0, 0, 0}, 1.0);
  stray.mesh.vertices.conservativeResize(9, 3);
  stray.mesh.vertices.row(8) << 7, 7, 7;
  // No faces: left alone, flag untouched.
  auto no_faces = fx::box_part("points", {0, 0, 0}, 1.0);
  no_faces.mesh.faces.resize(0, 3);
  // An index naming no vertex: kept as it is, the others still repaired.
  auto broken = fx::box_part("broken", {0, 0, 0}, 1.0);
  broken.mesh.faces(0, 0) = 99;
  const auto broken_faces = broken.mesh.faces;

  std::vector<AssemblyPart> parts = {flipped, stray, no_faces, broken};
  // Scaling stays off because the stray vertex at (7, 7, 7) stretches the diagonal to about 12.1,
  // outside the plausible range.
  const auto report = normalize_assembly(parts, /*scale=*/false);
  EXPECT_TRUE(report.repaired_parts.empty());
  EXPECT_TRUE(geo::is_winding_consistent(geo::TriMesh{parts[0].mesh.vertices, parts[0].mesh.faces}));
  EXPECT_EQ(parts[0].mesh.is_watertight, true);
  EXPECT_EQ(parts[1].mesh.vertices.rows(), 8);
  EXPECT_EQ(parts[1].mesh.is_watertight, true);
  EXPECT_FALSE(parts[2].mesh.is_watertight.has_value());
  EXPECT_EQ(parts[3].mesh.faces, broken_faces);
  EXPECT_FALSE(parts[3].mesh.is_watertight.has_value());
  EXPECT_EQ(report.watertight_after, 2);
}

TEST(RepairPart, SealsSmallHolesAndReportsStillOpenMeshesAsOpen) {
  auto holed = fx::box_part("holed", {0, 0, 0}, 1.0);  // one square side missing: a four-edge hole
  // eval() makes a temporary copy first: topRows is a view into the very matrix that the
  // assignment resizes.
  holed.mesh.faces = holed.mesh.faces.topRows(10).eval();
  auto sheet = fx::part_of("sheet", fx::grid_trimesh(4, 4));
  EXPECT_TRUE(kinemora::ingest::repair_part(holed));
  EXPECT_EQ(holed.mesh.is_watertight, true);
  EXPECT_EQ(holed.mesh.faces.rows(), 12);
  EXPECT_FALSE(kinemora::ingest::repair_part(sheet));
  EXPECT_EQ(sheet.mesh.is_watertight, false);
}

}  // namespace
