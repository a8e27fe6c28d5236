/*
 * Runs a mission to a generated and checked workspace by sending it down one of three roads,
 * chosen by the type held in the variant. The prose road stops with a review request, the mission
 * road derives a model and a plan first, and the plan road goes straight to generation; the last
 * two share generate and verify. One event list, owned by ros2_workflow, is passed by reference
 * through every step and moved into the result at the end. External work is reached through the
 * WorkflowServices table, whose default entries forward to the real implementations.
 */
#include "kinemora/workflow/orchestrator.hpp"

#include <exception>
#include <utility>

#include "kinemora/retrieval/candidates.hpp"
#include "kinemora/ros2/retrieval_adapt/adapt.hpp"
#include "kinemora/ros2/urdf_import/drive_wheels.hpp"
#include "kinemora/ros2/urdf_import/joint_names.hpp"
#include "kinemora/ros2/urdf_import/template_robots.hpp"
#include "kinemora/workflow/mission_tokens.hpp"
#include "kinemora/workflow/model_stage.hpp"

namespace kinemora::workflow {
namespace {
namespace fs = std::filesystem;

constexpr const char* kSuppliedPlan = "StackPlan supplied directly";

// Each path out of this function is an exception, and ros2_workflow relies on that by having no
// return after the call. If building the review fails, its error passes on and "started" stays the
// last event.
[[noreturn]] void prose_road(const std::string& prose, std::vector<StageEvent>& events,
                             const ProgressCallback& on_progress, const WorkflowServices& services) {
  emit(events, on_progress, "intake", "started", "parsing prose mission (P5 NL intake)");
  HitlReview review = services.build_hitl_review(prose);
  emit(events, on_progress, "intake", "completed", "parsed; human review required before generation");
  throw ReviewRequiredError(std::move(review));
}

// The "completed" event is emitted outside the try block, so an exception thrown by the callback
// at that point is not reported as a failed generation.
fs::path generate(const ros2::StackPlan& plan, const fs::path& out_dir, const ros2::generate::WorkspaceInputs& inputs,
                  std::vector<StageEvent>& events, const ProgressCallback& on_progress,
                  const WorkflowServices& services) {
  emit(events, on_progress, "generate", "started", "emitting workspace for " + plan.robot_name);
  fs::path ws;
  try {
    ws = services.generate_workspace(plan, out_dir, inputs);
  } catch (const std::exception& e) {
    emit(events, on_progress, "generate", "failed", e.what());
    throw;
  }
  emit(events, on_progress, "generate", "completed", ws.string());
  return ws;
}

ros2::VerdictReport verify(const fs::path& ws, const ros2::StackPlan& plan, const gate::GateOptions& options,
                           std::vector<StageEvent>& events, const ProgressCallback& on_progress,
                           const WorkflowServices& services) {
  emit(events, on_progress, "verify", "started", kGateStartedDetail);
  ros2::VerdictReport verdict = services.run_gate(ws, plan, options);
  const bool passed = verdict.passed();
  const std::optional<std::string> blocker = verdict.blocker();
  std::string detail;
  // The blocker only supplies the text; the event's status follows passed() alone. An empty
  // blocker is treated like a missing one, so the detail is not left blank.
  if (blocker && !blocker->empty())
    detail = *blocker;
  else
    // A report without checks fails with no check to name: it must not read as a pass.
    detail = passed ? "gate passed" : "gate did not pass (no check failed)";
  emit(events, on_progress, "verify", passed ? "completed" : "failed", std::move(detail));
  return verdict;
}

WorkflowResult mission_road(const ros2::MissionSpec& mission, const fs::path& out_dir,
                            std::vector<StageEvent>& events, const ProgressCallback& on_progress,
                            const WorkflowServices& services) {
  // Validation comes before the first emit, so a rejected mission leaves no event behind.
  mission.validate();
  emit(events, on_progress, "intake", "skipped", "MissionSpec supplied directly");
  emit(events, on_progress, "model", "started", "deriving robot model from MissionSpec.robot");
  ModelStageResult model = run_model_stage(mission, out_dir, events, on_progress, services);

  emit(events, on_progress, "plan", "started", "resolving StackPlan from MissionSpec");
  ros2::PlanFacts facts;
  // These are copies because the joints are needed again: the planner reads them here and the
  // generator receives the originals below.
  facts.joints = model.joints;
  facts.diff_drive_wheels = model.diff_drive_wheels;
  facts.ackermann_axles = model.ackermann_axles;
  ros2::StackPlan plan = services.plan_from_mission(mission, model.report.robot_name, facts);
  emit(events, on_progress, "plan", "completed", "packages/stacks resolved for " + plan.robot_name);

  ros2::generate::WorkspaceInputs inputs;
  inputs.urdf_path = model.fixed_urdf;
  // The repaired file's own folder is the mesh directory, while mesh_roots carries the folders the
  // doctor searched, which lie around the source file.
  inputs.mesh_dir = model.fixed_urdf.parent_path();
  // From here on the model's mesh paths and joints are moved from, so nothing below may read them.
  inputs.mesh_roots = std::move(model.mesh_search_paths);
  inputs.joints = std::move(model.joints);
  // The generator's NOTICE attributes a third-party corpus robot; a composed
  // robot is this system's own, and a notice naming an "unknown" source
  // licence for it would be false.
  if (mission.robot.source == "retrieved") inputs.retrieval_provenance = std::move(model.retrieval_provenance);
  const fs::path ws = generate(plan, out_dir, inputs, events, on_progress, services);

  gate::GateOptions options;
  // The gate is told the mission's task; plan_road has no mission and passes default options.
  options.task = mission.task;
  ros2::VerdictReport verdict = verify(ws, plan, options, events, on_progress, services);
  // Taken before the plan is moved into the result.
  std::string robot_name = plan.robot_name;
  // Moving events empties the list that ros2_workflow owns, so no emit may follow this line.
  return {std::move(robot_name), ws, std::move(plan), std::move(verdict), std::move(events)};
}

WorkflowResult plan_road(const ros2::StackPlan& plan, const fs::path& out_dir, std::vector<StageEvent>& events,
                         const ProgressCallback& on_progress, const WorkflowServices& services) {
  // Marks the three earlier stages in the order STAGES gives them, so a listener sees an entry for
  // all five stages on this road too.
  for (const char* stage : {"intake", "model", "plan"}) emit(events, on_progress, stage, "skipped", kSuppliedPlan);
  const fs::path ws = generate(plan, out_dir, {}, events, on_progress, services);
  ros2::VerdictReport verdict = verify(ws, plan, {}, events, on_progress, services);
  // The plan belongs to the caller and is const, so the result holds a copy of it.
  return {plan.robot_name, ws, plan, std::move(verdict), std::move(events)};
}

}  // namespace

void emit(std::vector<StageEvent>& events, const ProgressCallback& on_progress, std::string stage, std::string status,
          std::string detail) {
  // The event is stored first so that the callback works on the record itself: a change it makes
  // to the event shows up in the result. The reference holds only until the next push_back, which
  // may move the records, so a callback must not keep it.
  events.push_back(StageEvent{std::move(stage), std::move(status), std::move(detail)});
  if (on_progress) on_progress(events.back());
}

// Each member is a thin forwarding lambda. Missing one would leave an empty std::function, which
// throws std::bad_function_call when the workflow calls it.
WorkflowServices default_workflow_services() {
  WorkflowServices s;
  s.build_hitl_review = [](const std::string& prose) { return workflow::build_hitl_review(prose); };
  s.resolve_template_urdf = [](const std::string& name) { return ros2::resolve_template_urdf(name); };
  s.retrieve_candidates = [](const std::string& cls, const std::string& drive, const Json& dims,
                             const std::vector<std::string>& tokens) {
    return retrieval::retrieve_candidates(cls, drive, dims, tokens);
  };
  s.adapt_retrieved_urdf = [](const Json& candidate, const ros2::RobotSpec& robot, const fs::path& out_dir) {
    ros2::RetrievedCandidate c;
    // at() raises when the row has no "resolved_path", and get raises when it is not text; "repo"
    // is optional and simply left out when absent or not text.
    c.resolved_path = candidate.at("resolved_path").get<std::string>();
    if (const auto repo = candidate.find("repo"); repo != candidate.end() && repo->is_string())
      c.repo = repo->get<std::string>();
    // A drive that is not text becomes "none" here, whereas corpus_query reads the same value as
    // empty.
    const std::string drive = robot.drive.is_string() ? robot.drive.get<std::string>() : std::string("none");
    return ros2::adapt_retrieved_urdf(c, target_dims_of(robot.dimensions), drive, out_dir);
  };
  s.compose_from_mission = [](const ros2::MissionSpec& mission, const fs::path& out_dir) {
    return ros2::compose::compose_from_mission(mission, out_dir);
  };
  s.prepare_urdf_for_doctor = [](const fs::path& urdf_path, const fs::path& out_dir) {
    // The environment is consulted on each call, not when the table is built.
    return ros2::prepare_urdf_for_doctor(urdf_path, out_dir, ros2::AmentIndex::from_environment().xacro_inputs());
  };
  s.run_doctor = [](const fs::path& urdf_path, const fs::path& out_dir, const ros2::doctor::DoctorOptions& options) {
    return ros2::doctor::run_doctor(urdf_path, out_dir, options);
  };
  s.joints_from_urdf = [](const formats::XmlElement& root) { return ros2::joints_from_urdf(root); };
  s.detect_diff_drive_wheels = [](const formats::XmlElement& root, const std::vector<JointPrediction>& joints) {
    return ros2::detect_diff_drive_wheels(root, joints);
  };
  s.detect_ackermann_axles = [](const formats::XmlElement& root, const std::vector<JointPrediction>& joints) {
    return ros2::detect_ackermann_axles(root, joints);
  };
  s.plan_from_mission = [](const ros2::MissionSpec& mission, const std::string& robot_name,
                           const ros2::PlanFacts& facts) {
    return ros2::plan_from_mission(mission, robot_name, facts);
  };
  s.generate_workspace = [](const ros2::StackPlan& plan, const fs::path& out_dir,
                            const ros2::generate::WorkspaceInputs& inputs) {
    return ros2::generate::generate_workspace(plan, out_dir, inputs);
  };
  s.run_gate = [](const fs::path& ws_dir, const ros2::StackPlan& plan, const gate::GateOptions& options) {
    return gate::run_gate(ws_dir, plan, options);
  };
  return s;
}

WorkflowResult ros2_workflow(const Mission& mission, const fs::path& out_dir, const ProgressCallback& on_progress,
                             const WorkflowServices& services) {
  // The list lives only in this call. When a run ends in an exception it is destroyed, so the
  // events up to that point reach the caller through on_progress alone.
  std::vector<StageEvent> events;
  if (const auto* prose = std::get_if<std::string>(&mission)) prose_road(*prose, events, on_progress, services);
  if (const auto* spec = std::get_if<ros2::MissionSpec>(&mission))
    return mission_road(*spec, out_dir, events, on_progress, services);
  // Prose has thrown and a MissionSpec has returned by now, so the variant holds a StackPlan.
  return plan_road(std::get<ros2::StackPlan>(mission), out_dir, events, on_progress, services);
}

}  // namespace kinemora::workflow
