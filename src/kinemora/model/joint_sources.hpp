#pragma once
// Provenance prefixes of a joint's `source` / `limits_source`: which decisions
// are authoritative and must not be overwritten by a later guess. One table
// for every pass that asks, so the passes cannot drift apart.
//
// Every test is a case-sensitive prefix test on the text as stored.
//   kProtectedJointSources: joints whose kind and axis come from a native CAD
//     mate, a person, the part catalog or a multi-pose solve; instance
//     propagation leaves them alone.
//   kProtectedLimitSources: limits a datasheet (the part catalog's servo
//     travel) never replaces: the joint sources above plus contracts and
//     SolidWorks mates.
//   kAuthoritativeLimitSources: limits the review gate counts as real travel
//     rather than a placeholder, and the self-collision sweep never replaces
//     (limits an assembly contract declares among them).
//   kDeclaredJointSources: joints declared by someone who knew (a person, a
//     native CAD mate, a contract, a SolidWorks mate, the part catalog, a
//     multi-pose solve). A pass that re-types, demotes or re-limits joints
//     by guess (hardware names, bore patterns, sub-assembly gates) leaves
//     them alone unless the pass itself wrote that source.
//   kMergeableRigidSources: FIXED joints confident enough that rigid-group
//     consolidation fuses their two parts into one link (hardware demotions,
//     press fits, fastened native mates, servo passes, coaxial collapses,
//     rigid contacts, multi-bolt demotions, multirotor schema joints, the
//     spring-held pin of a parallelogram finger). The
//     conservative "geometric:fixed-default" is not among them.
//   kConfidentDofSources: movable joints that the sub-assembly gate never
//     freezes (catalog parts, native mates, servo outputs, telescoping pairs,
//     wheels).
//   kInferredSources: joints inferred from B-rep faces, mesh geometry,
//     learned models, instance patterns and corpus priors: the only ones the
//     cylinder-body grounding may freeze.
//   kPriorTypeAuthoritySources: joints whose type the name and shape priors
//     never promote (B-rep readings included: a B-rep joint was measured).
//   kPriorRefineProtectedSources: revolute joints the name priors never
//     refine to continuous (a B-rep revolute may be refined).
//   kPriorLimitAuthoritySources: joints whose limits the name and shape
//     priors never fill.
//   kPriorVetoEligibleSources: geometry-only moving joints that a nearly
//     unanimous "rigid" name prior may turn back into fixed ones.
//   kMotionAuthoritySources: joints whose limits and actuated intent the
//     motion priors never override (the vision model among them; "onshape"
//     without a colon).
// limit_provenance(joint): `limits_source` when set and not empty, else
// `source`.
//
// kAutoAcceptConfidence: the confidence at or above which the review gate
// takes a joint without review; a fixed joint below it is a weak geometric
// reading that a name match may override.
#include <array>
#include <string_view>

#include "kinemora/models.hpp"

namespace kinemora::model {

inline constexpr double kAutoAcceptConfidence = 0.85;

inline constexpr std::array<std::string_view, 5> kProtectedJointSources = {"step:ap242", "onshape:", "human",
                                                                           "library", "multipose"};

inline constexpr std::array<std::string_view, 7> kProtectedLimitSources = {
    "human", "step:ap242", "onshape:", "contract:", "sw:mate-", "library", "multipose"};

inline constexpr std::array<std::string_view, 10> kAuthoritativeLimitSources = {
    "human",    "library",       "multipose",        "vlm", "corpus:motion(", "sim:self-collision-sweep",
    "sw:mate-", "onshape:mate-", "solidworks:mate-", "contract:declared"};

inline constexpr std::array<std::string_view, 7> kDeclaredJointSources = kProtectedLimitSources;

inline constexpr std::array<std::string_view, 10> kMergeableRigidSources = {
    "fastener:",          "bearing:fixed-race", "brep:press-fit",       "step:ap242-fastened", "servo:",
    "collapse:",          "brep:rigid-contact", "brep:multibolt-rigid", "schema:drone/",
    "geometric:parallelogram-rigid"};

inline constexpr std::array<std::string_view, 6> kConfidentDofSources = {
    "library:", "onshape:", "step:ap242", "brep:servo-output", "brep:telescoping", "geom:wheel"};

inline constexpr std::array<std::string_view, 6> kInferredSources = {"brep:",    "geometric", "geom:",
                                                                     "ml:",      "pattern:",  "corpus:"};

inline constexpr std::array<std::string_view, 6> kPriorTypeAuthoritySources = {
    "step:ap242", "onshape:", "human", "library", "multipose", "brep:"};

inline constexpr std::array<std::string_view, 5> kPriorRefineProtectedSources = {"step:ap242", "onshape:", "human",
                                                                                 "library", "multipose"};

inline constexpr std::array<std::string_view, 5> kPriorLimitAuthoritySources = {"human", "library", "multipose",
                                                                                "step:ap242", "onshape:"};

inline constexpr std::array<std::string_view, 7> kPriorVetoEligibleSources = {
    "brep:coaxial-pair", "brep:prismatic-walls", "brep:structural-pivot", "geometric", "geom:wheel", "ml:",
    "pattern:"};

inline constexpr std::array<std::string_view, 6> kMotionAuthoritySources = {"human",   "library",    "multipose",
                                                                            "onshape", "step:ap242", "vlm"};

// True when `source` begins with one of `prefixes`.
template <std::size_t N>
constexpr bool source_has_prefix(std::string_view source, const std::array<std::string_view, N>& prefixes) noexcept {
  for (std::string_view p : prefixes)
    if (source.substr(0, p.size()) == p) return true;
  return false;
}

// Kind and axis of a joint with this source are authoritative.
bool is_protected_source(std::string_view source) noexcept;

// A declared joint (kDeclaredJointSources) that guessing passes leave alone.
bool is_declared_source(std::string_view source) noexcept;

// The text that says where a joint's limits came from.
std::string_view limit_provenance(const JointPrediction& joint) noexcept;

// The joint has limits and they must not be replaced by datasheet values.
bool has_protected_limits(const JointPrediction& joint) noexcept;

}  // namespace kinemora::model
