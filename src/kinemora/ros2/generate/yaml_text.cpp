/*
 * Renders strings, numbers and JSON values as one-line YAML. yaml_value picks the form by JSON
 * type and recurses: list items go through flow_item, which returns to it for anything but a
 * string, and object members call it directly. String values all pass through yaml_name, which
 * decides between plain and quoted.
 */
#include "kinemora/ros2/generate/yaml_text.hpp"

#include <cmath>

#include "kinemora/escape.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::ros2::generate {
namespace {

std::string flow_item(const Json& item) {
  if (item.is_string()) {
    const std::string& s = item.get_ref<const std::string&>();
    const std::string text = yaml_name(s);
    // An unchanged result is a plain name with no quote inside, so wrapping it needs no escaping;
    // other text comes back already quoted.
    return text == s ? "'" + s + "'" : text;
  }
  return yaml_value(item);
}

}  // namespace

std::string yaml_text(std::string_view text) { return yaml_name(text); }

std::string yaml_number(double x) {
  if (std::isnan(x)) return ".nan";
  if (std::isinf(x)) return x > 0 ? ".inf" : "-.inf";
  std::string s = shortest_repr(x);
  const auto e = s.find('e');
  if (e != std::string::npos && s.find('.') == std::string::npos) s.insert(e, ".0");
  return s;
}

std::string yaml_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return yaml_text(value.get_ref<const std::string&>());
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return yaml_number(value.get<double>());
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::array: {
      std::string s = "[";
      for (std::size_t i = 0; i < value.size(); ++i) s += (i ? ", " : "") + flow_item(value[i]);
      return s + "]";
    }
    case Json::value_t::object: {
      std::string s = "{";
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        // Keys are quoted even when a value of the same text would stay plain: kp with 2 gives
        // {"kp": 2}.
        s += (first ? "" : ", ") + yaml_quote(k) + ": " + yaml_value(v);
        first = false;
      }
      return s + "}";
    }
    // Null lands here, with every type that has no case above.
    default:
      return "null";
  }
}

std::string yaml_key(std::string_view key, int indent) { return yaml_name_key(key, indent); }

}  // namespace kinemora::ros2::generate
