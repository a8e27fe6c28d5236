#pragma once
// A unit's twin URDF checked against a joint-state log of the real machine.
//
// check_twin reads the URDF (DescriptionReadError and the like first), then
// summarises the log (joint_log.hpp), and compares each logged joint, in
// ascending name order, with the URDF joint of exactly that name:
//   "unknown_joint" (error)       no such joint;
//   "moving_fixed_joint" (error)  not revolute/prismatic/continuous, moved;
//   "static_joint" (info)         movable, span <= MOTION_EPS (still checked
//                                 against its limits);
//   "limit_violation" (error)     past a limit by more than LIMIT_TOL; the
//                                 suggestion gets a zero offset (one side) or
//                                 widened limits (both sides), rounded to 6;
//   "narrow_travel" (info)        moved, within limits, span below
//                                 NARROW_TRAVEL_FRAC of a positive travel;
// then "never_observed" (warning) for each movable URDF joint the log never
// names, in name order. A log holding no joint position at all is refused
// (InvalidJointLogError "joint-state log holds no joint positions: <path>
// ..."): it would pass with nothing compared. Comparisons are strict where the names say
// "exceeds"/"below" and on unrounded values. Nothing is written.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/fleet/calibration.hpp"
#include "kinemora/fleet/joint_log.hpp"
#include "kinemora/json.hpp"

namespace kinemora::fleet {

inline constexpr double LIMIT_TOL = 0.001;
inline constexpr double MOTION_EPS = 0.0001;
inline constexpr double NARROW_TRAVEL_FRAC = 0.2;
inline constexpr std::string_view kTwinCheckSchema = "kinemora.fleet.twin_check/1";

bool is_movable_joint_type(std::string_view type);

struct TwinFinding {
  std::string severity;  // "error", "warning", "info"
  std::string code;
  std::string joint;
  std::string message;

  bool operator==(const TwinFinding&) const = default;
  Json to_dict() const;
};

struct TwinCheckReport {
  std::string urdf;
  std::string log;
  std::vector<JointTrace> traces;  // ascending by name
  std::vector<TwinFinding> findings;
  std::optional<UnitCalibration> suggested;

  std::vector<TwinFinding> errors() const;
  bool ok() const;
  // "<T> joint(s) observed; <E> error, <W> warning, <I> info"
  std::string summary() const;
  Json to_dict() const;
};

// `unit_id` names the suggestion's unit; empty or absent: the URDF's stem.
TwinCheckReport check_twin(const std::filesystem::path& urdf_path, const std::filesystem::path& log_path,
                           const std::optional<std::string>& topic = std::nullopt,
                           const std::optional<std::string>& unit_id = std::nullopt);

}  // namespace kinemora::fleet
