#pragma once
// What the geometric rules see at one joint candidate, as model-input
// columns beside the shape descriptors (features.hpp): the symmetry
// classifier's verdict (family, confidence, which test decided), whether a
// knuckle pin line joins the two parts, the rule's axis, how the two parts
// compare in size and placement, and whether the child's name is one of the
// words the rules read as a part that never moves on its own (a cover, a
// sensor, hardware) or as a wheel, and the shape of the contact: the share of
// each part's surface that touches the other (a cover glued over a face
// touches with much of itself, a hinge with a ring) and the touching patch's
// size against the child's and its principal spreads. A model over these columns learns
// when the rules' answer holds rather than guessing a joint from the child's
// shape alone.
//
// rule_evidence(parent, child, interface, assembly_diag): EVIDENCE_NAMES in
// order. The rule axis columns are the components of the rule's unit axis
// with the largest-magnitude component made positive, zero when the rule
// gives no axis. The patch columns are the square roots of the principal
// variances of the child's touching samples: the largest over the child's
// half box diagonal, then the middle and the smallest over the largest (all
// 0 with fewer than three touching samples). Failures of the geometric tests count as "no evidence"
// (a fixed verdict of confidence 0); a part without faces raises as the
// shape descriptors do.
#include <array>
#include <cstddef>
#include <string_view>

#include "kinemora/models.hpp"

namespace kinemora::ml {

inline constexpr std::array<std::string_view, 23> EVIDENCE_NAMES = {
    "rule_turns",        "rule_slides",         "rule_confidence",      "rule_fixed_default", "rule_symmetry_only",
    "rule_whole_part",   "knuckle_line",        "rule_axis_x",          "rule_axis_y",        "rule_axis_z",
    "parent_log_volume", "log_volume_ratio",    "centroid_distance",    "size_ratio",         "child_cosmetic_name",
    "child_sensor_name", "child_hardware_name", "child_wheel_name",     "contact_share_child", "contact_share_parent",
    "patch_extent",      "patch_elongation",    "patch_flatness"};

// Surface samples per part for the contact columns, and the distance (a
// share of the child's half box diagonal) within which a sample of one part
// counts as touching the other.
inline constexpr std::size_t kContactSamplesPerPart = 1500;
inline constexpr double kContactReach = 0.03;

FeatureMap rule_evidence(const AssemblyPart& parent, const AssemblyPart& child, const Triple& interface_xyz,
                         double assembly_diag);

}  // namespace kinemora::ml
