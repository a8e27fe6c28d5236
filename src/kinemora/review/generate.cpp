/*
 * Builds the review document by running the confidence gate once over the joints and reusing each
 * decision's cut-off for the row's flags. When parts are given, link names are mapped to geometry
 * signatures and member part names, and each row looks up its parent and child in both maps. Rows
 * and gate decisions share one order, which the pairing by index relies on. The serialized gate
 * summary goes in last.
 */
#include "kinemora/review/generate.hpp"

#include <algorithm>
#include <exception>

#include "kinemora/parallel.hpp"
#include "kinemora/review/gate.hpp"

namespace kinemora::review {

// Unlike gate_one, this tests limits for a continuous joint too and doesn't look at mimic, so a
// row can carry a flag for which the gate lists no need.
std::vector<std::string> flags_for(const JointPrediction& j, double threshold) {
  std::vector<std::string> flags;
  if (is_single_axis(j.kind)) {
    if (needs_real_limits(j)) flags.emplace_back(kFlagPlaceholderLimits);
    if (!j.actuated.has_value()) flags.emplace_back(kFlagIntentUnknown);
  }
  if (j.confidence < threshold) {
    flags.emplace_back(j.kind == JointKind::FIXED ? kFlagReviewType : kFlagLowConfidence);
  }
  return flags;
}

std::map<std::string, std::string> signatures(const std::vector<AssemblyPart>& parts,
                                              const SignatureFn& signature_key) {
  std::map<std::string, std::string> out;
  if (!signature_key) return out;
  // Each part's key in its own slot, on several threads; the map is filled in
  // part order afterwards, so a repeated name keeps its last part's key.
  std::vector<std::optional<std::string>> keys(parts.size());
  // Each call writes only its own slot, so the threads need no lock; a nameless part leaves its
  // slot empty.
  parallel_for_index(parts.size(), [&](std::size_t i) {
    if (parts[i].mesh.name.empty()) return;
    try {
      keys[i] = signature_key(parts[i]);
    } catch (const std::exception&) {
      // A link identity is a hint: one that cannot be computed is left out.
    }
  });
  // An empty slot is skipped, so if the last part of a repeated name failed, an earlier part's key
  // stands.
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (keys[i]) out[parts[i].mesh.name] = std::move(*keys[i]);
  return out;
}

std::map<std::string, std::vector<std::string>> constituents(
    const std::vector<AssemblyPart>& parts) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& part : parts) {
    const std::string& name = part.mesh.name;
    if (name.empty()) continue;
    std::vector<std::string> names = part.mesh.merged_from;
    names.push_back(name);
    // Byte order of UTF-8 text is code-point order.
    std::sort(names.begin(), names.end());
    // unique removes only neighbouring repeats, so it needs the sort: a link "arm" merged from
    // "bolt" and "arm" ends as arm, bolt.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    out[name] = std::move(names);
  }
  return out;
}

ReviewDocument build_review(const std::string& robot_name, const std::string& record_id,
                            const std::string& source_input,
                            const std::vector<JointPrediction>& joints, const Json& sim_report,
                            const joints::Calibration* calibration,
                            const std::vector<AssemblyPart>& parts,
                            const SignatureFn& signature_key) {
  ReviewDocument doc;
  doc.robot_name = robot_name;
  doc.record_id = record_id;
  doc.source_input = source_input;
  // The flags read the same cut-off as the gate's decision on each joint.
  const GateSummary gate = gate_joints(joints, kAutoAcceptThreshold, sim_report, calibration);
  doc.joints.reserve(joints.size());
  for (std::size_t i = 0; i < joints.size(); ++i)
    doc.joints.push_back(JointReview::from_prediction(joints[i], flags_for(joints[i], gate.decisions[i].threshold)));

  if (!parts.empty()) {
    const auto sigs = signatures(parts, signature_key);
    const auto members = constituents(parts);
    const auto find_sig = [&](const std::string& link) -> std::optional<std::string> {
      const auto it = sigs.find(link);
      return it == sigs.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const auto find_parts =
        [&](const std::string& link) -> std::optional<std::vector<std::string>> {
      const auto it = members.find(link);
      return it == members.end() ? std::nullopt
                                 : std::optional<std::vector<std::string>>(it->second);
    };
    // A link name missing from a map leaves that field unset; a failed signature doesn't keep the
    // row from getting its part names.
    for (auto& row : doc.joints) {
      row.parent_sig = find_sig(row.parent);
      row.child_sig = find_sig(row.child);
      row.parent_parts = find_parts(row.parent);
      row.child_parts = find_parts(row.child);
    }
  }

  doc.gate_summary = gate.to_dict();
  return doc;
}

}  // namespace kinemora::review
