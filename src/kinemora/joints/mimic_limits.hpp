#pragma once
// A mimic follower's range is where its leader's range takes it.
//
// Limits reach a follower from several passes (the linkage's own pivots, the
// name priors' type-wide ranges), none of which looks at the coupling; a
// follower whose range does not hold the leader's mapped range stops the
// leader in a simulator that enforces both (MuJoCo locks a four-bar gripper
// a few hundredths of a radian from closed).
//
// follow_leader_limits(joints): changes the records in place and returns how
//   many it changed. A joint is a candidate when it is REVOLUTE or PRISMATIC,
//   has a mimic whose leader (the joint whose child is the mimic's first) is
//   REVOLUTE or PRISMATIC with limits, and its own source is not declared
//   (is_declared_source: an authored range stays as authored). The leader's
//   [lower, upper] times the multiplier, ordered, is the mapped range; a
//   candidate whose limits are unset or do not hold it (kMimicRangeSlack of
//   slack on each side) takes exactly the mapped range, and the leader's
//   limit provenance as its limits_source. A follower that already holds the
//   leader's range keeps its own, unless the geometry read the leader's
//   range onto its side (side_read_from_geometry, closing_side.hpp: the side
//   that closes its finger, or the free side of a hinge at its stop): the
//   follower then goes with it and takes the mapped range too; one that holds exactly that range and provenance is left.
//
// map_followers_to_leaders(joints, followers): every REVOLUTE or PRISMATIC
//   joint whose child is in `followers`, with a mimic whose leader has a
//   range, takes exactly the leader's mapped range (and its limit
//   provenance), whether or not its own held it and whatever its source; a
//   follower of one of them takes the range its leader was just given.
//   Returns how many joints changed. For a caller that knows the leader's
//   range changed since the follower's was set (apply, after the person
//   edited it): the range the follower holds was mapped from the old one.
#include <set>
#include <string>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kMimicRangeSlack = 1e-6;

int follow_leader_limits(std::vector<JointPrediction>& joints);

int map_followers_to_leaders(std::vector<JointPrediction>& joints, const std::set<std::string>& followers);

}  // namespace kinemora::joints
