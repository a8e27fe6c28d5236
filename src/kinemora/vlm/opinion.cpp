/*
 * Turns one loosely typed JSON entry into a checked opinion and builds the schema that asks for
 * such entries. The parser reads each field through at(), which supplies a fallback for a missing
 * key, and then through text_form() or read_number(), which accept several JSON types. Only the
 * child and the joint type can reject an entry; other fields fall back to a default. Schema and
 * parser take their allowed words from the same arrays, so a word added there reaches both.
 */
#include "kinemora/vlm/opinion.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "kinemora/number_format.hpp"
#include "kinemora/text.hpp"

namespace kinemora::vlm {

namespace {

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// A number read from text: a decimal literal with optional blanks, sign and
// exponent, or nan / inf / infinity in any case; nothing for anything else.
std::optional<double> parse_number_text(const std::string& raw) {
  const std::string s = strip_ascii_whitespace(raw);
  if (s.empty()) return std::nullopt;
  std::string body = s;
  double sign = 1.0;
  // The sign is taken off first so that the words and the digits share one check; it is multiplied
  // back in at the end. A second sign, as in "--5", is left in the body and refused.
  if (body[0] == '+' || body[0] == '-') {
    if (body[0] == '-') sign = -1.0;
    body = body.substr(1);
  }
  const std::string low = ascii_lower(body);
  if (low == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (low == "inf" || low == "infinity") return sign * std::numeric_limits<double>::infinity();
  // Digits, one point, an optional exponent: no hex, no other words.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++digits;
  }
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." alone does
  // not.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < body.size() && std::isdigit(static_cast<unsigned char>(body[j]))) ++j, ++exp_digits;
    // An exponent mark needs digits after it: "1e3" passes, "1e" and "1e+" do not.
    if (exp_digits == 0) return std::nullopt;
    i = j;
  }
  // The scan must have used up the whole body, so a number with a unit such as "12mm" is refused,
  // not cut down to 12.
  if (i != body.size()) return std::nullopt;
  // A well-formed literal can still be too large: "1e999" comes back as infinity, so users of the
  // result have to test for finite values themselves.
  return sign * std::strtod(body.c_str(), nullptr);
}

std::optional<double> read_number(const Json& v) {
  if (v.is_string()) return parse_number_text(v.get<std::string>());
  // Booleans count as numbers here, so a confidence of true reads as 1.
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

// A key present with null reads as null, not as the fallback.
Json at(const Json& d, const char* key, const Json& fallback) {
  // Returns a copy, so the result stays valid when the fallback is a temporary.
  const auto it = d.find(key);
  return it == d.end() ? fallback : *it;
}

}  // namespace

std::string text_form(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) return shortest_repr(v.get<double>());
  return dump_json(v, JsonStyle::Compact);
}

std::optional<VlmJointOpinion> VlmJointOpinion::from_json(const Json& d) {
  if (!d.is_object()) return std::nullopt;
  const Json child = at(d, "child", nullptr);
  // A missing type becomes "" and fails the word check. An explicit null becomes "None",
  // lower-cased to the listed word "none", and passes it.
  const std::string kind = ascii_lower(text_form(at(d, "joint_type", "")));
  if (!json_truthy(child)) return std::nullopt;
  if (!one_of(kVlmJointTypes, kind)) return std::nullopt;
  std::string axis = ascii_lower(text_form(at(d, "axis_label", "unsure")));
  // Replaced, not rejected: the axis is only a hint, and the rest of the entry is still of use.
  if (!one_of(kAxisLabels, axis)) axis = "unsure";
  const Json act = at(d, "actuated", nullptr);

  VlmJointOpinion op;
  // Stored through text_form(), so a child that passed the check above as the number 7 becomes the
  // name "7".
  op.child = text_form(child);
  op.joint_type = kind;
  // Only a real boolean is taken; the text "true" leaves the field unset, which differs from
  // false.
  if (act.is_boolean()) op.actuated = act.get<bool>();
  op.axis_label = axis;
  op.limit_min = read_number(at(d, "limit_min", nullptr));
  op.limit_max = read_number(at(d, "limit_max", nullptr));
  op.part_semantics = strip_utf8(text_form(at(d, "part_semantics", "")));
  const auto c = read_number(at(d, "confidence", nullptr));
  // Finite values are clamped, so 85 becomes 1 and -0.2 becomes 0. Positive infinity becomes 1;
  // negative infinity, NaN and an unreadable value become 0.
  op.confidence = c && std::isfinite(*c) ? std::clamp(*c, 0.0, 1.0) : (c && std::isinf(*c) && *c > 0 ? 1.0 : 0.0);
  op.rationale = strip_utf8(text_form(at(d, "rationale", "")));
  return op;
}

const Json& report_tool() {
  // Built on the first call, with initialisation that is thread-safe in C++, and kept until the
  // program ends, so callers may hold on to the reference.
  static const Json tool = [] {
    auto string_list = [](const auto& words) {
      Json list = Json::array();
      for (auto w : words) list.push_back(std::string(w));
      return list;
    };
    // A null `enum_list` means free text: the "enum" key is then left out altogether instead of
    // being written as null.
    auto prop = [](Json type, const char* description, Json enum_list = nullptr) {
      Json p = Json::object();
      p["type"] = std::move(type);
      if (!enum_list.is_null()) p["enum"] = std::move(enum_list);
      p["description"] = description;
      return p;
    };
    // Lets the model answer null for an unknown limit, which read_number() turns into an absent
    // value.
    const Json number_or_null = Json::array({"number", "null"});
    Json props = Json::object();
    props["child"] = prop("string", "The child link name, copied verbatim from the candidate list.");
    props["joint_type"] = prop("string",
                               "Kinematic type. 'continuous' = a wheel/roller that spins freely; 'none' = the two "
                               "parts are not actually a joint.",
                               string_list(kVlmJointTypes));
    props["actuated"] = prop("boolean", "True if motor/servo/hydraulic-driven; False if passive/free.");
    props["axis_label"] =
        prop("string", "Coarse world axis of motion (x/y/z) or 'unsure'. A hint only.", string_list(kAxisLabels));
    props["limit_min"] = prop(number_or_null,
                              "Lower travel limit: degrees for rotary, millimetres for prismatic. null if unknown.");
    props["limit_max"] = prop(number_or_null, "Upper travel limit (degrees or mm). null if unknown.");
    props["part_semantics"] =
        prop("string", "Short identity of the child part, e.g. 'caster wheel', 'servo horn', 'hydraulic ram'.");
    props["confidence"] = prop("number", "Your confidence 0..1 in this joint's type+intent.");
    props["rationale"] =
        prop("string", "One short sentence justifying the type/intent (shown to a human on disagreement).");
    Json items = Json::object();
    items["type"] = "object";
    items["properties"] = std::move(props);
    // The fields not listed here may be left out by the model; from_json() has a default for each
    // of them.
    items["required"] = Json::array({"child", "joint_type", "confidence", "rationale"});
    Json joints = Json::object();
    joints["type"] = "array";
    joints["description"] = "One entry per candidate joint, keyed by its child link name.";
    joints["items"] = std::move(items);
    Json notes = Json::object();
    notes["type"] = "string";
    notes["description"] = "Optional one-line note about the assembly as a whole.";
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = Json::object();
    schema["properties"]["joints"] = std::move(joints);
    schema["properties"]["overall_notes"] = std::move(notes);
    schema["required"] = Json::array({"joints"});
    Json t = Json::object();
    t["name"] = "report_joints";
    t["description"] =
        "Report the kinematic joint type, actuation intent, coarse axis, plausible motion limits and part identity "
        "for every candidate joint in the assembly.";
    t["input_schema"] = std::move(schema);
    return t;
  }();
  return tool;
}

}  // namespace kinemora::vlm
