/*
 * Compares two robot descriptions and reports which links and joints were added, removed or
 * changed. diff_versions picks two snapshots of a project, diff_urdfs parses each URDF into a
 * Description, and diff_descriptions pairs links and joints by name and compares the pairs.
 * Differences beyond the tolerances become JSON entries holding a name and a "changes" object with
 * "from" and "to" values. The summary, the dictionary, the Markdown report and the kinematic test
 * all read those entries, so a key renamed where changes are built must be renamed in the readers
 * too.
 */
#include "kinemora/rodudevere/versions.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include "kinemora/fs.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/number_lists.hpp"

namespace fs = std::filesystem;

namespace kinemora::rodudevere {

// Replaces the value in place when the name is already held, so a repeated name keeps its first
// position and takes the last value. New names go to the end, which keeps the order of insertion.
// The search is linear.
template <class T>
void NamedList<T>::put(const std::string& name, T value) {
  for (auto& [key, held] : entries) {
    if (key == name) {
      held = std::move(value);
      return;
    }
  }
  entries.emplace_back(name, std::move(value));
}

// Returns a pointer into entries, or null for an unknown name. A later put that adds an entry may
// move the storage and leave the pointer dangling.
template <class T>
const T* NamedList<T>::find(const std::string& name) const {
  for (const auto& [key, held] : entries) {
    if (key == name) return &held;
  }
  return nullptr;
}

// The member templates are defined in this source file, so other source files can link only
// against the types instantiated here. A NamedList of another type needs its own line, placed
// after the definitions above.
template struct NamedList<LinkInfo>;
template struct NamedList<JointInfo>;

namespace {

// Turns a failed parse into DescriptionReadError that quotes the offending text, so a malformed
// number stops the reading instead of counting as zero.
double read_number(const std::string& text) {
  std::optional<double> value = optional_float(text);
  if (!value) throw DescriptionReadError("not a number: '" + text + "'");
  return *value;
}

// An absent or empty attribute counts 0.0; any other text must be a number.
double number_or_zero(const std::string* text) {
  if (text == nullptr || text->empty()) return 0.0;
  return read_number(*text);
}

// Passes null through, so a lookup below an element that may be absent needs no check of its own:
// a link without inertial simply yields no mass element.
const formats::XmlElement* first_child(const formats::XmlElement* element, std::string_view tag) {
  return element == nullptr ? nullptr : element->find(tag);
}

// The fallback stands in only for an absent element or attribute. An attribute written as empty is
// returned empty, so type="" does not become "fixed".
std::string attribute_or(const formats::XmlElement* element, std::string_view key, std::string fallback = {}) {
  if (element == nullptr) return fallback;
  const std::string* value = element->attribute(key);
  return value == nullptr ? fallback : *value;
}

std::string last_component(const std::string& filename) {
  std::string last;
  std::size_t start = 0;
  while (start <= filename.size()) {
    std::size_t end = filename.find('/', start);
    if (end == std::string::npos) end = filename.size();
    std::string part = filename.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  return last;
}

// Indexing is within bounds because read_floats returns exactly three values whatever the text
// holds.
Vec3 vec3(const std::string* text) {
  std::vector<double> v = read_floats(text, 3);
  return {v[0], v[1], v[2]};
}

// An absent or empty attribute states nothing; any other text must be a number.
std::optional<double> stated_number(const formats::XmlElement* element, std::string_view key) {
  const std::string* text = element == nullptr ? nullptr : element->attribute(key);
  if (text == nullptr || text->empty()) return std::nullopt;
  return read_number(*text);
}

// Walks the whole subtree, so meshes under visual and collision elements land in one list. A mesh
// without a filename is skipped; one without a scale gets 1, 1, 1, and so compares equal to one
// that states it.
void collect_meshes(const formats::XmlElement& element, std::vector<std::pair<std::string, Vec3>>& out) {
  for (const formats::XmlElement& child : element.children) {
    if (child.name == "mesh") {
      const std::string* filename = child.attribute("filename");
      const std::string* scale = child.attribute("scale");
      if (filename != nullptr && !filename->empty())
        out.emplace_back(last_component(*filename), scale == nullptr || scale->empty() ? Vec3{1.0, 1.0, 1.0} : vec3(scale));
    }
    collect_meshes(child, out);
  }
}

using Colors = std::map<std::string, std::array<double, 4>>;

// No color element means no colour, whereas a color element without rgba gives four zeros. A short
// list is padded the same way: "1 0 0" gets alpha 0.
std::optional<std::array<double, 4>> rgba_of(const formats::XmlElement* material) {
  const formats::XmlElement* color = first_child(material, "color");
  if (color == nullptr) return std::nullopt;
  const std::vector<double> v = read_floats(color->attribute("rgba"), 4);
  return std::array<double, 4>{v[0], v[1], v[2], v[3]};
}

// The colour of one visual: its material's own, else the robot-level
// material of the same name.
std::optional<std::array<double, 4>> visual_color(const formats::XmlElement& visual, const Colors& named) {
  const formats::XmlElement* material = visual.find("material");
  if (material == nullptr) return std::nullopt;
  if (auto own = rgba_of(material)) return own;
  const auto it = named.find(attribute_or(material, "name"));
  if (it == named.end()) return std::nullopt;
  return it->second;
}

LinkInfo read_link(const formats::XmlElement& element, const Colors& named) {
  LinkInfo info{attribute_or(&element, "name")};
  const formats::XmlElement* inertial = element.find("inertial");
  // Without a mass element info.mass keeps the default of its type; with one, an absent or empty
  // value counts 0.0.
  if (const formats::XmlElement* mass = first_child(inertial, "mass")) info.mass = number_or_zero(mass->attribute("value"));
  if (const formats::XmlElement* inertia = first_child(inertial, "inertia")) {
    double trace = 0.0;
    // Only the diagonal is summed, so a change confined to ixy, ixz or iyz does not show in the
    // comparison.
    for (std::string_view key : {"ixx", "iyy", "izz"}) trace += number_or_zero(inertia->attribute(key));
    info.inertia_trace = trace;
  }
  std::vector<std::pair<std::string, Vec3>> meshes;
  collect_meshes(element, meshes);
  // Sorting by name, then scale, makes the order of the mesh elements in the file irrelevant. It
  // must come before the pairs are split, so that meshes and mesh_scales keep matching indices.
  std::sort(meshes.begin(), meshes.end());
  for (auto& [name, scale] : meshes) {
    info.meshes.push_back(std::move(name));
    info.mesh_scales.push_back(scale);
  }
  // Colours hold one entry per visual in document order, empty where none resolves. They are not
  // sorted, so swapping two visuals of different colours counts as a change.
  for (const formats::XmlElement& child : element.children) {
    if (child.name == "visual") info.colors.push_back(visual_color(child, named));
  }
  return info;
}

JointInfo read_joint(const formats::XmlElement& element) {
  JointInfo info{attribute_or(&element, "name")};
  const formats::XmlElement* origin = element.find("origin");
  const formats::XmlElement* axis = element.find("axis");
  const formats::XmlElement* limit = element.find("limit");
  // Limits are kept only when lower is written. An absent upper then counts 0.0: lower="-1.5"
  // alone gives the pair -1.5 and 0.0.
  if (limit != nullptr && limit->attribute("lower") != nullptr) {
    const std::string* upper = limit->attribute("upper");
    info.limits = std::pair{read_number(*limit->attribute("lower")), upper == nullptr ? 0.0 : read_number(*upper)};
  }
  info.effort = stated_number(limit, "effort");
  info.velocity = stated_number(limit, "velocity");
  const formats::XmlElement* dynamics = element.find("dynamics");
  info.damping = stated_number(dynamics, "damping");
  info.friction = stated_number(dynamics, "friction");
  if (const formats::XmlElement* mimic = element.find("mimic")) {
    // An omitted multiplier or offset takes 1.0 or 0.0, so a file that writes these values out
    // compares equal to one that leaves them off.
    info.mimic = std::tuple{attribute_or(mimic, "joint"), stated_number(mimic, "multiplier").value_or(1.0),
                            stated_number(mimic, "offset").value_or(0.0)};
  }
  info.type = attribute_or(&element, "type", "fixed");
  info.parent = attribute_or(first_child(&element, "parent"), "link");
  info.child = attribute_or(first_child(&element, "child"), "link");
  // An absent axis element leaves the default of JointInfo, while an axis element without xyz
  // becomes 0, 0, 0. The origin below follows the same pattern for both of its attributes.
  if (axis != nullptr) info.axis = vec3(axis->attribute("xyz"));
  if (origin != nullptr) {
    info.xyz = vec3(origin->attribute("xyz"));
    info.rpy = vec3(origin->attribute("rpy"));
  }
  return info;
}

std::vector<double> as_vector(const Vec3& v) { return {v[0], v[1], v[2]}; }

Json rounded(const Vec3& v, int places) {
  Json out = Json::array();
  for (double x : v) out.push_back(round_half_even(x, places));
  return out;
}

Json limits_json(const std::optional<std::pair<double, double>>& limits) {
  if (!limits) return nullptr;
  return Json::array({limits->first, limits->second});
}

Json optional_json(const std::optional<double>& value) {
  if (!value) return nullptr;
  return *value;
}

// Two optional values differ when one is stated and the other not, or when
// both are and `differ` tells them apart.
template <class T, class Differ>
bool optionals_differ(const std::optional<T>& a, const std::optional<T>& b, Differ differ) {
  if (!a || !b) return a.has_value() != b.has_value();
  return differ(*a, *b);
}

bool values_differ(const std::optional<double>& a, const std::optional<double>& b) {
  return optionals_differ(a, b, [](double x, double y) { return rel_difference(x, y) > VALUE_REL_EPS; });
}

// Each component is judged relative to its own size, and one component past the tolerance is
// enough.
template <std::size_t N>
bool arrays_differ(const std::array<double, N>& a, const std::array<double, N>& b) {
  for (std::size_t i = 0; i < N; ++i) {
    if (rel_difference(a[i], b[i]) > VALUE_REL_EPS) return true;
  }
  return false;
}

Json mimic_json(const std::optional<std::tuple<std::string, double, double>>& mimic) {
  if (!mimic) return nullptr;
  return Json::array({std::get<0>(*mimic), std::get<1>(*mimic), std::get<2>(*mimic)});
}

bool mimics_differ(const std::optional<std::tuple<std::string, double, double>>& a,
                   const std::optional<std::tuple<std::string, double, double>>& b) {
  return optionals_differ(a, b, [](const auto& x, const auto& y) {
    return std::get<0>(x) != std::get<0>(y) || values_differ(std::get<1>(x), std::get<1>(y)) ||
           values_differ(std::get<2>(x), std::get<2>(y));
  });
}

// One scale per mesh: a link whose meshes were given without their scales
// (built by hand) reads as unscaled.
std::vector<Vec3> scales_of(const LinkInfo& link) {
  std::vector<Vec3> scales = link.mesh_scales;
  // Fills missing scales with 1, 1, 1 and cuts any beyond the number of meshes, so the list always
  // matches meshes in length.
  scales.resize(link.meshes.size(), Vec3{1.0, 1.0, 1.0});
  return scales;
}

Json scales_json(const std::vector<Vec3>& scales) {
  Json out = Json::array();
  for (const Vec3& s : scales) out.push_back(Json::array({s[0], s[1], s[2]}));
  return out;
}

Json colors_json(const std::vector<std::optional<std::array<double, 4>>>& colors) {
  Json out = Json::array();
  for (const auto& c : colors) out.push_back(c ? Json::array({(*c)[0], (*c)[1], (*c)[2], (*c)[3]}) : Json(nullptr));
  return out;
}

// Lists of unequal length differ at once, without a call to `differ`; otherwise elements are
// compared by position. Callers that want missing elements to count as equal must pad first, as
// link_changes does for colours.
template <class T, class Differ>
bool lists_differ(const std::vector<T>& a, const std::vector<T>& b, Differ differ) {
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (differ(a[i], b[i])) return true;
  }
  return false;
}

template <class T>
std::set<std::string> names_of(const NamedList<T>& list) {
  std::set<std::string> names;
  for (const auto& entry : list.entries) names.insert(entry.first);
  return names;
}

// std::set<std::string> orders by byte, which for UTF-8 is code-point order.
std::vector<std::string> minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::vector<std::string> common(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// Rounds once, after the sum, so rounding errors of single links do not add up.
double total_mass(const Description& d) {
  double total = 0.0;
  for (const auto& [name, link] : d.links.entries) total += link.mass;
  return round_half_even(total, 6);
}

// Returns an object with one key per property that differs, empty when nothing does;
// diff_descriptions relies on the empty case to leave the link out. Tolerances are tested on the
// unrounded values, and rounding applies only to what is reported.
Json link_changes(const LinkInfo& o, const LinkInfo& n) {
  Json changes = Json::object();
  if (rel_difference(o.mass, n.mass) > MASS_REL_EPS) {
    double d = o.mass == 0.0 ? 1e-12 : o.mass;
    changes["mass"] = {{"from", round_half_even(o.mass, 6)},
                       {"to", round_half_even(n.mass, 6)},
                       {"pct", round_half_even((100.0 * (n.mass - o.mass)) / d, 2)}};
  }
  if (rel_difference(o.inertia_trace, n.inertia_trace) > INERTIA_REL_EPS) {
    changes["inertia"] = {{"from", round_half_even(o.inertia_trace, 9)}, {"to", round_half_even(n.inertia_trace, 9)}};
  }
  if (o.meshes != n.meshes) changes["meshes"] = {{"from", o.meshes}, {"to", n.meshes}};
  // Both lists follow their mesh counts, so a link that gains or loses a mesh reports
  // "mesh_scales" along with "meshes".
  const std::vector<Vec3> old_scales = scales_of(o);
  const std::vector<Vec3> new_scales = scales_of(n);
  if (lists_differ(old_scales, new_scales, [](const Vec3& a, const Vec3& b) { return arrays_differ(a, b); }))
    changes["mesh_scales"] = {{"from", scales_json(old_scales)}, {"to", scales_json(new_scales)}};
  const auto colors_differ = [](const std::optional<std::array<double, 4>>& a,
                                const std::optional<std::array<double, 4>>& b) {
    return optionals_differ(a, b, [](const auto& x, const auto& y) { return arrays_differ(x, y); });
  };
  // A visual that names no colour and one not there read alike, so a link
  // built by hand without colours compares with one read from a file.
  auto old_colors = o.colors;
  // Only these copies are padded to a common length. The report takes the original lists, so its
  // "from" and "to" may differ in length.
  auto new_colors = n.colors;
  const std::size_t visuals = std::max(old_colors.size(), new_colors.size());
  old_colors.resize(visuals);
  new_colors.resize(visuals);
  if (lists_differ(old_colors, new_colors, colors_differ))
    changes["colors"] = {{"from", colors_json(o.colors)}, {"to", colors_json(n.colors)}};
  return changes;
}

// Works as link_changes does, for two joints of the same name. The tuples hold pointers so that
// one loop can cover several fields under their report keys.
Json joint_changes(const JointInfo& o, const JointInfo& n) {
  Json changes = Json::object();
  for (auto [key, from, to] : {std::tuple{"type", &o.type, &n.type}, std::tuple{"parent", &o.parent, &n.parent},
                               std::tuple{"child", &o.child, &n.child}}) {
    if (*from != *to) changes[key] = {{"from", *from}, {"to", *to}};
  }
  // angle_deg ignores direction along the line, so an axis changed from 0, 0, 1 to 0, 0, -1
  // measures 0 degrees and adds no "axis" entry.
  double ang = angle_deg(as_vector(o.axis), as_vector(n.axis));
  if (ang > AXIS_EPS_DEG) {
    changes["axis"] = {{"from", as_vector(o.axis)}, {"to", as_vector(n.axis)}, {"angle_deg", round_half_even(ang, 2)}};
  }
  double moved = distance(as_vector(o.xyz), as_vector(n.xyz));
  if (moved > ORIGIN_EPS) {
    changes["origin_xyz"] = {{"from", rounded(o.xyz, 6)}, {"to", rounded(n.xyz, 6)}, {"moved_m", round_half_even(moved, 6)}};
  }
  // The three angles are compared as plain numbers, without wrapping: a roll of 0 and one of a
  // full turn are about 6.28 apart although they give the same orientation.
  if (distance(as_vector(o.rpy), as_vector(n.rpy)) > ORIGIN_EPS) {
    changes["origin_rpy"] = {{"from", rounded(o.rpy, 6)}, {"to", rounded(n.rpy, 6)}};
  }
  // Limits are compared exactly, with no tolerance, so the smallest change of a bound is reported,
  // as is a pair that appears or disappears.
  if (o.limits != n.limits) changes["limits"] = {{"from", limits_json(o.limits)}, {"to", limits_json(n.limits)}};
  for (auto [key, from, to] : {std::tuple{"effort", &o.effort, &n.effort}, std::tuple{"velocity", &o.velocity, &n.velocity},
                               std::tuple{"damping", &o.damping, &n.damping},
                               std::tuple{"friction", &o.friction, &n.friction}}) {
    if (values_differ(*from, *to)) changes[key] = {{"from", optional_json(*from)}, {"to", optional_json(*to)}};
  }
  if (mimics_differ(o.mimic, n.mimic)) changes["mimic"] = {{"from", mimic_json(o.mimic)}, {"to", mimic_json(n.mimic)}};
  return changes;
}

// Quotes text in the style of Python's repr: single quotes, unless the text holds a single quote
// and no double one. So it's becomes "it's", while text with both kinds keeps single quotes and
// escapes the inner ones.
std::string quoted_text(const std::string& text) {
  char quote = (text.find('\'') != std::string::npos && text.find('"') == std::string::npos) ? '"' : '\'';
  std::string out(1, quote);
  static const char* hex = "0123456789abcdef";
  // Reading bytes as unsigned matters: as signed values, UTF-8 bytes above 0x7f could be negative,
  // pass the control-character test and give bad indices into hex. Here they are copied unchanged,
  // and byte 0x1b becomes \x1b.
  for (unsigned char c : text) {
    if (c == '\\' || c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

std::string number_text(const Json& value) {
  if (value.is_number_integer()) return value.dump();
  return shortest_repr(value.get<double>());
}

// Strings inside a list are quoted, unlike a string shown by itself, so that a comma within a name
// cannot be mistaken for a separator. Nested lists go back through display_value.
std::string list_element(const Json& value) {
  if (value.is_string()) return quoted_text(value.get<std::string>());
  return display_value(value);
}

// Writes one line per changed property, such as "- `arm` mass: 1.5 -> 2.5". Only "from" and "to"
// are shown; extras such as "pct", "angle_deg" and "moved_m" appear in the dictionary form alone.
// An entry lacking one of the expected keys makes at() throw.
void change_lines(std::vector<std::string>& lines, const std::vector<Json>& entries, const char* name_key) {
  for (const Json& entry : entries) {
    const std::string name = entry.at(name_key).get<std::string>();
    for (const auto& [key, change] : entry.at("changes").items()) {
      lines.push_back("- `" + name + "` " + key + ": " + display_value(change.at("from")) + " -> " +
                      display_value(change.at("to")));
    }
  }
}

// Adds nothing when both lists are empty, so the report has no bare heading. The closing empty
// line separates the section from the next.
void name_lines(std::vector<std::string>& lines, const char* heading, const std::vector<std::string>& added,
                const std::vector<std::string>& removed) {
  if (added.empty() && removed.empty()) return;
  lines.emplace_back(heading);
  for (const std::string& name : added) lines.push_back("- + `" + name + "` added");
  for (const std::string& name : removed) lines.push_back("- - `" + name + "` removed");
  lines.emplace_back();
}

}  // namespace

// Splits on commas and whitespace and returns exactly n values, padding with 0.0 or dropping the
// surplus: "1,2" with n = 3 gives 1, 2, 0. Surplus words are still parsed, so a non-number throws
// even past the nth place. Null or empty text gives all zeros, and a negative n an empty list.
std::vector<double> read_floats(const std::string* text, int n) {
  std::vector<double> out;
  if (text != nullptr && !text->empty()) {
    std::string spaced = *text;
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::size_t pos = 0;
    const char* blanks = " \t\n\r\f\v";
    while ((pos = spaced.find_first_not_of(blanks, pos)) != std::string::npos) {
      std::size_t end = spaced.find_first_of(blanks, pos);
      if (end == std::string::npos) end = spaced.size();
      out.push_back(read_number(spaced.substr(pos, end - pos)));
      pos = end;
    }
  }
  out.resize(static_cast<std::size_t>(std::max(n, 0)), 0.0);
  return out;
}

Description Description::from_element(const formats::XmlElement& root) {
  Description d;
  d.robot_name = attribute_or(&root, "name");
  Colors named;  // a repeated material name keeps its last colour, as the links' do
  // Robot-level materials are gathered in a pass of their own before any link is read, so a visual
  // can refer by name to a material that stands later in the file.
  for (const formats::XmlElement& child : root.children) {
    if (child.name != "material") continue;
    if (auto rgba = rgba_of(&child)) named[attribute_or(&child, "name")] = *rgba;
  }
  for (const formats::XmlElement& child : root.children) {
    if (child.name == "link") {
      LinkInfo link = read_link(child, named);
      // The name is copied first because put takes it by reference while the link is moved from;
      // passing link.name directly would leave put reading a moved-from string. Joints below need
      // the same copy.
      std::string name = link.name;
      d.links.put(name, std::move(link));
    }
  }
  for (const formats::XmlElement& child : root.children) {
    if (child.name == "joint") {
      JointInfo joint = read_joint(child);
      std::string name = joint.name;
      d.joints.put(name, std::move(joint));
    }
  }
  return d;
}

Description Description::from_urdf(const fs::path& path) {
  std::string text = read_text_file(path);
  formats::XmlElement root = formats::parse_xml(text, path.string());
  return from_element(root);
}

// The difference is divided by the larger magnitude, so the result does not depend on argument
// order: 2.0 and 2.5 give 0.2. The floor of 1e-12 keeps two zeros at 0 rather than 0/0 and damps
// noise near zero: 0 and 1e-15 give 0.001.
double rel_difference(double a, double b) { return std::abs(a - b) / std::max({std::abs(a), std::abs(b), 1e-12}); }

// Euclidean distance over the components both vectors have; extra components of the longer one are
// ignored.
double distance(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum);
}

// Measures the angle between two lines, not two directions: the absolute cosine keeps the result
// between 0 and 90 degrees. For 1, 0, 0 and 1, 1, 0 the cosine is about 0.707, giving 45.
double angle_deg(const std::vector<double>& a, const std::vector<double>& b) {
  auto norm = [](const std::vector<double>& v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
  };
  double na = norm(a);
  double nb = norm(b);
  // A vector of almost no length has no direction, so the angle is reported as 0 instead of
  // dividing by a norm near zero.
  if (na < 1e-9 || nb < 1e-9) return 0.0;
  double dot = 0.0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) dot += a[i] * b[i];
  double c = dot / (na * nb);
  // Rounding can push the cosine slightly above 1, where acos returns NaN; since NaN >
  // AXIS_EPS_DEG is false, the clamp keeps the result meaningful.
  return std::acos(std::max(-1.0, std::min(1.0, std::abs(c)))) * 180.0 / std::numbers::pi;
}

// Looks only at the lists, not at mass_before and mass_after, so link masses that shift within
// tolerance can move the totals while this stays false.
bool DescriptionDiff::changed() const {
  return !links_added.empty() || !links_removed.empty() || !link_changes.empty() || !joints_added.empty() ||
         !joints_removed.empty() || !joint_changes.empty();
}

// True when the structure or motion of the robot differs: any link or joint added or removed, or a
// joint change under one of the keys below. Link changes, and joint changes limited to effort,
// velocity, damping or friction, do not count. The keys must match those joint_changes writes.
bool DescriptionDiff::kinematic_changed() const {
  if (!links_added.empty() || !links_removed.empty() || !joints_added.empty() || !joints_removed.empty()) return true;
  static const std::set<std::string> kinematic{"type",       "parent",     "child",  "axis",
                                               "origin_xyz", "origin_rpy", "limits", "mimic"};
  for (const Json& entry : joint_changes) {
    auto changes = entry.find("changes");
    // An entry without a "changes" object is passed over rather than treated as an error, unlike
    // in change_lines.
    if (changes == entry.end() || !changes->is_object()) continue;
    for (const auto& [key, value] : changes->items()) {
      if (kinematic.count(key) != 0) return true;
    }
  }
  return false;
}

std::string DescriptionDiff::summary() const {
  return std::to_string(links_added.size()) + " link(s) added, " + std::to_string(links_removed.size()) + " removed, " +
         std::to_string(link_changes.size()) + " changed; " + std::to_string(joints_added.size()) + " joint(s) added, " +
         std::to_string(joints_removed.size()) + " removed, " + std::to_string(joint_changes.size()) +
         " changed; mass " + format_fixed(mass_before, 4) + " -> " + format_fixed(mass_after, 4) + " kg";
}

Json DescriptionDiff::to_dict() const {
  Json out = Json::object();
  out["schema"] = kDiffSchema;
  out["changed"] = changed();
  out["kinematic_changed"] = kinematic_changed();
  out["summary"] = summary();
  out["mass_before"] = mass_before;
  out["mass_after"] = mass_after;
  out["links"] = {{"added", links_added}, {"removed", links_removed}, {"changed", link_changes}};
  out["joints"] = {{"added", joints_added}, {"removed", joints_removed}, {"changed", joint_changes}};
  return out;
}

// The summary line with both masses is written even when nothing changed; sections without content
// are left out.
std::string DescriptionDiff::to_markdown(std::string_view title) const {
  std::vector<std::string> lines{"# " + std::string(title), "", summary(), ""};
  if (!changed()) {
    lines.emplace_back("No differences.");
  } else {
    name_lines(lines, "## Links", links_added, links_removed);
    if (!link_changes.empty()) {
      lines.emplace_back("## Link changes");
      change_lines(lines, link_changes, "link");
      lines.emplace_back();
    }
    name_lines(lines, "## Joints", joints_added, joints_removed);
    if (!joint_changes.empty()) {
      lines.emplace_back("## Joint changes");
      change_lines(lines, joint_changes, "joint");
      lines.emplace_back();
    }
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Renders a value in Python notation: None, True, False and bracketed lists. A string by itself is
// returned without quotes, and an object falls through to its JSON text.
std::string display_value(const Json& value) {
  if (value.is_null()) return "None";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_number()) return number_text(value);
  if (value.is_array()) {
    std::string out = "[";
    bool first = true;
    for (const Json& element : value) {
      if (!first) out += ", ";
      first = false;
      out += list_element(element);
    }
    return out + "]";
  }
  return value.dump();
}

// Names are the only link between the two sides, so a renamed link shows as one removed and one
// added, not as a change. The sets are sorted, which makes the order of the results independent of
// the order in the files.
DescriptionDiff diff_descriptions(const Description& old_desc, const Description& new_desc) {
  DescriptionDiff diff;
  std::set<std::string> old_links = names_of(old_desc.links);
  std::set<std::string> new_links = names_of(new_desc.links);
  std::set<std::string> old_joints = names_of(old_desc.joints);
  std::set<std::string> new_joints = names_of(new_desc.joints);
  diff.links_added = minus(new_links, old_links);
  diff.links_removed = minus(old_links, new_links);
  diff.joints_added = minus(new_joints, old_joints);
  diff.joints_removed = minus(old_joints, new_joints);
  diff.mass_before = total_mass(old_desc);
  diff.mass_after = total_mass(new_desc);
  for (const std::string& name : common(old_links, new_links)) {
    // Neither find can return null here, since common yields only names held by both descriptions.
    Json changes = link_changes(*old_desc.links.find(name), *new_desc.links.find(name));
    if (!changes.empty()) diff.link_changes.push_back({{"link", name}, {"changes", changes}});
  }
  for (const std::string& name : common(old_joints, new_joints)) {
    Json changes = joint_changes(*old_desc.joints.find(name), *new_desc.joints.find(name));
    if (!changes.empty()) diff.joint_changes.push_back({{"joint", name}, {"changes", changes}});
  }
  return diff;
}

DescriptionDiff diff_urdfs(const fs::path& old_urdf, const fs::path& new_urdf) {
  Description old_desc = Description::from_urdf(old_urdf);
  return diff_descriptions(old_desc, Description::from_urdf(new_urdf));
}

fs::path snapshot_urdf(const SyncProject& proj, std::int64_t version) {
  fs::path path = proj.version_dir(version) / "robot.urdf";
  // With the error_code form, a path that cannot be examined counts as no regular file and ends in
  // SnapshotMissingError instead of a filesystem exception.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    throw SnapshotMissingError("version v" + std::to_string(version) + " has no snapshot URDF (" + path.string() +
                               "); it predates version snapshots or was exported without a URDF");
  }
  return path;
}

VersionDiff diff_versions(const fs::path& project_dir, std::optional<std::int64_t> old_version,
                          std::optional<std::int64_t> new_version) {
  SyncProject proj = SyncProject::load(project_dir);
  std::vector<std::int64_t> available = proj.versions();
  if (available.size() < 2 && (!old_version || !new_version)) {
    // At most one version is available on this branch, so naming the front one lists them all.
    std::string have = available.empty() ? "none" : "[" + std::to_string(available.front()) + "]";
    throw VersionDiffError("need two snapshotted versions to diff (have " + have + ")");
  }
  std::int64_t newer = new_version.value_or(available.back());
  std::int64_t older = 0;
  if (old_version) {
    older = *old_version;
  } else {
    // Finds the nearest snapshot below newer, which need not be newer - 1 and relies on ascending
    // versions. With 1, 2, 5 available, both newer = 5 and newer = 4 land on 5, and the step back
    // gives 2; newer = 1 lands on the first and throws.
    auto below = std::lower_bound(available.begin(), available.end(), newer);
    if (below == available.begin()) {
      throw VersionDiffError("no snapshotted version below v" + std::to_string(newer) + " to diff against");
    }
    older = *std::prev(below);
  }
  // Both snapshots are located before either is parsed, so a missing one is reported ahead of any
  // reading error.
  fs::path old_path = snapshot_urdf(proj, older);
  fs::path new_path = snapshot_urdf(proj, newer);
  DescriptionDiff diff = diff_urdfs(old_path, new_path);
  // The project is moved into the result last, as snapshot_urdf still needs it above.
  return VersionDiff{std::move(proj), older, newer, std::move(diff)};
}

}  // namespace kinemora::rodudevere
