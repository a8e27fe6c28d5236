#pragma once
// One rotation written twice along a drive: two hinges in series about one
// axis line.
//
// An actuator between two links (a drive housing bolted to one link, its
// output flange to the next) shows hinge evidence at both of its ends, and
// the tree can meet a link from two sides about one axis (a leg's hip on a
// body cover and on the body's drive). A part X that turns on A about a line
// while B turns on X about the same line adds no motion: the mechanism has
// one joint there. The coaxial collapse of the consolidation stage holds the
// two lines to kCoaxialDistTol; it runs before the priors turn fixed
// joints into hinges, and evidence read at the two ends of a drive places
// its two lines a few millimetres apart (a fraction of the drive's radius).
//
// collapse_drive_series(parts, joints): for every rotary joint `up` (A -> X,
//   REVOLUTE or CONTINUOUS with an axis) and every rotary joint `down`
//   (X -> B) below it, in list order: both inferred (not declared, no
//   mimic, not a wheel, caster or propeller source, not placed by a schema
//   such as a drone's rotors), axes within kCoaxialAngleTolDeg, and each one's origin
//   within the tolerance of the other's axis line: the larger of
//   kCoaxialDistTol and kPriorLineFraction x X's radius about the upper
//   joint's line (features::wheel_radius) when one of them is a prior's
//   ("corpus:" source; the other pairs through a part that is no drive were
//   the coaxial collapse's to judge: lines read at X's two ends lie apart by
//   a share of X's size, whatever the robot's), or
//   kDriveLineFraction x X's radius about the axis when X is a drive: round
//   about its own centre near the upper joint's line (of kDriveSectors
//   sectors around it, at least kDriveRoundSectors reach within
//   kDriveRoundTol of the median sector's outermost radius: a connector on
//   one side is allowed, a square bar is no drive; the centre searched
//   across the line within kDriveLineFraction of that radius, from steps of
//   kDriveCentreStep of it, as a line read off a bearing a few mm beside the
//   barrel's axis puts every sector off by up to that much) and
//   short along it (features::axis_width at most kDriveMaxLengthRadii x that
//   radius; a round forearm between an elbow and a wrist that both roll
//   about it is long, and the bend between them may be a joint the evidence
//   missed); or, when X is no drive, kDriveLineFraction x B's radius about
//   the lower joint's line when B is a drive there (round and short as
//   above) and a leaf (every joint B is the parent of is fixed): X is bored
//   for the drive, so both lines are read from its barrel (a hip bracket
//   hung from a body cover about the hip drive's line, the drive hung from
//   the bracket); or, when X is no drive about the upper joint's line but
//   one about the lower joint's (round and short as above), the upper line
//   within X's radius of the lower one: a drive turns about its own axis
//   only, so a parallel line through its barrel is that turning read off the
//   barrel's side (the link it is mounted in read across a gap to it): its
//   mounting is judged about the lower line, and only the upper joint, only
//   where the barrel is mounted in A (below), is demoted. One of the two becomes
//   FIXED "collapse:series-drive" (no axis,
//   no limits, confidence max(old, 0.9)): `down`, unless X is a drive and
//   its barrel is mounted in A: A's surface (sampled on its triangles) runs
//   beside the barrel's side along most of its length (at least
//   kDriveMountStations of kDriveLengthBins stations from its middle to its
//   end face) while B's reaches at most kDriveFlangeStations (the output
//   flange on its end face), or B's lies in one half of the barrel only, none
//   of it in the inner half of that half (a skirt round the output end, drawn
//   slid along the line onto the barrel), while A's reaches at least
//   kDriveMountStations of the other half; then `up`. A
//   demoted joint is no longer an upstream joint. Returns the number
//   demoted. Parts unknown by name count as not round. Pure apart from the
//   joints; deterministic.
#include <cstddef>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kDriveLineFraction = 0.15;
inline constexpr double kPriorLineFraction = 0.03;
inline constexpr std::size_t kDriveSectors = 24;
inline constexpr long kDriveRoundSectors = 18;
inline constexpr double kDriveRoundTol = 0.05;
inline constexpr double kDriveCentreStep = 0.02;
inline constexpr double kDriveMaxLengthRadii = 3.0;
inline constexpr int kDriveLengthBins = 10;
inline constexpr int kDriveMountStations = 6;
inline constexpr int kDriveFlangeStations = 3;
inline constexpr double kDriveSideInner = 0.8;
inline constexpr double kDriveZoneGrowth = 1.25;
inline constexpr double kDriveSampleStep = 0.1;
inline constexpr int kDriveMaxSteps = 16;
inline constexpr std::string_view kSourceSeriesDrive = "collapse:series-drive";

int collapse_drive_series(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
