#pragma once
// Inferred hinges on structural and plumbing members are frozen: a rail, a
// tube, a chain or a beam bolted into a frame shows coaxial cylinders to the
// B-rep classifier, yet it never turns.
//
// is_structural_member(name): the name holds a structural word (rail, pipe,
// tube, chain, hose, cable, channel, girder, conduit, stringer,
// crossmember / cross member / cross_member anywhere; mast, duct, beam,
// frame and tie only as whole words, the underscore counting as a word
// character) and no keep word (wheel, tyre, tire, caster, castor, roller,
// fork, tine, hinge, pivot). Letter case is ignored (Unicode case folding);
// an empty name is none; a name with invalid UTF-8 is searched without
// throwing.
//
// demote_structural_members(joints): in place, in list order; a REVOLUTE or
// CONTINUOUS joint whose child is a structural member and whose source
// begins with one of kStructuralInferredSources becomes FIXED
// ("structural:fixed-member", no axis, no limits, confidence max(old,
// 0.85)); every other field keeps its value. Prismatic joints (a hydraulic
// ram named like a pipe) and declared joints (native mates, people, the
// catalog, multi-pose solves) are never touched. Returns the demoted child
// names, one per joint, in list order.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kStructuralConfidenceFloor = 0.85;
inline constexpr std::string_view kSourceStructuralMember = "structural:fixed-member";

// Sources of inferred joints this pass may freeze. Narrower than
// kInferredSources: of the B-rep tags only coaxial pairs and rigid contacts
// (a press fit, a servo output or a telescoping pair is a different reading).
inline constexpr std::array<std::string_view, 7> kStructuralInferredSources = {
    "brep:coaxial", "brep:rigid", "geometric", "geom:", "ml:", "pattern:", "corpus:"};

bool is_structural_member(std::string_view name);

std::vector<std::string> demote_structural_members(std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
