#pragma once
// Joint extraction from any catalogued robot-description file, by format:
// URDF and expanded xacro through parse_urdf_file, MuJoCo MJCF and SDFormat
// (models and worlds) through their own extractors. All three return
// ExtractedJoint records and never throw: an unreadable file, broken XML or
// an unexpanded xacro file gives an empty sequence.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "kinemora/corpus/extracted_joint.hpp"

namespace kinemora::corpus {

// MJCF: hinge "revolute" (or "continuous" without a usable range), slide
// "prismatic", ball "spherical", free "floating", any other type "revolute".
// Reads only the attributes written on each element: defaults classes and
// included files are not applied. The angle unit comes from the first
// `compiler` element anywhere ("angle", default "degree"); hinge ranges in
// degrees are converted to radians, slide ranges never. `parent` is the body
// enclosing the joint's body ("world" directly under the world body, "body"
// when unnamed), `child` the joint's body ("body" when unnamed), the name
// falls back to "<child>_joint". The effort of a joint with a range is the
// last actuator's |forcerange| or |ctrlrange| maximum naming it, else the
// first actuator's |gear[0]|. Only the first `worldbody` is walked, bodies
// only through bodies (a body inside a `frame` is not reached); the walk is
// iterative, so nesting depth is unbounded.
std::vector<ExtractedJoint> parse_mjcf_joints(const std::filesystem::path& path);

// SDF: every `joint` element anywhere, in document order. Type lower-cased
// ("fixed" when missing): revolute2 and universal "revolute", ball
// "spherical", revolute without a limit "continuous", anything else as
// written. Axis from axis/xyz, limits from axis/limit passed through unchanged
// (a limit exists only when lower or upper is a number). Names as written
// ("joint" when missing), parent and child texts stripped.
std::vector<ExtractedJoint> parse_sdf_joints(const std::filesystem::path& path);

// Dispatches on the lower-cased `fmt`: "urdf" and "xacro" to parse_urdf_file
// (empty when the robot is not ok), "mjcf" to parse_mjcf_joints, "sdf" and
// "world" to parse_sdf_joints; any other, empty or absent format gives an
// empty sequence without opening the file.
std::vector<ExtractedJoint> extract_joints(const std::filesystem::path& path, std::optional<std::string_view> fmt);

}  // namespace kinemora::corpus
