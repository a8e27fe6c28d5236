#pragma once
// The forks of a lift truck and the platform of a lift table: in a static
// CAD pose they rest in their rails like bolted parts, so their joints come
// out FIXED. Found by part names, re-typed as vertical slides.
//
// Names (ASCII case ignored, searched anywhere):
//   fork: "fork|tine|tyne|carriage|pallet|\blift[_ ]?(plate|table|platform)\b"
//   never a fork: "rail|mast|guide|chain|hydraul|pipe|cylinder"
//   can carry forks and slide: "rail|railer|carriage|mast|lift|elevator|slide"
// is_fork_name(name): a fork word and no never-a-fork word.
// fork_lift_candidate_names(parts): the non-empty part names that are fork
//   names or can carry forks: the parts consolidation must not fuse before
//   detect_fork_lift has run.
//
// detect_fork_lift(parts, joints, up_axis): in place; returns the child names
// of the re-typed joints (each once).
//   up: up_axis scaled to unit length; +Z when unset or shorter than 1e-9.
//   Assembly height H: extent of all vertices along up (0 without vertices).
//   Fork joints: FIXED, fork-named child that is a part with vertices and
//     the parent of no CONTINUOUS joint (a fork holding a turning wheel is a
//     caster's or a bicycle's, not a lift's).
//   Carrier joints: FIXED, child is the parent of a fork joint and can carry
//     forks; each is re-typed with its own parent's travel (a mast under a
//     carriage, a chassis under a mast) and its child lifts.
//   Each fork joint whose parent does not lift is re-typed too; a fork on a
//     lifting carrier rides along FIXED.
//   Re-typing: PRISMATIC along up, limits (0, stroke) rounded to 6 decimals,
//   source "geom:fork-lift", confidence max(old, 0.7); the rest stays. The
//   stroke for a parent P is P's extent along up capped at H/2 when P is a
//   part with vertices and that is not zero, else 0.4 H; never below 1 mm.
// Any source qualifies: a static CAD pose declares the fork fixed as readily
// as contact does.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kForkMinConfidence = 0.7;
inline constexpr double kForkMinStroke = 0.001;

bool is_fork_name(std::string_view name);
std::set<std::string> fork_lift_candidate_names(const std::vector<AssemblyPart>& parts);
std::vector<std::string> detect_fork_lift(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                          const std::optional<Triple>& up_axis);

}  // namespace kinemora::joints
