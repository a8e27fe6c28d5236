#include "kinemora/ros2/generate/yaml_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "kinemora/escape.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::ros2::generate {
namespace {

bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '/'; }

// Words a YAML 1.1 reader turns into booleans or null, in any letter case.
bool is_yaml_word(std::string_view text) {
  static constexpr std::array<std::string_view, 9> words = {"y", "n", "yes", "no", "on", "off", "true", "false", "null"};
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return std::find(words.begin(), words.end(), lower) != words.end();
}

bool is_plain_name(std::string_view text) {
  return !text.empty() && is_name_start(text.front()) && std::all_of(text.begin(), text.end(), is_name_char) &&
         !is_yaml_word(text);
}

std::string flow_item(const Json& item) {
  if (item.is_string()) {
    const std::string& s = item.get_ref<const std::string&>();
    return is_plain_name(s) ? "'" + s + "'" : yaml_quote(s);
  }
  return yaml_value(item);
}

}  // namespace

std::string yaml_text(std::string_view text) { return is_plain_name(text) ? std::string(text) : yaml_quote(text); }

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
        s += (first ? "" : ", ") + yaml_quote(k) + ": " + yaml_value(v);
        first = false;
      }
      return s + "}";
    }
    default:
      return "null";
  }
}

std::string yaml_key(std::string_view key, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  const std::string text = yaml_text(key);
  if (text.size() > 1024) return pad + "? " + text + "\n" + pad + ":";
  return pad + text + ":";
}

}  // namespace kinemora::ros2::generate
