#include "kinemora/ros2/doctor/number_attribute.hpp"

#include <string>

#include "kinemora/number_lists.hpp"

namespace kinemora::ros2::doctor {

std::optional<double> read_number_attribute(const formats::XmlElement& el, std::string_view key) {
  const std::string* text = el.attribute(key);
  return optional_float(text ? std::string_view(*text) : std::string_view("0"));
}

double number_attribute(const formats::XmlElement& el, std::string_view key) {
  return read_number_attribute(el, key).value_or(0.0);
}

}  // namespace kinemora::ros2::doctor
