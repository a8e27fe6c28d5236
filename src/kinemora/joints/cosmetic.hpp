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
// fix_cosmetic_joints(parts, joints): every movable joint whose source is a
// geometric guess (begins with "geometric:") and whose parent or child link
// is cosmetic (is_cosmetic_link; a name no part carries is not) becomes
// FIXED, with no axis and no limits, source kSourceCosmeticFixed and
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
