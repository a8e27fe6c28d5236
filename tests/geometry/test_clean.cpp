/*
 * Runs the mesh clean-up steps on small meshes with planted defects and compares the surviving
 * faces and vertices with hand-written or independently computed results. Welding, dropping
 * degenerate or duplicate faces, and removing unused or non-finite vertices are first tested one
 * by one, mostly with exact comparison, because order and numbering are part of what is checked.
 * The last test feeds several defects at once to the combined clean-up and expects a closed cube
 * back.
 */
#include "kinemora/geometry/clean.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/topology.hpp"

namespace kinemora::geometry {
namespace {

TEST(WeldVertices, TurnsATriangleSoupIntoTheSharedVertexMesh) {
  const TriMesh soup = shapes::soup(shapes::unit_cube());
  // Guards the premise: if the soup were already closed, the watertight check after welding would
  // show nothing.
  ASSERT_FALSE(is_watertight(soup));
  const TriMesh welded = weld_vertices(soup);
  // The 12 faces have 36 corners between them, which must come down to the cube's 8.
  EXPECT_EQ(welded.num_vertices(), 8);
  EXPECT_EQ(welded.num_faces(), 12);
  EXPECT_TRUE(is_watertight(welded));
  EXPECT_NEAR(signed_volume(welded), 1.0, 1e-12);
  // First-occurrence order: the first face's corners become vertices 0, 1, 2.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(welded.faces(0, k), k);
    EXPECT_EQ(welded.vertices.row(k), soup.vertices.row(k));
  }
  // Welding a welded mesh must change nothing, neither coordinates nor numbering.
  const TriMesh again = weld_vertices(welded);
  EXPECT_EQ(again.vertices, welded.vertices);
  EXPECT_EQ(again.faces, welded.faces);
}

TEST(WeldVertices, MergesOnlyWithinTheQuantumAndDropsUnreferencedVertices) {
  Vertices v(6, 3);
  v << 0, 0, 0,  1, 0, 0,  0, 1, 0,
       1 + 1e-11, -0.0, 1e-12,  1, 1e-6, 0,  9, 9, 9;  // 3 ~ 1, 4 is apart, 5 unused
  Faces f(2, 3);
  f << 0, 1, 2,  3, 4, 2;
  const TriMesh welded = weld_vertices(make_mesh(v, f));
  EXPECT_EQ(welded.num_vertices(), 4);
  Faces expected(2, 3);
  // Vertices are numbered by first use: old 0, 1, 2 keep their numbers, old 3 becomes 1, and old 4
  // is the next new one, so it becomes 3.
  expected << 0, 1, 2,  1, 3, 2;
  EXPECT_EQ(welded.faces, expected);
  EXPECT_THROW(weld_vertices(make_mesh(v, f), 0.0), std::invalid_argument);
}

// Many corners on a coarse lattice (so most keys repeat, some only after
// rounding, some at -0.0) against the plainest weld: a linear search for
// each corner's key among the keys met so far, in first-use order. NaN
// coordinates match nothing, not even each other.
TEST(WeldVertices, AgreesWithALinearSearchOnALargeSoup) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> cell(-4, 4);
  // Two copies of one lattice value differ by at most 0.4 of the quantum.
  std::uniform_real_distribution<double> jitter(-0.2 * kWeldQuantum, 0.2 * kWeldQuantum);
  const int corners = 3 * 3000;
  Vertices v(corners + 2, 3);
  for (int i = 0; i < corners; ++i)
    for (int a = 0; a < 3; ++a) {
      const int c = cell(rng);
      // Zero gets no jitter, only a sign that alternates with the corner index, so both zeros
      // occur and must weld together.
      v(i, a) = c == 0 ? (i % 2 ? -0.0 : 0.0) : 0.01 * c + jitter(rng);
    }
  v.row(corners) << std::nan(""), 0, 0;
  v.row(corners + 1) << std::nan(""), 0, 0;
  Faces f(corners / 3 + 1, 3);
  for (int i = 0; i < corners / 3; ++i) f.row(i) << 3 * i, 3 * i + 1, 3 * i + 2;
  // The extra face refers to both NaN rows, since a vertex that no face uses would not appear in
  // the result.
  f.row(corners / 3) << corners, corners + 1, 0;
  std::vector<std::array<double, 3>> keys;
  std::vector<Eigen::Index> first;
  Faces expected(f.rows(), 3);
  for (Eigen::Index face = 0; face < f.rows(); ++face)
    for (int k = 0; k < 3; ++k) {
      const Eigen::Index c = f(face, k);
      const std::array<double, 3> key{std::round(v(c, 0) / kWeldQuantum) + 0.0,
                                      std::round(v(c, 1) / kWeldQuantum) + 0.0,
                                      std::round(v(c, 2) / kWeldQuantum) + 0.0};
      // A key holding NaN is unequal even to itself, so the search runs to the end and each NaN
      // corner gets an entry of its own.
      const auto at = std::find(keys.begin(), keys.end(), key) - keys.begin();
      // `at` was taken before the push, so for a new key it is already the index that the key is
      // about to receive.
      if (at == static_cast<std::ptrdiff_t>(keys.size())) {
        keys.push_back(key);
        first.push_back(c);
      }
      expected(face, k) = at;
    }
  const TriMesh welded = weld_vertices(TriMesh{v, f});  // unchecked: the NaN rows stay
  ASSERT_EQ(welded.num_vertices(), static_cast<Eigen::Index>(first.size()));
  // Nine values per coordinate give 9 * 9 * 9 = 729 points, so at most 731 of the 9002 vertices
  // can remain.
  EXPECT_LT(welded.num_vertices(), 800);  // the lattice has 729 points, and two NaN vertices
  EXPECT_EQ(welded.faces, expected);
  // isApprox is false as soon as NaN is involved, so those rows are accepted by the second test.
  for (std::size_t i = 0; i < first.size(); ++i)
    EXPECT_TRUE(welded.vertices.row(static_cast<Eigen::Index>(i)).isApprox(v.row(first[i])) ||
                std::isnan(v(first[i], 0)));
}

// The forms that take the mesh over give what the copying forms give, on
// meshes where each step has work to do and where it has none.
TEST(InPlaceCleanUp, GivesTheMeshesTheCopyingFormsGive) {
  TriMesh messy = shapes::unit_cube();
  // conservativeResize keeps the old rows but leaves the new ones uninitialised; the three
  // assignments below must fill them all. n is read after the resize and counts them.
  messy.faces.conservativeResize(messy.num_faces() + 3, 3);
  const Eigen::Index n = messy.num_faces();
  messy.faces.row(n - 3) << 0, 0, 1;                                   // degenerate
  messy.faces.row(n - 2) = messy.faces.row(2).reverse();               // duplicate, other winding
  messy.faces.row(n - 1) = messy.faces.row(5);                         // duplicate
  // The second cube is moved by 3 to keep the two apart. Swapping two indices then reverses the
  // winding of one face in the first.
  TriMesh flipped = shapes::concatenate({shapes::unit_cube(), shapes::translated(shapes::unit_cube(), Vec3(3, 0, 0))});
  std::swap(flipped.faces(4, 1), flipped.faces(4, 2));
  for (const TriMesh& mesh : {messy, flipped, shapes::inverted(shapes::unit_cube()), shapes::unit_cube()}) {
    const auto same = [](const TriMesh& a, const TriMesh& b) {
      EXPECT_EQ(a.vertices, b.vertices);
      EXPECT_EQ(a.faces, b.faces);
    };
    // The temporary copy selects the form that takes the mesh over, while the const mesh selects
    // the copying one and stays intact for the next steps.
    same(remove_degenerate_faces(TriMesh(mesh)), remove_degenerate_faces(mesh));
    same(remove_duplicate_faces(TriMesh(mesh)), remove_duplicate_faces(mesh));
    same(fix_normals(TriMesh(mesh)), fix_normals(mesh));
  }
}

TEST(RemoveDegenerateFaces, DropsRepeatedIndicesCollinearAndSliverTriangles) {
  Vertices v(6, 3);
  v << 0, 0, 0,  1, 0, 0,  0, 1, 0,  2, 0, 0,  0.5, 1e-10, 0,  0.5, 1e-3, 0;
  Faces f(5, 3);
  f << 0, 1, 2,   // healthy
       0, 0, 2,   // repeated index
       0, 1, 3,   // collinear
       0, 3, 4,   // height 1e-10
       0, 3, 5;   // height 1e-3: thin but real
  const TriMesh mesh = make_mesh(v, f);
  // The last two triangles share a base of length 2 and differ only in height, 1e-10 against 1e-3,
  // so the limit must lie between them.
  const bool expected[] = {false, true, true, true, false};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(is_degenerate_face(mesh, i), expected[i]) << "face " << i;
  const TriMesh kept = remove_degenerate_faces(mesh);
  ASSERT_EQ(kept.num_faces(), 2);
  EXPECT_EQ(kept.faces.row(1), f.row(4));
  // Vertex 4 was used only by a dropped face, yet it stays: this step removes faces and leaves the
  // vertices alone.
  EXPECT_EQ(kept.num_vertices(), 6);
}

TEST(RemoveDuplicateFaces, KeepsTheFirstOfFacesOverTheSameVertices) {
  Vertices v(4, 3);
  v << 0, 0, 0,  1, 0, 0,  0, 1, 0,  0, 0, 1;
  Faces f(4, 3);
  // Faces 0, 1 and 3 use vertices 0, 1 and 2, once as given, once reversed and once rotated.
  // Neither winding nor starting corner makes a face distinct.
  f << 0, 1, 2,  2, 1, 0,  0, 1, 3,  1, 2, 0;
  const TriMesh unique = remove_duplicate_faces(make_mesh(v, f));
  Faces expected(2, 3);
  expected << 0, 1, 2,  0, 1, 3;
  EXPECT_EQ(unique.faces, expected);
}

TEST(RemoveUnreferencedVertices, KeepsOrderAndReindexes) {
  Vertices v(5, 3);
  v << 9, 9, 9,  0, 0, 0,  7, 7, 7,  1, 0, 0,  0, 1, 0;
  Faces f(1, 3);
  // Old vertices 1, 3 and 4 become 0, 1 and 2, so the face turns into 2, 0, 1. Unlike welding, the
  // numbering follows the old order, not the first use.
  f << 4, 1, 3;
  const TriMesh kept = remove_unreferenced_vertices(make_mesh(v, f));
  ASSERT_EQ(kept.num_vertices(), 3);
  EXPECT_EQ(kept.vertices.row(0), v.row(1));
  EXPECT_EQ(kept.vertices.row(2), v.row(4));
  EXPECT_EQ(kept.faces.row(0), (Eigen::Matrix<std::int64_t, 1, 3>() << 2, 0, 1).finished());
}

TEST(RemoveNonFinite, DropsBadVerticesWithTheirFacesAndRejectsBadIndices) {
  Vertices v(5, 3);
  v << 0, 0, 0,  1, 0, 0,  0, 1, 0,  std::numeric_limits<double>::infinity(), 0, 0,  0, 0, 1;
  Faces f(3, 3);
  f << 0, 1, 2,  0, 3, 2,  0, 1, 4;
  const TriMesh clean = remove_non_finite(v, f);
  EXPECT_EQ(clean.num_vertices(), 4);
  Faces expected(2, 3);
  expected << 0, 1, 2,  0, 1, 3;  // vertex 4 moved down to 3, no face points at a dropped vertex
  EXPECT_EQ(clean.faces, expected);
  Faces bad(1, 3);
  // With five vertices the highest index is 4. An index out of range is an error, not a face to
  // drop quietly.
  bad << 0, 1, 5;
  EXPECT_THROW(remove_non_finite(v, bad), InvalidMeshError);
}

TEST(CleanMesh, RestoresAClosedCubeFromADirtySoup) {
  const TriMesh soup = shapes::soup(shapes::unit_cube());
  Vertices v(soup.num_vertices() + 2, 3);
  // Two rows follow the soup: a NaN vertex at index nan_vertex and a finite point at the cube's
  // centre, one index later.
  v << soup.vertices, std::numeric_limits<double>::quiet_NaN(), 0, 0, 0.5, 0.5, 0.5;
  Faces f(soup.num_faces() + 3, 3);
  const auto nan_vertex = soup.num_vertices();
  f << soup.faces,
      0, 1, nan_vertex,       // touches a non-finite vertex
      2, 1, 0,                // duplicate of face 0
      0, 0, nan_vertex + 1;   // degenerate
  const TriMesh clean = clean_mesh(v, f);
  // The centre point was used only by the degenerate face, so it must go along with that face.
  EXPECT_EQ(clean.num_vertices(), 8);
  EXPECT_EQ(clean.num_faces(), 12);
  EXPECT_TRUE(is_watertight(clean));
  EXPECT_NEAR(signed_volume(clean), 1.0, 1e-12);
}

}  // namespace
}  // namespace kinemora::geometry
