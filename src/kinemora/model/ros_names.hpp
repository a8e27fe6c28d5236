#pragma once
// Checks for the names a writer puts into ROS files (package.xml, launch files,
// controller YAML, SRDF, TF frames). Every check is total: any bytes in, a
// yes or no out; only ASCII names pass, so a name that passes is safe to paste
// into a file name, a YAML key or a Python identifier-like position without
// further thought (escaping is still applied by the writers).
//
// These are ROS/REP name rules, not the project's part-name vocabulary.
#include <string_view>

#include "kinemora/errors.hpp"

namespace kinemora::model {

// A name that a writer was handed and cannot use.
KINEMORA_DECLARE_ERROR(InvalidNameError, KinemoraError, "invalid_name", 422);

// REP 144 package name, also used for robot names that become package names:
// lower-case ASCII letters, digits and '_', starting with a letter.
// "my_robot2" yes; "My_robot", "2robot", "my-robot", "" no.
bool is_package_name(std::string_view name) noexcept;

// One ROS name token: an ASCII letter or '_', then letters, digits and '_'.
// This is the joint-name rule: joint names become parameter keys
// (controllers, MoveIt groups).
bool is_ros_base_name(std::string_view name) noexcept;
bool is_joint_name(std::string_view name) noexcept;

// A TF frame id: one or more base names joined by single '/', with no leading
// or trailing '/' ("base_link", "arm1/tool0").
bool is_frame_name(std::string_view name) noexcept;

// A topic name, relative ("joint_states"), absolute ("/robot/joint_states") or
// private ("~/cmd", or "~" alone): base-name tokens joined by single '/', no
// token starting with a digit, no "__" anywhere (reserved), no trailing '/'.
bool is_topic_name(std::string_view name) noexcept;

// The same checks, throwing InvalidNameError whose message names what was
// given (quoted, control characters escaped, cut to 80 characters) and says
// which characters are allowed. `what` names the role, e.g. "joint name".
void require_package_name(std::string_view name, std::string_view what = "package name");
void require_joint_name(std::string_view name, std::string_view what = "joint name");
void require_frame_name(std::string_view name, std::string_view what = "frame name");
void require_topic_name(std::string_view name, std::string_view what = "topic name");

}  // namespace kinemora::model
