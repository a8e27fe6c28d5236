/*
 * Turns the joint elements of a parsed URDF into joint records in one pass, followed by two steps
 * that need the whole list. Mimic references are held back by index during the pass and resolved
 * once every joint name is known; the actuation intent is filled last, from names gathered across
 * the whole tree. The name list runs parallel to the records throughout, because the records
 * themselves do not hold the joint's name. The number readers here also serve the geometry code.
 */
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "kinemora/joints/actuation.hpp"
#include "kinemora/number_lists.hpp"
#include "kinemora/xacro/value.hpp"

namespace kinemora::ros2 {
namespace {

using formats::XmlElement;

// A fixed ASCII set, so splitting does not depend on the locale and a negative char is harmless.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A name or type as a quoted literal in a message; an absent one is None.
std::string quoted(const std::string* text) { return text ? xacro::py_string_repr(*text) : "None"; }

std::string supported_types_text() {
  std::vector<std::string> names;
  for (const auto& [type, kind] : urdf_type_to_kind()) names.push_back(type);
  // Sorted so the message reads alphabetically, from 'continuous' to 'revolute', whatever order
  // the table has.
  std::sort(names.begin(), names.end());
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + xacro::py_string_repr(names[i]);
  return out + "]";
}

std::optional<JointKind> kind_of(std::string_view type) {
  for (const auto& [name, kind] : urdf_type_to_kind())
    if (name == type) return kind;
  return std::nullopt;
}


// Reads three entries unchecked; callers pass the result of urdf_floats with n = 3, which has
// exactly that length.
Triple triple_of(const std::vector<double>& v) { return {v[0], v[1], v[2]}; }

}  // namespace

double urdf_number(std::string_view text) {
  const std::optional<double> v = optional_float(text);
  if (!v) throw std::invalid_argument("could not convert string to float: " + xacro::py_string_repr(text));
  return *v;
}

const std::vector<std::pair<std::string, JointKind>>& urdf_type_to_kind() {
  static const std::vector<std::pair<std::string, JointKind>> table = {
      {"fixed", JointKind::FIXED},
      {"revolute", JointKind::REVOLUTE},
      {"continuous", JointKind::CONTINUOUS},
      {"prismatic", JointKind::PRISMATIC},
      {"planar", JointKind::PLANAR},
  };
  return table;
}

bool is_movable_kind(JointKind kind) noexcept {
  return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS || kind == JointKind::PRISMATIC;
}

// With n = 3 and fallback 0, "1 2" gives 1, 2, 0 and "1 2 3 4" gives 1, 2, 3. Every piece is
// converted before the cut, so "1 2 3 x" throws although its fourth piece would be dropped.
std::vector<double> urdf_floats(const std::string* text, int n, double fallback) {
  std::vector<double> out;
  if (text != nullptr && !text->empty()) {
    std::size_t i = 0;
    const std::string& s = *text;
    while (i < s.size()) {
      while (i < s.size() && is_space(s[i])) ++i;
      std::size_t j = i;
      while (j < s.size() && !is_space(s[j])) ++j;
      // The piece is empty only when trailing whitespace ran to the end of the text; without the
      // test that would be passed on as a number.
      if (j > i) out.push_back(urdf_number(std::string_view(s).substr(i, j - i)));
      i = j;
    }
  }
  // One resize both cuts the surplus and pads the gap. A negative n is raised to 0 first, since
  // the cast would otherwise turn it into a huge size.
  out.resize(static_cast<std::size_t>(std::max(n, 0)), fallback);
  return out;
}

std::vector<JointPrediction> joints_from_urdf(const XmlElement& root, bool infer_intent) {
  std::vector<JointPrediction> joints;
  std::vector<std::string> names;
  // Holds (follower index, (leader name, multiplier)). An index is kept and not a pointer, because
  // the joint vector may reallocate while it grows.
  std::vector<std::pair<std::size_t, std::pair<std::string, double>>> mimic_refs;
  for (const XmlElement& el : root.children) {
    if (el.name != "joint") continue;
    const std::string* name = el.attribute("name");
    const std::string* type_attr = el.attribute("type");
    const std::string type = type_attr ? *type_attr : "fixed";
    const std::optional<JointKind> kind = kind_of(type);
    if (!kind) {
      const std::string written = type;
      throw ModelFromUrdfError("joint " + quoted(name) + " has URDF type " + quoted(&written) +
                               ", which this pipeline's JointKind model has no equivalent for (supported: " +
                               supported_types_text() + ")");
    }
    const XmlElement* parent = el.find("parent");
    const XmlElement* child = el.find("child");
    if (parent == nullptr || child == nullptr)
      throw ModelFromUrdfError("joint " + quoted(name) + " is missing <parent>/<child>");

    JointPrediction j;
    j.kind = *kind;
    if (const std::string* p = parent->attribute("link")) j.parent = *p;
    if (const std::string* c = child->attribute("link")) j.child = *c;
    if (const XmlElement* origin = el.find("origin")) {
      j.origin_xyz = triple_of(urdf_floats(origin->attribute("xyz"), 3));
      j.origin_rpy = triple_of(urdf_floats(origin->attribute("rpy"), 3));
    }
    if (is_movable_kind(j.kind)) {
      const XmlElement* axis = el.find("axis");
      // A missing <axis> passes null and comes back as three zeros, so it takes the same default
      // as an axis written as "0 0 0".
      Triple a = triple_of(urdf_floats(axis ? axis->attribute("xyz") : nullptr, 3));
      if (a[0] == 0.0 && a[1] == 0.0 && a[2] == 0.0) a = {1.0, 0.0, 0.0};
      j.axis = a;
    }
    if (j.kind == JointKind::REVOLUTE || j.kind == JointKind::PRISMATIC) {
      if (const XmlElement* limit = el.find("limit")) {
        const std::string* lower = limit->attribute("lower");
        const std::string* upper = limit->attribute("upper");
        // With a single bound the limits stay unset and that bound is not even converted, so
        // malformed text in it raises no error here.
        if (lower && upper) j.limits = std::make_pair(urdf_number(*lower), urdf_number(*upper));
      }
    }
    if (const XmlElement* mimic = el.find("mimic")) {
      const std::string* leader = mimic->attribute("joint");
      if (leader && !leader->empty()) {
        const std::string* mult = mimic->attribute("multiplier");
        const double m = (mult && !mult->empty()) ? urdf_number(*mult) : 1.0;
        // joints.size() is the index this joint is about to get, as nothing is appended before the
        // push_back at the end of this pass.
        mimic_refs.push_back({joints.size(), {*leader, m}});
      }
    }
    j.confidence = 1.0;
    j.source = std::string(kUrdfGroundTruthSource);
    // Has to come before the move below, which may empty j.child. Both lists grow together, so
    // names[i] belongs to joints[i].
    names.push_back(name && !name->empty() ? *name : "j_" + j.child);
    joints.push_back(std::move(j));
  }

  std::map<std::string, std::string, std::less<>> child_of_joint;
  // Built after the pass so that a follower may stand before its leader in the file.
  for (std::size_t i = 0; i < joints.size(); ++i) child_of_joint[names[i]] = joints[i].child;
  for (const auto& [index, ref] : mimic_refs) {
    const auto it = child_of_joint.find(ref.first);
    // The record stores the leader's child link, not its joint name: a leader "j1" that moves
    // "arm" is stored as "arm".
    if (it != child_of_joint.end()) joints[index].mimic = std::make_pair(it->second, ref.second);
  }
  if (infer_intent) apply_imported_intent(joints, names, declared_actuated_joints(root));
  return joints;
}

namespace {

// Takes names only from joints immediately inside a matching element; a joint wrapped in a further
// element there is passed over. The descent goes on below a match too, so nested blocks are found,
// and the set absorbs names declared twice. Recursion is as deep as the tree.
void collect_declared(const XmlElement& el, std::string_view tag, std::set<std::string, std::less<>>& out) {
  if (el.name == tag) {
    for (const XmlElement& c : el.children) {
      if (c.name != "joint") continue;
      if (const std::string* n = c.attribute("name"); n && !n->empty()) out.insert(*n);
    }
  }
  for (const XmlElement& c : el.children) collect_declared(c, tag, out);
}

}  // namespace

std::set<std::string, std::less<>> declared_actuated_joints(const XmlElement& root) {
  std::set<std::string, std::less<>> declared;
  collect_declared(root, "transmission", declared);
  collect_declared(root, "ros2_control", declared);
  return declared;
}

void apply_imported_intent(std::vector<JointPrediction>& joints, const std::vector<std::string>& joint_names,
                           const std::set<std::string, std::less<>>& declared) {
  // A single declared name switches off the naming defaults for the whole model. If the set holds
  // only "arm", a movable joint "wheel" gets an explicit false, and this holds even when no joint
  // is called "arm".
  if (!declared.empty()) {
    const std::size_t n = std::min(joints.size(), joint_names.size());
    for (std::size_t i = 0; i < n; ++i)
      if (is_movable_kind(joints[i].kind)) joints[i].actuated = declared.count(joint_names[i]) > 0;
    return;
  }
  joints::default_actuated(joints);
  joints::mark_actuation(joints);
}

}  // namespace kinemora::ros2
