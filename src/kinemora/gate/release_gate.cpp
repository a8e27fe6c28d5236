/*
 * Judges a generated workspace in a fixed order of stages: static, build, bringup, physical,
 * control, mission. run_gate collects the checks in one report and returns at the first stage that
 * fails, so a later stage can rely on what the earlier ones showed. The build stage repeats
 * through attempt_build_repair until the build passes, the budget is spent or no repair applies. A
 * single launch then supplies the observations that bringup and the stages after it read, so they
 * all describe the same run.
 */
#include "kinemora/gate/release_gate.hpp"

#include <algorithm>
#include <memory>

#include "kinemora/gate/llm_fallback.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/ros2/verify/live.hpp"
#include "kinemora/ros2/verify/mission.hpp"
#include "kinemora/ros2/verify/observers.hpp"
#include "kinemora/ros2/verify/static_stage.hpp"
#include "kinemora/ros2/verify/taxonomy.hpp"

namespace kinemora::gate {
namespace fs = std::filesystem;
using ros2::GateCheck;
using ros2::StackPlan;
using ros2::VerdictReport;
using namespace ros2::verify;

namespace {

// These texts stand in for work that was not done. The first two go into failed checks, the last
// into a passed one.
const char* const kColconSkipped = "skipped: 'colcon' not found on PATH in this environment (no ROS 2 install)";
const char* const kCannotLaunch =
    "skipped: this executor cannot launch a live simulation (no Gazebo/ROS 2 runtime wired up in this environment)";
const char* const kNoMissionChecks =
    "no mission checks defined for a bare StackPlan (needs a TaskSpec from a MissionSpec, doc 08)";

std::string class_name(const std::optional<std::string>& c) { return c && !c->empty() ? *c : "unclassified"; }

// A proposal value as the message shows it: text as it is, a number in its
// shortest form, absent or null as "None".
std::string proposal_text(const Json& proposal, const char* key) {
  // The proposal comes from the model unchecked, so a field may be missing or of another type. The
  // contains test must come before the indexing, because a const value cannot gain the missing
  // key.
  if (!proposal.is_object() || !proposal.contains(key) || proposal[key].is_null()) return "None";
  const Json& v = proposal[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_float()) return shortest_repr(v.get<double>());
  // Integers, lists and objects end here as their JSON text, so an answer of an unexpected type
  // still shows in the message.
  return v.dump();
}

Json repairs_json(const std::vector<RepairAction>& log) {
  Json list = Json::array();
  for (const RepairAction& r : log) list.push_back(r.to_dict());
  return list;
}

// {'name': 'state', ...}
std::string brace_form(const Json& mapping) {
  // A state that is not text appears as its JSON text inside the quotes, so null reads 'null'; an
  // empty mapping gives {}.
  std::string out = "{";
  bool first = true;
  for (const auto& [name, state] : mapping.items()) {
    if (!first) out += ", ";
    first = false;
    out += "'" + name + "': '" + (state.is_string() ? state.get<std::string>() : state.dump()) + "'";
  }
  return out + "}";
}

// "a\r\nb\n" gives "a" and "b": after the last newline `start` equals the size, so no empty line
// is added at the end. Blank lines in between are kept, and an empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

GateCheck check(const char* stage, bool passed, std::string message, Json evidence = Json::object(),
                std::optional<std::string> taxonomy_class = std::nullopt) {
  GateCheck c;
  c.stage = stage;
  c.passed = passed;
  c.message = std::move(message);
  c.evidence = std::move(evidence);
  c.taxonomy_class = std::move(taxonomy_class);
  return c;
}

// The controllers a launch must show active: the broadcaster every control
// package spawns, then the plan's own; none when the workspace has no
// control package and the plan declares none.
std::vector<std::string> expected_controllers(const fs::path& ws_dir, const StackPlan& plan) {
  std::error_code ec;
  std::vector<std::string> names;
  // The folder test takes `ec` so that a lookup error counts as "no control package" instead of
  // throwing out of the gate.
  if (plan.controllers.empty() && !fs::is_directory(ws_dir / "src" / (plan.robot_name + "_control"), ec)) return names;
  names.emplace_back("joint_state_broadcaster");
  for (const Json& c : plan.controllers) {
    // Entries without a text name are passed over, so a plan whose entries are all of that kind
    // still expects the broadcaster.
    if (!c.is_object() || !c.contains("name") || !c["name"].is_string()) continue;
    const std::string name = c["name"].get<std::string>();
    // Repeated names are dropped: a plan that lists joint_state_broadcaster itself still expects
    // it once, in first place.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

}  // namespace

// Shared by the failures that follow a failed build, so their evidence has the same keys. A
// missing class is stored as the text "unclassified" rather than left empty.
GateCheck build_failure_check(const std::optional<std::string>& taxonomy_class, const std::string& message,
                              const std::vector<RepairAction>& repairs_log, std::string_view evidence_text) {
  Json evidence = Json::object();
  evidence["repairs_attempted"] = repairs_json(repairs_log);
  evidence["build_log_tail"] = log_tail(evidence_text, kLogEvidenceTailChars);
  return check("build", false, message, std::move(evidence), class_name(taxonomy_class));
}

// An empty result means a repair was applied and the caller should build again; a returned check
// ends the gate. The deterministic handler has the first turn, and the model is asked only when
// there is no handler or its action was not applied. A proposal is merely quoted in the failed
// check, so it never leads to another build.
std::optional<GateCheck> attempt_build_repair(const fs::path& ws_dir, const StackPlan& plan,
                                              const std::optional<std::string>& taxonomy_class,
                                              std::string_view evidence, std::vector<RepairAction>& repairs_log,
                                              bool use_llm_fallback, const ProposeFn& propose) {
  if (taxonomy_class && !taxonomy_class->empty()) {
    if (const RepairHandler handler = deterministic_repair_for(*taxonomy_class)) {
      // Logged before `applied` is tested, so an attempt that changed nothing still shows in the
      // evidence.
      repairs_log.push_back(handler(ws_dir, plan.robot_name, evidence));
      if (repairs_log.back().applied) return std::nullopt;
    }
  }
  if (use_llm_fallback) {
    // A given `propose` replaces propose_fix entirely, including its available() test.
    const std::optional<Json> proposal = propose ? propose(evidence) : propose_fix(evidence);
    if (proposal)
      return build_failure_check(taxonomy_class,
                                 "build failed; LLM fallback diagnosis (confidence=" +
                                     proposal_text(*proposal, "confidence") + "): " +
                                     proposal_text(*proposal, "diagnosis") +
                                     " -- proposed fix (not auto-applied): " +
                                     proposal_text(*proposal, "patch_description"),
                                 repairs_log, evidence);
  }
  return build_failure_check(taxonomy_class, "build failed (" + class_name(taxonomy_class) + "); no automated repair applied",
                             repairs_log, evidence);
}

VerdictReport run_gate(const fs::path& ws_dir, const StackPlan& plan, const GateOptions& options) {
  // `own` keeps the default executor alive until run_gate returns; an executor from the options
  // stays owned by the caller.
  std::unique_ptr<Executor> own;
  Executor* executor = options.executor;
  if (!executor) {
    own = std::make_unique<SubprocessExecutor>();
    executor = own.get();
  }
  std::vector<RepairAction> repairs_log;
  VerdictReport report;
  report.robot_name = plan.robot_name;
  // Adds a last check and returns the report with all checks so far, so that `return done(...)`
  // can end the run from any stage.
  const auto done = [&](GateCheck c) {
    report.checks.push_back(std::move(c));
    return report;
  };

  // static
  const VerdictReport static_report = verify_stub(ws_dir, plan);
  report.checks = static_report.checks;
  if (!static_report.passed()) return report;

  // build
  if (!executor->available("colcon")) return done(check("build", false, kColconSkipped));
  // With a budget of 1 there are at most two builds: the first failure lowers it to 0 and tries a
  // repair, and a second failure finds 0 and stops. With 0 the first failure ends the stage, with
  // neither a repair nor a question to the model.
  int budget = options.repair_budget;
  for (;;) {
    const ExecResult result = executor->run({"colcon", "build", "--symlink-install"}, ws_dir);
    if (result.ok()) break;
    const std::string output = result.combined_output();
    // Classified before the budget test, because the message for a spent budget names the class
    // too.
    const std::optional<std::string> taxonomy_class = classify(output);
    if (budget <= 0)
      return done(build_failure_check(taxonomy_class, "build failed (" + class_name(taxonomy_class) + "); repair budget exhausted",
                                      repairs_log, output));
    --budget;
    if (auto failure = attempt_build_repair(ws_dir, plan, taxonomy_class, output, repairs_log,
                                            options.use_llm_fallback, options.propose))
      return done(std::move(*failure));
  }
  GateCheck built = check("build", true, "colcon build clean");
  // Repairs that made the build pass are part of what shipped: say so.
  std::string applied;
  for (const RepairAction& r : repairs_log)
    if (r.applied) applied += (applied.empty() ? "" : ", ") + r.action + " (" + r.target + ")";
  if (!applied.empty()) {
    built.repair_applied = applied;
    built.evidence["repairs_attempted"] = repairs_json(repairs_log);
  }
  report.checks.push_back(std::move(built));

  // launch decision
  LiveLauncher* launcher = executor->can_launch() ? executor->launcher() : nullptr;
  // An executor that cannot launch and one that gives no launcher end alike, in a failed check: a
  // workspace that has only been built does not pass the gate.
  if (!launcher) return done(check("bringup", false, kCannotLaunch));
  const std::string bringup_pkg = plan.robot_name + "_bringup";

  // host preflight
  std::vector<PreflightIssue> preflight;
  // The host is examined only for a SubprocessExecutor, whether the default or one passed in. For
  // another kind the list stays empty and nothing blocks the launch.
  if (dynamic_cast<SubprocessExecutor*>(executor))
    preflight = options.preflight_host ? check_environment(plan, *options.preflight_host) : check_environment(plan);
  std::string blocking;
  // A blocked launch reports all issues, warnings among them; a run that goes on carries just the
  // warnings, in the bringup evidence.
  Json all_issues = Json::array(), warnings = Json::array();
  for (const PreflightIssue& issue : preflight) {
    all_issues.push_back(issue.to_dict());
    if (issue.blocking)
      blocking += (blocking.empty() ? "" : "; ") + issue.message;
    else
      warnings.push_back(issue.to_dict());
  }
  if (!blocking.empty())
    return done(check("bringup", false, "environment preflight failed: " + blocking, Json{{"preflight_issues", all_issues}},
                      "missing dep/plugin"));

  // the one launch
  const LiveBringupResult live = launcher->launch_and_observe(ws_dir, bringup_pkg, kDefaultSettleTimeS, kDefaultObserveTimeS,
                                                              options.launch_args.value_or(std::vector<std::string>{}));
  // Set ahead of the first return after the launch, so failing runs keep their recording paths as
  // well.
  report.recording_paths = live.recording_paths;

  // bringup
  if (!live.survived_settle) {
    // A launch that died is judged by its log alone. The class is stored as classify gave it,
    // while the message shows "unclassified" when there is none.
    const auto c = classify(live.launch_log);
    return done(check("bringup", false, "bringup.launch.py died during startup (" + class_name(c) + ")",
                      Json{{"launch_log_tail", log_tail(live.launch_log, kLogEvidenceTailChars)}}, c));
  }
  const Observation rosout = check_rosout_errors(split_lines(live.launch_log));
  const std::vector<std::string> controllers = expected_controllers(ws_dir, plan);
  Json node_states = Json::object();
  // Names are compared whole, leading slash included, so "/arm/robot_state_publisher" would not
  // count. The controller manager is expected only when some controller is.
  std::vector<std::string> expected_nodes{"/robot_state_publisher"};
  if (!controllers.empty()) expected_nodes.emplace_back("/controller_manager");
  for (const std::string& node : expected_nodes) {
    const bool seen = std::find(live.node_names.begin(), live.node_names.end(), node) != live.node_names.end();
    node_states[node] = seen ? "active" : "not found";
  }
  const Observation liveness = check_node_liveness(node_states);
  const bool bringup_ok = rosout.ok && liveness.ok;
  Json bringup_evidence = Json::object();
  bringup_evidence["discovered_nodes"] = live.node_names;
  bringup_evidence["rosout"] = rosout.to_dict();
  bringup_evidence["node_liveness"] = liveness.to_dict();
  bringup_evidence["preflight_warnings"] = warnings;
  if (bringup_ok)
    report.checks.push_back(check("bringup", true, "bringup clean", std::move(bringup_evidence)));
  else
    return done(check("bringup", false, rosout.detail + "; " + liveness.detail, std::move(bringup_evidence),
                      classify(live.launch_log)));

  // physical
  if (live.observer_error && !live.observer_error->empty())
    return done(check("physical", false, "skipped: TF/joint-state observer failed: " + *live.observer_error));
  const ExpectedLiveShape shape = expected_live_shape(ws_dir, plan.robot_name);
  // Without a root link the optional stays empty, which asks for no particular frame. The movable
  // joints are handled the same way below: an empty list is passed as no requirement.
  std::optional<std::vector<std::string>> required_frames;
  if (shape.root_link) required_frames = std::vector<std::string>{*shape.root_link};
  const Observation tf = check_tf_tree(live.tf_edges, required_frames);
  Json tf_evidence = tf.evidence;
  Json edges = Json::array();
  for (const auto& [parent, child] : live.tf_edges) edges.push_back(Json::array({parent, child}));
  tf_evidence["tf_edges"] = edges;
  report.checks.push_back(check("physical", tf.ok, tf.detail, std::move(tf_evidence)));
  if (!tf.ok) return report;

  // control
  const Observation joints = check_joint_states_finite(
      live.joint_states, shape.movable_joints.empty() ? std::nullopt : std::optional(shape.movable_joints));
  std::vector<std::string> not_active;
  for (const std::string& name : controllers) {
    // A controller that is missing, has a state that is not text, or reports something like
    // "inactive" counts as not active.
    const auto it = live.controllers.find(name);
    if (it == live.controllers.end() || !it->is_string() || it->get<std::string>() != "active") not_active.push_back(name);
  }
  const bool control_ok = joints.ok && not_active.empty();
  // The costmap is recorded as evidence only. `control_ok` does not include it, so a poor costmap
  // alone does not fail this stage.
  const Observation costmap = check_costmap_sane(live.costmap);
  Json control_evidence = Json::object();
  control_evidence["joint_states"] = live.joint_states;
  control_evidence["controllers"] = live.controllers;
  control_evidence["costmap"] = costmap.to_dict();
  std::string control_message = joints.detail;
  if (!control_ok) {
    control_message += "; controllers=" + brace_form(live.controllers);
    if (!not_active.empty()) {
      std::string names;
      // Two names a and b become 'a', 'b', which the brackets in the message then enclose.
      for (const std::string& n : not_active) names += (names.empty() ? "'" : ", '") + n + "'";
      control_message += "; controllers not active: [" + names + "]";
    }
  }
  report.checks.push_back(check("control", control_ok, control_message, std::move(control_evidence)));
  if (!control_ok) return report;

  // mission
  if (!options.task) return done(check("mission", true, kNoMissionChecks));
  // A launch that brought no mission evidence is judged against an empty MissionEvidence, so
  // evaluate_mission still decides the result once a task is given.
  const MissionObservation mission = evaluate_mission(*options.task, live.mission_evidence.value_or(MissionEvidence{}));
  // The class is set only on failure; a passed mission carries none.
  return done(check("mission", mission.ok, mission.detail, mission.evidence,
                    mission.ok ? std::nullopt : std::optional<std::string>("goal unreached")));
}

}  // namespace kinemora::gate
