#pragma once
// A stage nested in a longer or equal hollow stage of the same section: a
// telescoping boom, a quill in its column, a rod in a barrel slides along
// the two parts' common long axis.
//
// telescoping_slide(child, parent): both parts elongated along one direction
// d (the largest principal direction of their vertices, at least
// kTelescopeElongation times their next extent, the two within
// kTelescopeAxisTolDeg); the child's contact with the parent
// (interface_patch at kChannelBandScale) on faces along d (|n . d| at most
// 0.3) for at least kTelescopeAlongShare of it, and the parent's faces across
// from it surrounding the child's axis (in at least kTelescopeSectors of 8
// sectors around it): the child is inside the parent, not beside it. The
// child's section must be no wider than the parent's across d, and along d
// the child must stick out past one end of the parent while still inside
// it for at least kTelescopeMinOverlap of its length.
// Result: d (largest component positive), the contact's mean point, and the
// travel along d from where it is: in until the child's end meets the
// parent's far end (or the child's own end is flush), out until only
// kTelescopeMinOverlap of it is left inside. Absent when any test fails.
// Where the parent is the one nested in the child (the tree rooted at the
// inner stage), the same slide with the parent as the inner stage, its
// travel turned to the child's.
// Round stages pass as well as square ones; whether a round stage turns is
// left to the caller's earlier tests. Deterministic; world frame; metres.
#include <optional>
#include <string_view>
#include <utility>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/channel_axis.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceTelescopingSlide = "geometric:telescoping-slide";
inline constexpr double kTelescopeConfidence = 0.6;
inline constexpr double kTelescopeElongation = 2.0;
inline constexpr double kTelescopeAxisTolDeg = 5.0;
inline constexpr double kTelescopeAlongShare = 0.85;
inline constexpr int kTelescopeSectors = 7;
inline constexpr double kTelescopeMinOverlap = 0.2;

// The same record as a channel's slide: axis, a point of it, and the travel.
using TelescopeSlide = ChannelAxis;

std::optional<TelescopeSlide> telescoping_slide(geometry::MeshRef child, geometry::MeshRef parent);

}  // namespace kinemora::joints
