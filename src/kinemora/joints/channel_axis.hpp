#pragma once
// A block held between two parallel walls of a longer part slides along them.
//
// channel_axis(child, parent): the child's surface where it touches the
// parent (interface_patch, a band kChannelBandScale of the usual width) must
// be flat faces on three sides of one direction d: two opposite walls
// (normals +w and -w, each at least kMinChannelWallShare of the patch) and a
// floor or back across them (normal along w x d, at least
// kMinChannelFloorShare), with no more than kMaxChannelOtherShare of the
// patch on any other face (a round or slanted contact is no channel). d is
// one of the principal directions of the patch normals: the block's ends
// (faces across it, a block resting against its stop) may take up to
// kMaxChannelEndShare of the patch and are set aside; the other normals
// must leave d free (the least eigenvalue of their scatter at most
// kMaxChannelSpreadAlong, its direction within the face tolerance of d).
// The parent must then run along d at least kMinRailRatio times as far as
// the child: a rail, not a socket; and its own faces next to the child
// (interface_patch of the parent) must carry the two walls too, each at
// least kMinChannelWallShare of that patch: a block standing on a plain
// plate, its sides read across a clearance, faces no walls.
// Two walls alone, or with a sliver of floor (a tab in a fork), are no
// channel: the tab may as well turn.
//
// Result: d (canonical sign: largest component positive), the patch's mean
// point, and the travel (lower <= 0 <= upper, metres along d) that keeps the
// child's extent inside the parent's. Absent when any test fails.
// Deterministic (seeded samples); units metres, world frame.
#include <optional>
#include <utility>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::joints {

inline constexpr double kChannelBandScale = 0.25;
inline constexpr double kMinChannelWallShare = 0.12;
inline constexpr double kMinChannelFloorShare = 0.25;
inline constexpr double kMaxChannelOtherShare = 0.15;
inline constexpr double kMaxChannelSpreadAlong = 0.05;
inline constexpr double kMaxChannelEndShare = 0.3;
inline constexpr double kMinRailRatio = 2.0;

struct ChannelAxis {
  geometry::Vec3 axis;
  geometry::Vec3 center;
  std::pair<double, double> travel;
};

std::optional<ChannelAxis> channel_axis(geometry::MeshRef child, geometry::MeshRef parent);

// Whether `longer` may reach, along some direction, kMinRailRatio times as
// far as `shorter` does (the spans of their vertices): false only where that
// is ruled out for every direction, the spans' roundings included, by
// `longer`'s box diagonal against a least width of `shorter` (that of a few
// of its extreme vertices, which its own least width is no smaller than).
// A slide test that needs a rail that long can then skip the contact patch.
// True for meshes without vertices or with a non-finite coordinate.
bool may_outrun(geometry::MeshRef longer, geometry::MeshRef shorter);

}  // namespace kinemora::joints
