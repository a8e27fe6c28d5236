#include "kinemora/joints/pin_bores.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>
#include <vector>

#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/joints/cross_axis.hpp"
#include "kinemora/joints/knuckle.hpp"

namespace kinemora::joints {
namespace {

using geometry::Vec3;

// The part's fullest pin bore about lines of a direction `d`, none where a
// bolt pattern shows there.
std::optional<PinBore> bore_along(RoundLines& zone, const Vec3& d, bool child, double smaller, geometry::MeshRef other) {
  const auto best = own_fullest_line(zone, d, child);
  if (!best) return std::nullopt;
  const double arc = child ? best->child_arc_deg : best->parent_arc_deg;
  const double radius = child ? best->child_radius : best->parent_radius;
  if (arc < kPinBoreArcDeg || radius >= kPinBoreMaxShare * smaller) return std::nullopt;
  // The bore is this part's own: the other part is not as round about it.
  if ((child ? best->parent_arc_deg : best->child_arc_deg) >= kPatternBoreArcDeg) return std::nullopt;
  if (reaches_into_bore(best->point, best->axis, radius, other)) return std::nullopt;
  return PinBore{best->axis, best->point, arc, radius};
}

// The part's pin bores, one about each direction its walls curve about.
std::vector<PinBore> bores_of(RoundLines& zone, bool child, double smaller, geometry::MeshRef other) {
  std::vector<PinBore> out;
  for (const Vec3& d : zone.curving(child))
    if (const auto here = bore_along(zone, d, child, smaller, other)) out.push_back(*here);
  return out;
}

}  // namespace

double least_vertex_gap(geometry::MeshRef a, geometry::MeshRef b) {
  const geometry::KdTree tree(b.vertices);
  double gap = std::numeric_limits<double>::infinity();
  for (Eigen::Index r = 0; r < a.vertices.rows(); ++r)
    gap = std::min(gap, tree.nearest_distance(a.vertices.row(r).transpose()));
  return gap;
}

bool reaches_into_bore(const Vec3& point, const Vec3& axis, double radius, geometry::MeshRef other) {
  std::size_t in = 0;
  for (Eigen::Index i = 0; i < other.vertices.rows() && in < kCrossMinPoints; ++i) {
    const Vec3 v = other.vertices.row(i).transpose() - point;
    const double along = v.dot(axis);
    if (std::abs(along) <= radius && (v - along * axis).norm() < radius) ++in;
  }
  return in >= kCrossMinPoints;
}

std::optional<PinKnuckle> pin_bore_knuckle(geometry::MeshRef child, geometry::MeshRef parent) {
  if (child.vertices.rows() == 0 || parent.vertices.rows() == 0) return std::nullopt;
  const double gap = least_vertex_gap(child, parent);
  if (!(gap > 0.0) || !std::isfinite(gap)) return std::nullopt;
  const double smaller = std::min(geometry::box_diagonal(child.vertices), geometry::box_diagonal(parent.vertices));
  // The pin bores stand beyond the slot, each inside its own part: the zone
  // grown by the gap holds the faces across it.
  if (gap > kPinReachShare * smaller) return std::nullopt;
  RoundLines zone(child, parent, false, gap);
  const std::vector<PinBore> firsts = bores_of(zone, false, smaller, child);
  if (firsts.empty()) return std::nullopt;
  const std::vector<PinBore> seconds = bores_of(zone, true, smaller, parent);
  // Of the pairs of bores that make one knuckle, the fullest (the lesser
  // arc, then the greater), then the nearest lines.
  std::optional<PinKnuckle> best;
  double best_least = 0.0, best_most = 0.0, best_apart = 0.0;
  for (const PinBore& first : firsts)
    for (const PinBore& second : seconds) {
      if (std::abs(first.axis.dot(second.axis)) > std::sin(kPinSquareDeg * std::numbers::pi / 180.0)) continue;
      // The two pins of one cross piece are of one size.
      if (std::max(first.radius, second.radius) > kPinRadiusRatio * std::min(first.radius, second.radius)) continue;
      const AxisLine a{first.point, first.axis}, b{second.point, second.axis};
      const auto nearest = nearest_between(a, b);
      const Vec3 centre = nearest.first;
      const double apart = nearest.second;
      if (apart > kPinReachShare * smaller) continue;
      // Each line passes over the other bore itself, not beside it along its line.
      const auto over = [&](const PinBore& bore) {
        return std::abs((centre - bore.point).dot(bore.axis)) <= kPinAlongRadii * bore.radius;
      };
      if (!over(first) || !over(second)) continue;
      const double least = std::min(first.arc, second.arc), most = std::max(first.arc, second.arc);
      if (best && std::tie(least, most) < std::tie(best_least, best_most)) continue;
      if (best && least == best_least && most == best_most && apart >= best_apart) continue;
      best = PinKnuckle{{first, second}, centre, gap};
      best_least = least, best_most = most, best_apart = apart;
    }
  return best;
}

}  // namespace kinemora::joints
