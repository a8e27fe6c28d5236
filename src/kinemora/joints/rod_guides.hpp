#pragma once
// A carriage on a pair of rods: a part whose bores ride on two (or more)
// parallel round rods of a longer part slides along them. One rod in a bore
// may turn as well as slide (a shaft in its bearing); a second rod beside
// it stops the turn, so what is left is the slide.
//
// rod_guide_slide(child, parent): the child's surface where it touches the
// parent (interface_patch at kChannelBandScale) must leave one direction d
// free (as a channel's: the patch normals' least principal direction, faces
// across it (ends) at most kMaxChannelEndShare of the patch, the spread of
// the rest along d at most kMaxChannelSpreadAlong). Seen along d, the
// remaining patch points fall into groups (points closer than
// kRodGroupGap x the patch's extent across d join one group); each group
// must be round: a circle fitted to it leaves every point within
// kRodRoundTol x its radius and the points reach round it (in at least
// kRodSectors of 8 sectors about its centre). At least two such circles,
// their centres further apart than the sum of their radii, and no point
// outside them. Whichever part is the longer along d (at least
// kMinRailRatio x the other's extent) holds the rods.
// Result: d (largest component positive), the patch's mean point, and the
// child's travel along d that keeps the shorter part within the longer
// one's extent (lower <= 0 <= upper). Absent when any test fails.
// Deterministic; world frame; metres.
//
// slide_on_rods(parts, joints): a FIXED joint (not declared, confidence
// below kAutoAcceptConfidence) between two parts that pass
// rod_guide_slide becomes PRISMATIC along d with those limits, its origin
// the patch mean, confidence kRodGuideConfidence, kSourceRodGuideSlide.
// Pure apart from `joints`; any thread.
#include <optional>
#include <string_view>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/channel_axis.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kRodGroupGap = 0.08;
inline constexpr double kRodRoundTol = 0.15;
inline constexpr int kRodSectors = 6;
inline constexpr double kRodGuideConfidence = 0.6;
inline constexpr std::string_view kSourceRodGuideSlide = "geometric:rod-guide-slide";

std::optional<ChannelAxis> rod_guide_slide(geometry::MeshRef child, geometry::MeshRef parent);

void slide_on_rods(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
