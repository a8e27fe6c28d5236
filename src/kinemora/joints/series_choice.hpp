#pragma once
// Of two coaxial hinges in series, which one a drive makes.
//
// Where two hinges read from the geometry share one axis line through a
// part between them, only one turns. The upstream one is kept as a rule:
// the first hinge of a chain is usually the drive's. But a hinge whose
// parent is a cover or shell (is_cosmetic_link) is no drive's: a shell
// carries no bearing, and the cosmetic pass fixes such a hinge later, so
// keeping it would leave the pair with no hinge at all. Then the hinge
// below it, where the part turns against the next one, is the drive's.
//
// cosmetic_upstream_yields(up, down, parent): both sources begin
// "geometric:" (guesses, not declared joints) and `parent`, the part
// named by up's parent (null when no part carries that name), is a
// cosmetic link.
#include "kinemora/joints/cosmetic.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline bool cosmetic_upstream_yields(const JointPrediction& up, const JointPrediction& down,
                                     const AssemblyPart* parent) {
  return parent != nullptr && up.source.rfind("geometric:", 0) == 0 && down.source.rfind("geometric:", 0) == 0 &&
         is_cosmetic_link(*parent);
}

}  // namespace kinemora::joints
