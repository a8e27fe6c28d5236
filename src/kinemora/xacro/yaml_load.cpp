/*
 * Reads YAML into expression values, resolving plain scalars by the YAML 1.1 rules. load_yaml
 * finds and reads the file, and parse_yaml checks size and encoding, lets yaml-cpp build the node
 * tree and hands it to a Converter. The Converter walks the tree recursively, counting values and
 * depth against the limits, and turns scalars, sequences and mappings into Value objects. Scalars
 * without an explicit type go through the patterns, and the construct functions then rely on the
 * shape those patterns admit.
 */
#include "kinemora/xacro/yaml_load.hpp"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <limits>

#include "kinemora/number_lists.hpp"
#include "kinemora/regex.hpp"
#include "kinemora/text.hpp"
#include "kinemora/xacro/context.hpp"
#include "kinemora/xacro/errors.hpp"

namespace kinemora::xacro {
namespace {

// The implicit types of plain scalars in YAML 1.1, as a safe loader resolves them.
const Regex& bool_pattern() {
  // Compiled once, on the first call, as are the other patterns.
  static const Regex r(R"(yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)");
  return r;
}
const Regex& int_pattern() {
  // The alternatives are binary, octal, decimal, hexadecimal and base 60. "08" fits none of them,
  // as 8 is no octal digit, and stays text.
  static const Regex r(R"([-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)");
  return r;
}
const Regex& float_pattern() {
  // An exponent needs both a dot before it and a sign: "1.5e+3" is a float, while "1.5e3" and
  // "1e3" stay text.
  static const Regex r(
      R"([-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+][0-9]+)?|\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))");
  return r;
}
const Regex& null_pattern() {
  // The last alternative is empty, so an empty plain scalar is null as well.
  static const Regex r(R"(~|null|Null|NULL|)");
  return r;
}

std::string without_underscores(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '_') out += c;
  }
  return out;
}

// Base-60 digits "1:30:05" of an int or float scalar.
template <class T>
T sexagesimal(const std::string& digits, T (*part)(const std::string&)) {
  T value = 0;
  T base = 1;
  std::vector<std::string> parts;
  std::size_t b = 0;
  for (std::size_t k = 0; k <= digits.size(); ++k) {
    // The end of the text counts as a separator, so the last part is stored too.
    if (k == digits.size() || digits[k] == ':') {
      parts.push_back(digits.substr(b, k - b));
      b = k + 1;
    }
  }
  // Runs from the last part, whose weight is 1: "1:30:05" gives 5 + 30 * 60 + 1 * 3600 = 5405.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    value += part(*it) * base;
    base *= 60;
  }
  return value;
}

std::int64_t to_int(const std::string& s) {
  try {
    return std::stoll(s);
  } catch (const std::out_of_range&) {
    throw OverflowError("YAML integer does not fit in 64 bits: " + s);
  }
}

Value construct_int(std::string_view text) {
  // Underscores and the sign go first, so the prefix tests see only digits: "-0x1F" becomes
  // "0x1F", is read as 31 and negated at the end.
  std::string v = without_underscores(text);
  bool neg = false;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    neg = v[0] == '-';
    v.erase(0, 1);
  }
  std::int64_t mag = 0;
  try {
    if (v == "0") {
      mag = 0;
    } else if (v.rfind("0b", 0) == 0) {
      mag = std::stoll(v.substr(2), nullptr, 2);
    } else if (v.rfind("0x", 0) == 0) {
      // The 0b and 0x prefixes must be tested before the bare leading zero, which would otherwise
      // claim them as octal. "010" reaches the octal branch and gives 8.
      mag = std::stoll(v.substr(2), nullptr, 16);
    } else if (v[0] == '0') {
      mag = std::stoll(v, nullptr, 8);
    } else if (v.find(':') != std::string::npos) {
      mag = sexagesimal<std::int64_t>(v, to_int);
    } else {
      mag = std::stoll(v);
    }
  } catch (const std::out_of_range&) {
    throw OverflowError("YAML integer does not fit in 64 bits: " + std::string(text));
  }
  return Value::integer(neg ? -mag : mag);
}

double to_double(const std::string& s) { return optional_float(s).value_or(0.0); }

Value construct_float(std::string_view text) {
  // Lower case leaves one spelling each of .inf and .nan to compare.
  std::string v = ascii_lower(without_underscores(text));
  double sign = 1.0;
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
    if (v[0] == '-') sign = -1.0;
    v.erase(0, 1);
  }
  if (v == ".inf") return Value::real(sign * std::numeric_limits<double>::infinity());
  if (v == ".nan") return Value::real(std::numeric_limits<double>::quiet_NaN());
  // The sign applies to the whole sum: "-1:30.5" is -(30.5 + 60) = -90.5.
  if (v.find(':') != std::string::npos) return Value::real(sign * sexagesimal<double>(v, to_double));
  return Value::real(sign * to_double(v));
}

Value resolve_plain(const std::string& s) {
  // Patterns must match the whole scalar, so "no" becomes False while "none" and "1.2.3" stay
  // text.
  if (null_pattern().full_match(s)) return Value::none();
  if (bool_pattern().full_match(s)) {
    const std::string l = ascii_lower(s);
    return Value::boolean(l == "yes" || l == "true" || l == "on");
  }
  if (int_pattern().full_match(s)) return construct_int(s);
  if (float_pattern().full_match(s)) return construct_float(s);
  return Value::string(s);
}

class Converter {
 public:
  Converter(const Limits& limits, std::string origin) : limits_(limits), origin_(std::move(origin)) {}

  Value convert(const YAML::Node& node, int depth) {
    if (depth > limits_.yaml_depth) {
      throw LimitExceeded("YAML in " + origin_ + " nests deeper than " + std::to_string(limits_.yaml_depth));
    }
    // The count runs over the whole document and includes mapping keys. An aliased node is
    // converted and counted again at each use, so nested aliases that multiply reach the limit
    // too.
    if (++count_ > limits_.yaml_values) {
      throw LimitExceeded("YAML in " + origin_ + " holds more than " + std::to_string(limits_.yaml_values) + " values");
    }
    switch (node.Type()) {
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined:
        return Value::none();
      case YAML::NodeType::Scalar:
        return scalar(node);
      case YAML::NodeType::Sequence: {
        ValueList items;
        for (const YAML::Node& child : node) items.push_back(convert(child, depth + 1));
        return Value::list(std::move(items));
      }
      case YAML::NodeType::Map:
        return mapping(node, depth);
    }
    return Value::none();
  }

 private:
  const Limits& limits_;
  std::string origin_;
  std::size_t count_ = 0;

  static Value scalar(const YAML::Node& node) {
    const std::string& text = node.Scalar();
    const std::string& tag = node.Tag();
    // yaml-cpp tags plain scalars "?" and quoted ones "!", so 12 becomes an int while "12" in
    // quotes falls through to the last line and stays text.
    if (tag == "?" || tag.empty()) return resolve_plain(text);
    if (tag == "tag:yaml.org,2002:int") return construct_int(text);
    if (tag == "tag:yaml.org,2002:float") return construct_float(text);
    if (tag == "tag:yaml.org,2002:bool") return resolve_plain(text);
    if (tag == "tag:yaml.org,2002:null") return Value::none();
    return Value::string(text);  // quoted ("!"), !!str, or a tag this loader keeps as text
  }

  static void put(ValueItems& items, Value key, Value value) {
    // A repeated key keeps its first position and takes the new value, as in a Python dict. Keys
    // match by value, so 1 and 1.0 are one key.
    for (auto& [k, v] : items) {
      if (equal(k, key)) {
        v = std::move(value);
        return;
      }
    }
    items.emplace_back(std::move(key), std::move(value));
  }

  Value mapping(const YAML::Node& node, int depth) {
    ValueItems merged;
    // A mapping's own entries wait here until the merged ones are in, so they win wherever <<
    // stands: {x: 1, <<: {x: 2, y: 3}} gives x = 1 and y = 3.
    ValueItems own;
    for (const auto& kv : node) {
      const bool merge_key = kv.first.IsScalar() && kv.first.Tag() == "?" && kv.first.Scalar() == "<<";
      if (merge_key) {
        Value from = convert(kv.second, depth + 1);
        std::vector<Value> maps;
        if (from.kind() == Value::Kind::Dict) {
          maps.push_back(from);
        } else if (from.kind() == Value::Kind::List) {
          // put lets the later value win, so the list is taken backwards to give its earlier
          // mappings precedence.
          for (auto it = from.items().rbegin(); it != from.items().rend(); ++it) maps.push_back(*it);
        }
        for (const Value& m : maps) {
          if (m.kind() != Value::Kind::Dict) throw ValueError("YAML merge key in " + origin_ + " needs a mapping");
          for (const auto& [k, v] : m.dict_items()) put(merged, k, v);
        }
        continue;
      }
      Value key = convert(kv.first, depth + 1);
      // Python cannot hash lists or dicts, so they cannot be keys.
      if (key.kind() == Value::Kind::List || key.kind() == Value::Kind::Dict) {
        throw ValueError("YAML in " + origin_ + " has an unhashable mapping key");
      }
      own.emplace_back(std::move(key), convert(kv.second, depth + 1));
    }
    for (auto& [k, v] : own) put(merged, std::move(k), std::move(v));
    return Value::dict(std::move(merged));
  }
};

}  // namespace

Value parse_yaml(std::string_view text, std::string_view origin, Context& ctx) {
  // Size and encoding are checked before yaml-cpp sees the text, so oversized input costs no
  // parsing.
  if (text.size() > ctx.limits().yaml_bytes) {
    throw LimitExceeded("YAML file " + std::string(origin) + " is larger than " + std::to_string(ctx.limits().yaml_bytes) + " bytes");
  }
  if (!decode_utf8(text)) throw ValueError("YAML file " + std::string(origin) + " is not valid UTF-8");
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    throw ValueError("could not parse YAML " + std::string(origin) + ": " + e.what());
  }
  return Converter(ctx.limits(), std::string(origin)).convert(root, 0);
}

Value load_yaml(std::string_view name, Context& ctx) {
  const std::filesystem::path file = ctx.confine(name);
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  // Refuses a large file before reading it. If the size cannot be obtained, reading goes ahead and
  // parse_yaml measures the bytes it receives.
  if (!ec && size > ctx.limits().yaml_bytes) {
    throw LimitExceeded("YAML file " + file.string() + " is larger than " + std::to_string(ctx.limits().yaml_bytes) + " bytes");
  }
  return parse_yaml(ctx.read_file(file), file.string(), ctx);
}

}  // namespace kinemora::xacro
