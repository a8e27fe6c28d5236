#include "kinemora/joints/slide_stops.hpp"

#include <algorithm>
#include <cmath>

#include "kinemora/joints/closing_side.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::joints {

using geometry::Vec3;

std::optional<SlideStops> sweep_slide_stops(const PartMesh& parent, const PartMesh& child, const Vec3& axis,
                                            double negative_reach, double positive_reach) {
  if (!(axis.norm() > 1e-12) || child.vertices.rows() == 0) return std::nullopt;
  const Vec3 origin = child.vertices.row(0).transpose();
  const StopSweep sweep(parent, child, origin);
  if (!sweep.readable() || !(sweep.touch() > 0.0)) return std::nullopt;
  const Vec3 a = axis.normalized();
  SlideStops stops;
  if (!sweep.has_free_points()) return stops;
  const double step = kSlideStepTouches * sweep.touch();
  const Eigen::Matrix3d still = Eigen::Matrix3d::Identity();
  for (const double sign : {-1.0, 1.0}) {
    const double reach = sign < 0.0 ? negative_reach : positive_reach;
    if (!(reach > 0.0) || !std::isfinite(reach)) continue;
    const int steps = static_cast<int>(std::floor(reach / step + 1e-9));
    std::optional<double> stop;
    for (int k = 1; k <= steps && !stop; ++k)
      if (sweep.meets(still, sign * k * step * a)) stop = (k - 1) * step;
    (sign < 0.0 ? stops.negative : stops.positive) = stop;
  }
  return stops;
}

std::vector<std::string> put_slides_against_stops(const std::vector<AssemblyPart>& parts,
                                                  std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  std::vector<std::string> changed;
  for (JointPrediction& j : joints) {
    if (j.kind != JointKind::PRISMATIC || !j.axis || !j.limits || j.mimic || j.is_loop ||
        model::is_declared_source(j.source))
      continue;
    const std::string source(model::limit_provenance(j));
    if (!source.starts_with("geometric:") || side_read_from_geometry(source)) continue;
    const auto [lo, hi] = *j.limits;
    if (!(lo < 0.0 && 0.0 < hi)) continue;
    const AssemblyPart* parent = lookup.find(j.parent);
    const AssemblyPart* child = lookup.find(j.child);
    if (!parent || !child || parent == child) continue;
    if (std::abs(j.origin_rpy[0]) > 1e-9 || std::abs(j.origin_rpy[1]) > 1e-9 || std::abs(j.origin_rpy[2]) > 1e-9)
      continue;
    const Vec3 axis((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
    const auto stops = sweep_slide_stops(parent->mesh, child->mesh, axis, -lo, hi);
    if (!stops) continue;
    // The guide's end met one way only, and the other way no more than a
    // small share of that run left before the parent ends: the part stands
    // at the open end of its guide and travels only toward the end it meets.
    // A part drawn partway along (posed, or a jaw drawn half closed) has as
    // much room behind it as ahead and says nothing of its side; an end met
    // at the first step is one it rests on.
    const auto at_open_end = [&](const std::optional<double>& met, const std::optional<double>& free, double room) {
      return met && !free && *met > 0.0 && room <= kRestShare * *met;
    };
    std::optional<std::pair<double, double>> range;
    if (at_open_end(stops->negative, stops->positive, hi))
      range = std::pair{-*stops->negative, 0.0};
    else if (at_open_end(stops->positive, stops->negative, -lo))
      range = std::pair{0.0, *stops->positive};
    if (!range) continue;
    j.limits = range;
    j.limits_source = source + kSlideStopSuffix;
    changed.push_back(j.child);
  }
  return changed;
}

}  // namespace kinemora::joints
