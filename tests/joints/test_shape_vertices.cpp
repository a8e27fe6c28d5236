// The vertices that carry a mesh's shape are the same before and after the
// surface is cut finer: the midpoints of flat faces, straight creases and
// straight open edges carry none.
#include "kinemora/joints/shape_vertices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "geometry/shapes.hpp"

namespace kinemora::joints {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

// The positions (rounded to 1e-9) of the vertices that carry shape.
std::set<std::array<long long, 3>> shape_points(const TriMesh& mesh) {
  std::set<std::array<long long, 3>> out;
  const geometry::Points kept = shape_vertices(mesh.vertices, mesh.faces);
  for (Eigen::Index i = 0; i < kept.rows(); ++i)
    out.insert({std::llround(kept(i, 0) * 1e9), std::llround(kept(i, 1) * 1e9), std::llround(kept(i, 2) * 1e9)});
  return out;
}

TEST(ShapeVertices, TheCornersOfTheFacetsSurviveACutIntoFour) {
  struct Case {
    std::string what;
    TriMesh mesh;
    std::size_t corners;  // vertices that carry shape
  };
  const std::vector<Case> cases = {
      {"a box: its eight corners", shapes::box(Vec3(0.04, 0.02, 0.01)), 8},
      // The caps' centres split flat faces: only the two rings carry shape.
      {"a 12-sided prism with fan caps", shapes::cylinder(0.02, 0.05, 12), 24},
      {"an open tube: the rings, open edges and all", shapes::open_tube(0.02, 0.05, 12), 24},
      {"one open triangle", shapes::from_lists({Vec3(0, 0, 0), Vec3(0.01, 0, 0), Vec3(0, 0.02, 0)}, {{0, 1, 2}}), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto coarse = shape_points(c.mesh);
    EXPECT_EQ(coarse.size(), c.corners);
    const TriMesh once = shapes::cut_in_four(c.mesh);
    EXPECT_EQ(shape_points(once), coarse);
    EXPECT_EQ(shape_points(shapes::cut_in_four(once)), coarse);
  }
}

TEST(ShapeVertices, BendsOfAnOpenEdgeAndMeetingsOfThreePlanesCarryShape) {
  // Two triangles in one plane whose open outline bends at every corner,
  // and a vertex on a straight open edge between two of them.
  const TriMesh square = shapes::from_lists(
      {Vec3(0, 0, 0), Vec3(0.02, 0, 0), Vec3(0.02, 0.02, 0), Vec3(0, 0.02, 0), Vec3(0.01, 0, 0)},
      {{0, 4, 3}, {4, 1, 2}, {4, 2, 3}});
  const std::vector<bool> mask = shape_vertex_mask(square.vertices, square.faces);
  EXPECT_EQ(mask, (std::vector<bool>{true, true, true, true, false}));
  // A vertex no face names, and a face naming a missing vertex, are passed by.
  Vertices v(4, 3);
  v << 0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5;
  Faces f(2, 3);
  f << 0, 1, 2, 0, 1, 7;
  EXPECT_EQ(shape_vertex_mask(v, f), (std::vector<bool>{true, true, true, false}));
}

}  // namespace
}  // namespace kinemora::joints
