#pragma once
// DoctorReport: everything one doctor run found and fixed for one
// description, its verdict, a one-line summary and its JSON file.
//
// `ok` is false when the run stopped early (`xacro_error` set and not empty)
// or when an error finding outside the kinematic-meaning codes (which only a
// person can resolve, and which the repair only proposes) is not settled: a
// finding is settled only by an applied repair of the action that answers its
// code (`settling_action`) on the same target, so a repair of another kind on
// a link or joint of that name does not count. A joint without limits and a
// robot without links have no correct automatic repair, so they fail the
// report whatever else was applied to the same target. Warnings and infos never count; neither do the
// fixed file or the physics check. `ok` and `summary` are computed on every
// call.
//
// `save` writes `to_dict` (ten keys: source, robot_name, was_xacro,
// xacro_error, findings, repairs, fixed_urdf_path, sim_check, ok, summary)
// indented by two spaces, non-ASCII as \u escapes, with no line feed at the
// end, atomically over any existing file. The folder must exist; a write
// failure is thrown.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/ros2/doctor/finding.hpp"
#include "kinemora/ros2/doctor/repair_action.hpp"

namespace kinemora::ros2::doctor {

// Finding codes whose fix would change the description's kinematic meaning:
// proposed to a person, never applied, not held against a report.
bool is_kinematic_meaning_code(std::string_view code) noexcept;

// Error codes that no repair settles ("missing_limit", "no_link",
// "non_finite_number": no value can be guessed for it): the repair
// can only propose a fix, and an applied repair on the same target (damping on
// that joint, a ros2_control block on the robot) does not make them sound.
bool is_unsettled_by_repair_code(std::string_view code) noexcept;

// The repair action that settles a finding of `code` ("recompute_inertia"
// for "bad_mass", ...), or nothing when no automatic repair does.
std::optional<std::string_view> settling_action(std::string_view code) noexcept;

// Why a sim_check record's physics check did not run ("skipped: ...", the
// engine's failure, a crash of the child that ran it); empty when it ran or
// when the record names no reason.
std::string sim_check_error(const Json& sim_check);

struct DoctorReport {
  std::string source;  // the input path as the caller gave it
  std::string robot_name;
  bool was_xacro = false;
  std::optional<std::string> xacro_error;  // set only when the run stopped before the audit
  std::vector<Finding> findings;
  std::vector<RepairAction> repairs;
  std::optional<std::filesystem::path> fixed_urdf_path;
  std::optional<Json> sim_check;

  bool ok() const;
  // "<n> finding(s) (<e> error, <w> warning) -- <a> repair(s) applied, <p> proposed for human review"
  std::string summary() const;
  Json to_dict() const;
  std::filesystem::path save(const std::filesystem::path& path) const;
};

}  // namespace kinemora::ros2::doctor
