#pragma once
// The drive wheels of an existing URDF, read off its joint records by a
// fixed geometric rule that never guesses: a differential-drive or
// skid-steer base has an even number (two or more) of continuous joints,
// none on the centre line (origin y exactly 0, -0 included), as many on the
// left (y > 0) as on the right (y < 0), and on each side a spread of |y|
// (largest minus smallest) of at most a quarter of the largest. Only the
// joint's own origin y counts (its offset in the parent link), never a world
// pose; revolute joints are never wheels here.
//
// detect_diff_drive_wheels(root, joints): each side's child links sorted by
// name (stable), separation |mean left y - mean right y|, radius the first
// collision cylinder found walking the left then the right wheels in that
// order. Nothing when any test fails or no wheel has a cylinder. A radius
// that does not read as a number throws std::invalid_argument (only the one
// the walk stops at is read).
//
// diff_drive_diagnosis: the same, with the reason in words when there is no
// wheel set, for a warning that says why no drive controller was written.
//
// detect_ackermann_axles(root, joints): the four continuous or revolute
// joints whose child link has a wheel name (names::is_wheel_name), else
// nothing. By rest-pose world position (link_world_transforms): the two of
// larger x (stable order) are the front pair, which must lie ahead of the
// rear pair; in each pair the greater y is left (equal y: nothing). Radius
// the first collision cylinder of the four in joint order (none: nothing);
// wheelbase the difference of the pairs' mean x, track the mean of the two
// pairs' |y| spans.
//
// cylinder_radius(root, link): the radius of the cylinder under the first
// <collision>'s first <geometry> of a <link> directly under `root` named
// `link`; a later link of the same name is still consulted when the first
// has none. Visual, mesh, box and sphere geometry never give a radius.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/export/xml_tree.hpp"
#include "kinemora/models.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"

namespace kinemora::ros2 {

std::optional<double> cylinder_radius(const formats::XmlElement& root, std::string_view link_name);

struct DiffDriveDiagnosis {
  std::optional<DiffDriveWheels> wheels;
  std::string why_not;  // empty exactly when `wheels` is set
};

DiffDriveDiagnosis diff_drive_diagnosis(const formats::XmlElement& root, const std::vector<JointPrediction>& joints);

std::optional<DiffDriveWheels> detect_diff_drive_wheels(const formats::XmlElement& root,
                                                        const std::vector<JointPrediction>& joints);

std::optional<AckermannAxles> detect_ackermann_axles(const formats::XmlElement& root,
                                                    const std::vector<JointPrediction>& joints);

}  // namespace kinemora::ros2
