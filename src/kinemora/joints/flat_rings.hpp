#pragma once
// A flat round face of a part: a flange's end face, a ring round an opening,
// a boss's cap. The face's corners lie in one plane and round one circle,
// which gives the line the part is round about: square to the plane through
// the circle's centre.
//
// ring_of_corners(points, area, axis): the plane through the corners
// themselves (each once), signed to lie along `axis`, and the circle fitted
// to them in it (algebraic least squares): at least kOpeningMinCorners
// corners, all within kOpeningRingWidth of the circle's radius, leaving no
// gap wider than kOpeningMaxGapDeg seen from its centre, its faces' area
// (`area`; `points` holds three corners a face, in order) at least
// kOpeningMinFill of the band between its nearest and farthest corners over
// the arc they span, or else the faces, each over the least arc round the
// centre holding its corners, cover at least kOpeningMinCover of that arc (a
// narrow flat runs on unbroken where a scatter of facets in one plane leaves
// gaps). Absent where the corners make no such ring.
//
// part_flat_rings(part, lo, hi): the part's faces whose centres lie in the
// box [lo, hi], gathered by plane (normals within kPlaneAngleDeg of the
// largest face's, the outward side kept; offsets along it within
// kPlaneOffsetShare of the part's box diagonal of the next; faces of one
// plane need not touch), each plane read as a ring, signed along its faces'
// outward normal. Largest area first. Deterministic.
#include <cstddef>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::joints {

inline constexpr double kPlaneAngleDeg = 2.5;
inline constexpr double kPlaneOffsetShare = 0.002;
inline constexpr std::size_t kOpeningMinCorners = 8;
inline constexpr double kOpeningRingWidth = 0.15;
inline constexpr double kOpeningMaxGapDeg = 180.0;
inline constexpr double kOpeningMinFill = 0.25;
inline constexpr double kOpeningMinCover = 0.9;

struct FlatRing {
  Eigen::Vector3d normal, centre;
  double inner = 0.0, outer = 0.0;  // the nearest and farthest corner from the centre
  double radius = 0.0;
  double area = 0.0;
};

std::optional<FlatRing> ring_of_corners(const std::vector<Eigen::Vector3d>& points, double area,
                                        const Eigen::Vector3d& axis);

std::vector<FlatRing> part_flat_rings(geometry::MeshRef part, const Eigen::Vector3d& lo, const Eigen::Vector3d& hi);

}  // namespace kinemora::joints
