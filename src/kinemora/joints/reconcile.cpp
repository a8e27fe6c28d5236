/*
 * Picks one joint from several candidates for a pair of parts, then adjusts it in place when it is
 * FIXED, using the parts' brep features. The choice goes by rounded confidence first and source
 * family second. Of the two adjusting steps, maybe_confident_fixed can set the very source that
 * mark_rigid_on_cylinder looks for, so a geometric joint reaches the on-cylinder source only if
 * they run in that order.
 */
#include "kinemora/joints/reconcile.hpp"

#include "kinemora/joints/brep_cylinders.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kinemora::joints {

namespace {

// (rounded confidence, rank) compared lexicographically; NaN below all.
bool key_less(double conf_a, int rank_a, double conf_b, int rank_b) {
  const bool nan_a = std::isnan(conf_a), nan_b = std::isnan(conf_b);
  if (nan_a != nan_b) return nan_a;
  if (!nan_a && conf_a != conf_b) return conf_a < conf_b;
  return rank_a < rank_b;
}

}  // namespace

int source_rank(const JointPrediction& prediction) {
  const std::string_view source = prediction.source;
  // Without a colon, find gives npos and the whole source is the family.
  const std::string_view family = source.substr(0, source.find(':'));
  if (family == "brep") return 3;
  if (family == "ml") return 2;
  if (family == "geometric") return 1;
  return 0;
}

double round_confidence(double confidence) {
  if (!std::isfinite(confidence)) return confidence;
  // printf rounds the exact binary value correctly (ties to even), which is
  // the decimal rounding a reader of the number expects.
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", confidence);
  return std::strtod(text, nullptr);
}

JointPrediction reconcile(std::vector<std::optional<JointPrediction>> candidates) {
  std::optional<JointPrediction>* best = nullptr;
  double best_conf = 0.0;
  int best_rank = 0;
  for (auto& candidate : candidates) {
    if (!candidate) continue;
    const double conf = round_confidence(candidate->confidence);
    const int rank = source_rank(*candidate);
    // Rounding lets rank settle near ties: 0.9004 geometric and 0.8996 brep both become 0.9, and
    // brep wins, 3 to 1. On a full tie the earlier candidate stays, so input order matters.
    if (best == nullptr || key_less(best_conf, best_rank, conf, rank)) {
      best = &candidate;
      best_conf = conf;
      best_rank = rank;
    }
  }
  if (best == nullptr) throw std::invalid_argument("reconcile needs at least one candidate joint");
  return std::move(**best);
}

bool has_brep_features(const AssemblyPart& part) {
  const auto& brep = part.mesh.brep;
  return brep.has_value() && (!brep->cylinders.empty() || !brep->planes.empty());
}

bool cylindrical_contact(const AssemblyPart& parent, const AssemblyPart& child, const Triple& contact) {
  const Eigen::Vector3d point(contact[0], contact[1], contact[2]);
  // The cylinder may belong to either part, so both pairings are tried.
  for (const auto& [one, other] : {std::pair{&child, &parent}, std::pair{&parent, &child}}) {
    if (!one->mesh.brep) continue;
    for (const CylinderFeature& cyl : one->mesh.brep->cylinders) {
      if (!(cyl.radius > 0.0)) continue;
      // A radius of 10 accepts contacts up to about 15 from the axis; the negated test also
      // rejects a NaN distance.
      if (!(perp_distance_to_axis(point, cyl) <= 1.5 * cyl.radius + 1e-6)) continue;
      if (has_mating_shaft(other->mesh.brep, cyl)) return true;
    }
  }
  return false;
}

void mark_rigid_on_cylinder(JointPrediction& best, const AssemblyPart& parent, const AssemblyPart& child,
                            const Triple& contact) {
  if (best.kind != JointKind::FIXED || best.source != kSourceBrepRigidContact) return;
  if (cylindrical_contact(parent, child, contact)) best.source = std::string(kSourceBrepRigidOnCylinder);
}

void maybe_confident_fixed(JointPrediction& best, const AssemblyPart& parent, const AssemblyPart& child) {
  if (best.kind != JointKind::FIXED) return;
  // Confidence is only ever raised here, and NaN is left as it is.
  if (!(best.confidence < kConfidentFixed)) return;
  if (!has_brep_features(parent) || !has_brep_features(child)) return;
  best.confidence = kConfidentFixed;
  if (best.source.starts_with("geometric")) best.source = std::string(kSourceBrepRigidContact);
}

}  // namespace kinemora::joints
