/*
 * Turns an Onshape assembly definition into placed part meshes and joints. The OnshapeAssembly
 * constructor first groups top-level instances into numbered bodies and records a Dof per "dof_"
 * mate, then walks those DOFs into trees, flipping some mate frames on the way.
 * build_parts_and_joints reads the finished record, so it depends on that order, and pulls
 * geometry and masses through two callbacks. load_onshape_assembly supplies the documents and
 * callbacks from a REST client, and load_for_conversion wraps it with option checks and a single
 * error kind. Body ids link the stages: instance_body, dofs, link_names and tree_children all use
 * the same numbering.
 */
#include "kinemora/ingest/onshape/onshape.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include <utf8proc.h>

#include "kinemora/errors.hpp"
#include "kinemora/geometry/stl.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/ingest/onshape_api/client.hpp"
#include "kinemora/json.hpp"
#include "kinemora/net/http_client.hpp"
#include "kinemora/regex.hpp"
#include "kinemora/text.hpp"

namespace kinemora::ingest::onshape {
namespace {

using onshape_api::CallArgs;
using onshape_api::Client;

// substr clamps its length, so a text shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Starts with one empty word and keeps empty ones, so the result is never empty: "" gives one
// empty word and "dof_" split at '_' gives "dof" and "".
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == sep) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

std::string join(const std::vector<std::string>& words, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) out += (i ? sep : "") + words[i];
  return out;
}

bool member_true(const Json& object, const char* key) { return object.contains(key) && json_truthy(object.at(key)); }

// A number given as a JSON number or as numeric text.
double as_double(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    std::size_t used = 0;
    // stod accepts a leading number and reports where it stopped, so the rest is checked
    // separately: "1.5 " passes and "1.5mm" is refused. Text with no number at all makes stod
    // itself throw.
    const double d = std::stod(s, &used);
    if (strip_ascii_whitespace(s.substr(used)).empty()) return d;
  }
  throw std::invalid_argument("not a number: " + v.dump());
}

Eigen::Vector3d vec3(const Json& v) {
  if (!v.is_array() || v.size() != 3) throw std::invalid_argument("expected three numbers, got " + v.dump());
  return {as_double(v[0]), as_double(v[1]), as_double(v[2])};
}

Mat4 transform_of(const Json& occurrence) {
  const Json& t = occurrence.at("transform");
  if (!t.is_array() || t.size() != 16)
    throw std::invalid_argument("an occurrence transform must hold 16 numbers, got " + t.dump());
  Mat4 m;
  // The 16 numbers are read row by row, so index 7 lands in row 1, column 3. The translation is
  // therefore at indices 3, 7 and 11.
  for (int i = 0; i < 16; ++i) m(i / 4, i % 4) = as_double(t[static_cast<std::size_t>(i)]);
  return m;
}

// Metres or radians per unit word, lower-cased.
const std::map<std::string, double>& unit_scale() {
  static const std::map<std::string, double> table = {
      {"deg", std::numbers::pi / 180.0}, {"degree", std::numbers::pi / 180.0}, {"degrees", std::numbers::pi / 180.0},
      {"rad", 1.0},       {"radian", 1.0},     {"radians", 1.0},   {"m", 1.0},       {"meter", 1.0},
      {"meters", 1.0},    {"metre", 1.0},      {"metres", 1.0},    {"mm", 1e-3},     {"millimeter", 1e-3},
      {"millimeters", 1e-3}, {"millimetre", 1e-3}, {"millimetres", 1e-3}, {"cm", 1e-2}, {"centimeter", 1e-2},
      {"centimeters", 1e-2}, {"um", 1e-6},     {"micron", 1e-6},   {"in", 0.0254},   {"inch", 0.0254},
      {"inches", 0.0254}, {"ft", 0.3048},      {"foot", 0.3048},   {"feet", 0.3048}, {"yd", 0.9144},
      {"yard", 0.9144},   {"yards", 0.9144}};
  return table;
}

// Every code point by its Unicode simple lower-case mapping.
std::string unicode_lower(std::string_view text) {
  std::u32string points = decode_utf8_lossy(text);
  for (char32_t& c : points) c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return encode_utf8(points);
}

// Folds an empty string into "absent", so callers test one condition for both.
std::optional<std::string> non_empty(const std::optional<std::string>& s) {
  if (s && !s->empty()) return s;
  return std::nullopt;
}

}  // namespace

// Negating two columns keeps the frame right-handed, which negating z alone would not. The origin
// column is untouched.
void Dof::flip(bool flip_limits) {
  // Reversing the axis changes the sign of each limit and swaps their order: (-0.5, 1.0) becomes
  // (-1.0, 0.5), so lower stays below upper.
  if (flip_limits && limits) limits = std::pair{-limits->second, -limits->first};
  T_world_mate.block<3, 1>(0, 1) *= -1.0;
  T_world_mate.block<3, 1>(0, 2) *= -1.0;
}

// The axes are copied as given, without normalising. Their length is dealt with later, when
// build_parts_and_joints divides the joint axis by its norm.
Mat4 cs_to_T(const Json& cs) {
  Mat4 t = Mat4::Identity();
  t.block<3, 1>(0, 0) = vec3(cs.at("xAxis"));
  t.block<3, 1>(0, 1) = vec3(cs.at("yAxis"));
  t.block<3, 1>(0, 2) = vec3(cs.at("zAxis"));
  t.block<3, 1>(0, 3) = vec3(cs.at("origin"));
  return t;
}

// Tries the expression first and falls back to the "value" member, then to 0.0. "90 deg" gives
// about 1.5708 and "25 mm" gives 0.025, while a bare "10" with a value of 0.01 gives 0.01. An
// expression that is more than one number and one word, such as a formula, goes straight to the
// fallback.
double read_quantity(const Json& parameter) {
  const Json& message = parameter.at("message");
  // Absent and null both count as no value, but a value that is present and not numeric makes
  // as_double throw.
  const auto si_value = [&]() -> std::optional<double> {
    if (!message.contains("value") || message.at("value").is_null()) return std::nullopt;
    return as_double(message.at("value"));
  };
  if (message.contains("expression") && message.at("expression").is_string()) {
    // Group 1 is the signed number with an optional exponent, group 2 the unit letters, possibly
    // empty. Static, so the pattern is compiled once.
    static const Regex pattern(R"(^([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*([A-Za-z]*)$)");
    const std::string expression = strip_ascii_whitespace(message.at("expression").get<std::string>());
    if (const auto m = pattern.full_match(expression)) {
      const double number = std::stod(std::string(m->group(1)));
      const std::string unit = ascii_lower(m->group(2));
      // A bare number is in the document's unit, which only the service's
      // SI value states for certain.
      if (unit.empty()) return si_value().value_or(number);
      const auto it = unit_scale().find(unit);
      if (it == unit_scale().end()) {
        const std::string id = message.contains("parameterId") ? message.at("parameterId").dump() : "a parameter";
        throw OnshapeIngestError("Unknown unit '" + std::string(m->group(2)) + "' in the limit " + id + " ('" +
                                 expression + "'); use deg, rad, m, mm, cm, in or ft");
      }
      return number * it->second;
    }
  }
  return si_value().value_or(0.0);
}

// Works on code points rather than bytes, so accented and non-Latin letters survive whole. For
// example "__Arm (v2)__" becomes "_Arm_v2_" in the loop and "Arm_v2" after trimming.
std::string slug(std::string_view value) {
  const std::u32string points = decode_utf8_lossy(value);
  std::u32string out;
  for (char32_t c : points) {
    const char32_t kept = is_unicode_letter_or_number(c) ? c : U'_';
    // An underscore in the input is neither letter nor number, so it takes this path too and
    // merges with its neighbours.
    if (kept == U'_' && !out.empty() && out.back() == U'_') continue;
    out += kept;
  }
  while (!out.empty() && out.front() == U'_') out.erase(out.begin());
  while (!out.empty() && out.back() == U'_') out.pop_back();
  return encode_utf8(out);
}

std::string link_name(const Json& instance) {
  const std::string name =
      instance.contains("name") && instance.at("name").is_string() ? instance.at("name").get<std::string>() : "part";
  std::vector<std::string> pieces = split(name, ' ');
  // The size check keeps a name that consists of the index alone: "Wheel Hub <2>" drops its last
  // piece and ends as "wheel_hub", but "<1>" stays and becomes "1".
  if (pieces.size() > 1 && starts_with(pieces.back(), "<")) pieces.pop_back();
  const std::string s = slug(unicode_lower(join(pieces, "_")));
  return s.empty() ? "part" : s;
}

// ---- OnshapeAssembly ---------------------------------------------------------

OnshapeAssembly::OnshapeAssembly(Json data, std::optional<Json> feats, bool ignore)
    : assembly_data(std::move(data)), features(std::move(feats)), ignore_limits(ignore) {
  // The stored pointers refer into the assembly_data member, not the constructor argument, and
  // stay valid only while that document is left unmodified.
  const Json& root = assembly_data.at("rootAssembly");
  instances_ = &root.at("instances");
  features_list_ = &root.at("features");
  for (const Json& occ : root.at("occurrences")) {
    std::vector<std::string> path;
    for (const Json& id : occ.at("path")) path.push_back(id.get<std::string>());
    // A repeated path only swaps the record pointer, so the list position given by the first one,
    // and with it the order of parts, does not change.
    if (const auto it = occurrences_.find(path); it != occurrences_.end()) {
      occurrence_list_[it->second].second = &occ;
    } else {
      occurrences_[path] = occurrence_list_.size();
      occurrence_list_.emplace_back(path, &occ);
    }
  }
  for (const Json& inst : *instances_) instance_by_id_[inst.at("id").get<std::string>()] = &inst;
  // The occurrence index above must be complete here, because mate frames are placed through
  // occurrence_T. Trees come last, since merging changes the body numbers that DOFs refer to.
  process_mates();
  build_trees();
}

// Does nothing for an instance that already has a body, so callers may ask repeatedly without
// using up numbers.
void OnshapeAssembly::make_body(const std::string& id) {
  if (instance_body.count(id)) return;
  instance_body[id] = next_body_++;
}

// Joins two bodies under the smaller number and renames the larger one in both instance_body and
// dofs. Bodies 1 and 3 become 1, and 3 is not reused, so body ids may have gaps. When both
// instances already share a body, nothing changes.
void OnshapeAssembly::merge(const std::string& a, const std::string& b) {
  make_body(a);
  make_body(b);
  const int b1 = std::min(instance_body[a], instance_body[b]);
  const int b2 = std::max(instance_body[a], instance_body[b]);
  for (auto& [id, body] : instance_body)
    if (body == b2) body = b1;
  for (Dof& d : dofs) {
    if (d.body1 == b2) d.body1 = b1;
    if (d.body2 == b2) d.body2 = b1;
  }
}

// Looks up the path made of this one id, so it finds the instance's own occurrence and not one
// nested below it.
Mat4 OnshapeAssembly::occurrence_T(const std::string& id) const {
  const auto it = occurrences_.find({id});
  if (it == occurrences_.end()) return Mat4::Identity();
  return transform_of(*occurrence_list_[it->second].second);
}

// Collects unsuppressed mates that join exactly two occurrences, reducing each occurrence path to
// its first id, the top-level instance. The data pointers refer into assembly_data.
std::vector<OnshapeAssembly::MatingPair> OnshapeAssembly::mating_pairs() const {
  std::vector<MatingPair> out;
  for (const Json& f : *features_list_) {
    if (!f.contains("featureType") || f.at("featureType") != "mate") continue;
    if (member_true(f, "suppressed")) continue;
    const Json& data = f.at("featureData");
    if (!data.contains("matedEntities")) continue;
    const Json& ents = data.at("matedEntities");
    if (ents.size() != 2) continue;
    const Json& pa = ents[0].at("matedOccurrence");
    // An empty path names no instance, so there is nothing to attach a body to and the mate is
    // passed over. The test also protects the [0] access below.
    if (pa.empty()) continue;
    const Json& pb = ents[1].at("matedOccurrence");
    if (pb.empty()) continue;
    out.push_back({&data, pa[0].get<std::string>(), pb[0].get<std::string>()});
  }
  return out;
}

// Works in a fixed order: DOFs, then merges, then bodies for the remaining instances, then names.
// merge rewrites the DOFs already recorded, and link names are keyed by the final body numbers, so
// moving the naming step earlier could leave names on numbers that no longer exist.
void OnshapeAssembly::process_mates() {
  // Gives the first instance body 0. Merging keeps the smaller number and build_trees goes in
  // ascending order, so the body holding this instance is the first root.
  if (!instances_->empty()) make_body((*instances_)[0].at("id").get<std::string>());
  const std::vector<MatingPair> pairs = mating_pairs();
  for (const MatingPair& p : pairs) {
    const std::string name = p.data->at("name").get<std::string>();
    if (!starts_with(name, "dof_")) continue;
    // "dof_elbow_inv" splits into "dof", "elbow", "inv". Dropping the first word and the inversion
    // marker leaves "elbow" as the joint name.
    std::vector<std::string> words = split(name, '_');
    words.erase(words.begin());
    const bool inverted = !words.empty() && (words.back() == "inv" || words.back() == "inverted");
    if (inverted) words.pop_back();
    const std::string dof_name = join(words, "_");
    // Catches both "dof_", whose only remaining word is empty, and "dof_inv", which has no word
    // left once the marker is removed.
    if (dof_name.empty()) throw OnshapeIngestError("DOF '" + name + "' must have a name");
    const std::string type = p.data->at("mateType").get<std::string>();
    JointKind kind;
    if (type == "REVOLUTE" || type == "CYLINDRICAL") {
      // Whole words are compared, case-sensitively: "dof_wheel_left" becomes continuous,
      // "dof_wheels" stays revolute with limits.
      const bool turns = std::any_of(words.begin(), words.end(),
                                     [](const std::string& w) { return w == "wheel" || w == "continuous"; });
      kind = turns ? JointKind::CONTINUOUS : JointKind::REVOLUTE;
    } else if (type == "SLIDER") {
      kind = JointKind::PRISMATIC;
    } else if (type == "FASTENED") {
      kind = JointKind::FIXED;
    } else {
      throw OnshapeIngestError("DOF '" + dof_name + "' has unsupported mate type " + type +
                               " (only REVOLUTE, CYLINDRICAL, SLIDER, FASTENED)");
    }
    // CONTINUOUS and FIXED joints keep no limits. The lookup uses the full mate name with its
    // "dof_" prefix, because the feature list is matched by that name.
    Limits limits;
    if ((kind == JointKind::REVOLUTE || kind == JointKind::PRISMATIC) && !ignore_limits)
      limits = get_limits(kind, name);
    const Json& entity = p.data->at("matedEntities")[0];
    // The joint frame comes from the first mated entity: its mate coordinate system is carried
    // into assembly space by the occurrence transform. The second entity contributes its instance
    // only.
    const Mat4 t = occurrence_T(entity.at("matedOccurrence")[0].get<std::string>()) * cs_to_T(entity.at("matedCS"));
    make_body(p.a);
    make_body(p.b);
    Dof dof{instance_body.at(p.a), instance_body.at(p.b), dof_name, kind, t, limits};
    if (inverted) dof.flip();
    dofs.push_back(std::move(dof));
  }
  // A second pass over the same pairs, so a merge may join bodies that a DOF already refers to. If
  // it joins both ends of one DOF, build_tree refuses that DOF later.
  for (const MatingPair& p : pairs) {
    const std::string name = p.data->at("name").get<std::string>();
    const bool fastened = p.data->at("mateType") == "FASTENED";
    if (starts_with(name, "fix_") ||
        (fastened && !starts_with(name, "dof_") && !starts_with(name, "closing_") && !starts_with(name, "frame_")))
      merge(p.a, p.b);
  }
  // Instances that no mate above gave a body get one of their own and become separate roots.
  // Suppressed ones are passed over here, though a suppressed instance named by a DOF or a merge
  // already has a body.
  for (const Json& inst : *instances_) {
    const std::string id = inst.at("id").get<std::string>();
    if (!instance_body.count(id) && !member_true(inst, "suppressed")) make_body(id);
  }
  for (const Json& f : *features_list_) {
    if (!f.contains("featureType") || f.at("featureType") != "mateConnector") continue;
    const Json& data = f.at("featureData");
    const std::string name = data.at("name").get<std::string>();
    if (!starts_with(name, "link_")) continue;
    const std::string id = data.at("occurrence").at(0).get<std::string>();
    // Removes the five characters of "link_". When several connectors sit on one body the last one
    // wins, and a connector on an instance without a body is ignored.
    if (const auto it = instance_body.find(id); it != instance_body.end()) link_names[it->second] = name.substr(5);
  }
}

// Finds the feature with the mate's name, then needs "limitsEnabled" to be truthy before it reads
// the bounds. A missing feature list, an unlisted name and disabled limits all give no limits
// rather than an error. The first feature with a matching name decides.
Limits OnshapeAssembly::get_limits(JointKind kind, const std::string& name) const {
  if (!features || features->is_null() || features->empty()) return std::nullopt;
  if (!features->contains("features")) return std::nullopt;
  const Json* params = nullptr;
  for (const Json& item : features->at("features")) {
    if (item.at("message").at("name") == name) {
      params = &item.at("message").at("parameters");
      break;
    }
  }
  if (!params) return std::nullopt;
  bool enabled = false;
  for (const Json& p : *params) {
    const Json& m = p.at("message");
    if (m.at("parameterId") == "limitsEnabled" && m.contains("value") && json_truthy(m.at("value"))) {
      enabled = true;
      break;
    }
  }
  if (!enabled) return std::nullopt;
  // Once limits are enabled, a bound that is not listed stays at 0.
  double lower = 0.0, upper = 0.0;
  const bool rotary = kind == JointKind::REVOLUTE;
  for (const Json& p : *params) {
    const std::string id = p.at("message").at("parameterId").get<std::string>();
    // Rotary joints and sliders keep their bounds under different parameter ids, so only the pair
    // that fits the joint kind is read.
    if (id == (rotary ? "limitAxialZMin" : "limitZMin")) lower = read_quantity(p);
    else if (id == (rotary ? "limitAxialZMax" : "limitZMax")) upper = read_quantity(p);
  }
  return std::pair{lower, upper};
}

// Starts a tree at each body that no earlier tree reached, in ascending order, so each connected
// group is rooted at its smallest body number. A body without DOFs becomes a tree of one.
void OnshapeAssembly::build_trees() {
  std::set<int> bodies;
  for (const auto& [id, body] : instance_body) bodies.insert(body);
  // Sized by the next unused number rather than by the count of bodies, because merging leaves
  // gaps and body ids serve as indices.
  std::vector<bool> seen(static_cast<std::size_t>(next_body_), false);
  for (int body : bodies)
    if (body != kInstanceIgnore && body >= 0 && !seen[static_cast<std::size_t>(body)]) build_tree(body, seen);
}

// Walks one connected group with a stack. A DOF is taken out of `working` as soon as one of its
// ends is visited, so it is used once and does not lead back to the parent. DOFs of other groups
// match no body here and simply stay in `working`.
void OnshapeAssembly::build_tree(int root, std::vector<bool>& seen) {
  root_nodes.push_back(root);
  std::vector<int> exploring{root};
  std::vector<std::size_t> working(dofs.size());
  for (std::size_t i = 0; i < dofs.size(); ++i) working[i] = i;
  const auto ring = [](const Dof& d, int body) {
    return OnshapeIngestError("DOF graph has a loop; not a tree: DOF '" + d.name + "' closes a ring of joints at body " +
                              std::to_string(body) +
                              ". A URDF holds a tree only: drop the \"dof_\" prefix from one mate of the ring.");
  };
  while (!exploring.empty()) {
    const int current = exploring.back();
    exploring.pop_back();
    seen[static_cast<std::size_t>(current)] = true;
    std::vector<int> children;
    std::vector<std::size_t> via;
    std::vector<std::size_t> rest;
    for (std::size_t i : working) {
      Dof& d = dofs[i];
      if (d.body1 == current) {
        // The parent is body1 here, so the child is body2. Turning body1 against body2 about z is
        // the same relative motion as turning body2 against body1 by the same amount about -z, so
        // the axis is reversed and the limits stay as they are. The change is made in `dofs`
        // itself, where get_dof finds it later.
        d.flip(false);
        children.push_back(d.body2);
        via.push_back(i);
      } else if (d.body2 == current) {
        children.push_back(d.body1);
        via.push_back(i);
      } else {
        rest.push_back(i);
      }
    }
    working = std::move(rest);
    tree_children.emplace_back(current, children);
    for (std::size_t k = 0; k < children.size(); ++k) {
      const int child = children[k];
      const Dof& d = dofs[via[k]];
      // DOFs are used up when their first end is visited, so an already visited child can only be
      // the current body: both ends of this DOF were merged into one.
      if (seen[static_cast<std::size_t>(child)])
        throw OnshapeIngestError("DOF graph has a loop; not a tree: DOF '" + d.name + "' joins body " +
                                 std::to_string(child) +
                                 " to itself (its two mated instances move as one rigid body).");
      // A child still waiting on the stack has been reached by another DOF. With DOFs 0-1, 0-2 and
      // 1-2, body 0 pushes 1 and 2; body 2 is popped first and finds 1 still waiting, which closes
      // the ring.
      if (std::find(exploring.begin(), exploring.end(), child) != exploring.end()) throw ring(d, child);
      exploring.push_back(child);
    }
  }
}

// The returned pointers refer into the assembly's own document, so they must not outlive it.
std::vector<std::pair<const Json*, const Json*>> OnshapeAssembly::body_part_occurrences(int body) const {
  std::vector<std::pair<const Json*, const Json*>> out;
  for (const auto& [path, occ] : occurrence_list_) {
    if (path.size() != 1) continue;
    const auto inst = instance_by_id_.find(path[0]);
    if (inst == instance_by_id_.end() || !inst->second->contains("type") || inst->second->at("type") != "Part")
      continue;
    const auto b = instance_body.find(path[0]);
    if (b != instance_body.end() && b->second == body) out.emplace_back(occ, inst->second);
  }
  return out;
}

// An empty connector name, left by a connector called just "link_", counts as no name. The
// instance chosen otherwise is the first in document order, not the one with the smallest id.
std::string OnshapeAssembly::body_link_name(int body) const {
  if (const auto it = link_names.find(body); it != link_names.end() && !it->second.empty()) return it->second;
  for (const Json& inst : *instances_) {
    const auto it = instance_body.find(inst.at("id").get<std::string>());
    if (it != instance_body.end() && it->second == body) return link_name(inst);
  }
  return "link_" + std::to_string(body);
}

// After a successful parse at most one DOF joins any two bodies, because build_tree refuses a
// second, so the search order does not affect the result.
const Dof& OnshapeAssembly::get_dof(int a, int b) const {
  for (const Dof& d : dofs)
    if ((d.body1 == a && d.body2 == b) || (d.body1 == b && d.body2 == a)) return d;
  throw OnshapeIngestError("No DOF between bodies " + std::to_string(a) + " and " + std::to_string(b));
}

}  // namespace kinemora::ingest::onshape

namespace kinemora::ingest::onshape {

// ---- parts and joints ------------------------------------------------------

PartsAndJoints build_parts_and_joints(const OnshapeAssembly& assembly, const MeshLoader& mesh_loader,
                                      const MassLoader& mass_loader) {
  std::set<int> bodies;
  for (const auto& [id, body] : assembly.instance_body)
    if (body != kInstanceIgnore) bodies.insert(body);
  PartsAndJoints out;
  // part_of maps a body to its index in out.parts, and body_of_part maps back. Bodies without
  // geometry are missing from both, so body numbers and part indices can differ.
  std::map<int, std::size_t> part_of;
  std::vector<int> body_of_part;
  for (int body : bodies) {
    std::vector<geometry::TriMesh> placed;
    double total = 0.0;
    bool mass_seen = false;
    for (const auto& [occ, inst] : assembly.body_part_occurrences(body)) {
      if (member_true(*inst, "suppressed")) continue;
      if (!inst->contains("partId") || inst->at("partId").is_null() || inst->at("partId") == "") continue;
      const std::optional<geometry::TriMesh> mesh = mesh_loader(*inst);
      if (!mesh || mesh->num_vertices() == 0) {
        const std::string name = inst->contains("name") && inst->at("name").is_string()
                                     ? inst->at("name").get<std::string>()
                                     : inst->at("partId").dump();
        out.warnings.push_back("[WARNING] Onshape part '" + name +
                               "' gave no mesh (its STL was empty or did not read); left out, with its joints.");
        continue;
      }
      const Mat4 t = transform_of(*occ);
      // The loader's mesh is const, so a copy is moved into assembly space. Mate frames are in
      // that space too, which is why joint origins can be used below without conversion.
      geometry::TriMesh copy = *mesh;
      for (Eigen::Index i = 0; i < copy.vertices.rows(); ++i) {
        const Eigen::Vector3d v = copy.vertices.row(i).transpose();
        copy.vertices.row(i) = (t.block<3, 3>(0, 0) * v + t.block<3, 1>(0, 3)).transpose();
      }
      placed.push_back(std::move(copy));
      // Reached only for instances whose mesh loaded, so geometry that was left out adds no mass.
      // An instance without a mass adds nothing to the sum.
      if (mass_loader) {
        if (const auto m = mass_loader(*inst)) {
          total += *m;
          mass_seen = true;
        }
      }
    }
    if (placed.empty()) continue;
    // Pointers are taken only after `placed` is complete, since a later push_back could move the
    // meshes and leave them dangling.
    std::vector<const geometry::TriMesh*> pieces;
    for (const auto& m : placed) pieces.push_back(&m);
    geometry::TriMesh merged = geometry::concatenate_meshes(pieces);
    PartMesh pm;
    pm.name = assembly.body_link_name(body);
    pm.vertices = std::move(merged.vertices);
    pm.faces = std::move(merged.faces);
    pm.is_watertight = geometry::is_watertight(geometry::TriMesh{pm.vertices, pm.faces});
    if (mass_seen && total > 0.0) pm.mass = total;
    part_of[body] = out.parts.size();
    body_of_part.push_back(body);
    AssemblyPart part;
    part.mesh = std::move(pm);
    out.parts.push_back(std::move(part));
  }

  // Names that repeat take their body id, so every link and joint name is
  // unique and joints refer to the right link.
  std::map<std::string, int> uses;
  // Names are counted before any is changed, so each member of a repeated group is renamed, the
  // first included. Names used once are reserved in `taken` and kept.
  for (const auto& p : out.parts) ++uses[p.mesh.name];
  std::set<std::string> taken;
  for (const auto& p : out.parts)
    if (uses[p.mesh.name] == 1) taken.insert(p.mesh.name);
  for (std::size_t i = 0; i < out.parts.size(); ++i) {
    std::string& name = out.parts[i].mesh.name;
    if (uses[name] == 1) continue;
    // Two parts called "wheel" on bodies 2 and 5 become "wheel_2" and "wheel_5". If another part
    // already holds "wheel_2", the suffix is added again, giving "wheel_2_2".
    std::string unique = name + "_" + std::to_string(body_of_part[i]);
    while (taken.count(unique)) unique += "_" + std::to_string(body_of_part[i]);
    taken.insert(unique);
    name = unique;
  }

  // Runs after the renaming because joints refer to parts by name. An edge is skipped when either
  // body produced no part.
  for (const auto& [parent, children] : assembly.tree_children) {
    const auto pi = part_of.find(parent);
    if (pi == part_of.end()) continue;
    for (int child : children) {
      const auto ci = part_of.find(child);
      if (ci == part_of.end()) continue;
      const Dof& dof = assembly.get_dof(parent, child);
      Eigen::Vector3d axis = dof.T_world_mate.block<3, 1>(0, 2);
      // A zero-length axis is divided by 1 and stays zero, which avoids NaN components.
      const double length = axis.norm();
      axis /= length > 0.0 ? length : 1.0;
      out.parts[ci->second].parent_index = static_cast<int>(pi->second);
      JointPrediction j;
      j.parent = out.parts[pi->second].mesh.name;
      j.child = out.parts[ci->second].mesh.name;
      j.kind = dof.kind;
      if (dof.kind != JointKind::FIXED) j.axis = Triple{axis(0), axis(1), axis(2)};
      j.origin_xyz = {dof.T_world_mate(0, 3), dof.T_world_mate(1, 3), dof.T_world_mate(2, 3)};
      j.limits = dof.limits;
      j.confidence = 1.0;
      j.source = "onshape:mate-" + std::string(to_string(dof.kind));
      out.joints.push_back(std::move(j));
    }
  }
  return out;
}

// ---- loading ---------------------------------------------------------------

std::map<std::string, std::string> parse_onshape_url(const std::string& url) {
  static const Regex document("/documents/([0-9A-Za-z]+)");
  // Captures the letter and the id together, so "/w/12ab" gives wmv "w" and wmv_id "12ab". Pieces
  // that are not found are left out of the map, so callers must test for them.
  static const Regex state("/([wvm])/([0-9A-Za-z]+)");
  static const Regex element("/e/([0-9A-Za-z]+)");
  std::map<std::string, std::string> out;
  if (const auto m = document.search(url)) out["document_id"] = std::string(m->group(1));
  if (const auto m = state.search(url)) {
    out["wmv"] = std::string(m->group(1));
    out["wmv_id"] = std::string(m->group(2));
  }
  if (const auto m = element.search(url)) out["element_id"] = std::string(m->group(1));
  if (!out.count("document_id")) throw OnshapeIngestError("Could not parse an Onshape document id from URL: " + url);
  return out;
}

std::vector<std::pair<std::string, std::string>> instance_params(const Json& instance,
                                                                  const std::string& linked_document_id) {
  // The presence of a documentVersion decides both the id and the letter, which must agree.
  // Without one, a missing documentMicroversion makes at() throw.
  const bool version = instance.contains("documentVersion");
  const std::string wmvid =
      version ? instance.at("documentVersion").get<std::string>() : instance.at("documentMicroversion").get<std::string>();
  const std::string configuration = instance.contains("configuration") && instance.at("configuration").is_string()
                                        ? instance.at("configuration").get<std::string>()
                                        : "default";
  return {{"did", instance.at("documentId").get<std::string>()},
          {"wmvid", wmvid},
          {"wmv", version ? "v" : "m"},
          {"eid", instance.at("elementId").get<std::string>()},
          {"configuration", configuration},
          {"linked_document_id", linked_document_id}};
}

std::string find_first_assembly(const Client& client, const std::string& document_id, const std::string& wmv_id,
                                const std::string& wmv) {
  const Json elements = client.list_elements(CallArgs{{document_id, wmv_id, wmv}, {}});
  for (const Json& e : elements)
    if (e.at("type") == "Assembly") return e.at("id").get<std::string>();
  throw OnshapeIngestError("No assembly found in this Onshape document");
}

namespace {

// Adds the part id to the instance's arguments. build_parts_and_joints skips instances without a
// partId before it calls a loader, so at() finds one on that path.
CallArgs part_call(const Json& instance, const std::string& linked_document_id) {
  CallArgs call;
  for (auto& [name, value] : instance_params(instance, linked_document_id)) call.kwargs.emplace_back(name, value);
  call.kwargs.emplace_back("partid", instance.at("partId").get<std::string>());
  return call;
}

}  // namespace

PartsAndJoints load_onshape_assembly(const std::optional<std::string>& url, const LoadOptions& options) {
  std::optional<std::string> document_id = non_empty(options.document_id);
  std::optional<std::string> element_id = non_empty(options.element_id);
  std::optional<std::string> wmv_id = non_empty(options.wmv_id);
  std::string wmv = options.wmv;
  if (url && !url->empty()) {
    const auto ids = parse_onshape_url(*url);
    if (!document_id) document_id = ids.at("document_id");
    if (!element_id && ids.count("element_id")) element_id = ids.at("element_id");
    if (!wmv_id && ids.count("wmv_id")) wmv_id = ids.at("wmv_id");
    if (ids.count("wmv")) wmv = ids.at("wmv");
  }
  if (!document_id) throw OnshapeIngestError("An Onshape document id (or URL) is required");
  // Held in an optional so that construction can fail inside the try while the client lives on for
  // the loaders, which capture it by reference.
  std::optional<Client> made;
  try {
    made.emplace();
  } catch (const onshape_api::OnshapeError& e) {
    // Keeps the client's error nested inside the new one, so the original cause can still be
    // recovered.
    std::throw_with_nested(OnshapeIngestError(e.what()));
  }
  const Client& client = *made;
  // The letter is set together with the id, because the default workspace id is only meaningful as
  // a "w" reference, whatever letter was given before.
  if (!wmv_id) {
    const Json doc = client.get_document(CallArgs{{*document_id}, {}});
    wmv_id = doc.at("defaultWorkspace").at("id").get<std::string>();
    wmv = "w";
  }
  if (!element_id) element_id = find_first_assembly(client, *document_id, *wmv_id, wmv);
  // Both requests share these arguments, so the assembly and its feature list come from the same
  // workspace or version and the same configuration. get_limits depends on that when it matches
  // mates by name.
  const CallArgs call{{*document_id, *wmv_id, *element_id}, {{"wmv", wmv}, {"configuration", options.configuration}}};
  Json assembly_data = client.get_assembly(call);
  Json features = client.get_features(call);
  const OnshapeAssembly assembly(std::move(assembly_data), std::move(features));

  const std::string top = *document_id;
  const MeshLoader stl_loader = [&client, top](const Json& instance) -> std::optional<geometry::TriMesh> {
    // The download is outside the try on purpose of scope: a request failure ends the whole load,
    // while bytes that do not parse as STL only make the mesh absent, which becomes a warning.
    const std::string data = client.part_studio_stl_m(part_call(instance, top));
    try {
      return geometry::read_stl_bytes(data);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  const bool use_mass = options.use_onshape_mass;
  // Mass is optional, so unlike the mesh loader this one also turns a failed request or a
  // malformed answer into "no mass", and the part keeps its geometry.
  const MassLoader mass_loader = [&client, top, use_mass](const Json& instance) -> std::optional<double> {
    if (!use_mass) return std::nullopt;
    try {
      const Json mp = client.part_mass_properties(part_call(instance, top));
      const std::string part = instance.at("partId").get<std::string>();
      if (!mp.contains("bodies") || !mp.at("bodies").contains(part)) return std::nullopt;
      const double mass = as_double(mp.at("bodies").at(part).at("mass").at(0));
      // A NaN or infinite mass would spoil the sum for the whole body, so it counts as absent.
      if (!std::isfinite(mass)) return std::nullopt;
      return mass;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  return build_parts_and_joints(assembly, stl_loader, mass_loader);
}

// Null options mean defaults. Options are checked before anything is fetched, so a misspelt key or
// a wrong type fails without a request.
PartsAndJoints load_for_conversion(const std::optional<std::string>& url, const Json& kwargs) {
  LoadOptions options;
  if (!kwargs.is_null() && !kwargs.is_object())
    throw IngestFailedError("Onshape options must be a mapping, not " + kwargs.dump());
  if (kwargs.is_object()) {
    for (auto it = kwargs.begin(); it != kwargs.end(); ++it) {
      const std::string& key = it.key();
      const Json& v = it.value();
      // Null gives nullopt, which leaves an id unset and puts "wmv" and "configuration" back to
      // their defaults through value_or.
      const auto text = [&]() -> std::optional<std::string> {
        if (v.is_null()) return std::nullopt;
        if (!v.is_string()) throw IngestFailedError("Onshape option '" + key + "' must be text, not " + v.dump());
        return v.get<std::string>();
      };
      if (key == "document_id") options.document_id = text();
      else if (key == "element_id") options.element_id = text();
      else if (key == "wmv_id") options.wmv_id = text();
      else if (key == "wmv") options.wmv = text().value_or("w");
      else if (key == "configuration") options.configuration = text().value_or("default");
      else if (key == "use_onshape_mass") {
        if (!v.is_boolean()) throw IngestFailedError("Onshape option 'use_onshape_mass' must be true or false");
        options.use_onshape_mass = v.get<bool>();
      } else {
        throw IngestFailedError("Unknown Onshape option '" + key +
                                "' (known: document_id, element_id, wmv_id, wmv, configuration, use_onshape_mass)");
      }
    }
  }
  try {
    // The KinemoraError clause must come before the general one, so that such errors pass through
    // unwrapped. OnshapeIngestError is not in that family and falls to the second clause, which
    // adds the prefix and nests the original.
    return load_onshape_assembly(url, options);
  } catch (const KinemoraError&) {
    throw;
  } catch (const std::exception& e) {
    std::throw_with_nested(IngestFailedError(std::string("Could not read the Onshape assembly: ") + e.what()));
  }
}

}  // namespace kinemora::ingest::onshape
