/*
 * Re-types FIXED joints as vertical slides, choosing them by part names and the joint tree and
 * using the meshes only to size the travel. Detection runs in passes over the joints, and their
 * order matters: wheel holders first, then the fork joints and their parents, then the carriers,
 * and last the forks whose parent was not lifted. Each pass reads sets that an earlier one has
 * filled.
 */
#include "kinemora/joints/fork.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/regex.hpp"

namespace kinemora::joints {
namespace {

const Regex& fork_rx() {
  static const Regex rx("fork|tine|tyne|carriage|pallet|\\blift[_ ]?(plate|table|platform)\\b",
                        RegexFlags::ignore_case);
  return rx;
}
const Regex& not_fork_rx() {
  static const Regex rx("rail|mast|guide|chain|hydraul|pipe|cylinder", RegexFlags::ignore_case);
  return rx;
}
const Regex& carriage_rx() {
  static const Regex rx("rail|railer|carriage|mast|lift|elevator|slide", RegexFlags::ignore_case);
  return rx;
}

bool can_carry(std::string_view name) { return carriage_rx().search(name).has_value(); }

// Extent of `vertices` along `up`; 0 for none.
double height_along(const Vertices& vertices, const Eigen::Vector3d& up) {
  if (vertices.rows() == 0) return 0.0;
  const Eigen::VectorXd h = vertices * up;
  return h.maxCoeff() - h.minCoeff();
}

}  // namespace

// The veto wins wherever it matches: "fork_left" passes, while "carriage_rail" has a fork word but
// fails on "rail".
bool is_fork_name(std::string_view name) { return fork_rx().search(name) && !not_fork_rx().search(name); }

std::set<std::string> fork_lift_candidate_names(const std::vector<AssemblyPart>& parts) {
  std::set<std::string> out;
  for (const auto& p : parts) {
    const std::string& name = p.mesh.name;
    if (!name.empty() && (is_fork_name(name) || can_carry(name))) out.insert(name);
  }
  return out;
}

std::vector<std::string> detect_fork_lift(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                          const std::optional<Triple>& up_axis) {
  Eigen::Vector3d up(0.0, 0.0, 1.0);
  if (up_axis) {
    const Eigen::Vector3d v = as_vector(*up_axis);
    if (v.norm() >= 1e-9) up = v / v.norm();
  }
  std::unordered_map<std::string, const AssemblyPart*> by_name;
  // Where two parts share a name, the later one is kept.
  for (const auto& p : parts) by_name[p.mesh.name] = &p;
  auto part_with_vertices = [&](const std::string& name) -> const AssemblyPart* {
    const auto it = by_name.find(name);
    return it != by_name.end() && it->second->mesh.vertices.rows() > 0 ? it->second : nullptr;
  };

  // The range starts inverted, so if no part has vertices, hi stays below lo and the height comes
  // out 0.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const auto& p : parts) {
    if (p.mesh.vertices.rows() == 0) continue;
    const Eigen::VectorXd h = p.mesh.vertices * up;
    lo = std::min(lo, h.minCoeff());
    hi = std::max(hi, h.maxCoeff());
  }
  const double assembly_height = hi >= lo ? hi - lo : 0.0;

  auto stroke_for = [&](const std::string& parent) {
    double stroke = 0.4 * assembly_height;
    if (const AssemblyPart* p = part_with_vertices(parent)) {
      // With an assembly height of 2.0, a parent 1.8 tall gives 1.0 and one 0.3 tall gives 0.3; a
      // flat or unknown parent keeps 0.8.
      const double m = std::min(0.5 * assembly_height, height_along(p->mesh.vertices, up));
      if (m != 0.0) stroke = m;
    }
    return std::max(stroke, kForkMinStroke);
  };
  auto to_prismatic = [&](JointPrediction& j) {
    j.kind = JointKind::PRISMATIC;
    j.axis = Triple{up.x(), up.y(), up.z()};
    j.limits = std::make_pair(0.0, round_half_even(stroke_for(j.parent), 6));
    j.source = "geom:fork-lift";
    j.confidence = std::max(j.confidence, kForkMinConfidence);
  };

  // A fork that holds a turning wheel is a caster's or a bicycle's, which
  // swivels or steers: the forks of a lift carry no wheel.
  std::set<std::string> wheel_holders;
  for (const auto& j : joints)
    if (j.kind == JointKind::CONTINUOUS) wheel_holders.insert(j.parent);
  std::vector<std::size_t> fork_joints;
  std::set<std::string> fork_carriers;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const JointPrediction& j = joints[i];
    if (j.kind != JointKind::FIXED || !is_fork_name(j.child) || !part_with_vertices(j.child)) continue;
    if (wheel_holders.count(j.child)) continue;
    fork_carriers.insert(j.parent);
    // Indices are kept because the last pass edits these joints in place.
    fork_joints.push_back(i);
  }

  std::vector<std::string> retyped;
  std::set<std::string> lifting;
  for (auto& j : joints) {
    // In a FIXED chain chassis, mast, carriage, fork, the mast and the carriage both slide here
    // and the fork stays FIXED on the carriage.
    if (j.kind != JointKind::FIXED || !fork_carriers.count(j.child) || !can_carry(j.child)) continue;
    to_prismatic(j);
    if (lifting.insert(j.child).second) retyped.push_back(j.child);
  }
  for (const std::size_t i : fork_joints) {
    JointPrediction& j = joints[i];
    // The parent already moves this fork, and a second slide would add its travel to the
    // carrier's.
    if (lifting.count(j.parent)) continue;
    to_prismatic(j);
    // A carriage can be both fork and carrier. If its own parent does not lift, it arrives here
    // already re-typed; the second call sets the same values, and this search keeps its name from
    // being listed twice.
    if (std::find(retyped.begin(), retyped.end(), j.child) == retyped.end()) retyped.push_back(j.child);
  }
  return retyped;
}

}  // namespace kinemora::joints
