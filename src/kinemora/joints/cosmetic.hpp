#pragma once
// Cosmetic parts: covers, shells, hatches, handles, logos, bumpers, trim
// rings. They are fastened to a body and carry no motion of the robot's own;
// a rim or a channel read on them by geometry alone (a round trim ring, the
// groove a hatch sits in) is no joint.
//
// is_cosmetic_name(name): the name holds one of the words cover, shell,
// hatch, handle, logo, badge, emblem, decal, sticker, label, bumper,
// fairing, trim, bezel, grille, nameplate or ring (an optional plural "s"),
// any letter case, with no letter directly before or after ("Top_Shell",
// "hatch_0", "Ring_Small_2" match; "bearing", "spring", "shellac" do not).
// An empty name never matches.
//
// is_cosmetic_link(part): the part's name and every name in its
// `merged_from` are cosmetic names: a link merged from a cosmetic part and a
// structural one is no cosmetic link.
//
// fix_cosmetic_joints(parts, joints): judged on rigid bodies (links joined
// by FIXED joints are one body, see RigidBodies), so a cover merged into its
// carrier and a cover fixed onto it give one answer. A body is cosmetic when
// every link of it is (is_cosmetic_link; a name no part carries is not).
// First every movable joint whose source is a geometric guess (begins with
// "geometric:") and whose child's body is cosmetic becomes FIXED: the cover
// is fastened and from then on one body with its carrier. Then every such
// joint still left whose parent's body is cosmetic (a cover at the top of
// the tree, the body hung on it) becomes FIXED too; a part that moves on a
// fastened cover keeps its joint, which is its motion on the carrier.
// FIXED means: no axis and no limits, source kSourceCosmeticFixed and
// confidence kCosmeticFixedConfidence (below the auto-accept cut-off, so the
// review still shows it); origin, names and everything else stay. Declared,
// human, named-hardware, wheel and mechanism sources are evidence of guided
// motion and are never touched. Returns how many joints changed; adds,
// removes and reorders nothing. Pure otherwise.
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceCosmeticFixed = "name:cosmetic-fixed";
inline constexpr double kCosmeticFixedConfidence = 0.7;

bool is_cosmetic_name(std::string_view name);

bool is_cosmetic_link(const AssemblyPart& part);

int fix_cosmetic_joints(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
