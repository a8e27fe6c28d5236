#pragma once
// Servo outputs found by shape: a servo body of a known class
// (features/servo_body.hpp) in one part of a joint -- the servo alone or
// merged into its bracket -- whose round output boss the other part meets
// is the joint's degree of freedom: a revolute about the boss's axis,
// through the boss's centre, actuated.
//
// turn_on_servo_bosses(parts, joints) -> the indices of the joints turned
// For every FIXED joint between two parts (by name; of repeated names the
// last part counts) that is not declared (model::is_declared_source) and
// was not made rigid by a hardware rule ("servo:", "fastener:", "bearing:",
// "sensor:"), each end is searched for servo bodies; joints other evidence
// made movable are left alone.
// A body's boss is met when the other part's surface cloud has at least
// kBossMeetPoints points over the boss (radially within kBossMeetRadius
// times its radius, axially from kBossMeetBelowM inside to kBossMeetAboveM
// outside the boss face) and those points, seen along the axis, fall in at
// least kBossMinSectors of kBossSectors equal sectors round it (a horn
// bolted to the part, not a part passing by), unless they lie along one
// line through the axis, their second moment across it under
// kBossWallSpread of that along it (a wall standing across the output
// edge-on, its two faces either side of the line, its spread across under a
// quarter of its spread along; a horn spreads across the boss both ways).
// A body whose boss no part meets is met by a bracket straddling it: the
// other part's points lie all round the axis line (the same radius and
// sectors) both over the boss, from kBossMeetBelowM inside its face to
// kForkReachFrac of the body's size along the axis outside it, and over the
// body's opposite face within the same reach (its two cheeks, one on the
// horn and one on the idle side; the horn itself may be part of the
// bracket's mesh or missing), with at least kBossMeetPoints points each;
// where the cheeks show none so, the body is read again moved along its axis
// to stand centred between them (the nearest points over the axis past each
// face, within twice that reach, and from kForkSunkFrac of the body's size
// along the axis inside it): a servo drawn slid between the cheeks of its
// bracket, where a slide wider than the gap at one face carries that cheek
// into the body's outline (a bracket exported apart along the joint's line
// by more than its clearance). A body whose boss its own part covers (at least kBossMeetPoints of the
// part's points over the boss, all round the axis as above, from
// kBossClearM to kBossMeetAboveM outside the boss face: a horn or bracket
// drawn in the servo's mesh, or a round face sunk between the part's own
// walls) counts as met by a bracket only where the bracket's idle cheek
// rests against the part: the middle (median) of the cheek's points on the
// axis line lies past the part's farthest point there (within the same
// radius) by at most the assembly's clearance (exported_clearance,
// joints/closed_clearance.hpp; 0 as drawn) plus kCheekStandFrac of the
// body's size along the axis (the part, with its body, read at the slide
// that centres a bracket's cheeks about it). Walls standing farther off round a covered
// face are a housing the part swings inside (a linkage bar read as a servo
// about the spacer between its plates, far from the bar's pins).
// An assembly none of whose searched parts holds a servo of a datasheet
// size (nor one drawn back) is searched once more for the classes' shapes at
// any scale (features/servo_body.hpp); when at least kScaledServoRepeat of
// those parts hold a body of one class at scales within kScaledServoAgree
// (natural log) of each other, the middle of those scales (of the class and
// scale held by the most parts, then the first found) is the scale the
// assembly is drawn at, and its parts' bodies are those found as drawn at
// it. Every length above (kBossMeetBelowM, kBossMeetAboveM, kBossClearM, the
// 3 mm within which two bosses are one body) is taken at the body's scale.
// A body of one end that holds a servo body of the other end inside it (axes
// within kWrapAxisDeg, the inner body's centre within half the outer's size
// along its axis and half its class's width across it, the inner one lower
// along its axis by more than the servo size tolerance,
// features/servo_body.hpp) is the bracket wrapped round that servo, its
// cheeks read as a larger body and its horn disc as a boss: it is no servo
// of that joint.
// Candidates (joint, servo) are taken met on the boss first, then by a
// bracket; each best first (most points, then joint order): each joint and
// each servo body at most once, so one servo gives one revolute. A taken
// joint becomes REVOLUTE with the boss axis and centre, actuated,
// confidence kServoBossConfidence, source "servo:boss-axis" (by a bracket:
// kServoForkConfidence, "servo:bracket-fork"), without limits (the limit
// passes fill them).
//
// In: parts in metres in the world frame; clouds are seeded. Fails:
// nothing of its own.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "kinemora/features/servo_body.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceServoBoss = "servo:boss-axis";
inline constexpr double kServoBossConfidence = 0.8;
inline constexpr std::size_t kBossSectors = 8;
inline constexpr std::size_t kBossMinSectors = 6;
inline constexpr std::size_t kBossMeetPoints = 3;
inline constexpr double kBossMeetRadius = 1.3;
inline constexpr double kBossWallSpread = 1.0 / 16.0;
inline constexpr double kBossMeetBelowM = 0.001;
inline constexpr double kBossMeetAboveM = 0.0045;
inline constexpr std::string_view kSourceServoFork = "servo:bracket-fork";
inline constexpr double kServoForkConfidence = 0.75;
inline constexpr double kForkReachFrac = 0.5;
inline constexpr double kForkSunkFrac = 0.5;
inline constexpr double kCheekStandFrac = 0.15;
inline constexpr double kBossClearM = 0.0005;
inline constexpr std::size_t kScaledServoRepeat = 3;
inline constexpr double kScaledServoAgree = 0.08;
inline constexpr double kWrapAxisDeg = 10.0;

std::vector<std::size_t> turn_on_servo_bosses(const std::vector<AssemblyPart>& parts,
                                              std::vector<JointPrediction>& joints);

// The scale an assembly is drawn at from the bodies its parts hold at any
// scale (`held[k]`, part k's, in the order found): of each body in turn, the
// parts holding a body of its class within kScaledServoAgree (natural log)
// of its scale, each by the first such body it holds; the middle of those
// scales for the body whose class and scale the most parts hold (at least
// kScaledServoRepeat; of equally many, the first found). 0 where no body is
// held by that many parts.
double scaled_servo_drawing(const std::vector<std::vector<features::ServoBody>>& held);

// servo_driving(servo_part, driven, clearance) -> the servo body of
// `servo_part` that turns `driven`, as the pass above reads one pair: its
// boss met by `driven` (`fork` false) or straddled by it as a bracket
// (`fork` true), a body wrapped round one of `driven`'s servos left out; on
// the boss first, then the most points, then the first found. `clearance`
// is the assembly's (exported_clearance; 0 as drawn): with none found as
// drawn, bodies drawn back by it are searched, as above.
struct ServoDrive {
  features::ServoBody body;
  bool fork = false;
};
std::optional<ServoDrive> servo_driving(const AssemblyPart& servo_part, const AssemblyPart& driven, double clearance);

}  // namespace kinemora::joints
