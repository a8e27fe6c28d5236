/*
 * Turns one parent and child pair into a row of numeric model inputs. rule_evidence builds both
 * meshes once and hands them to the joint classifier, the knuckle test, the volume measure and
 * contact_of, then appends the results in the order of EVIDENCE_NAMES. Names and values are paired
 * only by that append order, so a column added or moved here has to change in the header's list
 * too. The rule tests may fail without losing the row, while errors from the other measurements
 * reach the caller.
 */
#include "kinemora/ml/rule_evidence.hpp"

#include <cmath>
#include <exception>

#include <Eigen/Eigenvalues>

#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/cosmetic.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/ml/features.hpp"
#include "kinemora/ml/point_sampler.hpp"
#include "kinemora/names/vocabulary.hpp"

namespace kinemora::ml {
namespace {

// The absolute value makes inward-facing triangles count like outward ones. A zero or NaN volume
// fails the comparison and becomes 1e-9, a log of about -20.7, so the logarithm never sees zero.
double log_volume(const geometry::TriMesh& mesh) {
  const double v = std::abs(geometry::signed_volume(mesh));
  return std::log(v > 0.0 ? v : 1e-9);
}

geometry::Points points_of(const std::vector<std::array<double, 3>>& samples) {
  geometry::Points p(static_cast<Eigen::Index>(samples.size()), 3);
  for (std::size_t i = 0; i < samples.size(); ++i)
    for (int k = 0; k < 3; ++k) p(static_cast<Eigen::Index>(i), k) = samples[i][static_cast<std::size_t>(k)];
  return p;
}

// The zero defaults are themselves the answer for parts that do not touch, so contact_of can
// return early at any stage.
struct Contact {
  double share_child = 0.0, share_parent = 0.0, extent = 0.0, elongation = 0.0, flatness = 0.0;
};

// Which samples of each part lie within `reach` of the other's samples, and
// the spread of the child's.
Contact contact_of(const geometry::TriMesh& child, const geometry::TriMesh& parent, double child_radius) {
  Contact c;
  const geometry::Points pc = points_of(sample_points(child, kContactSamplesPerPart, 0));
  const geometry::Points pp = points_of(sample_points(parent, kContactSamplesPerPart, 1));
  // The shares divide by the sample counts and the extent by the radius, so each must be non-zero.
  // The negated comparison rejects a NaN radius as well.
  if (pc.rows() == 0 || pp.rows() == 0 || !(child_radius > 0.0)) return c;
  // Scaling the reach with the child keeps the columns comparable between small and large
  // assemblies: a half diagonal of 0.1 gives a reach of 0.003.
  const double reach = kContactReach * child_radius;
  const geometry::KdTree parent_tree(pp), child_tree(pc);
  const geometry::NearestResult to_parent = parent_tree.nearest(pc, reach);
  // The search runs both ways because each share counts its own part's samples; a negative index
  // marks a sample with no neighbour within reach.
  const geometry::NearestResult to_child = child_tree.nearest(pp, reach);
  std::vector<geometry::Vec3> touching;
  for (Eigen::Index i = 0; i < pc.rows(); ++i)
    if (to_parent.index[static_cast<std::size_t>(i)] >= 0) touching.emplace_back(pc.row(i).transpose());
  std::size_t parent_touching = 0;
  for (std::int64_t j : to_child.index) parent_touching += j >= 0 ? 1 : 0;
  c.share_child = static_cast<double>(touching.size()) / static_cast<double>(pc.rows());
  c.share_parent = static_cast<double>(parent_touching) / static_cast<double>(pp.rows());
  // The shares are already set and are kept; only the patch columns stay 0.
  if (touching.size() < 3) return c;
  geometry::Vec3 mean = geometry::Vec3::Zero();
  for (const auto& p : touching) mean += p;
  mean /= static_cast<double>(touching.size());
  geometry::Mat3 cov = geometry::Mat3::Zero();
  for (const auto& p : touching) cov += (p - mean) * (p - mean).transpose();
  cov /= static_cast<double>(touching.size());
  const Eigen::SelfAdjointEigenSolver<geometry::Mat3> solver(cov, Eigen::EigenvaluesOnly);
  if (solver.info() != Eigen::Success) return c;
  // Rounding can leave a flat patch with a slightly negative variance, whose root would be NaN,
  // hence the clamp first. Variances 0, 1 and 4 give spreads 0, 1 and 2, so elongation is 0.5 and
  // flatness 0.
  const geometry::Vec3 w = solver.eigenvalues().cwiseMax(0.0).cwiseSqrt();  // ascending
  c.extent = w(2) / child_radius;
  // If all touching samples coincide the largest spread is 0 and the ratios are left at 0.
  if (w(2) > 0.0) {
    c.elongation = w(1) / w(2);
    c.flatness = w(0) / w(2);
  }
  return c;
}

}  // namespace

FeatureMap rule_evidence(const AssemblyPart& parent, const AssemblyPart& child, const Triple& interface_xyz,
                         double assembly_diag) {
  const geometry::TriMesh child_mesh = geometry::mesh_of(child.mesh);
  const geometry::TriMesh parent_mesh = geometry::mesh_of(parent.mesh);
  JointPrediction rule;
  rule.confidence = 0.0;
  try {
    rule = joints::classify_joint(parent.mesh.name, child.mesh.name, child_mesh, interface_xyz, assembly_diag,
                                  parent_mesh);
  } catch (const std::exception&) {
    // Discards whatever the verdict held, so a throwing classifier yields no axis or source from a
    // partial answer.
    rule = JointPrediction{};
    rule.confidence = 0.0;
  }
  bool knuckle = false;
  // The knuckle test runs only on a fixed verdict, so a 0 in knuckle_line beside a moving verdict
  // means it was not tried.
  if (rule.kind == JointKind::FIXED) {
    try {
      knuckle = joints::knuckle_prediction(parent.mesh.name, child.mesh.name, child_mesh, parent_mesh, interface_xyz)
                    .has_value();
    } catch (const std::exception&) {
      knuckle = false;
    }
  }
  std::array<double, 3> axis{0.0, 0.0, 0.0};
  if (rule.axis) {
    const double n = std::hypot((*rule.axis)[0], (*rule.axis)[1], (*rule.axis)[2]);
    if (n > 0.0 && std::isfinite(n)) {
      // An axis and its reverse describe the same line, so the sign is settled by the largest
      // component. The strict comparison gives ties to the earlier one: (1, -2, 2) has length 3,
      // picks y and becomes (-1/3, 2/3, -2/3).
      std::size_t k = 0;
      for (std::size_t i = 1; i < 3; ++i)
        if (std::abs((*rule.axis)[i]) > std::abs((*rule.axis)[k])) k = i;
      const double s = (*rule.axis)[k] < 0.0 ? -1.0 / n : 1.0 / n;
      for (std::size_t i = 0; i < 3; ++i) axis[i] = (*rule.axis)[i] * s;
    }
  }
  const bool turns = rule.kind == JointKind::REVOLUTE || rule.kind == JointKind::CONTINUOUS;
  const double child_lv = log_volume(child_mesh), parent_lv = log_volume(parent_mesh);
  const std::array<double, 3> edge = edge_features(parent, child);
  FeatureMap out;
  out.reserve(EVIDENCE_NAMES.size());
  out.emplace_back("rule_turns", turns ? 1.0 : 0.0);
  out.emplace_back("rule_slides", rule.kind == JointKind::PRISMATIC ? 1.0 : 0.0);
  out.emplace_back("rule_confidence", safe_value(rule.confidence));
  out.emplace_back("rule_fixed_default", rule.source == joints::kSourceFixedDefault ? 1.0 : 0.0);
  out.emplace_back("rule_symmetry_only", rule.source == joints::kSourceFixedSymmetryOnly ? 1.0 : 0.0);
  out.emplace_back("rule_whole_part", rule.source == joints::kSourceWholeSymmetry ? 1.0 : 0.0);
  out.emplace_back("knuckle_line", knuckle ? 1.0 : 0.0);
  out.emplace_back("rule_axis_x", axis[0]);
  out.emplace_back("rule_axis_y", axis[1]);
  out.emplace_back("rule_axis_z", axis[2]);
  out.emplace_back("parent_log_volume", safe_value(parent_lv));
  // A difference of logs is the log of the volume ratio: a child with a hundredth of the parent's
  // volume gives about -4.6.
  out.emplace_back("log_volume_ratio", safe_value(child_lv - parent_lv));
  out.emplace_back("centroid_distance", edge[0]);
  out.emplace_back("size_ratio", edge[1]);
  const geometry::Bounds box = geometry::bounds(child_mesh);
  const Contact contact = contact_of(child_mesh, parent_mesh, 0.5 * (box.max - box.min).norm());
  const std::string_view name = child.mesh.name;
  out.emplace_back("child_cosmetic_name", joints::is_cosmetic_name(name) ? 1.0 : 0.0);
  out.emplace_back("child_sensor_name", names::is_sensor_name(name) ? 1.0 : 0.0);
  out.emplace_back("child_hardware_name", names::is_hardware_name(name) ? 1.0 : 0.0);
  out.emplace_back("child_wheel_name", names::is_wheel_name(name) ? 1.0 : 0.0);
  out.emplace_back("contact_share_child", contact.share_child);
  out.emplace_back("contact_share_parent", contact.share_parent);
  out.emplace_back("patch_extent", safe_value(contact.extent));
  out.emplace_back("patch_elongation", safe_value(contact.elongation));
  out.emplace_back("patch_flatness", safe_value(contact.flatness));
  return out;
}

}  // namespace kinemora::ml
