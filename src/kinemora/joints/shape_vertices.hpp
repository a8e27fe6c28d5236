#pragma once
// The vertices that carry a mesh's shape.
//
// Tests that read a part's outline from its vertices (rings of vertices about
// a line, the outermost radius in each sector round an axis) see the corners
// of the facets. A vertex that only splits a flat face, a straight crease or
// a straight open edge adds no shape, but it moves such counts and maxima:
// the same surface cut finer (every triangle into four at its edge
// midpoints, as another exporter may write it) gains a vertex at the middle
// of every edge, off the ring the corners lie on, or out in a sector a long
// facet only crossed before.
//
// shape_vertex_mask(vertices, faces) -> one flag per vertex, true for a
// vertex that carries shape. A vertex carries none when the faces round it
// (those of non-zero area; their normals compared within
// kShapeFlatDeg) lie in one plane and close round it, or lie in at most two
// planes and the edges from it that bound a plane or the mesh (a crease or
// an open edge) are exactly two, running on in one line (within
// kShapeStraightDeg). A vertex no face names carries none; a vertex where
// faces meet in more than two planes, where an open edge turns, or where
// three or more such edges meet, carries shape. Positions are compared by
// index: the mesh is welded first (as parts are on loading).
// shape_vertices(vertices, faces) -> the rows of the vertices that carry
// shape, in order; all rows when none carries shape by that test (a mesh of
// one flat face still has its corners).
//
// Pure and deterministic.
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kShapeFlatDeg = 0.5;
inline constexpr double kShapeStraightDeg = 0.5;

std::vector<bool> shape_vertex_mask(const Vertices& vertices, const Faces& faces);
geometry::Points shape_vertices(const Vertices& vertices, const Faces& faces);

}  // namespace kinemora::joints
