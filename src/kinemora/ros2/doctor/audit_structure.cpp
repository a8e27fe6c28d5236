// The kinematic tree and the joint declarations: names, references, roots,
// mimic references, axes and limits.
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kinemora/number_format.hpp"
#include "kinemora/number_lists.hpp"
#include "kinemora/ros2/doctor/audit.hpp"
#include "kinemora/ros2/doctor/number_attribute.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ros2::doctor {

namespace {

using formats::XmlElement;
using Name = std::optional<std::string>;  // an attribute as written; absent is a value of its own

// The bound applies to each component's absolute value, not to the vector's length, and is strict:
// "1e-13 0 0" counts as zero, "1e-12 0 0" does not.
constexpr double kZeroAxisTolerance = 1e-12;

Name attribute_of(const XmlElement& el, std::string_view key) {
  const std::string* value = el.attribute(key);
  return value ? Name(*value) : std::nullopt;
}

// The `link` attribute of the first direct child `tag`, absent without one.
Name link_of(const XmlElement& joint, std::string_view tag) {
  // A missing element and a missing `link` attribute both come back as absent, so the caller
  // reports them alike.
  const XmlElement* ref = joint.find(tag);
  return ref ? attribute_of(*ref, "link") : std::nullopt;
}

// A value inside a message: the text as written, None when absent.
std::string shown(const Name& value) { return value ? *value : "None"; }

// A Python string literal as repr() writes it inside a list.
std::string quoted(const std::string& text) {
  // Double quotes are used only when the text has a single quote and no double quote: a'b is
  // written "a'b", while a text with both kinds stays in single quotes and has its single quotes
  // escaped.
  const bool double_quotes = text.find('\'') != std::string::npos && text.find('"') == std::string::npos;
  const char quote = double_quotes ? '"' : '\'';
  std::string out(1, quote);
  for (const char c : text) {
    // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up could be negative, pass
    // the `< 0x20` test and index kHex out of range.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\')
      out += "\\\\";
    else if (c == quote)
      out += std::string("\\") + c;
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      // The high four bits give the first digit and the low four the second, so byte 0x1f is
      // written \x1f.
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out + quote;
}

// Names in ascending code-point order (UTF-8 byte order is the same); an
// absent name sorts first and is written None, in targets and messages alike.
std::vector<Name> sorted_names(const std::set<Name>& names) { return {names.begin(), names.end()}; }

struct Audit {
  std::vector<Finding> out;

  void add(std::string severity, std::string code, Name target, std::string message) {
    out.push_back({std::move(severity), "structural", std::move(code), std::move(target), std::move(message)});
  }
};

void check_duplicates(Audit& a, const std::vector<Name>& names, const char* code, const char* kind) {
  // Every occurrence after the first is reported, so three links named "a" give two findings.
  // Absent names equal each other, so two unnamed links count as duplicates and show as 'None'.
  std::set<Name> seen;
  for (const Name& name : names) {
    if (!seen.insert(name).second)
      a.add("error", code, name, std::string("duplicate ") + kind + " name '" + shown(name) + "'");
  }
}

void check_axis(Audit& a, const XmlElement& joint, const std::string& jname, const std::string& jtype) {
  const XmlElement* axis = joint.find("axis");
  if (axis == nullptr) return;
  const std::string* xyz = axis->attribute("xyz");
  std::vector<double> values;
  // An <axis> without `xyz` is read as "1 0 0" and so can't be reported as zero.
  for (const std::string& piece : split_utf8_whitespace(xyz ? *xyz : "1 0 0")) {
    const std::optional<double> v = optional_float(piece);
    if (!v) return;  // an unreadable axis counts as having no values
    values.push_back(*v);
  }
  // The size test comes first because all_of is true for an empty list, which would turn a blank
  // `xyz` into a zero axis.
  const bool zero = values.size() == 3 && std::all_of(values.begin(), values.end(),
                                                      [](double v) { return std::fabs(v) < kZeroAxisTolerance; });
  if (zero) a.add("error", "zero_axis", jname, "joint '" + jname + "' (" + jtype + ") has a zero-length axis");
}

void check_limits(Audit& a, const XmlElement& joint, const std::string& jname, const std::string& jtype) {
  const XmlElement* limit = joint.find("limit");
  if (limit == nullptr) {
    // urdfdom refuses such a joint and a simulator cannot bound it: an error.
    a.add("error", "missing_limit", jname, "joint '" + jname + "' (" + jtype + ") has no <limit> element");
    // The remaining checks read attributes of <limit>, so they can't run without it.
    return;
  }
  const std::optional<double> lower_read = read_number_attribute(*limit, "lower");
  const std::optional<double> upper_read = read_number_attribute(*limit, "upper");
  // The bounds are compared only when both reads give a value. Otherwise both become 0.0 and the
  // order test is false, so a lone lower of 1 is not reported as above a made-up upper of 0. Equal
  // bounds pass too.
  const bool both = lower_read && upper_read;
  const double lower = both ? *lower_read : 0.0;
  const double upper = both ? *upper_read : 0.0;
  // A bound that is not finite is its own finding (non_finite_number); an
  // order between infinities means nothing, and swapping them repairs nothing.
  if (std::isfinite(lower) && std::isfinite(upper) && lower > upper) {
    a.add("error", "inverted_limit", jname,
          "joint '" + jname + "' has lower (" + shortest_repr(lower) + ") > upper (" + shortest_repr(upper) + ")");
  }
  // A NaN compares false with `<= 0.0`, so it would raise no zero_effort or zero_velocity finding
  // here.
  const double effort = number_attribute(*limit, "effort");
  const double velocity = number_attribute(*limit, "velocity");
  if (effort <= 0.0)
    a.add("warning", "zero_effort", jname, "joint '" + jname + "' has effort <= 0 (" + shortest_repr(effort) + ")");
  if (velocity <= 0.0) {
    a.add("warning", "zero_velocity", jname,
          "joint '" + jname + "' has velocity <= 0 (" + shortest_repr(velocity) + ")");
  }
}

}  // namespace

// Findings come out in a fixed order: duplicates, dangling references joint by joint, roots,
// orphans, mimic references, then axis, limit and finite-number checks for each joint in document
// order.
std::vector<Finding> audit_structure(const XmlElement& root) {
  std::vector<const XmlElement*> links, joints;
  for (const auto& el : root.children) {
    if (el.name == "link") links.push_back(&el);
    if (el.name == "joint") joints.push_back(&el);
  }
  std::vector<Name> link_names, joint_names;
  for (const XmlElement* l : links) link_names.push_back(attribute_of(*l, "name"));
  for (const XmlElement* j : joints) joint_names.push_back(attribute_of(*j, "name"));
  // The sets hold names as written, so an unnamed link or joint adds an absent entry, and
  // duplicates collapse into one.
  const std::set<Name> link_name_set(link_names.begin(), link_names.end());
  const std::set<Name> mimic_targets(joint_names.begin(), joint_names.end());

  Audit a;
  check_duplicates(a, link_names, "duplicate_link", "link");
  check_duplicates(a, joint_names, "duplicate_joint", "joint");

  std::set<Name> parents, children;
  for (const XmlElement* joint : joints) {
    const std::string jname = display_name(joint->attribute("name"));
    const Name parent = link_of(*joint, "parent");
    const Name child = link_of(*joint, "child");
    // The `!parent` test is needed as well as the lookup: an unnamed link puts an absent name into
    // the set, and a joint without a parent would otherwise match it.
    if (!parent || !link_name_set.count(parent)) {
      a.add("error", "dangling_parent", jname,
            "joint '" + jname + "' references nonexistent parent link '" + shown(parent) + "'");
    }
    if (!child || !link_name_set.count(child)) {
      a.add("error", "dangling_child", jname,
            "joint '" + jname + "' references nonexistent child link '" + shown(child) + "'");
    }
    // Absent and empty names are left out, so they never connect a link. A dangling name may be
    // added without effect, since the root and orphan loops walk declared links only.
    if (parent && !parent->empty()) parents.insert(parent);
    if (child && !child->empty()) children.insert(child);
  }

  // A root is a declared link that is no joint's child. With links a, b, c and one joint from a to
  // b, the roots are a and c, which gives multiple_roots with target "a, c".
  std::set<Name> roots;
  for (const Name& n : link_name_set) {
    if (!children.count(n)) roots.insert(n);
  }
  // This must be tested first: without links the root set is empty too, and the last branch would
  // report a cycle.
  if (links.empty()) {
    a.add("error", "no_link", std::string(kRobotTarget), "robot has no <link> element");
  } else if (roots.size() > 1) {
    // urdfdom refuses a description with several roots: an error.
    std::string target, listed;
    for (const Name& n : sorted_names(roots)) {
      target += (target.empty() ? "" : ", ") + shown(n);
      listed += (listed.empty() ? "" : ", ") + (n ? quoted(*n) : std::string("None"));
    }
    a.add("error", "multiple_roots", target, "disconnected tree / multiple roots: [" + listed + "]");
  } else if (roots.empty()) {
    a.add("error", "no_root", std::string(kRobotTarget), "no root link found (every link has a parent -- a cycle)");
  }

  // A robot of one link needs no joint, so the orphan check starts at two links.
  if (links.size() > 1) {
    for (const Name& n : sorted_names(link_name_set)) {
      if (children.count(n) || parents.count(n)) continue;
      a.add("warning", "orphan_link", n, "link '" + shown(n) + "' is not connected to any joint");
    }
  }

  for (const XmlElement* joint : joints) {
    const XmlElement* mimic = joint->find("mimic");
    if (mimic == nullptr) continue;
    const Name ref = attribute_of(*mimic, "joint");
    // The set was filled from all joints beforehand, so a joint may mimic one declared after it.
    if (mimic_targets.count(ref)) continue;
    const std::string jname = display_name(joint->attribute("name"));
    a.add("error", "bad_mimic_ref", jname, "joint '" + jname + "' mimics nonexistent joint '" + shown(ref) + "'");
  }

  for (const XmlElement* joint : joints) {
    const std::string jname = display_name(joint->attribute("name"));
    const Name type = attribute_of(*joint, "type");
    const std::string jtype = type ? *type : "fixed";
    if (is_movable_joint_type(jtype)) check_axis(a, *joint, jname, jtype);
    // A continuous joint gets the axis check above but no limit check, as it turns without bounds;
    // fixed and unknown types get neither.
    if (jtype == "revolute" || jtype == "prismatic") check_limits(a, *joint, jname, jtype);
    // This runs for every joint type, fixed included, and adds one finding for each entry
    // returned.
    for (const std::string& where : non_finite_attributes(*joint)) {
      a.add("error", "non_finite_number", jname,
            "joint '" + jname + "' has a number that is not finite: " + where + "; give a finite value");
    }
  }
  // `a.out` is a member, not a local variable, so a plain return would copy the vector.
  return std::move(a.out);
}

}  // namespace kinemora::ros2::doctor
