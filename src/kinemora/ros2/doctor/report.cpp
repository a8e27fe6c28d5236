/*
 * Turns the findings and repairs of one run into a verdict, a summary line and JSON. Two code
 * tables drive ok(): errors about kinematic meaning are passed over, and any other error is looked
 * up in settling_action and then matched against the applied repairs. to_dict() calls ok() and
 * summary() afresh, and save() writes what to_dict() returns, so the saved verdict reflects the
 * fields as they stand at that call.
 */
#include "kinemora/ros2/doctor/report.hpp"

#include <algorithm>
#include <array>

#include "kinemora/fs.hpp"

namespace kinemora::ros2::doctor {

// Four of these codes (duplicate_link, duplicate_joint, no_root, multiple_roots) still make
// run_doctor skip the physics check, so a report can be ok while its sim_check record says
// skipped.
bool is_kinematic_meaning_code(std::string_view code) noexcept {
  static constexpr std::array<std::string_view, 9> kCodes = {"multiple_roots",  "duplicate_link", "zero_axis",
                                                             "dangling_parent", "orphan_link",    "duplicate_joint",
                                                             "bad_mimic_ref",   "no_root",        "dangling_child"};
  return std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end();
}

// These codes must stay out of the settling_action table: ok() fails them through the nullopt it
// gets there, not by calling this function.
bool is_unsettled_by_repair_code(std::string_view code) noexcept {
  return code == "missing_limit" || code == "no_link" || code == "non_finite_number";
}

std::optional<std::string_view> settling_action(std::string_view code) noexcept {
  // The second column must equal RepairAction::action letter for letter, since ok() compares the
  // text. The array size must match the entries too: a spare slot would hold two empty views and
  // match an empty code.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kSettledBy = {{
      {"missing_inertial", "recompute_inertia"},
      {"bad_mass", "recompute_inertia"},
      {"bad_inertial_origin", "recompute_inertia"},
      {"missing_inertia_tensor", "recompute_inertia"},
      {"placeholder_inertia", "recompute_inertia"},
      {"invalid_inertia_tensor", "recompute_inertia"},
      {"massless_moving_link", "seed_inertial"},
      {"zero_mass_welded_frames", "drop_empty_inertial"},
      {"missing_collision", "add_collision_hull"},
      {"inverted_limit", "fix_inverted_limit"},
      {"zero_effort", "fill_limit_defaults"},
      {"zero_velocity", "fill_limit_defaults"},
      {"missing_dynamics", "add_dynamics_defaults"},
      {"missing_ros2_control", "add_ros2_control"},
  }};
  const auto it = std::find_if(kSettledBy.begin(), kSettledBy.end(), [&](const auto& e) { return e.first == code; });
  if (it == kSettledBy.end()) return std::nullopt;
  return it->second;
}

std::string sim_check_error(const Json& sim_check) {
  // A record without "available" counts as not run, so its error is still looked up.
  if (!sim_check.is_object() || json_truthy(sim_check.value("available", Json(false)))) return {};
  const Json error = sim_check.value("error", Json());
  return error.is_string() ? error.get<std::string>() : std::string();
}

bool DoctorReport::ok() const {
  // A run that stopped early has no findings, so the loop below alone would pass it.
  if (xacro_error && !xacro_error->empty()) return false;
  for (const Finding& f : findings) {
    if (f.severity != "error" || is_kinematic_meaning_code(f.code)) continue;
    const auto action = settling_action(f.code);
    if (!action) return false;  // no repair settles it, whatever else was applied to the target
    // One applied repair can settle several findings: recompute_inertia on a link answers both its
    // bad_mass and its invalid_inertia_tensor.
    const bool settled = std::any_of(repairs.begin(), repairs.end(), [&](const RepairAction& r) {
      return r.applied && r.action == *action && r.target == f.target;
    });
    if (!settled) return false;
  }
  return true;
}

std::string DoctorReport::summary() const {
  const auto count = [&](const char* severity) {
    return std::count_if(findings.begin(), findings.end(), [&](const Finding& f) { return f.severity == severity; });
  };
  const auto applied = std::count_if(repairs.begin(), repairs.end(), [](const RepairAction& r) { return r.applied; });
  const auto proposed = static_cast<std::ptrdiff_t>(repairs.size()) - applied;
  // Other severities show only in the total: one error, two warnings and two infos give "5
  // finding(s) (1 error, 2 warning)".
  return std::to_string(findings.size()) + " finding(s) (" + std::to_string(count("error")) + " error, " +
         std::to_string(count("warning")) + " warning) -- " + std::to_string(applied) + " repair(s) applied, " +
         std::to_string(proposed) + " proposed for human review";
}

Json DoctorReport::to_dict() const {
  Json findings_json = Json::array();
  for (const Finding& f : findings) findings_json.push_back(f.to_dict());
  Json repairs_json = Json::array();
  for (const RepairAction& r : repairs) repairs_json.push_back(r.to_dict());
  Json d = Json::object();
  d["source"] = source;
  d["robot_name"] = robot_name;
  d["was_xacro"] = was_xacro;
  // Unset optionals become null, so every key is present in each report.
  d["xacro_error"] = xacro_error ? Json(*xacro_error) : Json(nullptr);
  d["findings"] = std::move(findings_json);
  d["repairs"] = std::move(repairs_json);
  d["fixed_urdf_path"] = fixed_urdf_path ? Json(fixed_urdf_path->string()) : Json(nullptr);
  d["sim_check"] = sim_check ? *sim_check : Json(nullptr);
  d["ok"] = ok();
  d["summary"] = summary();
  return d;
}

std::filesystem::path DoctorReport::save(const std::filesystem::path& path) const {
  write_text_atomic(path, dump_json(to_dict(), JsonStyle::Indent2, /*ensure_ascii=*/true));
  return path;
}

}  // namespace kinemora::ros2::doctor
