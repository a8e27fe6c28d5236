#pragma once
// The names the generated RL files derive from a robot name, made safe for
// where they go: a file name in the output folder, a Python identifier, a
// docstring, a ROS node name.
#include <string>
#include <string_view>

namespace kinemora::rl {

// Refuses (UnsafePathError) a robot name that is not one plain path component,
// before any file is named after it.
void check_output_name(std::string_view robot);

// Every character a Python identifier cannot hold becomes "_"; a name that
// would start with a digit (or is empty) gets `lead` in front.
std::string python_identifier(std::string_view text, std::string_view lead);

// The text with every character outside [A-Za-z0-9 _.-] as "_", so it can stand
// in a docstring or a comment without ending it.
std::string docstring_safe(std::string_view text);

// A valid ROS node name: non-identifier characters as "_", a leading digit
// prefixed by "_".
std::string ros_node_name(std::string_view text);

}  // namespace kinemora::rl
