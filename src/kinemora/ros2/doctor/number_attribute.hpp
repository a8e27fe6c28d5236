#pragma once
// How the audit reads a number attribute: a missing attribute reads as the
// text "0"; the text is read as Python's float() reads it (" 2 ", "1e-3",
// "1_000", "inf", "nan").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/export/xml_tree.hpp"

namespace kinemora::ros2::doctor {

// Nothing for text that is not a number.
std::optional<double> read_number_attribute(const formats::XmlElement& el, std::string_view key);

// 0.0 for text that is not a number.
double number_attribute(const formats::XmlElement& el, std::string_view key);

// The numeric attributes of URDF elements below `el` (itself included) whose
// text holds a number that is not finite ("nan", "inf", "-inf", "1e999"),
// each written as `<tag key="text">`, in document order. A number list
// ("0 nan 1") counts by any of its words. The subtree of a child named
// `skip_child` (when not empty) is left out.
std::vector<std::string> non_finite_attributes(const formats::XmlElement& el, std::string_view skip_child = {});

// True when the attribute's text holds such a number.
bool has_non_finite_number(const formats::XmlElement& el, std::string_view key);

}  // namespace kinemora::ros2::doctor
