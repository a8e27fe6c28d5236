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
// faces_in_box(part, lo, hi): the part's faces whose centres lie in the box
// [lo, hi] and whose area is finite and not zero, with their unit (outward)
// normals, in row order.
//
// planes_of(part, faces): the faces gathered by plane, largest face first:
// each plane holds the faces not yet taken whose normals lie within
// kPlaneAngleDeg of the largest one's (its `normal`), split where their
// offsets along it step more than kPlaneOffsetShare of the part's box
// diagonal from the next. Faces of one plane need not touch: a ring cut by
// ribs or meshed with cracks is still one face. Deterministic.
//
// part_flat_rings(part, lo, hi): the planes of the faces in the box, each
// read as a ring, signed along its faces' outward normal. Largest area
// first. Deterministic.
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

struct PartFace {
  Eigen::Vector3d normal, centre;
  double area = 0.0;
  Eigen::Index row = 0;
};

struct PlaneFaces {
  Eigen::Vector3d normal;
  std::vector<Eigen::Vector3d> points;  // three corners a face, in order
  double area = 0.0;
};

std::vector<PartFace> faces_in_box(geometry::MeshRef part, const Eigen::Vector3d& lo, const Eigen::Vector3d& hi);
std::vector<PlaneFaces> planes_of(geometry::MeshRef part, std::vector<PartFace> faces);

std::vector<FlatRing> part_flat_rings(geometry::MeshRef part, const Eigen::Vector3d& lo, const Eigen::Vector3d& hi);

}  // namespace kinemora::joints
