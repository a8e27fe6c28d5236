#pragma once
// Which joints the vision model is asked about, and the text of the one user
// message that lists them. Pure.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::vlm {

// Confident fixed joints are never asked about: the model settles type,
// intent and limits, it does not confirm rigid connections.
inline constexpr double kFixedCandidateBelow = 0.85;

// Every revolute, continuous or prismatic joint, and every fixed joint with
// confidence below kFixedCandidateBelow; copies, in input order.
std::vector<JointPrediction> candidate_joints(const std::vector<JointPrediction>& joints);

// The message text and the candidates; ("", {}) when there is none. The
// source file's name, when given and not empty, leads the text verbatim.
std::pair<std::string, std::vector<JointPrediction>> build_user_text(
    const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
    const std::optional<std::string>& source_name = std::nullopt);

}  // namespace kinemora::vlm
