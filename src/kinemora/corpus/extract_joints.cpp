// Joint extraction by catalog format (see joint_formats.hpp).
#include <string>

#include "kinemora/corpus/joint_formats.hpp"
#include "kinemora/corpus/urdf_parse.hpp"
#include "kinemora/text.hpp"
#include "kinemora/unicode_case.hpp"

namespace kinemora::corpus {

namespace {

// A file that fails to parse gives an empty list, the same as a robot without joints. The record
// is filled by position, so this argument order must follow the field order of ExtractedJoint.
std::vector<ExtractedJoint> urdf_joints(const std::filesystem::path& path) {
  std::vector<ExtractedJoint> out;
  const ParsedRobot robot = parse_urdf_file(path);
  if (!robot.ok()) return out;
  out.reserve(robot.joints.size());
  for (const Joint& j : robot.joints) {
    out.push_back(ExtractedJoint{j.type, j.parent, j.child, j.name, j.axis, j.axis_canonical, j.axis_deviation_deg,
                                 j.limit, j.mimic, j.dynamics});
  }
  return out;
}

}  // namespace

// The format is compared in lower case, so "URDF" works too. An absent or unknown format gives an
// empty list, not an error. "xacro" takes the same parser as "urdf".
std::vector<ExtractedJoint> extract_joints(const std::filesystem::path& path, std::optional<std::string_view> fmt) {
  const std::string format = encode_utf8(lower_unicode(decode_utf8_lossy(fmt.value_or(""))));
  if (format == "urdf" || format == "xacro") return urdf_joints(path);
  if (format == "mjcf") return parse_mjcf_joints(path);
  if (format == "sdf" || format == "world") return parse_sdf_joints(path);
  return {};
}

}  // namespace kinemora::corpus
