#pragma once
// The wheel passes of a wheeled robot or vehicle: which parts are wheels, how
// their joints turn, which wheels form left/right drive pairs, what must not
// hang on a wheel, and which parts the early rigid passes must leave unfused.
//
// In:  parts (mesh name, vertices in metres in the world frame, faces, B-rep
//      cylinders), joints as the joint-derivation stage holds them (parent
//      and child are part names).
// Out: joints changed in place (never added, removed or reordered), drive
//      pairs, part-name sets. Degenerate geometry has defined answers, never
//      an error: an assembly without vertices changes nothing, an axle that
//      cannot be found is measured about the joint's axis or z.
// Pure apart from the joints handed in; no state between calls; any thread
// as long as two calls do not share joints.
//
// detect_wheels: a REVOLUTE or CONTINUOUS joint is a wheel when its child
//   (not named like a linear actuator) is a disc, thinner along its axle
//   than kWheelMaxWidthRatio x its radius and round about it
//   (kWheelMinRoundness), and either wheel-named or
//   axisymmetric (revolution ratio < kWheelAxisymRatio) near the ground (its
//   vertex mean in the lowest kWheelGroundBand of the height with its axle
//   level (|cos| to the up at most kWheelFaceAxleMaxCos: a disc turning
//   about the vertical is a turntable), or standing
//   on another face of the assembly box: its vertex mean within
//   kWheelFaceBand of the extent from the face, its own extreme within
//   kWheelFaceTouch of it, and its axle along the face (|cos| to the face's
//   normal at most kWheelFaceAxleMaxCos)), and not a foot (foot_at_leg_end on its parent):
//   an unnamed round part that is a foot is rigid on its leg, its joint
//   FIXED "geom:foot" (kFootConfidence, no axis, no limits) unless its
//   source is protected. A wheel joint takes the
//   geometric axle (derive_axis) unless its
//   axis already agrees with it, its vertex mean as origin, and a REVOLUTE
//   one becomes CONTINUOUS without limits, "geom:wheel". A protected source
//   (kWheelProtectedSources) keeps its origin and source tag. A wheel part
//   hung coaxially and concentrically on a wheel part that turns (a tyre on
//   its rim, a rim on its hub) turns with it: its joint becomes FIXED
//   "geom:rides-on-wheel" (no axis, no limits) unless its source is protected,
//   and it is no wheel of its own from then on. A wheel part
//   that itself carries a wheel is a caster yoke: it swivels about the
//   vertical ("geom:caster-swivel"), or, bolted to its parent (rigid_pairs),
//   becomes FIXED "brep:multibolt-rigid" 0.9 and drives nothing. A
//   caster's fork that is no wheel part swivels too (see kCasterAxleMaxCos).
// fix_feet: the foot test on a robot that is no vehicle. A REVOLUTE or
//   CONTINUOUS joint (source neither protected nor declared) whose child
//   carries no joint, is named neither a wheel nor a linear actuator, and is
//   round like a wheel (the disc tests above about its own axle, no thicker
//   than kWheelMaxWidthRatio x its radius, revolution ratio below
//   kWheelAxisymRatio) at the end of its parent's length
//   (foot_at_leg_end), its axle across that length
//   (kFootAxleAlongLegMaxCos), becomes FIXED "geom:foot" as above.
// find_drive_pairs: see below.
// reparent_off_wheels: wheel parts are the wheel-named solids of revolution
//   (features::is_wheel_cluster), the children of CONTINUOUS wheel joints
//   ("geom:wheel" or wheel-named) and of "geom:rides-on-wheel" joints, but no
//   caster yoke ("geom:caster-swivel"). Every inferred joint
//   (kReparentOkPrefixes) hung on a wheel part moves to the first ancestor that is no wheel part; a tyre on
//   its own hub (coaxial and concentric) stays. A moved non-wheel child whose
//   reading came from B-rep faces is classified afresh against its new
//   parent, else made FIXED "structural:reparented-default" with a confidence
//   of at most 0.6.
// wheel_protect_names: parts round about their axle (kWheelMinRoundness):
//   wheel-named ones no thicker than kWheelCandidateMaxWidthRatio x their
//   radius, and unnamed axisymmetric discs (revolution ratio below
//   kWheelAxisymRatio, thinner than kWheelMaxWidthRatio x their radius)
//   whose radius exceeds kWheelProtectRadiusFraction of the assembly
//   diagonal.
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/joints/drive_pair.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kWheelGroundBand = 0.45;
inline constexpr double kWheelFaceBand = 0.35;
inline constexpr double kWheelFaceTouch = 0.05;
inline constexpr double kWheelFaceAxleMaxCos = 0.5;
inline constexpr double kWheelAxisymRatio = 0.12;
inline constexpr double kBoltedWheelArmConfidence = 0.9;
inline constexpr double kReparentedDefaultMaxConfidence = 0.6;
inline constexpr double kWheelProtectRadiusFraction = 0.04;
// A disc is round about its axle (features::roundness_about at least this):
// a rod or roller measured about a cross axle is as thin along that axle as
// a disc, but not round about it.
inline constexpr double kWheelMinRoundness = 0.8;
// Drive pairs: axles parallel within | |cos| - 1 | <= this; radii within this
// fraction of the larger; fore/aft and height offsets within this fraction of
// the sideways one.
inline constexpr double kDrivePairParallelTol = 0.1;
inline constexpr double kDrivePairRadiusTol = 0.15;
inline constexpr double kDrivePairOffsetRatio = 0.12;

inline constexpr std::string_view kSourceWheel = "geom:wheel";
inline constexpr std::string_view kSourceCasterSwivel = "geom:caster-swivel";
inline constexpr std::string_view kSourceWheelPiece = "geom:rides-on-wheel";
inline constexpr std::string_view kSourceFoot = "geom:foot";
inline constexpr double kFootConfidence = 0.7;
// A foot: a round part at the end of an elongated carrier (longest principal
// extent at least kLegMinElongation x the next), no wider across than
// kFootMaxThicknesses x the carrier's thickness (that next extent), its
// centre in the outer part of the carrier's length (at least
// kFootEndFraction of the half length from its middle). A wheel on a leg is
// several times the leg's thickness across.
inline constexpr double kLegMinElongation = 3.0;
inline constexpr double kFootMaxThicknesses = 1.5;
inline constexpr double kFootEndFraction = 0.6;
// fix_feet: a foot's axle runs across its leg (|cos| to the leg's long axis
// at most this); a round part whose axle runs along the link it ends is a
// flange on that link's end face (a wrist's tool flange).
inline constexpr double kFootAxleAlongLegMaxCos = 0.5;
// A caster's fork: a part that is no wheel, hung on a part that is no wheel,
// carrying a wheel (itself, or through an axle held in it, rigid or
// turning about the wheel's own line within a quarter of its radius) whose
// axle lies within kCasterAxleMaxCos of level, the fork no larger across
// (its box diagonal) than kCasterMaxYokeDiameters x the wheel's diameter,
// the wheel's centre within the fork's box across the vertical, the fork's
// vertex mean above it and its crown above the tyre's top. Its joint (FIXED below
// kAutoAcceptConfidence, or turning within kCasterSwivelMinCos of the
// vertical; not protected or declared) becomes CONTINUOUS about the
// vertical through the centre of the fork's top (the mean of its vertices
// within kCasterTopBand of its height from the top), no limits,
// kCasterForkConfidence, "geom:caster-swivel".
inline constexpr double kCasterAxleMaxCos = 0.3;
inline constexpr double kCasterMaxYokeDiameters = 3.0;
inline constexpr double kCasterSwivelMinCos = 0.9;
inline constexpr double kCasterTopBand = 0.1;
inline constexpr double kCasterForkConfidence = 0.6;
inline constexpr std::string_view kSourceBoltedWheelArm = "brep:multibolt-rigid";
inline constexpr std::string_view kSourceReparentedDefault = "structural:reparented-default";
// Joints from these producers keep their origin and source tag when typed as
// wheels, and are never turned into caster swivels.
inline constexpr std::array<std::string_view, 3> kWheelProtectedSources = {"human", "step:ap242", "onshape"};

// Unordered part-name pairs, smaller name first (bolted_pairs).
using PartPairs = std::set<std::pair<std::string, std::string>>;

struct WheelOptions {
  int ground_axis = 2;                // world axis pointing up from the ground
  std::optional<Triple> up_axis;      // the vertical, any length; replaces ground_axis when usable
  const PartPairs* rigid_pairs = nullptr;  // bolted part pairs; null or empty: none
};

// Whether `round` (a disc of `radius` about its axle) is the foot at the end
// of the leg `carrier` (see kLegMinElongation). False for parts with too
// few vertices or a radius that is not positive.
bool foot_at_leg_end(const AssemblyPart& carrier, const AssemblyPart& round, double radius);

// Fixes the feet among `joints` in place (see fix_feet above).
void fix_feet(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

// Types the wheels of `joints` in place and returns their drive pairs.
std::vector<DrivePair> detect_wheels(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                     const WheelOptions& options = {});

// One recognised wheel: its joint and the joint's child part.
struct WheelRef {
  const JointPrediction* joint = nullptr;
  const AssemblyPart* part = nullptr;
  std::vector<const AssemblyPart*> pieces;  // parts that turn with it (its rim, its tyre)
};

// Left/right pairs among `wheels`. Two wheels pair when their axles (the
// joints' axes, z when absent) are parallel within kDrivePairParallelTol,
// their radii (about their own axles; the largest over the wheel part and
// its pieces) agree within kDrivePairRadiusTol and
// one is beside the other along their common axle: the pair's sideways
// direction is the common axle laid flat (off the ground axis), or, for an
// axle within 45 degrees of the vertical, the horizontal world axis along
// which the two lie furthest apart (the lower on a tie). Their offsets along
// the other horizontal direction and the ground axis must each be at most
// kDrivePairOffsetRatio x the sideways offset (0.12 m when that is zero).
// Each wheel, in list order, takes the best of the later free wheels that
// pass: the smallest fore/aft-and-height offset, then the nearest, then the
// earliest. The sideways direction is oriented so that its largest
// component is positive; left is the wheel further along it (the earlier on
// a tie). Separation: distance of the vertex means; radius: the larger one.
std::vector<DrivePair> find_drive_pairs(const std::vector<WheelRef>& wheels, int ground_axis);

// Moves joints off wheel parts in place; returns the moved children in joint
// order (a child twice when two moved joints share it).
std::vector<std::string> reparent_off_wheels(const std::vector<AssemblyPart>& parts,
                                             std::vector<JointPrediction>& joints);

std::set<std::string> wheel_protect_names(const std::vector<AssemblyPart>& parts);

}  // namespace kinemora::joints
