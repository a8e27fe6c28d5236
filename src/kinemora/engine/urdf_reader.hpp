#pragma once
// Reads URDF text back into a robot model.
//
// Reads what to_urdf_text writes and ordinary hand-written URDF: links with
// visuals (geometry, origin, name, material by colour or by a name defined
// under <robot>), collisions and inertials; joints with origin, parent,
// child, axis, limit, dynamics and mimic. Other elements (gazebo,
// transmission, ros2_control, ...) are skipped. Absent origins are zero; an
// absent axis on a revolute, continuous, prismatic or planar joint is
// (1, 0, 0) as URDF defines it; an absent limit attribute lower/upper stays
// absent, effort and velocity default to 0.
//
// Values are kept as written, physical or not (an inertia tensor is stored
// unchecked), so validate_robot can judge a file. The structure must be
// sound XML and a robot description: anything else throws UrdfParseError
// whose message names the problem and where it is (line and column for
// malformed XML; the link or joint and the element or attribute otherwise):
// a root element other than <robot>, a missing required attribute (robot,
// link, joint, mesh names; joint type, parent, child; mass value; the six
// inertia values; box size, cylinder radius and length, sphere radius), an
// unknown joint type, a geometry without exactly one shape, a number that
// does not parse or a vector with the wrong count.
#include <filesystem>
#include <string_view>

#include "kinemora/engine/model.hpp"

namespace kinemora::engine {

Robot parse_urdf_text(std::string_view text);

// Reads the file and parses it; a file that cannot be read is a
// UrdfParseError naming the path.
Robot read_urdf(const std::filesystem::path& path);

}  // namespace kinemora::engine
