/*
 * Turns raw observations of a running ROS graph (log lines, TF edges, joint states, node states,
 * parameters, a costmap summary) into one verdict each. The checks are independent and keep no
 * state between calls. Most gather the offenders first, derive ok from whether there are any, and
 * then put a readable summary in detail and the data in evidence. Input of the wrong JSON shape
 * throws ArgumentError instead of producing a failed verdict.
 */
#include "kinemora/ros2/verify/observers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string_view>

#include "kinemora/ros2/contract.hpp"
#include "kinemora/text.hpp"
#include "kinemora/xacro/value.hpp"

namespace kinemora::ros2::verify {
namespace {

// Written in lower case because they are searched for in a lowered copy of the line.
constexpr std::array<std::string_view, 5> kRosLevelTags{"[debug]", "[info]", "[warn]", "[error]", "[fatal]"};
constexpr std::array<std::string_view, 2> kBareErrorMarkers{"error:", "fatal:"};
// Limits the lines copied into the evidence, not the number reported.
constexpr std::size_t kMaxHits = 20;

// ['a', 'b']: the names sorted by code point, each a Python str literal.
std::string sorted_list(std::vector<std::string> names) {
  // Byte order of UTF-8 text equals code point order, so the plain string sort is enough.
  std::sort(names.begin(), names.end());
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + xacro::py_string_repr(names[i]);
  return out + "]";
}

Json sorted_json(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return Json(names);
}

std::string join_problems(const std::vector<std::string>& problems) {
  std::string out;
  for (std::size_t i = 0; i < problems.size(); ++i) out += (i ? "; " : "") + problems[i];
  return out;
}

// Hands back a reference to its argument, not a copy, so the result is valid only as long as that
// value.
const Json& require_object(const Json& value, const char* what) {
  if (!value.is_object()) throw ArgumentError(std::string(what) + " must be a mapping");
  return value;
}

// A level tag outranks the bare markers: "[WARN] error: retrying" is no hit, while an untagged
// "Error: no device" is. With several tags in one line, the first in the order of kRosLevelTags
// decides, not the leftmost in the text.
bool is_hit(const std::string& line) {
  const std::string lower = ascii_lower(line);
  for (const std::string_view tag : kRosLevelTags) {
    if (lower.find(tag) != std::string::npos) return tag == "[error]" || tag == "[fatal]";
  }
  return std::any_of(kBareErrorMarkers.begin(), kBareErrorMarkers.end(),
                     [&](std::string_view marker) { return lower.find(marker) != std::string::npos; });
}

// True for the boolean true, a number equal to 1, and exactly "true" or "True".
bool sim_time_true(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() == 1.0;
  if (v.is_string()) return v == "true" || v == "True";
  return false;
}

}  // namespace

Json Observation::to_dict() const {
  Json d = Json::object();
  d["check"] = check;
  d["ok"] = ok;
  d["detail"] = detail;
  d["evidence"] = evidence;
  return d;
}

Observation check_rosout_errors(const std::vector<std::string>& lines) {
  std::vector<std::string> hits;
  for (const std::string& line : lines)
    if (is_hit(line)) hits.push_back(line);
  Observation o{.check = "rosout_errors", .ok = hits.empty()};
  o.detail = hits.empty() ? "clean" : std::to_string(hits.size()) + " error/fatal line(s)";
  // With 25 hits the detail says 25 and the evidence holds the first 20, in log order.
  o.evidence["hits"] = Json(std::vector<std::string>(hits.begin(), hits.begin() + std::min(hits.size(), kMaxHits)));
  return o;
}

Observation check_tf_tree(const std::vector<TfEdge>& edges, const std::optional<std::vector<std::string>>& required_frames) {
  // Sets, so an edge observed repeatedly counts once; odom_parents grows past one only when
  // different parents claim the frame.
  std::set<std::string> parents, children, odom_parents;
  for (const auto& [parent, child] : edges) {
    parents.insert(parent);
    children.insert(child);
    if (child == "odom") odom_parents.insert(parent);
  }
  std::set<std::string> frames = parents;
  frames.insert(children.begin(), children.end());
  // A root is a frame that is never a child. The edges map->odom and odom->base_link leave only
  // map; adding camera->lens makes camera a second root, which is reported as a disconnected tree.
  std::vector<std::string> roots;
  for (const std::string& f : frames)
    if (!children.count(f)) roots.push_back(f);

  std::vector<std::string> problems;
  if (edges.empty()) problems.push_back("no TF edges observed");
  if (roots.size() > 1)
    problems.push_back("disconnected TF tree: " + std::to_string(roots.size()) + " root(s) " + sorted_list(roots));
  if (odom_parents.size() > 1)
    problems.push_back("duplicate map->odom ownership: " +
                       sorted_list({odom_parents.begin(), odom_parents.end()}) + " all publish 'odom'");
  // Runs even when no edges were seen, so every required frame is then named beside the missing
  // edges.
  if (required_frames)
    for (const std::string& name : *required_frames)
      if (!frames.count(name)) problems.push_back("required frame " + xacro::py_string_repr(name) + " never appears in the TF tree");

  Observation o{.check = "tf_tree", .ok = problems.empty()};
  o.detail = problems.empty() ? "complete and connected" : join_problems(problems);
  o.evidence["roots"] = sorted_json(roots);
  o.evidence["frame_count"] = frames.size();
  return o;
}

Observation check_joint_states_finite(const Json& values, const std::optional<std::vector<std::string>>& required_joints) {
  require_object(values, "joint states");
  std::vector<std::string> bad;
  for (auto it = values.begin(); it != values.end(); ++it) {
    // Only numbers are accepted, null included among the rejected; NaN and infinity pass this test
    // as numbers and are collected as bad below.
    if (!it.value().is_number()) throw ArgumentError("joint state of " + xacro::py_string_repr(it.key()) + " is not a number");
    if (!std::isfinite(it.value().get<double>())) bad.push_back(it.key());
  }
  // The search in missing keeps a joint that is required twice from being listed twice.
  std::vector<std::string> missing;
  if (required_joints)
    for (const std::string& name : *required_joints)
      if (!values.contains(name) && std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);

  std::vector<std::string> problems;
  if (values.empty()) problems.push_back("no joint states observed");
  if (!bad.empty()) problems.push_back("non-finite value(s): " + sorted_list(bad));
  if (!missing.empty()) problems.push_back("no state for required joint(s): " + sorted_list(missing));

  Observation o{.check = "joint_states_finite", .ok = problems.empty()};
  o.detail = problems.empty() ? "all finite" : join_problems(problems);
  o.evidence["bad_joints"] = sorted_json(bad);
  // The key appears only when joints were required, so an empty list means that they were looked
  // for and found.
  if (required_joints) o.evidence["missing_joints"] = sorted_json(missing);
  return o;
}

Observation check_node_liveness(const Json& node_states) {
  require_object(node_states, "node states");
  Json dead = Json::object();
  std::vector<std::string> names;
  for (auto it = node_states.begin(); it != node_states.end(); ++it) {
    // An exact, case-sensitive comparison: "Active" or a value that is not a string counts as not
    // active, and the value is kept in the evidence as it came.
    if (it.value() == "active" || it.value() == "running") continue;
    dead[it.key()] = it.value();
    names.push_back(it.key());
  }
  Observation o{.check = "node_liveness", .ok = names.empty()};
  o.detail = names.empty() ? "all nodes active"
                           : std::to_string(names.size()) + " node(s) not active: " + sorted_list(names);
  o.evidence["dead"] = std::move(dead);
  return o;
}

Observation check_use_sim_time_consistent(const Json& node_params) {
  require_object(node_params, "node parameters");
  // An absent parameter and one that is present but not true are reported apart; a null value
  // counts as mismatched, because its key exists.
  std::vector<std::string> missing, mismatched;
  for (auto it = node_params.begin(); it != node_params.end(); ++it) {
    const Json& params = require_object(it.value(), "the parameters of a node");
    if (!params.contains("use_sim_time")) {
      missing.push_back(it.key());
    } else if (!sim_time_true(params["use_sim_time"])) {
      mismatched.push_back(it.key());
    }
  }
  std::vector<std::string> problems;
  if (!missing.empty())
    problems.push_back(std::to_string(missing.size()) + " node(s) missing use_sim_time: " + sorted_list(missing));
  if (!mismatched.empty())
    problems.push_back(std::to_string(mismatched.size()) + " node(s) with use_sim_time not true: " +
                       sorted_list(mismatched));
  Observation o{.check = "use_sim_time_consistent", .ok = problems.empty()};
  o.detail = problems.empty() ? "consistent" : join_problems(problems);
  // These lists keep the iteration order of the input, while the names in the detail are sorted.
  o.evidence["missing"] = Json(missing);
  o.evidence["mismatched"] = Json(mismatched);
  return o;
}

Observation check_costmap_sane(const Json& costmap) {
  // No costmap is a pass rather than a failure, since a robot may run without Nav2.
  if (costmap.is_null()) return {.check = "costmap_sane", .ok = true, .detail = "no costmap observed (Nav2 not running)"};
  require_object(costmap, "costmap summary");
  // An absent count reads as 0, so a summary without "total" is treated as having no cells.
  const auto count = [&](const char* key) -> Json { return costmap.contains(key) ? costmap[key] : Json(0); };
  const Json total = count("total");
  Observation o{.check = "costmap_sane", .evidence = costmap};
  // Must come first: with total 0 and no unknown cells, the next comparison would be 0 == 0 and
  // report an unknown map. For 100 cells, 100 unknown or 100 lethal fail, while 40 unknown and 10
  // lethal reach the last branch and pass.
  if (total == 0) {
    o.detail = "costmap message carried zero cells";
  } else if (count("unknown") == total) {
    o.detail = "costmap is empty (every cell unknown)";
  } else if (count("lethal") == total) {
    o.detail = "costmap is all-lethal (every cell an obstacle)";
  } else {
    o.ok = true;
    o.detail = "costmap has both free and unknown/occupied cells";
  }
  return o;
}

}  // namespace kinemora::ros2::verify
