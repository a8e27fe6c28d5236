#pragma once
// Screw joints: lead screws, ball screws, acme screws, worms, threaded rods,
// power, jack and screw shafts couple a turn about an axis to a travel along
// it by a fixed lead (metres per revolution, `screw_lead`). Threads are
// cosmetic in CAD and invisible in a mesh, so names decide; the lead is read
// from the name when it encodes one.
//
// detect_screw(parts, joints, derive_axis = features::derive_axis): re-types joints in place and
// returns how many it promoted; it never adds, removes or reorders joints
// and changes no part. A candidate is a REVOLUTE or PRISMATIC joint whose
// source is not declared (is_declared_source) and whose child's or parent's
// name (the names alone) is a screw name. A candidate without an axis takes
// derive_axis of its child part (also when only the parent is screw-named);
// when the child part is missing or gives no axis the joint stays as it was.
// A present axis is used as it is. The promoted joint gets kind SCREW, the
// lead of its child's name, else of its parent's name, else kDefaultLead
// when it has none (a present lead stays), placeholder limits (0.0, 0.1)
// when it has none, confidence max(old, 0.6) and source "name:screw".
// Present limits become the travel along the axis in metres: a prismatic
// joint's stay, a revolute joint's angles (radians) are turned into the
// travel they give at the joint's lead (angle x lead / 2 pi). Errors of derive_axis reach the caller; joints
// changed before keep their changes.
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "kinemora/features/motion_axis.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kDefaultLead = 0.008;  // m per revolution
// Accepted leads read from a name, millimetres, both bounds included.
inline constexpr double kMinLeadMm = 0.1;
inline constexpr double kMaxLeadMm = 100.0;

// The screw vocabulary, searched anywhere, any letter case, no letter
// directly before or after: lead screw, ball screw, acme, worm (alone or
// with gear or shaft), threaded rod, power screw, screw shaft, jack screw
// (an optional '_' or ' ' between the words; "leadscrew2" and "worm_shaft"
// match, "MyLeadScrew", "worms" and "lead-screw" do not).
bool is_screw_name(std::string_view name);

// The lead a name encodes, metres per revolution, or nullopt. The first of
// these rules whose pattern occurs decides, even when its number is out of
// range (then nullopt):
//  1. an explicit lead: "lead 8mm", "lead_8 mm", "8mm_lead";
//  2. a pitch, times the thread starts when a start count occurs anywhere
//     (0 starts count as 1): "pitch5_2start" gives 10 mm;
//  3. a thread designation tr/t/m, diameter, 'x' or U+00D7, lead, starting at
//     a word boundary: "Tr8x2", "M8x1.25", "Tr 8 × 2" ("screw_Tr8x2" is none:
//     the underscore joins the words);
//  4. a bare token t and digits: "T8" gives 8 mm.
// A lead outside [kMinLeadMm, kMaxLeadMm] or one that is no finite number
// gives nullopt.
std::optional<double> parse_lead_from_name(std::string_view name);

// The motion axis of a part (unit, any sense), or nullopt.
using AxisDeriver = std::function<std::optional<Triple>(const AssemblyPart&)>;

int detect_screw(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                 const AxisDeriver& derive_axis = features::derive_axis);

}  // namespace kinemora::joints
