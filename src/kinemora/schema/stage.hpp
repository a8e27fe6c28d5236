#pragma once
// The schema stage: the one call through which a conversion uses the
// archetype library.
//
// apply_schema(parts, joints, robot_class, enabled): report starts as
// {"matched": null, "score": 0.0, "tier": null, "candidates": []}. Disabled or
// a blank class text: (joints unchanged, report) without loading the library.
// Otherwise the text (untrimmed) is matched against the shipped library; the
// candidates (at most 5, serialised) are listed; with a best hit "matched",
// "score" (rounded to 4 places), "tier" and "confident" (unrounded score >=
// 0.45) are set; a confident hit is applied (apply_archetype with every switch
// on and the structural layout of assign_roles_structural) and its report
// stored under "applied". Never throws: an error while
// matching or applying is reported under "error" and the joints given come
// back unchanged (application works on a copy).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::schema {

std::pair<std::vector<JointPrediction>, Json> apply_schema(const std::vector<AssemblyPart>& parts,
                                                          std::vector<JointPrediction> joints,
                                                          const std::optional<std::string>& robot_class,
                                                          bool enabled = true);

}  // namespace kinemora::schema
