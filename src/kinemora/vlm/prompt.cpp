/*
 * Selects the joints worth asking about and writes one text line for each, between a fixed
 * introduction and a closing instruction. build_user_text() filters first, then looks up each
 * child's mesh by name to state its size. It returns the filtered list beside the text, in the
 * same order, so the caller knows which joints were listed.
 */
#include "kinemora/vlm/prompt.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "kinemora/number_format.hpp"

namespace kinemora::vlm {

std::vector<JointPrediction> candidate_joints(const std::vector<JointPrediction>& joints) {
  std::vector<JointPrediction> out;
  for (const auto& j : joints) {
    // The comparison is strict, so a fixed joint at exactly 0.85 is left out. Spherical joints
    // fall outside both conditions.
    if (is_single_axis(j.kind) || (j.kind == JointKind::FIXED && j.confidence < kFixedCandidateBelow))
      out.push_back(j);
  }
  return out;
}

namespace {

// Axis-aligned extents in whole millimetres, "?" without a part or vertices.
std::string size_text(const std::map<std::string, const AssemblyPart*>& by_name, const std::string& name) {
  const auto it = by_name.find(name);
  if (it == by_name.end()) return "?";
  const auto& v = it->second->mesh.vertices;
  // Without this check the infinite starting values below would reach the text as a size.
  if (v.rows() == 0) return "?";
  std::string out;
  for (int c = 0; c < 3; ++c) {
    // Starting at plus and minus infinity lets the first vertex set both bounds.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (Eigen::Index r = 0; r < v.rows(); ++r) {
      lo = std::min(lo, v(r, c));
      hi = std::max(hi, v(r, c));
    }
    if (c) out += "x";
    // Coordinates are in metres: extents of 0.12, 0.04 and 0.005 give "120x40x5mm".
    out += format_fixed((hi - lo) * 1000.0, 0);
  }
  return out + "mm";
}

std::string axis_text(const JointPrediction& j) {
  if (!j.axis) return "n/a";
  const auto& a = *j.axis;
  return "(" + format_fixed(a[0], 2) + ", " + format_fixed(a[1], 2) + ", " + format_fixed(a[2], 2) + ")";
}

}  // namespace

std::pair<std::string, std::vector<JointPrediction>> build_user_text(const std::vector<AssemblyPart>& parts,
                                                                     const std::vector<JointPrediction>& joints,
                                                                     const std::optional<std::string>& source_name) {
  auto cands = candidate_joints(joints);
  // No candidates means no message at all, not an introduction followed by an empty list.
  if (cands.empty()) return {"", {}};
  std::map<std::string, const AssemblyPart*> by_name;
  for (const auto& p : parts) by_name[p.mesh.name] = &p;  // the later part of a name wins

  std::vector<std::string> lines;
  if (source_name && !source_name->empty())
    lines.push_back("Source CAD file: '" + *source_name +
                    "'. Use the file name + the part names as a strong cue to the machine's purpose and which parts "
                    "move.");
  lines.push_back(
      "You are given assembly views AND a per-part contact sheet (each candidate child part rendered alone, titled "
      "with its name + the engine's current guess). Candidate joints found by the geometry engine (copy the child "
      "name verbatim as the key in each report entry):");
  // The child name is written unchanged because the model has to return it as the key of its
  // entry.
  for (const auto& j : cands)
    lines.push_back("- child='" + j.child + "' parent='" + j.parent + "' engine_type=" + std::string(to_string(j.kind)) +
                    " engine_axis=" + axis_text(j) + " child_size=" + size_text(by_name, j.child) +
                    " engine_conf=" + format_fixed(j.confidence, 2));
  lines.push_back(
      "\nFor each child above, report joint_type, actuated, axis_label, limit_min/limit_max (deg for rotary, mm for "
      "prismatic; null if unsure), part_semantics, confidence and a one-sentence rationale. Call report_joints.");
  std::string text;
  // Newlines go between lines only; the closing instruction begins with one of its own, which
  // leaves a blank line before it.
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return {text, std::move(cands)};
}

}  // namespace kinemora::vlm
