#pragma once
// Merges the vision model's opinions into the inferred joints, in place.
//
// Division of labour: an agreement raises confidence to kAutoConfidence; a
// revolute/continuous disagreement goes the model's way unless the source is
// protected (model::is_protected_source: declared kinds are never re-typed);
// any other disagreement is kept by a confident or protected engine joint (a confident model then caps
// it below the review bar and records the dispute), and adopted when the
// engine is unsure. Intent and travel limits come from the model for joints
// that end movable (intent only where the engine left it open; limits for
// revolute and prismatic only, never over a human, library, multi-pose,
// contract or mate source, and never a non-finite bound). Parents,
// children, origins and existing axes of movable joints are never changed.
// A joint whose kind or limits the model decided is tagged
// "vlm:haiku(<previous source>)". A "none" opinion changes no kind.
#include <map>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/vlm/opinion.hpp"

namespace kinemora::vlm {

inline constexpr double kAutoConfidence = 0.86;   // just above the review gate's default bar
inline constexpr double kReviewCap = 0.84;        // just below it
inline constexpr double kDisagreeMin = 0.7;       // model confidence that records a dispute

using Opinions = std::map<std::string, VlmJointOpinion>;

// "vlm:haiku(" + source + ")" ("default" for an empty source); a source that
// already begins "vlm" is returned as it is.
std::string vlm_tag(const std::string& source);

// The report: "agree", "adopted", "refined", "kept_engine", "limits_filled",
// "intent_filled", "disagreements", "opinions" (one log entry per joint with
// an opinion, in joint order).
Json reconcile(std::vector<JointPrediction>& joints, const Opinions& opinions, double auto_threshold = 0.85);

}  // namespace kinemora::vlm
