/*
 * Measures one bounding box over the part vertices, derives a single shift from it and subtracts
 * that shift in place from parts, joints and ports, so all three must share one frame on entry.
 */
#include "kinemora/orient/ground.hpp"

#include <cmath>
#include <limits>

namespace kinemora::orient {

namespace {

Triple minus(const Triple& t, const Vec3& s) { return Triple{t[0] - s[0], t[1] - s[1], t[2] - s[2]}; }

void shift_rows(Vertices& v, const Vec3& s) {
  if (v.rows() == 0) return;
  v.rowwise() -= s.transpose();
}

}  // namespace

std::optional<Vec3> ground_assembly(std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                    std::vector<PortFrame>* ports) {
  // The box starts inside out, so the first vertex sets both bounds.
  Vec3 lo = Vec3::Constant(std::numeric_limits<double>::infinity());
  Vec3 hi = -lo;
  bool any = false;
  for (const auto& p : parts) {
    const auto& v = p.mesh.vertices;
    if (v.rows() == 0) continue;
    any = true;
    lo = lo.cwiseMin(Vec3(v.colwise().minCoeff().transpose()));
    hi = hi.cwiseMax(Vec3(v.colwise().maxCoeff().transpose()));
  }
  if (!any) return std::nullopt;
  // A box from (1, 2, 3) to (3, 6, 5) gives the shift (2, 4, 3) and ends up spanning (-1, -2, 0)
  // to (1, 2, 2).
  const Vec3 shift((lo[0] + hi[0]) / 2.0, (lo[1] + hi[1]) / 2.0, lo[2]);
  if (!(shift.cwiseAbs().maxCoeff() > kGroundEpsilon)) return std::nullopt;

  for (auto& p : parts) {
    shift_rows(p.mesh.vertices, shift);
    for (auto& comp : p.mesh.visual_components) shift_rows(comp.vertices, shift);
  }
  shift_joint_origins(joints, shift);
  if (ports)
    for (auto& port : *ports) port.xyz = minus(port.xyz, shift);
  return shift;
}

void shift_joint_origins(std::vector<JointPrediction>& joints, const Vec3& shift) {
  for (auto& j : joints) j.origin_xyz = minus(j.origin_xyz, shift);
}

}  // namespace kinemora::orient
