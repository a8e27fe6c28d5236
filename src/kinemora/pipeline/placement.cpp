/*
 * Moves an assembly as one rigid body, in place, so that parts and joints keep their relative
 * positions. The offset or rotation is applied alike to the mesh, display and component vertices
 * and to the joints; an array left out would drift away from the rest.
 */
#include "kinemora/pipeline/placement.hpp"

#include <cmath>
#include <limits>

namespace kinemora::pipeline {
namespace {

void shift(Vertices& v, const Eigen::RowVector3d& d) {
  if (v.rows() > 0) v.rowwise() -= d;
}

// Points are stored as rows, so R * p becomes p * R^T; eval() finishes the product before v is
// overwritten.
void turn(Vertices& v, const Eigen::Matrix3d& r) {
  if (v.rows() > 0) v = (v * r.transpose()).eval();
}

Triple turn(const Triple& t, const Eigen::Matrix3d& r) {
  const Eigen::Vector3d v = r * Eigen::Vector3d(t[0], t[1], t[2]);
  return {v.x(), v.y(), v.z()};
}

}  // namespace

std::optional<Triple> ground_assembly(std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                      std::vector<PortFrame>* ports) {
  Eigen::RowVector3d lo = Eigen::RowVector3d::Constant(std::numeric_limits<double>::infinity());
  Eigen::RowVector3d hi = -lo;
  bool any = false;
  for (const auto& p : parts) {
    // An empty mesh has no minimum or maximum to take.
    if (p.mesh.vertices.rows() == 0) continue;
    lo = lo.cwiseMin(p.mesh.vertices.colwise().minCoeff());
    hi = hi.cwiseMax(p.mesh.vertices.colwise().maxCoeff());
    any = true;
  }
  if (!any) return std::nullopt;
  // A box of x 2..6, y -1..1, z 3..8 gives d = (4, 0, 3); the parts then span x -2..2 and z 0..5.
  const Eigen::RowVector3d d((lo.x() + hi.x()) / 2.0, (lo.y() + hi.y()) / 2.0, lo.z());
  if (!(d.cwiseAbs().maxCoeff() > 1e-9)) return std::nullopt;
  for (auto& p : parts) {
    shift(p.mesh.vertices, d);
    if (p.mesh.visual_vertices) shift(*p.mesh.visual_vertices, d);
    for (auto& c : p.mesh.visual_components) shift(c.vertices, d);
  }
  for (auto& j : joints)
    for (int k = 0; k < 3; ++k) j.origin_xyz[k] -= d[k];
  if (ports)
    for (auto& port : *ports)
      for (int k = 0; k < 3; ++k) port.xyz[k] -= d[k];
  return Triple{d.x(), d.y(), d.z()};
}

void apply_rotation(std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                    const Eigen::Matrix3d& rotation) {
  for (auto& p : parts) {
    turn(p.mesh.vertices, rotation);
    if (p.mesh.visual_vertices) turn(*p.mesh.visual_vertices, rotation);
    for (auto& c : p.mesh.visual_components) turn(c.vertices, rotation);
  }
  for (auto& j : joints) {
    j.origin_xyz = turn(j.origin_xyz, rotation);
    if (j.axis) j.axis = turn(*j.axis, rotation);
  }
}

}  // namespace kinemora::pipeline
