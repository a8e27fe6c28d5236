/*
 * Flips an up axis when the rest of the assembly lies behind the root part along it, and hands it
 * back untouched when there is nothing to compare.
 */
#include "kinemora/orient/chain_sign.hpp"

#include "kinemora/orient/joint_tree.hpp"

namespace kinemora::orient {

Vec3 orient_axis_toward_chain(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                              const Vec3& axis) {
  const auto root = root_of(joints);
  if (!root || root->empty()) return axis;
  const AssemblyPart* root_part = nullptr;
  for (const auto& p : parts) {
    if (p.mesh.name == *root) {
      root_part = &p;
      break;
    }
  }
  if (!root_part || root_part->mesh.vertices.rows() == 0) return axis;
  const Vec3 origin = root_part->mesh.vertices.colwise().mean().transpose();
  Vec3 sum = Vec3::Zero();
  Eigen::Index count = 0;
  for (const auto& p : parts) {
    if (p.mesh.name == *root || p.mesh.vertices.rows() == 0) continue;
    sum += p.mesh.vertices.colwise().sum().transpose();
    count += p.mesh.vertices.rows();
  }
  if (count == 0) return axis;
  const Vec3 centroid = sum / static_cast<double>(count);
  // With the others' centroid 0.4 below the root, +Z gives -0.4 and becomes -Z; a zero or NaN
  // product keeps the axis.
  return (centroid - origin).dot(axis) < 0.0 ? Vec3(-axis) : axis;
}

}  // namespace kinemora::orient
