#pragma once
// How the audit reads a number attribute: a missing attribute reads as the
// text "0"; the text is read as Python's float() reads it (" 2 ", "1e-3",
// "1_000", "inf", "nan").
#include <optional>
#include <string_view>

#include "kinemora/export/xml_tree.hpp"

namespace kinemora::ros2::doctor {

// Nothing for text that is not a number.
std::optional<double> read_number_attribute(const formats::XmlElement& el, std::string_view key);

// 0.0 for text that is not a number.
double number_attribute(const formats::XmlElement& el, std::string_view key);

}  // namespace kinemora::ros2::doctor
