// The repair driver: the repairs in their fixed order, then the proposals.
#include "kinemora/ros2/doctor/repair.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <system_error>

#include "kinemora/engine/number_text.hpp"
#include "kinemora/ros2/doctor/report.hpp"

namespace kinemora::ros2::doctor {

using formats::XmlElement;

namespace {

constexpr std::array<std::string_view, 6> kInertiaCodes = {"missing_inertial",       "bad_mass",
                                                           "bad_inertial_origin",    "missing_inertia_tensor",
                                                           "placeholder_inertia",    "invalid_inertia_tensor"};

// Link names the audit flagged with one of `codes`.
template <std::size_t N>
std::set<std::string> flagged(const std::vector<Finding>& findings, const std::array<std::string_view, N>& codes) {
  std::set<std::string> names;
  for (const Finding& f : findings) {
    if (f.category == "physical" && f.target &&
        std::find(codes.begin(), codes.end(), f.code) != codes.end())
      names.insert(*f.target);
  }
  return names;
}

// The leader and factor a <mimic> names; none without a leader or with a
// factor that is not a finite number (absent reads as 1, as in a URDF).
std::optional<MimicLeader> mimic_leader(const XmlElement& mimic) {
  const std::string* leader = mimic.attribute("joint");
  if (!leader || leader->empty()) return std::nullopt;
  const std::string* factor = mimic.attribute("multiplier");
  const std::optional<double> multiplier = factor ? engine::parse_number(*factor) : std::optional<double>(1.0);
  if (!multiplier || !std::isfinite(*multiplier)) return std::nullopt;
  return MimicLeader{*leader, *multiplier};
}

}  // namespace

bool is_proposal_only_code(std::string_view code) noexcept {
  return is_kinematic_meaning_code(code) || is_unsettled_by_repair_code(code);
}

std::vector<RepairAction> repair_urdf(XmlElement& root, const std::vector<Finding>& findings,
                                      const MeshResolver& mesh_resolver, const std::filesystem::path& out_dir,
                                      const RepairSettings& settings) {
  std::vector<RepairAction> actions;
  rewrite_mesh_paths(root, mesh_resolver);

  const std::string* name = root.attribute("name");
  if (name == nullptr || name->empty()) {
    root.set("name", settings.robot_name);
    actions.push_back({std::string(kRobotTarget), "set_robot_name", true,
                       "name was empty/missing -> '" + settings.robot_name + "'"});
  }

  const std::set<std::string> need_collision = flagged(findings, std::array<std::string_view, 1>{"missing_collision"});
  const std::set<std::string> need_inertia = flagged(findings, kInertiaCodes);
  const std::set<std::string> need_mass =
      flagged(findings, std::array<std::string_view, 1>{"massless_moving_link"});
  const std::set<std::string> empty_inertial =
      flagged(findings, std::array<std::string_view, 1>{"zero_mass_welded_frames"});
  // The inertia of a link that just got its hull is computed from that hull,
  // which lies under `out_dir`, outside the folders the resolver may answer from.
  std::vector<std::filesystem::path> roots = mesh_resolver.extra_paths();
  std::error_code ec;
  const std::filesystem::path hull_dir = std::filesystem::weakly_canonical(std::filesystem::absolute(out_dir), ec);
  roots.push_back(ec ? out_dir : hull_dir);
  const MeshResolver with_hulls(mesh_resolver.urdf_dir(), std::move(roots));
  HullNames hull_names(2);
  for (XmlElement& link : root.children) {
    if (link.name != "link") continue;
    const std::string target = display_name(link.attribute("name"));
    if (need_collision.count(target) != 0) {
      if (auto action = repair_collision(link, mesh_resolver, out_dir, hull_names)) actions.push_back(std::move(*action));
    }
    // A seeded inertial replaces the whole <inertial> of a link without
    // geometry, its tensor too.
    const bool seeded_whole = need_mass.count(target) != 0 && link.find("visual") == nullptr &&
                              link.find("collision") == nullptr;
    if (need_inertia.count(target) != 0 && !seeded_whole) {
      if (auto action = repair_inertia(link, with_hulls)) actions.push_back(std::move(*action));
    }
    if (empty_inertial.count(target) != 0) actions.push_back(drop_empty_inertial(link));
    if (need_mass.count(target) != 0) actions.push_back(seed_inertial(link));
  }

  std::vector<std::string> movable;
  std::map<std::string, std::optional<MimicLeader>> followers;
  for (XmlElement& joint : root.children) {
    if (joint.name != "joint") continue;
    if (auto action = repair_dynamics(joint)) actions.push_back(std::move(*action));
    for (RepairAction& action : repair_limit(joint)) actions.push_back(std::move(action));
    const std::string* type = joint.attribute("type");
    const std::string* joint_name = joint.attribute("name");
    // A joint without a name cannot be declared to ros2_control.
    if (type && is_movable_joint_type(*type) && joint_name && !joint_name->empty()) {
      movable.push_back(*joint_name);
      if (const XmlElement* mimic = joint.find("mimic")) followers[*joint_name] = mimic_leader(*mimic);
    }
  }
  if (!movable.empty() && root.find("ros2_control") == nullptr) {
    actions.push_back(
        inject_ros2_control(root, movable, settings.sim, settings.robot_name, settings.controllers_pkg_suffix, followers,
                            settings.distro, passive_joint_names(root)));
  }

  for (const Finding& f : findings) {
    if (is_proposal_only_code(f.code)) actions.push_back({f.target, "proposed:" + f.code, false, f.message});
  }
  return actions;
}

}  // namespace kinemora::ros2::doctor
