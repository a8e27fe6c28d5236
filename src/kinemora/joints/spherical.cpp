#include "kinemora/joints/spherical.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/Core>

#include "kinemora/model/joint_sources.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/regex.hpp"

namespace kinemora::joints {
namespace {

const Regex& ball_name_rx() {
  static const Regex rx(
      R"((?<![a-z])(ball[_ ]?joint|ball[_ ]?stud|rod[_ ]?end|uni[_ ]?ball|spherical|heim|sphere[_ ]?joint)(?![a-z]))",
      RegexFlags::unicode | RegexFlags::ignore_case);
  return rx;
}

Eigen::Vector3d vec(const Triple& t) { return {t[0], t[1], t[2]}; }

}  // namespace

bool is_ball_name(std::string_view name) { return !name.empty() && ball_name_rx().search(name).has_value(); }

std::optional<SphereFeature> dominant_sphere(const AssemblyPart& part) {
  if (!part.mesh.brep || part.mesh.brep->spheres.empty()) return std::nullopt;
  const auto& spheres = part.mesh.brep->spheres;
  const SphereFeature* best = &spheres.front();
  for (const auto& s : spheres)
    if (s.area > best->area) best = &s;
  return *best;
}

bool spheres_match(const SphereFeature& a, const SphereFeature& b) {
  const double r = std::max({a.radius, b.radius, 1e-6});
  if ((vec(a.center) - vec(b.center)).norm() > kSphereCenterTolFrac * r) return false;
  return std::abs(a.radius - b.radius) <= kSphereRadiusTolFrac * r;
}

int detect_spherical(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  int promoted = 0;
  for (auto& j : joints) {
    if (j.kind == JointKind::SPHERICAL || model::is_declared_source(j.source)) continue;
    const AssemblyPart* child = lookup.find(j.child);
    if (child == nullptr) continue;
    const AssemblyPart* parent = lookup.find(j.parent);
    const auto named = [&] {
      return is_ball_name(child->mesh.name) || (parent != nullptr && is_ball_name(parent->mesh.name));
    };

    std::optional<Triple> centre;
    bool confirmed = false;
    if (const auto ball = dominant_sphere(*child)) {
      const auto socket = parent ? dominant_sphere(*parent) : std::nullopt;
      if ((socket && spheres_match(*ball, *socket)) || named()) {
        centre = ball->center;
        confirmed = true;
      }
    }
    if (!centre && named()) centre = j.origin_xyz;
    if (!centre) continue;

    j.kind = JointKind::SPHERICAL;
    j.axis.reset();
    j.limits.reset();
    j.origin_xyz = *centre;
    j.confidence = std::max(j.confidence, confirmed ? 0.9 : 0.6);
    j.source = confirmed ? "brep:spherical" : "name:spherical";
    ++promoted;
  }
  return promoted;
}

}  // namespace kinemora::joints
