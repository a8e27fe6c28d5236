/*
 * Counts links, joints and freed motions into one mobility number, choosing the planar or spatial
 * formula once from the axes so that the factor and each joint's freedom agree.
 */
#include "kinemora/joints/mobility.hpp"

#include "kinemora/joints/axis_lines.hpp"

namespace kinemora::joints {
namespace {

bool all_axes_parallel(const std::vector<const JointPrediction*>& joints) {
  std::vector<Triple> axes;
  for (const auto* j : joints)
    if (j->axis) axes.push_back(*j->axis);
  // A lone axis would pass the loop below unchecked, so it is refused here; joints without an axis
  // neither help nor block the planar case.
  if (axes.size() < 2) return false;
  for (std::size_t i = 1; i < axes.size(); ++i)
    // Written so that a NaN cosine fails the test.
    if (!(abs_cos(axes.front(), axes[i], 0.0) >= kMobilityParallelCos)) return false;
  return true;
}

}  // namespace

int freed_dof(JointKind kind, bool planar) noexcept {
  switch (kind) {
    case JointKind::FIXED:
      return 0;
    case JointKind::REVOLUTE:
    case JointKind::CONTINUOUS:
    case JointKind::PRISMATIC:
    case JointKind::SCREW:
      return 1;
    case JointKind::SPHERICAL:
    case JointKind::PLANAR:
      return planar ? 2 : 3;
  }
  return 0;
}

MobilityReport compute_mobility(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                                const std::vector<JointPrediction>& loop_joints) {
  // Borrowed pointers into both arguments, valid only during this call.
  std::vector<const JointPrediction*> all;
  for (const auto& j : joints) all.push_back(&j);
  for (const auto& j : loop_joints) all.push_back(&j);

  MobilityReport r;
  r.n_links = static_cast<int>(parts.size());
  r.n_joints = static_cast<int>(all.size());
  r.n_loops = static_cast<int>(loop_joints.size());
  for (const auto& j : joints) r.movable_joint_count += j.kind != JointKind::FIXED && !j.mimic;
  const bool planar = r.n_loops > 0 && all_axes_parallel(all);
  r.formula = planar ? "planar" : "spatial";
  int freed = 0;
  for (const auto* j : all) freed += freed_dof(j->kind, planar);
  // Four links in a ring of four parallel revolute joints (three in the tree, one loop) give 3 *
  // (4 - 1 - 4) + 4 = 1; counted spatially they would give -6 + 4 = -2.
  r.mobility = (planar ? 3 : 6) * (r.n_links - 1 - r.n_joints) + freed;
  // With no parts and no joints mobility is -6, yet this stays true because there is no loop.
  r.plausible = r.n_loops == 0 || r.mobility >= 1;
  return r;
}

Json to_json(const MobilityReport& report) {
  Json out = Json::object();
  out["formula"] = report.formula;
  out["mobility"] = report.mobility;
  out["n_links"] = report.n_links;
  out["n_joints"] = report.n_joints;
  out["n_loops"] = report.n_loops;
  out["movable_joint_count"] = report.movable_joint_count;
  out["plausible"] = report.plausible;
  return out;
}

}  // namespace kinemora::joints
