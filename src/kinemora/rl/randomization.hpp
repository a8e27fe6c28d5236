#pragma once
// Domain-randomization ranges of one conversion for reinforcement-learning
// training: a range for each movable joint's limits, a mass-scale range for
// each link and fixed friction and restitution sweeps. A range is as wide as
// the recovered value is uncertain: limits from a prior, a placeholder or a
// guess get a wide range, measured or reviewed ones a narrow one, and low
// confidence widens either; a mass from an exact watertight integration gets
// a narrow range, repaired, voxel and hull fallbacks wider ones. Bounds, not
// measurements; engine-neutral. Every range is ordered, lower bound first.
// Pure: nothing of the result is changed and no state is kept.
#include <optional>
#include <string>
#include <string_view>

#include "kinemora/json.hpp"
#include "kinemora/pipeline/result.hpp"

namespace kinemora::rl {

inline constexpr std::string_view kRandomizationSchema = "kinemora.rl.randomization/1";

struct RandomizationSpec {
  std::string robot_name;
  Json joints = Json::array();   // {"joint", "kind", "confidence", "limits_source"[, ranges]}
  Json links = Json::array();    // {"link", "mass_method", "mass_scale_range"}
  Json physics = Json::object(); // {"friction_range", "restitution_range"}

  // {"schema", "robot_name", "note", "joints", "links", "physics"}.
  Json to_dict() const;
};

// The spec of a conversion: one joint entry per revolute, continuous or
// prismatic joint (ranges only for revolute and prismatic joints with
// limits), one link entry per joint end (sorted by code point), the physics
// sweeps. Malformed inertia records (no "name") throw.
RandomizationSpec build_randomization(const pipeline::ConversionResult& result);

// Half-width fraction of a joint's limit range, 0.05 to 0.3, rounded to 4
// decimals: 0.25 for a source naming a prior or guess, 0.05 for a measured or
// reviewed one, 0.12 otherwise, widened by low confidence.
double limit_uncertainty(const std::optional<std::string>& source, double confidence);

}  // namespace kinemora::rl
