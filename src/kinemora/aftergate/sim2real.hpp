#pragma once
// The sim-to-real hand-off of a mission that passed the release gate: what
// the simulation assumed away and has to be measured or re-tuned on the real
// robot (sensor noise and latency, controller gains, manipulation planning,
// a calibration checklist), and where the hardware-interface driver stub
// went. Every note is a seeded starting point; the only values quoted are the
// plan's own (navigation speed, wheel geometry), in Python's str() form.
//
// Items come in this order: sensor items in plan order, the navigation item,
// the differential-drive items in plan order, the manipulation item, then the
// calibration items "sensor mounting" (always), "wheel odometry" (any
// controller), "IMU bias" (an "imu" sensor) and "camera intrinsics" (a
// "camera" sensor; a depth camera does not count).
//
// The Markdown form has one section per category, in the order sensor,
// controller, manipulation, calibration (a category without items has no
// heading; other categories appear only in the JSON), then the stub section.
// save_report writes "sim2real_report.md" and "sim2real_report.json" into
// <ws_dir>/verify_artifacts, Markdown first.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/errors.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/ros2/plan.hpp"
#include "kinemora/ros2/verdict.hpp"

namespace kinemora::aftergate {

// A hand-off asked for a mission whose verdict has not passed.
KINEMORA_DECLARE_ERROR(MissionNotPassedError, KinemoraError, "sim2real_requires_passing_verdict", 409);

struct Sim2RealItem {
  std::string category;  // "sensor", "controller", "manipulation" or "calibration"
  std::string subject;   // shown in bold
  std::string note;

  bool operator==(const Sim2RealItem&) const = default;

  // "category", "subject", "note".
  Json to_dict() const;
};

struct Sim2RealReport {
  std::string robot_name;
  std::vector<Sim2RealItem> items;
  std::optional<std::filesystem::path> hardware_stub_path;  // absent: no stub written

  bool operator==(const Sim2RealReport&) const = default;

  // "robot_name", "items", "hardware_stub_path" (text or null).
  Json to_dict() const;
  // Lines joined by line feeds; ends with exactly one.
  std::string to_markdown() const;
};

// Sensor type -> the note of its sensor item, one row per sensor type of the
// plan schema.
extern const std::array<std::pair<std::string_view, std::string_view>, 6> kSensorNotes;
extern const std::string_view kManipulationNote;

// Refuses a verdict that has not passed (MissionNotPassedError: "sim2real
// report requires a passing VerdictReport for '<robot>' -- got: <blocker or
// None>"), then fills the items from the plan. With both `joints` (an empty
// list counts) and `ws_dir`, writes the driver stub under <ws_dir>/src and
// records its folder. Plan entries of the wrong shape raise before anything
// is written: ArgumentError for a sensor or controller entry or a navigation
// value that is no object, MissingKeyError for a differential-drive entry
// without "name".
Sim2RealReport build_reality_gap_report(const ros2::StackPlan& plan, const ros2::VerdictReport& verdict,
                                        const std::optional<std::vector<JointPrediction>>& joints = std::nullopt,
                                        const std::optional<std::filesystem::path>& ws_dir = std::nullopt);

// Writes both files (folders created as needed, each file replaced
// atomically) and returns (Markdown path, JSON path), built from `ws_dir` as
// given.
std::pair<std::filesystem::path, std::filesystem::path> save_report(const Sim2RealReport& report,
                                                                    const std::filesystem::path& ws_dir);

}  // namespace kinemora::aftergate
