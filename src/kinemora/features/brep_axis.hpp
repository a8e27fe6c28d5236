#pragma once
// One robust axis from a family of B-rep cylinder faces, and the principal
// axes of a part mesh.
//
// B-rep cylinder directions carry an arbitrary sign, small noise, and often
// several faces for one physical shaft or bore. These functions turn such a
// family into one axis line, give a part's principal directions, and remove
// a tilt of up to 3 degrees from an axis by snapping it onto the nearest
// principal direction of its part.
//
// In:  3-vectors in the assembly's world frame (points in metres); cylinder
//      faces (axis_dir of any length and sign, axis_origin, area); part meshes
//      (vertices and faces as stored).
// Out: unit directions (a zero direction stays zero) and points in metres.
// Fails: nothing is thrown on degenerate geometry: an empty family gives the
//      seed's own axis, a mesh without usable principal directions gives an
//      empty list. A direction computed from several faces is turned to the
//      seed's side (a dot product of exactly 0 keeps its sign).
// Pure functions; any thread.
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::features {

using AxisVec = Eigen::Vector3d;

// A face farther than this from the seed direction (either sense) is left
// out of the family fit; the test is inclusive on the cosine.
inline constexpr double kAxisOutlierDeg = 12.0;
// Largest angle (inclusive) between an axis and its part's nearest principal
// direction for which the principal direction replaces it.
inline constexpr double kPrincipalSnapDeg = 3.0;

// v / |v| when |v| > 1e-12; otherwise v unscaled (zero stays zero).
AxisVec unit(const AxisVec& v);

// A family of faces turned to the seed's side, in input order: unit
// directions (negated when strictly opposite the seed), weights
// max(area, 1e-12) and axis points.
struct AlignedFamily {
  std::vector<AxisVec> dirs;
  std::vector<double> areas;
  std::vector<AxisVec> origins;
};
AlignedFamily aligned_dirs(const std::vector<CylinderFeature>& cylinders, const AxisVec& seed_axis);

// Total-least-squares direction of weighted unit directions: the dominant
// eigenvector of sum(a_i d_i d_i^T), unit, on the seed's side. The seed
// itself when the decomposition fails or the directions are all zero or not
// finite.
AxisVec tls_axis(const std::vector<AxisVec>& dirs, const std::vector<double>& areas, const AxisVec& seed_axis);

// The axis line of a family of cylinder faces: (unit direction, point).
// Faces more than kAxisOutlierDeg from the seed's direction are dropped
// (all faces are used when none is within); the direction is the
// total-least-squares fit of the kept faces, the point their area-weighted
// mean axis point (not projected onto the line). An empty family gives the
// seed's unit direction and axis point.
std::pair<AxisVec, AxisVec> average_axis(const std::vector<CylinderFeature>& cylinders, const CylinderFeature& seed);

// Principal directions of a point set, largest spread first (three unit
// vectors), or an empty list for fewer than 3 points or a failed SVD.
std::vector<AxisVec> vertex_pca_axes(const Vertices& vertices);

// Inertial principal directions of the part's solid, by ascending principal
// moment (the direction of greatest extent first). The mesh is taken as
// stored; when it is not watertight its convex hull is used. Falls back to
// vertex_pca_axes when the inertia road fails or does not give three finite
// directions longer than 1e-9.
std::vector<AxisVec> principal_axes(const PartMesh& part_mesh);

// The principal direction of the part nearest to `axis` (the earlier one on a
// tie), turned to axis's side, when it lies within kPrincipalSnapDeg
// (inclusive); otherwise `axis` as passed.
AxisVec snap_to_principal(const AxisVec& axis, const PartMesh& part_mesh);

}  // namespace kinemora::features
