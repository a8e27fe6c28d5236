/*
 * Merges bodies in two passes: the first sums mass and first moment to find the common centre, the
 * second shifts each tensor to it. combine_mass_properties converts its parts to BodyInertia,
 * leaves the mechanics to combine_inertias and merges the remaining fields itself.
 */
#include "kinemora/inertia/combine.hpp"

#include <cmath>
#include <stdexcept>

namespace kinemora::inertia {

Eigen::Matrix3d shift_inertia(const Eigen::Matrix3d& inertia_about_com, double mass, const Eigen::Vector3d& offset) {
  return inertia_about_com +
         mass * (offset.squaredNorm() * Eigen::Matrix3d::Identity() - offset * offset.transpose());
}

BodyInertia combine_inertias(std::span<const BodyInertia> bodies) {
  if (bodies.empty()) throw std::invalid_argument("combine_inertias: no bodies");
  BodyInertia out;
  Eigen::Vector3d moment = Eigen::Vector3d::Zero();
  for (const auto& b : bodies) {
    if (!std::isfinite(b.mass) || b.mass < 0.0)
      throw std::invalid_argument("combine_inertias: mass must be a non-negative number");
    out.mass += b.mass;
    // Masses 1 and 3 at x = 0 and x = 4 give a moment of 12 and a centre at 12 / 4 = 3.
    moment += b.mass * b.com;
  }
  if (!(out.mass > 0.0)) throw std::invalid_argument("combine_inertias: total mass is zero");
  out.com = moment / out.mass;
  for (const auto& b : bodies) {
    // With no mass the shift term vanishes but the body's own tensor would still be added, so it
    // is skipped.
    if (b.mass == 0.0) continue;
    out.inertia += shift_inertia(b.inertia, b.mass, b.com - out.com);
  }
  return out;
}

MassProperties combine_mass_properties(std::span<const MassProperties> parts) {
  if (parts.empty()) throw std::invalid_argument("combine_mass_properties: no parts");
  std::vector<BodyInertia> bodies;
  double volume = 0.0;
  bool watertight = true;
  std::string method = "mirtich";
  std::vector<std::string> warnings;
  for (const auto& p : parts) {
    bodies.push_back({p.mass, Eigen::Vector3d(p.com[0], p.com[1], p.com[2]), p.inertia.matrix()});
    volume += p.volume;
    watertight = watertight && p.watertight;
    // Changes at most once: after the first other method the left-hand test fails for the rest.
    if (method == "mirtich" && p.method != "mirtich") method = p.method;
    warnings.insert(warnings.end(), p.warnings.begin(), p.warnings.end());
  }
  const BodyInertia total = combine_inertias(bodies);
  return MassProperties{total.mass,
                        {total.com.x(), total.com.y(), total.com.z()},
                        engine::InertiaTensor::from_matrix(total.inertia),
                        volume,
                        watertight,
                        method,
                        std::move(warnings)};
}

}  // namespace kinemora::inertia
