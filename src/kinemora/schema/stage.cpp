/*
 * Runs the matcher and then the applier and fills one JSON report along the way, so each early
 * return hands back what had been learned by then. The joints travel through by value: exits that
 * apply nothing move them out unchanged, and only a completed application replaces them. Which
 * keys the report holds tells the outcomes apart.
 */
#include "kinemora/schema/stage.hpp"

#include "kinemora/number_format.hpp"
#include "kinemora/schema/apply.hpp"
#include "kinemora/schema/match.hpp"
#include "kinemora/schema/structural_roles.hpp"
#include "kinemora/text.hpp"

namespace kinemora::schema {

std::pair<std::vector<JointPrediction>, Json> apply_schema(const std::vector<AssemblyPart>& parts,
                                                          std::vector<JointPrediction> joints,
                                                          const std::optional<std::string>& robot_class,
                                                          bool enabled) {
  Json report = Json::object();
  report["matched"] = nullptr;
  report["score"] = 0.0;
  report["tier"] = nullptr;
  report["candidates"] = Json::array();
  const std::string text = robot_class.value_or("");
  if (!enabled || strip_utf8(text).empty()) return {std::move(joints), std::move(report)};
  try {
    auto [best, candidates] = match_archetype(text);
    for (std::size_t i = 0; i < candidates.size() && i < 5; ++i) report["candidates"].push_back(to_json(candidates[i]));
    if (!best) return {std::move(joints), std::move(report)};
    report["matched"] = best->archetype.id;
    report["score"] = round_half_even(best->score, 4);
    report["tier"] = best->tier;
    report["confident"] = best->confident();
    if (!best->confident()) return {std::move(joints), std::move(report)};
    // Joints are passed without a move here, because the handlers below still have to return them
    // if the application throws.
    auto [applied, applied_report] = apply_archetype(parts, joints, best->archetype, {.layout = assign_roles_structural});
    report["applied"] = std::move(applied_report);
    return {std::move(applied), std::move(report)};
  } catch (const std::exception& e) {
    report["error"] = e.what();
  } catch (...) {
    report["error"] = "unknown error";
  }
  return {std::move(joints), std::move(report)};
}

}  // namespace kinemora::schema
