#pragma once
// Snapping up directions onto clean world axes.
//
// CAD assemblies are nearly always authored axis-aligned, so a direction from
// a noisy fit that lies close to a world axis is taken to mean that axis.
// Candidate axes, in tie order: +X, +Y, +Z, -X, -Y, -Z. Tolerances are angles
// in degrees compared through their cosines. Nothing here changes its inputs
// or throws on geometry. Pure; any thread.
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>  // cross()

#include "kinemora/models.hpp"

namespace kinemora::orient {

using Vec3 = Eigen::Vector3d;

inline constexpr double kDefaultSnapDeg = 18.0;
inline constexpr double kAxisAlignedDeg = 3.0;
// Fixed tolerance of snap_up_if_axis_aligned.
inline constexpr double kAlignedUpSnapDeg = 15.0;

// The signed world axis strictly within tol_deg of `up` (the closest; the
// earlier candidate on an exact tie), else `up` normalised. A direction
// exactly tol_deg from an axis is not snapped. An `up` shorter than 1e-9 comes
// back as it is.
Vec3 snap_to_canonical(const Vec3& up, double tol_deg = kDefaultSnapDeg);

// Whether each of the three principal directions of all part vertices (no
// thinning) lies within tol_deg of a world axis (inclusive). False for fewer
// than 3 vertices in all or a failed decomposition.
bool assembly_axis_aligned(const std::vector<AssemblyPart>& parts, double tol_deg = kAxisAlignedDeg);

// When the assembly is axis-aligned (3 degrees): the world axis with the
// largest |up . axis| (first of X, Y, Z on a tie), signed as up (+ on a zero
// dot), provided |up . axis| > cos 15 degrees (strict, plain dot product: up
// is expected of unit length). Otherwise `up` unchanged.
Vec3 snap_up_if_axis_aligned(const Vec3& up, const std::vector<AssemblyPart>& parts);

// Calls visit(n, twice_area) for every face of every part with an area
// (of a whole assembly or of one part):
// n is the face's (b - a) x (c - a), twice_area its length. Faces naming a
// vertex that does not exist, and those of no or no finite area, are skipped.
template <class Visit>
void for_each_facet(std::span<const AssemblyPart> parts, Visit&& visit) {
  for (const auto& part : parts) {
    const Vertices& v = part.mesh.vertices;
    const Faces& f = part.mesh.faces;
    for (Eigen::Index i = 0; i < f.rows(); ++i) {
      const auto a = f(i, 0), b = f(i, 1), c = f(i, 2);
      if (a < 0 || b < 0 || c < 0 || a >= v.rows() || b >= v.rows() || c >= v.rows()) continue;
      const Vec3 n = (v.row(b) - v.row(a)).transpose().cross((v.row(c) - v.row(a)).transpose());
      const double twice_area = n.norm();
      if (!(twice_area > 0.0) || !std::isfinite(twice_area)) continue;
      visit(n, twice_area);
    }
  }
}

// Whether the parts' surfaces were authored in the world frame: at least two
// of the three world axes each carry, as the normals of faces lying within
// tol_deg of that axis (either sense), at least kAuthoredAreaShare of the
// total face area. A box, a plate or a cylinder standing on a world axis
// passes; the same shapes turned by a few degrees about a slanted axis, or
// about one world axis only, do not (faces turned about one axis keep only
// that axis). Parts without faces, or degenerate faces only, give false.
// Faces naming a vertex that does not exist are skipped.
inline constexpr double kAuthoredAreaShare = 0.05;
bool faces_axis_aligned(const std::vector<AssemblyPart>& parts, double tol_deg = kAxisAlignedDeg);

// The world axes the parts' faces still lie along, part by part: axis k is
// kept when the faces of one part lying within tol_deg of it (either sense)
// carry at least kAuthoredAreaShare of that part's own face area. Each part
// is judged on its own because a robot exported in a pose other than the
// one it was drawn in has its limbs turned about their joints: a part no
// joint moved keeps every axis it was drawn along, one turned about a world
// axis keeps that axis, one turned about a slanted axis keeps none; pooled,
// the swung limbs' area hides what the parts that stayed square show. A
// whole turned about a slanted axis keeps none on any part. Parts without
// faces keep nothing.
std::array<bool, 3> kept_world_axes(const std::vector<AssemblyPart>& parts, double tol_deg = kAxisAlignedDeg);

// The signed world axis closest to `up` (largest |component|, first of X, Y,
// Z on a tie; + for a zero component). `up` must have a direction.
Vec3 nearest_world_axis(const Vec3& up);

// Whether `v` is one of the six signed world axes (to 1e-12).
bool is_world_axis(const Vec3& v);

}  // namespace kinemora::orient
