#include "kinemora/pipeline/joint_stage.hpp"

#include <set>
#include <string>

#include "kinemora/pipeline/derive.hpp"

namespace kinemora::pipeline {

void make_names_unique(Parts& parts) {
  std::set<std::string> used;
  for (const auto& p : parts) used.insert(p.mesh.name);
  std::set<std::string> seen;
  for (auto& p : parts) {
    if (seen.insert(p.mesh.name).second) continue;
    for (int k = 1;; ++k) {
      const std::string candidate = p.mesh.name + "_" + std::to_string(k);
      if (!used.count(candidate)) {
        p.mesh.name = candidate;
        used.insert(candidate);
        seen.insert(candidate);
        break;
      }
    }
  }
}

std::pair<Parts, Joints> minimal_joint_stage(const std::filesystem::path& input_path, Parts parts,
                                             const PipelineOptions& options, JointStageOutputs& out) {
  std::vector<DrivePair> drive_pairs;
  std::vector<std::string> missing;
  const StageOutLists lists{&out.loops, &drive_pairs, &out.vlm_reports, &out.schema_reports, &missing};
  auto result = prepare_parts_and_joints(input_path, std::move(parts), options, lists, default_derivation_services());
  for (const auto& p : drive_pairs) out.drive_pairs.push_back(to_json(p));
  if (!missing.empty()) {
    std::string labels;
    for (const auto& m : missing) labels += (labels.empty() ? "" : ", ") + m;
    out.warnings.push_back(unavailable_line("joint-derivation passes (" + labels + ")"));
  }
  return result;
}

void default_actuated(Joints& joints) {
  for (auto& j : joints) {
    if (j.kind == JointKind::FIXED || j.actuated) continue;
    j.actuated = !j.mimic.has_value();
  }
}

}  // namespace kinemora::pipeline
