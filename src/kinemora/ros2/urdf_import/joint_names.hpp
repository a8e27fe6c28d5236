#pragma once
// Bringing an imported description to the system's joint-naming rule, and the
// flat file the URDF doctor reads.
//
// normalize_joint_names(root): every <joint> directly under `root` whose
// first <child> names a link gets the name "j_<child link>"; a joint without
// a usable <child> keeps its name and one without a `name` stays nameless.
// The result holds old -> new for the joints whose name changed, in the order
// first renamed (a later joint with the same old name overwrites the entry).
// References follow the renaming, all resolved against the old names: the
// `joint` of every <mimic> anywhere in the tree, and inside <transmission>,
// <ros2_control> and <gazebo> blocks the `name` of a <joint> element and the
// text of an element whose tag holds "joint" (<joint_name>, <left_joint>, ...)
// when that text is exactly an old name, and the `reference` of a <gazebo>
// block when it names a renamed joint and no link. Otherwise a declaring block would
// name joints the records no longer carry and every joint would read as
// passive. Link names are never changed; uniqueness of the new names is not
// checked.
//
// prepare_urdf_for_doctor(urdf_path, out_dir, inputs): creates out_dir,
// expands the file when it needs xacro (xacro::expand_xacro_if_needed with
// `inputs`), parses, normalises the joint names and writes
// <out_dir>/<base>.prepared.urdf atomically: the line `<?xml version="1.0"?>`,
// then the robot element indented two spaces per level, no comments, no line
// feed at the end. <base> is the file name without its last suffix and with
// every ".urdf" removed (robot.urdf, robot.urdf.xacro and robot.xacro all give
// robot). Returns that path. An expansion failure is ModelFromUrdfError
// "could not prepare <urdf_path>: <error>", text that is not well-formed XML
// "<urdf_path> does not parse as URDF: <reason>"; nothing is written then.
// File-system failures pass through.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/export/xml_tree.hpp"
#include "kinemora/xacro/context.hpp"

namespace kinemora::ros2 {

using JointRenames = std::vector<std::pair<std::string, std::string>>;

JointRenames normalize_joint_names(formats::XmlElement& root);

std::filesystem::path prepared_urdf_path(const std::filesystem::path& urdf_path, const std::filesystem::path& out_dir);

std::filesystem::path prepare_urdf_for_doctor(const std::filesystem::path& urdf_path,
                                              const std::filesystem::path& out_dir, xacro::Inputs inputs = {});

}  // namespace kinemora::ros2
