#pragma once
// Instance joint vote: identical part instances should move alike. The
// joints whose child belongs to one instance group vote on the joint kind,
// and a kind that wins a large enough share is given to the outliers.
//
// In:  the parts (for the instance groups and the outliers' own axes) and
//      the joint list, changed in place.
// Out: the number of joints changed. No joint is added, removed or
//      reordered.
// Fails: whatever find_instance_groups throws, before any joint changes.
//
// Rules: parts are looked up by mesh name and joints by child (the later
// entry wins on a repeated key). A FIXED joint whose source starts with
// kInstanceVoteAbstainSource (left fixed only because no joint test fired)
// does not vote, though it may take the group's answer; every other joint of
// the group votes. A group with at least 2 voting joints is decided when the
// winning kind (most votes; ties to the kind whose first voting joint comes
// first) holds a share >= min_fraction of the votes and not every joint of
// the group already has it.
// An outlier of a movable winning kind (revolute, continuous, prismatic)
// keeps its own finite axis or takes the axis of its own largest B-rep cylinder;
// without either it is left unchanged. A changed joint takes the winning
// kind, the limits of the first voting joint of that kind (movable) or no
// axis and limits (other kinds), source "pattern:instance-vote" and
// confidence >= 0.85.
//
// Joints whose source starts with "step:ap242", "onshape:", "human",
// "library" or "multipose" (native CAD mates, human decisions, the part
// library, measured motion) vote but are never changed by the vote.
#include <optional>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::features {

inline constexpr double kInstanceVoteMinFraction = 0.6;
inline constexpr double kInstanceVoteConfidenceFloor = 0.85;
inline constexpr std::string_view kInstanceVoteSource = "pattern:instance-vote";
inline constexpr std::string_view kInstanceVoteAbstainSource = "geometric:fixed-default";

// Whether a joint's source marks a decision the vote must not override.
bool is_protected_joint_source(std::string_view source);

// The part's own axis: the direction of its largest B-rep cylinder (the
// first of equal areas) made unit length, as stored (no sign
// normalisation); nullopt without B-rep cylinders or when that direction is
// not finite or no longer than 1e-9.
std::optional<Triple> derive_instance_axis(const AssemblyPart& part);

int propagate_within_instances(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                               double min_fraction = kInstanceVoteMinFraction);

}  // namespace kinemora::features
