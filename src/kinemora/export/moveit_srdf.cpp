#include "kinemora/export/moveit_srdf.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "kinemora/assemble/joint_emission.hpp"
#include "kinemora/escape.hpp"
#include "kinemora/joints/compound.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::formats {
namespace {

// v clamped into [lo, hi], the lower bound first.
double clamp_into(double v, double lo, double hi) {
  const double above = v > lo ? v : lo;
  return above < hi ? above : hi;
}

std::string attr(const std::string& name, const std::string& value) {
  return " " + name + "=\"" + xml_escape_attribute(value) + "\"";
}

// The position as the four decimals the SRDF writes, kept within the travel:
// a state clamped onto a bound that is no four-decimal number would otherwise
// round past it (a lower limit of 10 degrees, 0.174533 rad, read as 0.1745).
// Where the travel holds no four-decimal number, the position itself.
double on_four_decimals_within(double v, double lo, double hi) {
  double t = round_half_even(v, 4);
  if (t < lo) t = round_half_even(std::ceil(lo * 1e4) / 1e4, 4);
  if (t > hi) t = round_half_even(std::floor(hi * 1e4) / 1e4, 4);
  return t >= lo && t <= hi ? t : v;
}

// Four decimals where they say the position exactly, else every digit it needs.
std::string position_text(double v) {
  return round_half_even(v, 4) == v ? format_fixed(v, 4) : shortest_number(v);
}

// A member's travel: its limits, swapped when inverted, else the default.
std::pair<double, double> travel_of(const std::optional<std::pair<double, double>>& limits) {
  double lo = -kDefaultTravel, hi = kDefaultTravel;
  if (limits) std::tie(lo, hi) = *limits;
  if (lo > hi) std::swap(lo, hi);
  return {lo, hi};
}

double home_within(double lo, double hi) { return on_four_decimals_within(clamp_into(0.0, lo, hi), lo, hi); }

}  // namespace

double home_position(const JointPrediction& joint) {
  const auto [lo, hi] = travel_of(assemble::urdf_limits(joint));
  return home_within(lo, hi);
}

std::vector<LinkPair> disabled_collision_pairs(const std::vector<JointPrediction>& joints) {
  std::vector<LinkPair> pairs;
  std::map<std::string, std::string> parent_of;
  std::set<std::string> links;
  for (const auto& j : joints) {
    if (j.is_loop) continue;
    parent_of.emplace(j.child, j.parent);
    links.insert(j.parent);
    links.insert(j.child);
  }
  // The massless links of a joint of several axes carry no geometry: the part
  // they hang from and the part at their end meet at that joint, so the two
  // touch by construction as a parent and its child do.
  const auto massless = [&](const std::string& link) {
    const std::optional<std::string> part = joints::compound_link_part(link);
    return part && links.count(*part) > 0;
  };
  for (const auto& j : joints) {
    if (j.parent.empty() || j.child.empty()) continue;
    pairs.emplace_back(j.parent, j.child);
    if (j.is_loop || massless(j.child)) continue;
    const auto above = [&](const std::string& link) -> std::optional<std::string> {
      const auto it = parent_of.find(link);
      if (it == parent_of.end()) return std::nullopt;
      return it->second;
    };
    if (const auto up = joints::part_above_massless(j.parent, massless, above)) pairs.emplace_back(*up, j.child);
  }
  return pairs;
}

std::vector<LinkPair> home_contact_pairs(const std::vector<LinkPair>& contacts, const std::vector<LinkPair>& adjacent) {
  std::set<LinkPair> named;
  for (const auto& [a, b] : adjacent) {
    named.emplace(a, b);
    named.emplace(b, a);
  }
  std::set<LinkPair> pairs;
  for (const auto& [a, b] : contacts) {
    if (a.empty() || b.empty() || a == b || named.count({a, b})) continue;
    pairs.insert(a < b ? LinkPair{a, b} : LinkPair{b, a});
  }
  return {pairs.begin(), pairs.end()};
}

std::vector<GroupState> build_group_states(const std::vector<PlanningGroup>& groups,
                                           const std::vector<JointPrediction>& joints) {
  std::map<std::string, std::optional<std::pair<double, double>>> limits;
  for (const auto& j : joints)
    if (is_single_axis(j.kind)) limits[assemble::joint_name(j.child)] = assemble::urdf_limits(j);
  // A follower's position is its leader's times the multiplier: MoveIt
  // computes it from the leader, so a value of its own could only disagree.
  const std::set<std::string> followers = mimic_follower_names(joints);
  std::vector<GroupState> states;
  for (const auto& g : groups) {
    GroupState home{"home", g.name, {}}, ready{"ready", g.name, {}};
    std::set<std::string> seen;
    for (const auto& name : g.joints) {
      if (followers.count(name) || !seen.insert(name).second) continue;
      const auto it = limits.find(name);
      const auto [lo, hi] = travel_of(it != limits.end() ? it->second : std::nullopt);
      const double far = std::fabs(hi) >= std::fabs(lo) ? hi : lo;
      home.values.emplace_back(name, home_within(lo, hi));
      ready.values.emplace_back(name, on_four_decimals_within(clamp_into(0.5 * far, lo, hi), lo, hi));
    }
    if (home.values.empty()) continue;
    states.push_back(std::move(home));
    states.push_back(std::move(ready));
  }
  return states;
}

std::string generate_srdf(const std::string& robot_name, const std::vector<PlanningGroup>& groups,
                          const std::vector<LinkPair>& disabled_pairs, const std::vector<GroupState>& group_states,
                          const std::vector<LinkPair>& home_pairs, const std::set<std::string>& passive_joints) {
  std::vector<std::string> lines = {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<!-- SRDF generated by kinemora -->",
                                    "<robot" + attr("name", robot_name) + ">"};
  for (const auto& g : groups) {
    lines.push_back("  <group" + attr("name", g.name) + ">");
    for (const auto& j : g.joints) lines.push_back("    <joint" + attr("name", j) + " />");
    lines.push_back("  </group>");
  }
  for (const auto& s : group_states) {
    lines.push_back("  <group_state" + attr("name", s.name) + attr("group", s.group) + ">");
    for (const auto& [joint, value] : s.values)
      lines.push_back("    <joint" + attr("name", joint) + attr("value", position_text(value)) + " />");
    lines.push_back("  </group_state>");
  }
  // MoveIt refuses an end effector whose group is its own parent group: the
  // end effector is the limb's gripper group, hanging from the limb link the
  // gripper is mounted on (the tip when the group names none). A limb
  // without a gripper group of its own has none.
  for (const auto& limb : groups) {
    if (!limb.end_effector_link || limb.end_effector_link->empty()) continue;
    const auto gripper = std::find_if(groups.begin(), groups.end(), [&](const PlanningGroup& g) {
      return g.parent_group == limb.name && g.name != limb.name && !g.joints.empty();
    });
    if (gripper == groups.end()) continue;
    const std::string& mount = gripper->parent_link ? *gripper->parent_link : *limb.end_effector_link;
    lines.push_back("  <end_effector" + attr("name", limb.name + "_eef") + attr("parent_link", mount) +
                    attr("group", gripper->name) + attr("parent_group", limb.name) + " />");
  }
  for (const auto& j : passive_joints) lines.push_back("  <passive_joint" + attr("name", j) + " />");
  lines.emplace_back();
  lines.push_back("  <!-- Disabled collisions (adjacent links touch by construction) -->");
  for (const auto& [a, b] : disabled_pairs)
    lines.push_back("  <disable_collisions" + attr("link1", a) + attr("link2", b) + attr("reason", "Adjacent") + " />");
  // Links drawn touching (a hand beside a hip) would put the home pose in
  // self-collision, and a planner refuses to start from it.
  if (!home_pairs.empty()) lines.push_back("  <!-- Links in contact in the home pose -->");
  for (const auto& [a, b] : home_pairs)
    lines.push_back("  <disable_collisions" + attr("link1", a) + attr("link2", b) + attr("reason", "Default") + " />");
  lines.push_back("</robot>");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

}  // namespace kinemora::formats
