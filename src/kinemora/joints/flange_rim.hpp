#pragma once
// The round flange of the part an end part sits on, face to face.
//
// A tool flange on an arm's wrist, or the last roll stage of a modular arm,
// is round about its own axis and meets the part before it with a flat face:
// the contact is not round and the parent shows no wall about the axis there,
// so the part's own symmetry is all the interface gives. What an engineer
// reads as the bearing is the parent's own flange: the parent's end face
// next to the child is a round disc coaxial with it, bounded by a sharp edge
// that runs round the axis in one circle. A plate under a round boss has no
// such edge near the boss (its top runs on flat beyond it), nor has a block
// under a round cap (its edges are straight).
//
// coaxial_flange_rim looks at the parent's sharp edges (faces meeting at
// more than kRimEdgeDeg, or an open edge) whose midpoint lies within `reach`
// of the child's sampled surface (`child_tree`), about the line through
// `centre` along `axis`: a ring is the edges whose both ends lie at one
// radius and one height along the axis (within kRimRingTol of the radius);
// the ring whose edges sweep the most of kRimSectors equal sectors round the
// axis counts when it sweeps at least kRimMinCoverage of them and its radius
// is at least kRimMinRadius of the child's largest radius about the axis
// (a bore or a bolt circle near the centre is no flange). Vertices are
// welded (to a millionth of the parent's size) before edges are matched, so
// a mesh whose faces do not share vertices reads the same. Deterministic;
// absent when no ring counts or a mesh has no faces.
#include <optional>

#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/mesh.hpp"

namespace kinemora::joints {

inline constexpr double kRimEdgeDeg = 30.0;
inline constexpr int kRimSectors = 36;
inline constexpr double kRimMinCoverage = 0.8;
inline constexpr double kRimRingTol = 0.03;
inline constexpr double kRimMinRadius = 0.3;

struct FlangeRim {
  double radius = 0.0;    // of the ring about the axis, metres
  double height = 0.0;    // of the ring along the axis from `centre`
  double coverage = 0.0;  // share of the sectors its edges sweep
};

std::optional<FlangeRim> coaxial_flange_rim(geometry::MeshRef child, geometry::MeshRef parent,
                                            const geometry::KdTree& child_tree, const geometry::Vec3& axis,
                                            const geometry::Vec3& centre, double reach);

}  // namespace kinemora::joints
