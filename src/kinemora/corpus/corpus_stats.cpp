/*
 * Folds one parse result at a time into the running corpus totals. A failed parse is tallied by
 * its error text and touches nothing else, while a good one is walked joints first, then links.
 * The joint pass feeds the type, axis, limit and tag tallies and the robot's degree-of-freedom
 * count; the link pass covers inertials and geometry, checking the disk for each mesh.
 */
#include "kinemora/corpus/corpus_stats.hpp"

#include <cmath>

#include "kinemora/corpus/discovery.hpp"

namespace kinemora::corpus {

namespace {

bool articulated(std::string_view type) {
  return type == "revolute" || type == "continuous" || type == "prismatic";
}

}  // namespace

void accumulate(CorpusStats& stats, const ParsedRobot& robot, std::string_view source,
                const std::filesystem::path& urdf_path, const std::optional<std::filesystem::path>& mesh_root) {
  if (!robot.ok()) {
    stats.parse_errors[robot.error->empty() ? std::string_view("unknown") : std::string_view(*robot.error)] += 1;
    return;
  }
  stats.n_parsed += 1;
  stats.source_counts[source] += 1;

  std::int64_t dof = 0;
  for (const Joint& joint : robot.joints) {
    stats.joint_types[joint.type] += 1;
    if (articulated(joint.type)) {
      dof += 1;
      stats.articulated_total += 1;
      if (joint.axis_canonical && !joint.axis_canonical->empty()) {
        stats.axis_canonical[*joint.axis_canonical] += 1;
        stats.axis_by_type[joint.type][*joint.axis_canonical] += 1;
      }
      // One rotated angle is enough: the break makes a joint with rpy 0, 1.57, 1.57 add 1, not 2.
      for (double angle : joint.origin_rpy) {
        if (std::fabs(angle) > 1e-9) {
          stats.nonzero_origin_rpy += 1;
          break;
        }
      }
      if (joint.limit) {
        const JointLimit& l = *joint.limit;
        // A span needs both bounds, while effort and velocity are taken independently, so the
        // three lists can differ in length and must not be paired by index.
        if (l.lower && l.upper) stats.limit_span_by_type[joint.type].push_back(*l.upper - *l.lower);
        if (l.effort) stats.effort_by_type[joint.type].push_back(*l.effort);
        if (l.velocity) stats.velocity_by_type[joint.type].push_back(*l.velocity);
      }
    }
    if (joint.dynamics) stats.has_dynamics += 1;
    if (joint.mimic) stats.has_mimic += 1;
  }
  // Pushed even when 0, which keeps one entry per parsed robot; mimic joints count too, because
  // only the type is looked at.
  stats.dof_per_robot.push_back(dof);

  for (const Link& link : robot.links) {
    stats.links_total += 1;
    if (link.inertial) {
      stats.links_with_inertial += 1;
      const auto& inertia = link.inertial->inertia;
      // Entries 1, 2 and 4 are the off-diagonal terms.
      if (inertia && (std::fabs((*inertia)[1]) > 1e-12 || std::fabs((*inertia)[2]) > 1e-12 ||
                      std::fabs((*inertia)[4]) > 1e-12)) {
        stats.links_with_full_inertia += 1;
      }
    }
    const std::pair<const std::optional<Geometry>*, Counts*> geometries[] = {
        {&link.visual, &stats.geom_kinds_visual}, {&link.collision, &stats.geom_kinds_collision}};
    for (const auto& [geometry, kinds] : geometries) {
      if (!*geometry) continue;
      const Geometry& g = **geometry;
      (*kinds)[g.kind] += 1;
      if (g.kind != "mesh") continue;
      stats.mesh_total += 1;
      if (auto format = mesh_format(g.mesh_file); format && !format->empty()) stats.mesh_formats[*format] += 1;
      // A mesh without a file name becomes "", which resolve_mesh refuses, so it counts in
      // mesh_total but not in mesh_resolved.
      if (resolve_mesh(urdf_path, g.mesh_file.value_or(""), mesh_root)) stats.mesh_resolved += 1;
    }
  }
}

}  // namespace kinemora::corpus
