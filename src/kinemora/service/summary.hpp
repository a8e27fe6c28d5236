#pragma once
// The result summary the web front end reads from a finished job: a JSON
// object made once per conversion (or re-export) and stored on the job.
//
// Keys in order; a conditional key that does not apply is left out (never
// false, never null): "robot_name", "num_links", "num_joints",
// "validation_warnings", "gate" (the review gate of the joints, with the
// physics screen's reasons when there was one), "sim" (the physics screen),
// "loops" ([{"parent", "child", "kind"}], when there are loop joints),
// "cut_planes" (non-empty), "has_sdf", "has_usd", "has_world" (true when
// written), "sensors" (non-empty), "provenance" (left out when it cannot be
// built), "vlm", "roundtrip", "template_report", "schema_report",
// "role_report", "warm_start", "sim_repair" (each when the report exists,
// even empty), "has_original" (a "<robot>.original.glb" beside the URDF
// now), "has_simspec", and with `applied` "corrections_applied" and
// "corrections".
#include <optional>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/pipeline/result.hpp"

namespace kinemora::service {

// What a re-export from an edited review document changed.
struct AppliedCorrections {
  int num_joints_changed = 0;
  std::vector<Json> corrections;
};

Json summarize(const pipeline::ConversionResult& result,
               const std::optional<AppliedCorrections>& applied = std::nullopt);

// A ConversionResult from the JSON form a conversion in the child process
// hands back (security::conversion_result_json); the gate is left unset.
pipeline::ConversionResult conversion_result_from_json(const Json& value);

}  // namespace kinemora::service
