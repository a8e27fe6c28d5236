#pragma once
// The canned humanoid motions of a performance package, and the two rules that
// turn a motion into joint angles at a point of its looping cycle.
//
// A motion is addressed by joint role ("knee", "shoulder_pitch") and side, not
// by one robot's joint names, so any humanoid whose joints carry role names
// (j_left_knee, j_torso) can perform it. Motions are JSON objects, members in
// order: "period" (s per cycle), "advance" (m/s the base glides forward; only
// where it glides), "description", "tracks". A track: "base" (the role),
// "sides" ("both", "left" or "right"; absent reads "both"), "right_phase"
// (cycles added for right-side joints; absent 0.0), "mirror" (negate on
// right-side joints; absent false), "keys" ([phase, angle] pairs, radians).
//
// The package's players carry their own copies of sample_track and
// joint_angles and read the library from the file motions_json writes; these
// are the definitions those copies follow. Angles assume +x forward, +y left,
// +z up.
//
// sample_track(keys, phase): phase taken modulo 1 into [0, 1); keys sorted by
// phase (stable, the caller's list untouched); at or before the first key its
// angle; else linear between the first consecutive pair (p0 <= p <= p1), a
// pair of equal phases giving its second angle; after the last key its angle.
// Never interpolates across the wrap. Throws std::out_of_range on no keys,
// nlohmann's type error on a key that is not a [number, number] pair.
//
// joint_angles(motion, joints, phase): every joint of the table at 0.0, in its
// order; then each track in order sets the joints of its base (and of its side
// when "sides" is "left" or "right"), a right-side joint sampled at phase +
// right_phase and negated when mirror is set; a later track overwrites. A track
// without "base" or "keys" throws as soon as it is reached.
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::ros2::perform {

inline constexpr std::string_view kDefaultMotion = "wave";

// The twelve roles a motion may address (nothing checks tracks against it).
const std::set<std::string>& known_bases();

// The library: motion name -> motion, in library order (arms_up_down, wave,
// squat, march, walk). Built once; never changed.
const Json& motions();

// The motion names, in library order.
std::vector<std::string> known_motions();

// {"motions": the library, "default": kDefaultMotion}: `indent` blanks per
// level, every member and element on its own line, numbers as the shortest
// round-trip decimal with a fractional part, non-ASCII as \u escapes, no final
// line feed.
std::string motions_json(int indent = 2);

double sample_track(const Json& keys, double phase);

// One joint of a joint table: its name and its (base, side) pair.
struct JointRole {
  std::string name;
  std::string base;
  std::string side;  // "left", "right" or "center"
};

std::vector<std::pair<std::string, double>> joint_angles(const Json& motion, const std::vector<JointRole>& joints,
                                                         double phase);

}  // namespace kinemora::ros2::perform
