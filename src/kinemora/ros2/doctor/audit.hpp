#pragma once
// The doctor's read-only audit of a parsed URDF: what is wrong with it, as a
// list of findings, without changing anything.
//
// `audit_urdf` runs three groups and concatenates their lists, so every
// structural finding comes before every physical one and those before every
// simulation-readiness one:
//   - structure: duplicate names, dangling joint references, roots, unconnected
//     links, mimic references, zero axes, joint limits, and numbers of a joint
//     that are not finite ("non_finite_number");
//   - physical, per link with geometry: collision present, an inertial with a
//     positive finite mass and a finite origin ("bad_inertial_origin"), an
//     inertia tensor that is present, not the identity placeholder and
//     physical, and every mesh reference resolvable; per link without
//     geometry that states a positive mass, a tensor that is physical
//     ("invalid_inertia_tensor": singular, not positive definite or against
//     the triangle inequality); per link, numbers that
//     are not finite outside such an inertial ("non_finite_number"); a link
//     that moves on a joint of its own while neither it nor a link fixed
//     directly to it has a mass above 1e-6 kg, which Gazebo's URDF reader
//     takes for none ("massless_moving_link", an error: the physics engines
//     refuse or drop such a body; a link with geometry counts for a positive
//     mass at or below 1e-6 kg, one of no positive mass being "bad_mass");
//     two links without geometry, each stating an <inertial> of mass 0 and
//     welded together by a fixed joint, one error each
//     ("zero_mass_welded_frames": Gazebo's URDF reader merges them into a
//     centre of mass that is not a number and refuses the file);
//   - simulation readiness: a ros2_control block, joint dynamics, sensor
//     plugin blocks on links named like sensors.
// Only direct `link` and `joint` children of `root` (and what lies below them)
// are read; the tag of `root` plays no part. A number that does not read (as
// Python's float() reads it) counts as 0.0, never as an error; one that reads
// as NaN or an infinity is always an error finding, so such a file is never
// reported sound. Nothing is
// cached and nothing else is opened than what the resolver looks up.
//
// A URDF that urdfdom refuses always gets an error: a revolute or prismatic
// joint without <limit> ("missing_limit"), a description without links
// ("no_link"), and several roots ("multiple_roots") are errors.
#include <filesystem>
#include <string_view>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/ros2/doctor/finding.hpp"
#include "kinemora/ros2/doctor/mesh_resolve.hpp"

namespace kinemora::ros2::doctor {

// URDF text that is not well-formed XML.
KINEMORA_DECLARE_ERROR(UrdfParseError, KinemoraError, "urdf_parse_failed", 422);

std::vector<Finding> audit_urdf(const formats::XmlElement& root, const MeshResolver& mesh_resolver);

// URDF text, with no file of its own: meshes are looked up only under
// `mesh_search_paths`. Throws UrdfParseError ("URDF does not parse: ...").
std::vector<Finding> audit_urdf_text(std::string_view text,
                                     const std::vector<std::filesystem::path>& mesh_search_paths = {});

// The three groups, in the order audit_urdf runs them.
std::vector<Finding> audit_structure(const formats::XmlElement& root);
std::vector<Finding> audit_physical(const formats::XmlElement& root, const MeshResolver& mesh_resolver);
std::vector<Finding> audit_sim_readiness(const formats::XmlElement& root);

}  // namespace kinemora::ros2::doctor
