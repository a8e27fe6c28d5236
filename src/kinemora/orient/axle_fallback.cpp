/*
 * Infers up for a vehicle by comparing the mean position of its wheel parts with that of all
 * parts, after checking that the root-level joints share an axle.
 */
#include "kinemora/orient/axle_fallback.hpp"

#include <cmath>
#include <limits>

#include "kinemora/orient/joint_tree.hpp"

namespace kinemora::orient {

std::optional<Vec3> wheel_axle_up_fallback(const std::vector<AssemblyPart>& parts,
                                           const std::vector<JointPrediction>& joints) {
  const auto level = root_level_movable(joints);
  if (!level || level->movable.size() < 2 || level->axes.empty()) return std::nullopt;
  const Vec3 ref = level->axes.front();
  // Written as a negated comparison so that a NaN axis is refused too.
  for (const Vec3& a : level->axes)
    if (!(std::abs(a.dot(ref)) > 0.95)) return std::nullopt;

  std::vector<Vec3> wheel_cents;
  for (const auto* j : level->movable)
    for (const auto& p : parts)
      if (p.mesh.name == j->child && p.mesh.vertices.rows() > 0)
        wheel_cents.push_back(p.mesh.vertices.colwise().mean().transpose());

  Vec3 cent_sum = Vec3::Zero();
  int with_verts = 0;
  Vec3 lo = Vec3::Constant(std::numeric_limits<double>::infinity());
  Vec3 hi = -lo;
  for (const auto& p : parts) {
    const auto& v = p.mesh.vertices;
    if (v.rows() == 0) continue;
    cent_sum += v.colwise().mean().transpose();
    ++with_verts;
    lo = lo.cwiseMin(Vec3(v.colwise().minCoeff().transpose()));
    hi = hi.cwiseMax(Vec3(v.colwise().maxCoeff().transpose()));
  }
  if (with_verts == 0 || wheel_cents.empty()) return std::nullopt;

  // Wheels count here as well, which shortens the offset: four wheels at height 0 and one body at
  // 1 give 0.2, enough for an extent of 4, where the limit is 0.16.
  const Vec3 assembly_centroid = cent_sum / with_verts;
  Vec3 wheel_mid = Vec3::Zero();
  for (const Vec3& c : wheel_cents) wheel_mid += c;
  wheel_mid /= static_cast<double>(wheel_cents.size());

  Vec3 up_raw = assembly_centroid - wheel_mid;
  // Removes the whole axle component only because ref has unit length.
  up_raw -= up_raw.dot(ref) * ref;
  double range = (hi - lo).maxCoeff();
  // Keeps the limit above zero, so coincident points return here instead of dividing by zero.
  if (range == 0.0) range = 1.0;
  const double n = up_raw.norm();
  if (n < 0.04 * range) return std::nullopt;
  return Vec3(up_raw / n);
}

}  // namespace kinemora::orient
