/*
 * Reads URDF number attributes and lists those holding NaN or infinity. The two readers share one
 * text-to-number path and differ only in what unreadable text gives: nothing or 0.0. The listing
 * walks the tree depth first, looks up each element's numeric keys in a fixed table and tests each
 * key's text word by word.
 */
#include "kinemora/ros2/doctor/number_attribute.hpp"

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "kinemora/number_lists.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ros2::doctor {

std::optional<double> read_number_attribute(const formats::XmlElement& el, std::string_view key) {
  const std::string* text = el.attribute(key);
  return optional_float(text ? std::string_view(*text) : std::string_view("0"));
}

double number_attribute(const formats::XmlElement& el, std::string_view key) {
  return read_number_attribute(el, key).value_or(0.0);
}

namespace {

// The URDF elements whose attributes hold numbers, with those attributes.
using NumberKeys = std::pair<std::string_view, std::array<std::string_view, 6>>;
// Rows with fewer than six keys are padded with empty views, which `collect` skips; a seventh key
// needs a wider array in `NumberKeys`.
constexpr std::array<NumberKeys, 14> kNumberAttributes = {{
    {"origin", {"xyz", "rpy"}},
    {"axis", {"xyz"}},
    {"limit", {"lower", "upper", "effort", "velocity"}},
    {"dynamics", {"damping", "friction"}},
    {"mimic", {"multiplier", "offset"}},
    {"safety_controller", {"soft_lower_limit", "soft_upper_limit", "k_position", "k_velocity"}},
    {"calibration", {"rising", "falling", "reference_position"}},
    {"mass", {"value"}},
    {"inertia", {"ixx", "ixy", "ixz", "iyy", "iyz", "izz"}},
    {"box", {"size"}},
    {"cylinder", {"radius", "length"}},
    {"capsule", {"radius", "length"}},
    {"sphere", {"radius"}},
    {"mesh", {"scale"}},
}};

void collect(const formats::XmlElement& el, std::string_view skip_child, std::vector<std::string>& out) {
  for (const auto& [tag, keys] : kNumberAttributes) {
    if (el.name != tag) continue;
    for (const std::string_view key : keys) {
      // A true result also proves the attribute exists, so the dereference on the next line cannot
      // meet null.
      if (key.empty() || !has_non_finite_number(el, key)) continue;
      out.push_back("<" + el.name + " " + std::string(key) + "=\"" + *el.attribute(key) + "\">");
    }
  }
  for (const auto& child : el.children) {
    // The recursion passes an empty name, so `skip_child` applies only to direct children of the
    // starting element.
    if (skip_child.empty() || child.name != skip_child) collect(child, {}, out);
  }
}

}  // namespace

bool has_non_finite_number(const formats::XmlElement& el, std::string_view key) {
  const std::string* text = el.attribute(key);
  if (text == nullptr) return false;
  // ',' separates numbers as white space does (number_lists.hpp).
  std::string spaced = *text;
  for (char& c : spaced)
    if (c == ',') c = ' ';
  for (const std::string& word : split_utf8_whitespace(spaced)) {
    const std::optional<double> v = optional_float(word);
    // Words that are not numbers are passed over: "abc inf" still counts, because of its second
    // word.
    if (v && !std::isfinite(*v)) return true;
  }
  return false;
}

std::vector<std::string> non_finite_attributes(const formats::XmlElement& el, std::string_view skip_child) {
  std::vector<std::string> out;
  collect(el, skip_child, out);
  return out;
}

}  // namespace kinemora::ros2::doctor
