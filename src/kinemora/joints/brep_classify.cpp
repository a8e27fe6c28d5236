/*
 * Decides how a child part moves against its parent from their cylindrical faces and walls, taking
 * the first rule that answers. Coaxial face pairs are ranked first, once by any fit and once each
 * by running and press fit. The rules then go from telescoping slide to running fit, press fit,
 * prismatic walls and finally a lone child cylinder at the interface point. An empty result means
 * that no rule applied. BrepClassifier::classify only forwards to classify_brep.
 */
#include "kinemora/joints/brep_classify.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "kinemora/joints/brep_cylinders.hpp"
#include "kinemora/features/brep_features.hpp"
#include "kinemora/joints/brep_walls.hpp"
#include "kinemora/joints/fits.hpp"
#include "kinemora/names/linear_name.hpp"

namespace kinemora::joints {

namespace {

// One coaxial pair of a child face and a parent face, ranked by the child
// face's area.
struct Candidate {
  // Both pointers borrow from the parts' cylinder lists and are set together, so testing child for
  // null covers parent too.
  const CylinderFeature* child = nullptr;
  const CylinderFeature* parent = nullptr;
};

// Replaces `best` only on a strictly larger child area, so the earlier pair
// keeps a tie (and a NaN area never displaces anything).
void offer(Candidate& best, const CylinderFeature& c, const CylinderFeature& pc) {
  // Only the child's area ranks, so of several parent faces coaxial with one child face, the first
  // in the parent's list stays.
  if (best.child == nullptr || c.area > best.child->area) best = {&c, &pc};
}

// Requires a filled pair, as both pointers are dereferenced; child faces come before parent faces.
std::vector<CylinderFeature> joined_family(const BRepFeatures& child, const BRepFeatures& parent,
                                           const Candidate& pair) {
  std::vector<CylinderFeature> family = coaxial_family(&child, *pair.child);
  const std::vector<CylinderFeature> parent_side = coaxial_family(&parent, *pair.parent);
  family.insert(family.end(), parent_side.begin(), parent_side.end());
  return family;
}

}  // namespace

std::optional<JointPrediction> classify_brep(const AssemblyPart& parent_part, const AssemblyPart& child_part,
                                             const Triple& interface_xyz, std::optional<double> assembly_max_volume) {
  const std::optional<BRepFeatures>& child = child_part.mesh.brep;
  if (!child) return std::nullopt;
  const Eigen::Vector3d interface(interface_xyz[0], interface_xyz[1], interface_xyz[2]);
  const std::optional<BRepFeatures>& parent = parent_part.mesh.brep;
  const std::string& child_name = child_part.mesh.name;
  const std::string& parent_name = parent_part.mesh.name;

  if (!child->cylinders.empty() && parent && !parent->cylinders.empty()) {
    Candidate best_any, best_rev, best_press;
    for (const auto& c : child->cylinders)
      for (const auto& pc : parent->cylinders) {
        if (!features::axes_are_coaxial(c, pc)) continue;
        const joints::FitKind fit = joints::classify_fit(c, pc).kind;
        // Offered before the fit is looked at, because the telescoping test needs a pair even
        // where the fit is neither revolute nor fixed.
        offer(best_any, c, pc);
        if (fit == joints::FitKind::REVOLUTE)
          offer(best_rev, c, pc);
        else if (fit == joints::FitKind::FIXED)
          offer(best_press, c, pc);
      }

    if (best_any.child != nullptr && names::name_is_linear({child_name, parent_name}) &&
        is_telescoping(*best_any.child, *best_any.parent, child_part, parent_part))
      return prismatic_from_cylinder(parent_part, child_part, *best_any.child, interface, 0.88, kSourceTelescoping);

    // A running fit wins over a press fit whatever their areas: child areas of 2 running and 5
    // pressed still give a revolute. A child with a linear name skips this rule but can still be
    // fixed by the press fit below.
    if (best_rev.child != nullptr && !names::name_is_linear(child_name))
      return revolute_from_cylinder(parent_part, child_part, *best_rev.child, interface, 0.9, kSourceCoaxialPair,
                                    joined_family(*child, *parent, best_rev));

    if (best_press.child != nullptr) {
      if (servo_drives_structural(parent_part, child_part))
        return revolute_from_cylinder(parent_part, child_part, *best_press.child, interface, 0.9,
                                      kSourceServoOutput, joined_family(*child, *parent, best_press));
      if (press_is_structural_pivot(parent_part, child_part, assembly_max_volume))
        return revolute_from_cylinder(parent_part, child_part, *best_press.child, interface, 0.82,
                                      kSourceStructuralPivot, joined_family(*child, *parent, best_press));
      // Every press-fit branch returns, so the wall and lone-cylinder rules run only when no press
      // pair was found.
      return brep_prediction(parent_part, child_part, JointKind::FIXED, std::nullopt, interface_xyz, std::nullopt,
                             kPressFitConfidence, kSourcePressFit);
    }
  }

  if (auto walls = classify_prismatic(parent_part, child_part, interface)) return walls;

  // Joint-located cylinder: the largest child face through the interface
  // point (the first of equal areas).
  const CylinderFeature* located = nullptr;
  for (const auto& c : child->cylinders) {
    const double residual = on_surface_residual(interface, c);
    // The tolerance is half the radius but at least 0.003: a radius of 0.004 gets 0.003, one of
    // 0.02 gets 0.01. The negated comparison also drops a NaN residual.
    if (!(residual <= std::max(0.003, 0.5 * c.radius))) continue;
    if (located == nullptr || c.area > located->area) located = &c;
  }
  if (located == nullptr || !has_mating_shaft(parent, *located)) return std::nullopt;
  // No parent face was paired here, so the family holds child faces only.
  return revolute_from_cylinder(parent_part, child_part, *located, interface, 0.8, kSourceJointCylinder,
                                coaxial_family(&*child, *located));
}

std::optional<JointPrediction> BrepClassifier::classify(const AssemblyPart& parent, const AssemblyPart& child,
                                                        const Triple& interface_xyz,
                                                        std::optional<double> assembly_max_volume) const {
  return classify_brep(parent, child, interface_xyz, assembly_max_volume);
}

}  // namespace kinemora::joints
