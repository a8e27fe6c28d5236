/*
 * Reads an up direction from joint axes, preferring joints on the root and falling back to the
 * rest of the tree only when the root has no usable candidate joint. Where several root axes
 * disagree, the deeper joints decide by a count of how many lie along each.
 */
#include "kinemora/orient/joint_up.hpp"

#include <cmath>
#include <string>

#include "kinemora/orient/joint_tree.hpp"

namespace kinemora::orient {

namespace {

Vec3 to_vec(const Triple& t) { return Vec3(t[0], t[1], t[2]); }

std::optional<Vec3> normalised(const Triple& t) {
  const Vec3 a = to_vec(t);
  const double n = a.norm();
  if (n > 1e-9) return Vec3(a / n);
  return std::nullopt;
}

bool all_parallel_to_first(const std::vector<Vec3>& axes, double min_abs_cos) {
  // The list must not be empty, since front() is read unchecked; both callers test for that first.
  const Vec3& ref = axes.front();
  for (const Vec3& a : axes)
    if (!(std::abs(ref.dot(a)) > min_abs_cos)) return false;
  return true;
}

}  // namespace

bool is_prior_axis(const JointPrediction& joint) {
  return joint.source.find(kPriorAxisMarker) != std::string::npos;
}

std::optional<Vec3> assembly_up_axis(const std::vector<JointPrediction>& joints) {
  // The root comes from the full joint list, so leaving out prior-axis joints below cannot change
  // which part counts as root.
  const auto root = root_of(joints);
  if (!root) return std::nullopt;
  std::vector<const JointPrediction*> movable;
  for (const auto& j : joints)
    if (is_movable(j.kind) && j.axis && !is_prior_axis(j)) movable.push_back(&j);
  std::vector<const JointPrediction*> root_movable;
  for (const auto* j : movable)
    if (j->parent == *root) root_movable.push_back(j);

  if (root_movable.size() == 1) return normalised(*root_movable.front()->axis);
  if (root_movable.size() > 1) {
    std::vector<Vec3> axes;
    for (const auto* j : root_movable)
      if (auto a = normalised(*j->axis)) axes.push_back(*a);
    if (axes.empty() || all_parallel_to_first(axes, 0.99)) return std::nullopt;
    std::optional<Vec3> best;
    int best_score = 0;
    // With root axes Z and X and three deeper joints along X, Z scores 0 and X scores 3, so Z is
    // returned.
    for (const Vec3& a : axes) {
      int score = 0;
      for (const auto* jj : movable) {
        if (jj->parent == *root) continue;
        const Vec3 b = to_vec(*jj->axis);
        double m = b.norm();
        // A zero axis keeps its zero length without a division by zero, and its dot product of 0
        // then counts against no candidate.
        if (m == 0.0) m = 1.0;
        if (std::abs(a.dot(b / m)) > 0.7) ++score;
      }
      if (!best || score < best_score) {
        best = a;
        best_score = score;
      }
    }
    return best;
  }
  if (movable.empty()) return std::nullopt;
  return normalised(*movable.front()->axis);
}

bool ambiguous_root_up(const std::vector<JointPrediction>& joints) {
  const auto level = root_level_movable(joints);
  if (!level || level->movable.size() < 2 || level->axes.size() < 2) return false;
  return !all_parallel_to_first(level->axes, 0.99);
}

}  // namespace kinemora::orient
