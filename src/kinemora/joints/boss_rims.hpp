#pragma once
// A hinge line re-seated on the round boss of the part it turns.
//
// A band or housing that shows the hinge's direction fixes its line only
// roughly: the symmetry of a shell round a gapped interface is a best fit of
// many faces, a centimetre off where the shells are cast round more than
// the bearing. What an engineer reads the line from is the boss itself: a
// part held between two cheeks, or turning in a housing, shows round flat
// faces on both its sides, one circle each, on one line: the bearing's
// seat. That line is the hinge.
//
// seat_hinges_on_bosses(parts, joints) -> the indices of the joints moved
// For every REVOLUTE joint whose source begins with one of
// kBossSeatSources, between two parts (by name; of repeated names the last
// part counts), each part (the child first) is searched for two flat
// patches (features::flat_patches) facing along the joint's axis (within
// kBossSeatAngleDeg) with a round rim (features::rim_circle) of radius at
// least kBossSeatMinRadius of the part's smallest extent across the axis
// and whose whole circle lies inside the part's box across the axis (give
// or take kBossSeatBoxTol of its radius),
// whose planes lie apart along the axis by kBossSeatMinSpread ..
// kBossSeatMaxSpread of the smaller radius and whose centres lie on one line (apart across it by
// at most max(kBossSeatCoaxialM, kBossSeatCoaxialFrac * the smaller
// radius)). Of such pairs whose line lies within kBossSeatReach of the
// smaller radius of the joint's line (by the rims' mean centre), and
// farther than kBossSeatMinShiftM from it, with the joint's origin along
// the axis between the two faces (give or take the smaller radius), the one with the largest smaller
// radius counts (the first found of equals). A seat found only on the
// parent is refused where one of the child's round faces (the same test of
// facing, size and box) lies on the joint's line and off the seat's, by the
// coaxial tolerance above of its radius (on the joint's line also within
// kBossSeatChildShare of the seat's distance from that line, as the line read
// from a band is good to a millimetre or two only): the child turns about the
// centre of its own round face, and a parent's round faces off it are its
// outline cast round off the bearing. The joint's line is then that line: its axis the
// rims' direction (signed as before), its origin the old origin's foot on
// the new line; the source gains kBossSeatSuffix and the
// evidence says where the line moved. Kind, limits and confidence keep
// their values.
//
// In: parts in metres in the world frame. Fails: nothing of its own.
// Deterministic.
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::array<std::string_view, 2> kBossSeatSources = {"geometric:housing-symmetry",
                                                                     "geometric:interface-symmetry"};
inline constexpr std::string_view kBossSeatSuffix = "+boss-rims";
inline constexpr double kBossSeatAngleDeg = 2.5;
inline constexpr double kBossSeatMinRadius = 0.25;
inline constexpr double kBossSeatMinSpread = 0.5;
inline constexpr double kBossSeatMaxSpread = 4.0;
inline constexpr double kBossSeatCoaxialM = 0.001;
inline constexpr double kBossSeatCoaxialFrac = 0.02;
inline constexpr double kBossSeatReach = 0.25;
inline constexpr double kBossSeatBoxTol = 0.02;
inline constexpr double kBossSeatMinShiftM = 0.0005;
inline constexpr double kBossSeatChildShare = 0.25;

std::vector<std::size_t> seat_hinges_on_bosses(const std::vector<AssemblyPart>& parts,
                                               std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
