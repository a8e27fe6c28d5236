#pragma once
// Multirotors: the airframe, its rotor stations and their common spin axis,
// found from geometry alone (names are keys only), and the kinematic tree
// that follows from them: one airframe link plus one spinning link per
// rotor, each on a continuous joint about the spin axis.
//
// The rule that tells rotors from wheels: both are groups of identical discs
// whose centres lie in one plane, but a rotor lies flat in that plane (its
// thin axis is the plane normal) while a wheel stands across it (its axle
// lies in the plane).
//
// A continuous joint whose `source` equals kRotorSource exactly is a rotor:
// robot-model assembly writes it with kRotorEffortLimit and
// kRotorVelocityLimit, classification reads it as a drone, orientation
// takes the up direction from its axis.
//
// All coordinates are mesh vertices: metres, world frame; axis indices 0, 1,
// 2 are x, y, z. A part's centroid is the plain mean of its vertices.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kRotorSource = "schema:drone/rotor";
inline constexpr std::string_view kBodySource = "schema:drone/airframe";
inline constexpr double kRotorMaxVelocity = 1000.0;                     // rad/s
inline constexpr double kRotorVelocityLimit = kRotorMaxVelocity * 2.0;  // rad/s, twice the max
inline constexpr double kRotorEffortLimit = 100.0;                      // N·m

// Largest spread of a group's centroids along the plane normal, as a
// fraction of their spread within the plane.
inline constexpr double kRotorCoplanarTol = 0.15;
// Smallest in-plane spread of a group's centroids, as a fraction of the
// assembly's bounding-box diagonal.
inline constexpr double kRotorMinSpanFrac = 0.2;
inline constexpr int kMinRotors = 3;
inline constexpr int kMaxRotors = 8;
// Largest thickness of a flat disc along the normal, as a fraction of its
// smaller extent across.
inline constexpr double kDiscFlatness = 0.5;
// Station-matching tolerance, as a fraction of the smallest distance between
// two stations.
inline constexpr double kStationTolFrac = 0.25;

struct RotorLayout {
  std::string body;  // the airframe part's name
  // One list per rotor station: the parts that turn with it, bottom-up along
  // the spin axis; the first is the hub that carries the spin joint, the
  // later ones are fixed to the hub.
  std::vector<std::vector<std::string>> stations;
  // Parts held rigidly to the airframe: the lowest part of every station
  // that held more than one part (the stators), in station order.
  std::vector<std::string> fixed;
  Triple axis{0.0, 0.0, 1.0};  // common spin axis, unit, pointing up

  // Every name of every station, once; neither `body` nor `fixed`.
  std::set<std::string> rotor_parts() const;
};

// Mean of the part's vertices; the part must have at least one vertex.
Triple rotor_centroid(const AssemblyPart& part);

// The axis index along which the centroids (one row per group member) barely
// move while spreading widely across it: k is the axis of least spread (the
// lowest index on a tie); nullopt when the spread across k is below
// kRotorMinSpanFrac * diag or the spread along k is above kRotorCoplanarTol
// times the spread across (both bounds pass).
std::optional<int> coplanar_axis(const Vertices& centroids, double diag);

// The part is a disc lying flat in the plane normal to axis_k: its extent
// along axis_k is at most kDiscFlatness times the smaller extent across;
// false when that extent across is 1e-9 or less.
bool lies_flat(const AssemblyPart& part, int axis_k);

// +1.0 or -1.0, the way along axis_k that is up: the rotor plane at
// plane_pos sits on top, so up is the side with less of the aircraft beyond
// it (equal reach gives +1.0). Parts without vertices are skipped; throws
// std::invalid_argument when no part has one.
double orient_up(const std::vector<AssemblyPart>& parts, int axis_k, double plane_pos);

// The multirotor layout of the raw parts, or nullopt when they are not one.
// Only parts with at least 4 vertices take part. Replicated groups of 3 to 8
// identical parts (features::find_instance_groups) whose centroids are
// coplanar are recorded; those whose members all lie flat vote for the spin
// axis (the most voted index, the lowest on a tie). The largest recorded
// groups about that axis are the rotor columns; the first is the reference.
// The airframe is the part outside every column with the largest bounding
// box volume. Each column member joins the station of the nearest reference
// member within kStationTolFrac of the smallest distance between two
// reference members, or is left out. Each station is ordered bottom-up; a
// station of several parts gives its lowest part to `fixed`.
// nullopt: fewer than 4 usable parts, no flat coplanar group, no airframe
// candidate, or two reference members in one place. Changes nothing;
// errors of the geometry grouping reach the caller.
std::optional<RotorLayout> detect_rotor_layout(const std::vector<AssemblyPart>& parts);

// The multirotor tree for `layout` over the joints of the same parts:
//  - joints with an end among the stations or stators are dropped; joints
//    between other parts, the airframe's included, are kept as they are, in
//    order;
//  - airframe -> each stator: FIXED, kBodySource;
//  - per station, airframe -> hub: CONTINUOUS about layout.axis at the hub's
//    centroid, kRotorSource; hub -> every later station part: FIXED,
//    kRotorSource;
//  - a part outside the layout whose parent joint was dropped and that no
//    kept joint connects to the airframe any more is hung on the airframe:
//    FIXED, kBodySource (a camera gimbal on a stator arm stays attached).
// Every new joint has confidence 0.9 and default fields otherwise. Order:
// kept joints, stator joints, station by station the rotor joint and its
// fixed parts, then the re-hung parts in the order their joints were met.
// Throws std::invalid_argument for a station without parts or a hub that no
// part carries; the input is unchanged then.
std::vector<JointPrediction> build_rotor_tree(const std::vector<AssemblyPart>& parts,
                                              const std::vector<JointPrediction>& joints,
                                              const RotorLayout& layout);

}  // namespace kinemora::joints
