#pragma once
// Two small pin bores facing each other across an empty slot: a two-axis
// knuckle (a finger's root, a small universal joint) whose cross piece the
// export drew with no mesh.
//
// pin_bore_knuckle(child, parent) -> the two bores, or none. The two parts
// stand apart (their least vertex distance above zero, at most
// kPinReachShare of the smaller part's box diagonal); in the zone where
// they meet, grown by that distance (the faces standing across it), each
// part's pin bores are read, one about each direction its walls curve
// about: the fullest wall about a line of that direction, of at least
// kPinBoreArcDeg (well over half a turn: the side facing the other part
// shows a slot, the rest of the bore is whole), its radius greater than
// zero and below kPinBoreMaxShare of the smaller part's box diagonal (a
// pin's size, not a bearing's), the other part round about the same line by
// less than kPatternBoreArcDeg (the bore is one part's own, no pin the other
// part carries in it), no second line of its direction wrapped at least
// kPatternBoreArcDeg by a wall of its size (within kPatternRadiusRatio)
// standing apart from it (a bolt pattern), and none of the other part
// inside it (reaches_into_bore). A bore of each part make one knuckle where
// they are of one size (the larger radius at most kPinRadiusRatio times the
// smaller: the two pins of one cross piece), their lines are square to each
// other within kPinSquareDeg, pass at most
// kPinReachShare of the smaller part's box diagonal apart (the cross piece
// is small against what it joins; lines crossing pass none apart), and each
// line passes over the other bore's own stretch: the point of the other
// line nearest it within kPinAlongRadii of the bore's radii of the bore's
// middle along its line. Of such pairs, the one whose lesser arc is the
// widest (then the greater arc, then the lines nearest each other). Of the
// bores, the parent's is the first hinge (the cross turns in it), the
// child's the second.
//
// In: meshes in metres in the world frame. Deterministic.
#include <array>
#include <optional>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::joints {

inline constexpr double kPinBoreArcDeg = 220.0;
inline constexpr double kPinBoreMaxShare = 0.05;
inline constexpr double kPinRadiusRatio = 1.25;
inline constexpr double kPinSquareDeg = 15.0;
inline constexpr double kPinReachShare = 0.15;
inline constexpr double kPinAlongRadii = 3.0;

struct PinBore {
  geometry::Vec3 axis;   // unit, canonical sign
  geometry::Vec3 point;  // the bore's middle on its line
  double arc = 0.0;      // degrees the wall wraps the line
  double radius = 0.0;
};

struct PinKnuckle {
  std::array<PinBore, 2> bores;  // the parent's, then the child's
  geometry::Vec3 centre;         // midway between the two lines where they pass nearest
  double gap = 0.0;              // the least distance between the two parts
};

std::optional<PinKnuckle> pin_bore_knuckle(geometry::MeshRef child, geometry::MeshRef parent);

// Whether `other` reaches into the bore of `radius` about the line through
// `point` along unit `axis`: at least kCrossMinPoints of its vertices
// within the radius of the line and as far along it from `point`. A bore
// with a part inside it is that part's bearing, a joint the two parts make
// themselves.
bool reaches_into_bore(const geometry::Vec3& point, const geometry::Vec3& axis, double radius,
                       geometry::MeshRef other);

// The least distance between the two parts' vertices.
double least_vertex_gap(geometry::MeshRef a, geometry::MeshRef b);

}  // namespace kinemora::joints
