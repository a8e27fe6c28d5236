#pragma once
// Cutting closed triangle meshes by planes, and measuring plane sections.
//
// A plane is a point and a normal; its non-negative side holds the points p
// with (p - point) . normal >= 0 (the normal is normalised here; a zero
// normal puts everything on the non-negative side). Vertices closer to the
// plane than 1e-9 x the mesh's bounding-box diagonal count as lying on it, so
// a cut never makes slivers thinner than that.
//
// split_by_plane cuts every triangle the plane crosses, sharing each new
// vertex between the triangles on both sides of its edge, and closes each
// side's opening in the plane with cap triangles that reuse the vertices of
// the opening. A closed, consistently wound input therefore gives closed,
// consistently wound sides whose signed volumes add up to the input's (up to
// rounding), so mass properties of the pieces stay valid. Each opening loop
// is ear-clipped when the openings are simple loops without holes; otherwise
// (nested loops, a vertex shared by two loops) the opening is closed by a fan
// from one point of the plane, which covers holes with cancelling triangles:
// still closed and still exact for volume, centroid and inertia. An open
// input is cut the same way; its caps close only what lies in the plane.
//
// cut_by_planes applies the planes in order; a piece's region code has bit j
// set when it lies on plane j's non-negative side. Pieces come back ordered
// by region code, empty regions left out; one region may hold several
// shells. More than kMaxCutPlanes planes is refused with std::invalid_argument
// (the code must stay a non-negative 64-bit integer with room to spare).
//
// section_area is the area enclosed by the section of a closed mesh with a
// plane: the boundary segments of the cut triangles, oriented by the face
// normals, summed with the shoelace rule (holes subtract). 0 when the plane
// misses the mesh. Open meshes give a value without meaning.
#include <cstdint>
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::geometry {

inline constexpr std::size_t kMaxCutPlanes = 62;

struct Plane {
  Vec3 point = Vec3::Zero();
  Vec3 normal = Vec3::UnitZ();
};

struct PlaneSplit {
  TriMesh below;  // the negative side
  TriMesh above;  // the non-negative side
};

PlaneSplit split_by_plane(const TriMesh& mesh, const Plane& plane);

struct CutPiece {
  std::uint64_t region = 0;
  TriMesh mesh;
};

std::vector<CutPiece> cut_by_planes(const TriMesh& mesh, const std::vector<Plane>& planes);

double section_area(const TriMesh& mesh, const Plane& plane);

}  // namespace kinemora::geometry
