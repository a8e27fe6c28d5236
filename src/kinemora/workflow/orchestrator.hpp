#pragma once
// The ROS 2 workflow: one call from a mission to a generated and gated colcon
// workspace, through the stages STAGES names, each step reported as a
// StageEvent.
//
// ros2_workflow(mission, out_dir, on_progress, services) by the mission's kind:
//  - prose: ("intake", "started"), the review bundle (build_hitl_review with
//    the prose alone), ("intake", "completed"), then always
//    ReviewRequiredError carrying the bundle: nobody has approved the parsed
//    mission, so nothing is generated and nothing is written;
//  - MissionSpec: validate() before any event; ("intake", "skipped"),
//    ("model", "started"), the model stage (model_stage.hpp), then plan,
//    generate and verify, each "started" and "completed" (verify "failed"
//    when the gate does not pass); the generator gets the repaired URDF, its
//    folder, the joints and, for a retrieved robot, the provenance its
//    attribution notice is written from;
//  - StackPlan: intake, model and plan "skipped", then generate and verify
//    with the plan alone; the generator checks the plan, its robot name
//    included, before it builds any path.
// Only generation is wrapped: its error becomes ("generate", "failed",
// <text>) and is re-raised unchanged; the planner's and the gate's errors
// pass with no "failed" event. A gate that does not pass is a result, not an
// error: the last event is ("verify", "failed", <blocker>). The gate runs with
// its defaults (the process executor, which cannot launch a simulation), so
// on this road it ends at the build check when colcon is missing and at the
// bringup check otherwise.
//
// Every event goes through emit: appended to the run's list, then handed to
// the callback as a reference to the stored record, on the caller's thread;
// whatever the callback throws reaches the caller (the event is already
// recorded). Nothing is kept between runs; files of stages that succeeded
// stay when a later one fails.
//
// Every service the workflow drives sits in WorkflowServices; a
// default-constructed table holds this build's implementations, and a caller
// replaces a member to stand in for one.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kinemora/export/xml_tree.hpp"
#include "kinemora/gate/release_gate.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/ros2/compose/composer.hpp"
#include "kinemora/ros2/doctor/run_doctor.hpp"
#include "kinemora/ros2/generate/workspace.hpp"
#include "kinemora/ros2/mission.hpp"
#include "kinemora/ros2/plan.hpp"
#include "kinemora/ros2/planner.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"
#include "kinemora/ros2/verdict.hpp"
#include "kinemora/workflow/review.hpp"

namespace kinemora::workflow {

inline constexpr std::array<std::string_view, 5> STAGES = {"intake", "model", "plan", "generate", "verify"};

struct StageEvent {
  std::string stage;   // one of STAGES
  std::string status;  // "started", "completed", "skipped" or "failed"
  std::string detail;  // one line for a person

  bool operator==(const StageEvent&) const = default;
};

using ProgressCallback = std::function<void(StageEvent&)>;

// Appends the event, then hands the callback (when set) the stored record.
void emit(std::vector<StageEvent>& events, const ProgressCallback& on_progress, std::string stage, std::string status,
          std::string detail = "");

struct WorkflowResult {
  std::string robot_name;                 // the plan's
  std::filesystem::path ws_dir;           // as the generator returned it
  ros2::StackPlan plan;                   // the caller's plan, else the planner's
  ros2::VerdictReport verdict;
  std::vector<StageEvent> events;         // every event of the run, in order

  bool operator==(const WorkflowResult&) const = default;
};

// A mission that has no robot description to start from: nothing here can
// derive one. Not a KinemoraError: the request names a road this system
// does not offer (bindings raise the platform's not-implemented error).
class NotImplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The services the workflow drives, with the arguments it hands each one.
// default_workflow_services() fills this build's; tests replace members.
struct WorkflowServices {
  std::function<HitlReview(const std::string& prose)> build_hitl_review;
  // Model stage.
  std::function<std::filesystem::path(const std::string& name)> resolve_template_urdf;
  std::function<std::vector<Json>(const std::string& robot_cls, const std::string& drive, const Json& dims,
                                  const std::vector<std::string>& tokens)>
      retrieve_candidates;
  std::function<std::filesystem::path(const Json& candidate, const ros2::RobotSpec& robot,
                                      const std::filesystem::path& out_dir)>
      adapt_retrieved_urdf;
  std::function<ros2::compose::Composed(const ros2::MissionSpec& mission, const std::filesystem::path& out_dir)>
      compose_from_mission;
  std::function<std::filesystem::path(const std::filesystem::path& urdf_path, const std::filesystem::path& out_dir)>
      prepare_urdf_for_doctor;
  std::function<ros2::doctor::DoctorReport(const std::filesystem::path& urdf_path, const std::filesystem::path& out_dir,
                                           const ros2::doctor::DoctorOptions& options)>
      run_doctor;
  std::function<std::vector<JointPrediction>(const formats::XmlElement& root)> joints_from_urdf;
  std::function<std::optional<ros2::DiffDriveWheels>(const formats::XmlElement& root,
                                                     const std::vector<JointPrediction>& joints)>
      detect_diff_drive_wheels;
  std::function<std::optional<ros2::AckermannAxles>(const formats::XmlElement& root,
                                                    const std::vector<JointPrediction>& joints)>
      detect_ackermann_axles;
  // Plan, generate, verify.
  std::function<ros2::StackPlan(const ros2::MissionSpec& mission, const std::string& robot_name,
                                const ros2::PlanFacts& facts)>
      plan_from_mission;
  std::function<std::filesystem::path(const ros2::StackPlan& plan, const std::filesystem::path& out_dir,
                                      const ros2::generate::WorkspaceInputs& inputs)>
      generate_workspace;
  std::function<ros2::VerdictReport(const std::filesystem::path& ws_dir, const ros2::StackPlan& plan,
                                    const gate::GateOptions& options)>
      run_gate;
};

// This build's implementations of every member.
WorkflowServices default_workflow_services();

// Free text (prose), a mission, or a resolved plan.
using Mission = std::variant<std::string, ros2::MissionSpec, ros2::StackPlan>;

inline constexpr const char* kGateStartedDetail = "release gate (docs/ros2-workflow/06)";

WorkflowResult ros2_workflow(const Mission& mission, const std::filesystem::path& out_dir,
                             const ProgressCallback& on_progress = {},
                             const WorkflowServices& services = default_workflow_services());

}  // namespace kinemora::workflow
