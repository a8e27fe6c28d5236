#pragma once
// Measurements of a triangle mesh: bounds, areas, centroids, enclosed volume
// and the mass properties of the solid a closed surface bounds.
//
// Lengths are in the unit of the vertices (metres on the conversion road),
// results in the vertex frame. Functions that need faces or vertices throw
// InvalidMeshError on a mesh that has none; nothing here changes its input.
#include <Eigen/Core>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::geometry {

struct Bounds {
  Vec3 min;
  Vec3 max;
};

// Axis-aligned box of the vertices that faces reference (unreferenced
// vertices do not count). Throws InvalidMeshError for a mesh without faces.
Bounds bounds(MeshRef mesh);

// Edge lengths of bounds() along x, y, z.
Vec3 extents(MeshRef mesh);

// Diagonal of the axis-aligned box of every row of `points` (a part's
// vertices, referenced by faces or not); 0 for no points.
inline double box_diagonal(const Points& points) {
  if (points.rows() == 0) return 0.0;
  return (points.colwise().maxCoeff() - points.colwise().minCoeff()).norm();
}

// Area of each face, in face order.
Eigen::VectorXd face_areas(MeshRef mesh);

double surface_area(MeshRef mesh);

// Centre of the surface: face centroids weighted by face area. A mesh whose
// total area is zero gives the mean of its referenced vertices instead.
// Throws InvalidMeshError for a mesh without faces.
Vec3 area_centroid(MeshRef mesh);
Vec3 area_centroid(const Vertices& vertices, const Faces& faces);

// Plain mean of all vertex rows, referenced or not. Throws InvalidMeshError
// for a mesh without vertices.
Vec3 vertex_mean(const TriMesh& mesh);
Vec3 vertex_mean(const Vertices& vertices);

// Per-axis extent of all vertex rows, referenced or not (largest minus
// smallest coordinate). Throws InvalidMeshError for no vertices.
Vec3 vertex_extents(const Vertices& vertices);

// Whether the triangle a, b, c (corners relative to the box's centre) meets
// the axis-aligned box of half extents `half` about the origin, by the
// separating axes: the box's three, the triangle's normal and each edge
// across each of the box's. Touching counts as meeting. A large face beside
// the box but oblique to its axes does not meet it, though its own box may.
bool triangle_meets_box(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& half);

// One sixth of the sum over faces of (a-p).((b-p)x(c-p)), corners in stored
// order: the enclosed volume of a closed surface, positive when the faces
// wind counter-clockwise seen from outside, and then independent of `about`.
// Zero for a mesh without faces.
double signed_volume(MeshRef mesh);
double signed_volume(const Vertices& vertices, const Faces& faces, const Vec3& about = Vec3::Zero());

// The uniform solid bounded by a closed surface.
struct MeshMassProperties {
  double volume;       // enclosed volume, never negative
  Vec3 center_mass;    // centre of mass, vertex frame
  Mat3 inertia;        // about center_mass, axes of the vertex frame, density applied
  double surface_area;
  double mass;         // density * volume
};

// A surface that bounds no volume; mass properties do not exist for it.
class DegenerateSolidError : public InvalidMeshError {
 public:
  using InvalidMeshError::InvalidMeshError;
};

// Exact polyhedral integration (divergence theorem) over the faces: volume,
// centre of mass and the inertia tensor of a uniform solid of `density`
// (mass = density * volume). The tensor holds the moments on its diagonal
// and the negated products of inertia off it. The result is the same whether
// the faces wind consistently outward or consistently inward. The mesh should be closed
// (is_watertight): an open mesh is integrated as if each boundary were
// coned to the centre of its bounding box, which is rarely what a caller
// wants, so callers test closedness first. Throws
// DegenerateSolidError when the enclosed volume is zero, not finite, or
// negligible against the bounding box (a flat or empty surface).
MeshMassProperties mass_properties(MeshRef mesh, double density = 1.0);

// Eigen-decomposition of a symmetric inertia tensor.
struct PrincipalAxes {
  Vec3 moments;  // ascending
  Mat3 axes;     // column i is the axis of moments(i); a right-handed rotation
};

// Principal moments in ascending order and their axes. Each axis is signed so
// that its largest-magnitude component is positive, the third then flipped if
// needed to make the frame right-handed, so the same tensor always gives the
// same axes.
PrincipalAxes principal_axes(const Mat3& inertia);

// The spread of a surface as shape matching reads it: the total area of
// its faces, the area-weighted centre of their centroids and the
// eigen-decomposition of their area-weighted covariance about it (moments
// ascending, column i of `axes` the direction of moments(i), signed as the
// solver gives it). Faces with no area or a non-finite one are skipped;
// `ok` is false when nothing is left or the decomposition fails. Never
// throws.
struct SurfaceSpread {
  bool ok = false;
  double area = 0.0;
  Vec3 centre = Vec3::Zero();
  Vec3 moments = Vec3::Zero();
  Mat3 axes = Mat3::Identity();
};
SurfaceSpread surface_spread(MeshRef mesh);

}  // namespace kinemora::geometry
