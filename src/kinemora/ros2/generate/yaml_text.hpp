#pragma once
// Scalars of the YAML files a generated workspace carries, written so every
// reader (PyYAML's YAML 1.1, the ROS 2 parameter loader) reads back exactly
// the value given: text from a plan or a robot model can add no key, entry or
// document to the file.
//
// yaml_text: plain when the text is a ROS-like name (an ASCII letter or '_',
//   then letters, digits, '_' and '/'; not a YAML 1.1 boolean or null word),
//   else double-quoted through yaml_quote. "diff_drive_controller/DiffDriveController"
//   stays plain; "yes", "1.5", "a: b" are quoted.
// yaml_number: the shortest round-trip decimal with a decimal point; in
//   exponent form the mantissa keeps one (1e-05 -> "1.0e-05"), which YAML 1.1
//   needs to read a float; ".inf", "-.inf", ".nan" for the non-finite.
// yaml_value: a JSON value of a plan entry: text as yaml_text, integers as
//   digits, reals as yaml_number, true/false/null, a list as a flow sequence
//   whose names are single-quoted (['j_left_wheel']) and whose other items
//   follow these rules, an object as a flow mapping.
// yaml_key: `key` followed by ":" as a block mapping key at `indent` blanks;
//   a key too long for an implicit key (over 1024 characters quoted) becomes
//   an explicit "? key" line and a ":" line.
// Invalid UTF-8 is refused with UnrepresentableTextError.
#include <string>
#include <string_view>

#include "kinemora/json.hpp"

namespace kinemora::ros2::generate {

std::string yaml_text(std::string_view text);
std::string yaml_number(double x);
std::string yaml_value(const Json& value);
std::string yaml_key(std::string_view key, int indent);

}  // namespace kinemora::ros2::generate
