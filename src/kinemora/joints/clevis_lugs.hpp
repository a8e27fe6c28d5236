#pragma once
// A clevis: a part whose two lugs (the cheeks of a fork) face each other
// across a gap, each lug ending in a round eye about one line square to the
// lugs, and the other part reaching over that line. A head nodding on a neck,
// a tilt bracket, a rod end held by its pin: the pin line is the lugs' common
// centre, even where the moving part shows nothing round of its own (a shell
// over the lugs, a plain tongue between them), so the test of round walls on
// both sides leaves the pair fixed.
//
// turn_clevis_lugs(parts, joints) -> the number of joints turned.
// Every FIXED joint left fixed for want of evidence ("geometric:fixed-default"),
// not a loop joint, between two mesh parts (by name; of repeated names the
// later part counts), each part tried as the fork of the other (the parent
// first). The fork's flat patches (features::flat_patches) of at least
// kLugMinAreaShare of its box diagonal squared make the lugs' inner faces:
// two of them facing each other (normals opposite within kLugAngleDeg, each
// plane on the side its normal points to of the other's: a gap between
// them), areas within kLugAreaRatio of each other. The pin line is a line of
// the lugs' direction about which the fork's walls turn at least
// kLugWallArcDeg in the two parts' meeting zone (round_lines_along,
// joints/knuckle.hpp), whose point lies inside the other part's box, and
// about which each inner face's corners at the walls' radius (within
// kLugRimTol of it) turn at least kLugRimArcDeg: the eye's rim runs round
// the face's end. It must be the only line of walls that wide whose radius
// lies within kLugRivalRadiusRatio of the eye's: two such lines are bosses
// of a bracket, no one pin, while a screw hole beside the eye, far smaller,
// is none. Where the meeting zone shows no such line, the same tests are
// asked of the fork's walls whole: the eyes are the fork's own shape, while
// the zone, the overlap of the two parts' boxes, moves with the held part's
// turn (a head rolled on its neck) and may cut an eye's walls short. A line
// read so counts only where the zone shows that eye cut short (a line within
// its radius, of its radius within kLugRimTol, walls under kLugWallArcDeg),
// and the zone's lines clear of the eye count as rivals too, as the whole
// surface's reading keeps only its strongest few. Of several pairs the one
// whose walls turn most counts. A pair showing a pin-bore knuckle
// (pin_bore_knuckle, pin_bores.hpp: a small bore in each part, square to
// each other across a slot) is left as it is: its cross piece was drawn with
// no mesh, the fork's edge is the lug the cross turned in, and the compound
// pass's bare-socket reading writes its two hinges. The joint
// becomes a REVOLUTE about the line (the lugs' normal, canonical sign;
// origin: the joint's origin projected on it; full-turn limits), confidence
// kClevisConfidence (below the review gate's auto-accept), source
// kSourceClevisLugs, with the evidence in words. Runs
// among the closing passes, after the skirt and wrist passes, and not on a
// vehicle.
//
// In: parts in metres in the world frame. Deterministic: joints measured
// independently, written in order.
#include <cstddef>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceClevisLugs = "geometric:clevis-lugs";
inline constexpr double kClevisConfidence = 0.55;
inline constexpr double kLugMinAreaShare = 0.01;
inline constexpr double kLugAngleDeg = 5.0;
inline constexpr double kLugAreaRatio = 0.5;
inline constexpr double kLugWallArcDeg = 90.0;
inline constexpr double kLugRimTol = 0.25;
inline constexpr double kLugRimArcDeg = 90.0;
inline constexpr double kLugRivalRadiusRatio = 2.0;

std::size_t turn_clevis_lugs(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
