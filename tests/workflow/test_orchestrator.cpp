// The workflow driver and its model stage: each road through FAKE services
// that record what they are handed (event trail, arguments, which step
// reports "failed"), and the real services end to end: a stack plan and a
// template robot found through a fake ament prefix, gated through colcon
// (COL) when it is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <functional>

#include "kinemora/fs.hpp"
#include "kinemora/model/ros_names.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/workflow/mission_tokens.hpp"
#include "kinemora/workflow/model_stage.hpp"
#include "kinemora/workflow/orchestrator.hpp"
#include "support/temp_dir.hpp"
#include "support/workspace_consumers.hpp"

namespace kinemora::workflow {
namespace {
namespace fs = std::filesystem;
using kinemora::testing::ScopedEnv;
using kinemora::testing::TempDir;

Json J(const char* text) { return parse_json(text); }

// Drops the detail on purpose: in the end-to-end runs it holds temporary paths and gate text that
// differ between machines, so only pairs such as "model skipped" can be compared.
std::vector<std::string> trail(const std::vector<StageEvent>& events) {
  std::vector<std::string> out;
  for (const StageEvent& e : events) out.push_back(e.stage + " " + e.status);
  return out;
}

// The fixed fields are checked again downstream: the distro must reach the doctor's options, the
// task the gate, and the words of the notes the corpus query. An unknown source such as "teleport"
// has to get through from_dict here, because callers build the mission outside any try block and
// expect the run itself to refuse it.
ros2::MissionSpec mission_of(const Json& robot) {
  ros2::MissionSpec m;
  m.robot = ros2::RobotSpec::from_dict(robot);
  m.task.kind = "patrol";
  m.task.success = "visits every aisle";
  m.targets.distro = "jazzy";
  m.notes = "warehouse night shift";
  return m;
}

// Each failed check carries the same message and no other cause, so a blocker text built from it
// reads like "blocked at 'static' (unclassified): skipped: no runtime". An empty list gives a
// report with no checks, which one test uses as its own case.
ros2::VerdictReport verdict_of(std::vector<std::pair<std::string, bool>> checks) {
  ros2::VerdictReport v;
  v.robot_name = "rover";
  for (const auto& [stage, passed] : checks) {
    ros2::GateCheck c;
    c.stage = stage;
    c.passed = passed;
    c.message = passed ? "ok" : "skipped: no runtime";
    v.checks.push_back(c);
  }
  return v;
}

// This text has no joints at all. The model stage parses it for real, but the joint list comes
// from the fake joints_from_urdf, so the parsed file is recognised only by its root name "rover".
const char* const kFixedUrdf =
    "<?xml version=\"1.0\"?>\n<robot name=\"rover\"><link name=\"base_link\"/><link name=\"wl\"/></robot>";

// Every service replaced by a fake that records its arguments.
class Roads : public ::testing::Test {
 protected:
  // The lambdas capture this and read the members when called, so a test can change a canned
  // answer or error after SetUp and the next run sees it. SetUp only reinstalls the services;
  // recorded calls, arguments and armed errors stay as they were, and a test that loops has to
  // clear them itself.
  void SetUp() override {
    s_.build_hitl_review = [this](const std::string& prose) {
      calls_.push_back("build_hitl_review");
      prose_ = prose;
      return bundle_;
    };
    // No file is created at this path, as the fake steps after it only record it. What counts is
    // its place: the doctor's mesh search paths are expected to be its folder, share/tb3/urdf, and
    // the parent, share/tb3.
    s_.resolve_template_urdf = [this](const std::string& name) {
      calls_.push_back("resolve_template_urdf");
      template_name_ = name;
      return dir_ / "share/tb3/urdf/tb3.urdf";
    };
    // Keeps the four arguments as one query, in the order class, drive, dims, tokens, so that the
    // test can check how the mission was turned into a search. With candidates_ left empty this is
    // the "nothing found" answer.
    s_.retrieve_candidates = [this](const std::string& cls, const std::string& drive, const Json& dims,
                                    const std::vector<std::string>& tokens) {
      calls_.push_back("retrieve_candidates");
      query_ = {cls, drive, dims, tokens};
      return candidates_;
    };
    s_.adapt_retrieved_urdf = [this](const Json& candidate, const ros2::RobotSpec& robot, const fs::path& out) {
      calls_.push_back("adapt_retrieved_urdf");
      adapted_ = candidate;
      adapt_robot_ = robot;
      adapt_out_ = out;
      return out / "acme_car.adapted.urdf";
    };
    s_.compose_from_mission = [this](const ros2::MissionSpec&, const fs::path& out) {
      calls_.push_back("compose_from_mission");
      compose_out_ = out;
      return ros2::compose::Composed{out / "composed.urdf", out, {}};
    };
    // The returned name is the same for whatever source comes in, so finding src.prepared.urdf in
    // doctor_args_ shows that the doctor was given this step's result and not the source file.
    s_.prepare_urdf_for_doctor = [this](const fs::path& src, const fs::path& out) {
      calls_.push_back("prepare_urdf_for_doctor");
      prepare_args_ = {src, out};
      return out / "src.prepared.urdf";
    };
    // The one fake that writes to disk, because the model stage goes on to parse the repaired
    // file. With xacro_error_ set it writes nothing and leaves fixed_urdf_path unset, as for a
    // description that could not be expanded.
    s_.run_doctor = [this](const fs::path& src, const fs::path& out, const ros2::doctor::DoctorOptions& o) {
      calls_.push_back("run_doctor");
      doctor_args_ = {src, out};
      doctor_options_ = o;
      ros2::doctor::DoctorReport r;
      r.robot_name = "rover";
      r.xacro_error = xacro_error_;
      if (!xacro_error_) {
        make_directories(out);
        write_text_atomic(out / "rover.fixed.urdf", kFixedUrdf);
        r.fixed_urdf_path = out / "rover.fixed.urdf";
      }
      return r;
    };
    // Records the root's name as proof of which document was parsed. If the attribute is missing,
    // root_name_ keeps its earlier value.
    s_.joints_from_urdf = [this](const formats::XmlElement& root) {
      calls_.push_back("joints_from_urdf");
      if (const std::string* name = root.attribute("name")) root_name_ = *name;
      return joints_;
    };
    // The check inside the fake ties two steps together: the detector must get the very list that
    // joints_from_urdf returned. The wheel values returned here are looked for again in the
    // planner's facts.
    s_.detect_diff_drive_wheels = [this](const formats::XmlElement&, const std::vector<JointPrediction>& j) {
      calls_.push_back("detect_diff_drive_wheels");
      EXPECT_EQ(j, joints_);
      return std::optional(ros2::DiffDriveWheels{{"wl"}, {"wr"}, 0.3, 0.05});
    };
    // Finds no axles, and the run is still expected to go on to planning: an empty result from
    // this detector does not end the model stage.
    s_.detect_ackermann_axles = [this](const formats::XmlElement&, const std::vector<JointPrediction>& j) {
      calls_.push_back("detect_ackermann_axles");
      EXPECT_EQ(j, joints_);
      return std::optional<ros2::AckermannAxles>();
    };
    // The call and its arguments are stored before the armed error is thrown, so a failing planner
    // still shows up in calls_. The same order holds in the generator and gate fakes below.
    s_.plan_from_mission = [this](const ros2::MissionSpec& m, const std::string& name, const ros2::PlanFacts& f) {
      calls_.push_back("plan_from_mission");
      plan_mission_ = m;
      plan_name_ = name;
      facts_ = f;
      if (planner_error_) std::rethrow_exception(planner_error_);
      ros2::StackPlan p;
      p.robot_name = name;
      return p;
    };
    // Only names the workspace, without creating it: a plan for "rover" gives out/rover_ws. The
    // gate fake and the result are then checked against that path.
    s_.generate_workspace = [this](const ros2::StackPlan& plan, const fs::path& out,
                                   const ros2::generate::WorkspaceInputs& in) {
      calls_.push_back("generate_workspace");
      gen_plan_ = plan;
      gen_out_ = out;
      gen_inputs_ = in;
      if (generate_error_) std::rethrow_exception(generate_error_);
      return out / (plan.robot_name + "_ws");
    };
    s_.run_gate = [this](const fs::path& ws, const ros2::StackPlan& plan, const gate::GateOptions& o) {
      calls_.push_back("run_gate");
      gate_ws_ = ws;
      gate_plan_ = plan;
      gate_options_ = o;
      if (gate_error_) std::rethrow_exception(gate_error_);
      return verdict_;
    };
  }

  // One run; the callback's events, checked against the result's.
  WorkflowResult run(const Mission& mission) {
    // Starts each run with an empty event list, so a test may call this in a loop. calls_ is not
    // cleared here and grows from run to run.
    seen_.clear();
    WorkflowResult r = ros2_workflow(mission, out_, [this](StageEvent& e) { seen_.push_back(e); }, s_);
    // The result's list and the delivered events must agree in content and order. This is an
    // EXPECT because a fatal assertion cannot be used in a function that returns a value.
    EXPECT_EQ(r.events, seen_);
    return r;
  }
  // A run that must fail: the error, with the events delivered before it.
  std::exception_ptr failing(const Mission& mission) {
    seen_.clear();
    try {
      // A run that throws returns no result, so the events collected by the callback are the only
      // record of how far it came.
      ros2_workflow(mission, out_, [this](StageEvent& e) { seen_.push_back(e); }, s_);
    } catch (...) {
      // The exception pointer keeps the error alive after the handler ends, so the caller can
      // compare it by identity or throw it again to look at its type.
      return std::current_exception();
    }
    ADD_FAILURE() << "the run did not fail";
    return nullptr;
  }

  // Must stay declared before out_: members are initialised in declaration order, and out_ is
  // built from this directory.
  TempDir dir_;
  fs::path out_ = dir_ / "out";
  WorkflowServices s_ = default_workflow_services();
  // From here on there are two kinds of members: those the fakes fill for later checks, and those
  // a test sets to steer the fakes, namely bundle_, candidates_, xacro_error_, joints_, verdict_
  // and the three exception pointers.
  std::vector<std::string> calls_;
  std::vector<StageEvent> seen_;
  HitlReview bundle_;
  std::string prose_, template_name_;
  CorpusQuery query_;
  std::vector<Json> candidates_;
  Json adapted_;
  ros2::RobotSpec adapt_robot_;
  fs::path adapt_out_, compose_out_;
  std::pair<fs::path, fs::path> prepare_args_, doctor_args_;
  ros2::doctor::DoctorOptions doctor_options_;
  std::optional<std::string> xacro_error_;
  std::optional<std::string> root_name_;
  // Two entries, which is why the "model completed" events in these tests read "2 joint(s) from
  // ...", whatever the URDF contains.
  std::vector<JointPrediction> joints_{JointPrediction{"base_link", "wl", JointKind::CONTINUOUS},
                                       JointPrediction{"base_link", "wr", JointKind::CONTINUOUS}};
  ros2::MissionSpec plan_mission_;
  std::string plan_name_;
  ros2::PlanFacts facts_;
  ros2::StackPlan gen_plan_, gate_plan_;
  fs::path gen_out_, gate_ws_;
  ros2::generate::WorkspaceInputs gen_inputs_;
  gate::GateOptions gate_options_;
  // The default verdict fails at its third check. Tests dereference verdict_.blocker() to build
  // the expected last event, so a replacement used that way needs a failed check too.
  ros2::VerdictReport verdict_ = verdict_of({{"static", true}, {"build", true}, {"bringup", false}});
  // Null means the fake answers normally; a set pointer is rethrown by its fake on each call until
  // it is reset.
  std::exception_ptr planner_error_, generate_error_, gate_error_;
};

TEST(Events, EmitRecordsThenDelivers) {
  EXPECT_EQ(STAGES.size(), 5u);
  EXPECT_EQ(STAGES.front(), "intake");
  EXPECT_EQ(STAGES.back(), "verify");

  std::vector<StageEvent> events;
  // An empty callback is allowed and is not called, and the detail defaults to an empty string.
  emit(events, {}, "intake", "skipped");
  EXPECT_EQ(events, (std::vector<StageEvent>{{"intake", "skipped", ""}}));

  // The callback gets the stored record: what it changes is what is kept.
  emit(events, [](StageEvent& e) { e.detail = "seen"; }, "model", "started", "x");
  EXPECT_EQ(events.back(), (StageEvent{"model", "started", "seen"}));

  // The event is stored before the callback runs, so a throwing callback cannot lose it: two
  // events are in the list before this call, and the third is there although emit ended in the
  // exception.
  const auto raising = [](StageEvent&) { throw std::runtime_error("callback broke"); };
  EXPECT_THROW(emit(events, raising, "plan", "started"), std::runtime_error);
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(events.back().stage, "plan");
}

TEST_F(Roads, ProseStopsForReviewAndWritesNothing) {
  // With a blocker in it the bundle can be told from an empty review, so the comparison below
  // shows that the error carries what the review service returned.
  bundle_.blockers = {"a blocker"};
  // The type of the value in Mission picks the road: text goes to the review, a MissionSpec starts
  // at the model stage, and a StackPlan starts at generation.
  const std::exception_ptr error = failing(Mission{std::string("patrol the warehouse")});
  try {
    std::rethrow_exception(error);
  } catch (const ReviewRequiredError& e) {
    EXPECT_EQ(e.review(), bundle_);
  } catch (...) {
    ADD_FAILURE() << "not a ReviewRequiredError";
  }
  EXPECT_EQ(prose_, "patrol the warehouse");
  EXPECT_EQ(calls_, (std::vector<std::string>{"build_hitl_review"}));
  EXPECT_EQ(seen_, (std::vector<StageEvent>{{"intake", "started", "parsing prose mission (P5 NL intake)"},
                                            {"intake", "completed", "parsed; human review required before generation"}}));
  // Stopping for review has to happen before the output directory is made, not merely before
  // anything is put in it.
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(Roads, StackPlanGoesStraightToGenerationAndTheGate) {
  ros2::StackPlan plan;
  plan.robot_name = "rover";
  plan.packages = {"rover_description"};
  const WorkflowResult r = run(Mission{plan});
  EXPECT_EQ(calls_, (std::vector<std::string>{"generate_workspace", "run_gate"}));
  const std::string ws = (out_ / "rover_ws").string();
  // Stages that are passed over still report one "skipped" event each, so a listener hears from
  // all five stages. A gate that does not pass is an ordinary result: the run returns and the
  // blocker's text becomes the last detail.
  EXPECT_EQ(r.events, (std::vector<StageEvent>{{"intake", "skipped", "StackPlan supplied directly"},
                                               {"model", "skipped", "StackPlan supplied directly"},
                                               {"plan", "skipped", "StackPlan supplied directly"},
                                               {"generate", "started", "emitting workspace for rover"},
                                               {"generate", "completed", ws},
                                               {"verify", "started", kGateStartedDetail},
                                               {"verify", "failed", *verdict_.blocker()}}));
  // The plan alone: no model inputs, the gate with every default and no task.
  EXPECT_EQ(gen_plan_, plan);
  EXPECT_EQ(gen_out_, out_);
  // One condition covers five optionals: it holds only if each of them is empty, so a single input
  // that was set by mistake fails the line.
  EXPECT_FALSE(gen_inputs_.urdf_path || gen_inputs_.mesh_dir || gen_inputs_.joints || gen_inputs_.parts ||
               gen_inputs_.retrieval_provenance);
  EXPECT_EQ(gate_ws_, out_ / "rover_ws");
  EXPECT_EQ(gate_plan_, plan);
  EXPECT_EQ(gate_options_.executor, nullptr);
  EXPECT_EQ(gate_options_.repair_budget, 2);
  EXPECT_TRUE(gate_options_.use_llm_fallback);
  EXPECT_FALSE(gate_options_.launch_args || gate_options_.task);
  EXPECT_EQ(r.robot_name, "rover");
  EXPECT_EQ(r.ws_dir, out_ / "rover_ws");
  EXPECT_EQ(r.plan, plan);
  EXPECT_EQ(r.verdict, verdict_);

  // The verify event's wording by verdict.
  const struct {
    ros2::VerdictReport verdict;
    StageEvent last;
  } cases[] = {
      {verdict_of({{"static", true}, {"build", true}}), {"verify", "completed", "gate passed"}},
      {verdict_of({{"static", false}}),
       {"verify", "failed", "blocked at 'static' (unclassified): skipped: no runtime"}},
      // No check at all is no pass: the detail must not read as one.
      {verdict_of({}), {"verify", "failed", "gate did not pass (no check failed)"}},
  };
  for (const auto& c : cases) {
    // The fake gate returns verdict_ when called, so changing it between runs is enough. With
    // static and build both passed, the last event becomes "verify completed" with the detail
    // "gate passed".
    verdict_ = c.verdict;
    EXPECT_EQ(run(Mission{plan}).events.back(), c.last);
  }
}

TEST_F(Roads, MissionRoadHandsEachStageWhatTheOneBeforeFound) {
  // The file does not exist; only the path matters here. Its folder robots/rover/urdf and the
  // parent robots/rover are the two mesh search paths expected below.
  const fs::path upload = dir_ / "robots/rover/urdf/rover.urdf";
  const ros2::MissionSpec mission =
      mission_of(Json{{"class", "diff_drive"}, {"source", "upload_urdf"}, {"drive", "diff_drive"},
                      {"reference", upload.string()}});
  const WorkflowResult r = run(Mission{mission});
  // The Ackermann detector is absent from this list: the stage asks only the detector that fits
  // the robot's drive.
  EXPECT_EQ(calls_, (std::vector<std::string>{"prepare_urdf_for_doctor", "run_doctor", "joints_from_urdf",
                                              "detect_diff_drive_wheels", "plan_from_mission", "generate_workspace",
                                              "run_gate"}));
  const fs::path model = out_ / "_model";
  const fs::path fixed = model / "rover.fixed.urdf";
  EXPECT_EQ(r.events, (std::vector<StageEvent>{{"intake", "skipped", "MissionSpec supplied directly"},
                                               {"model", "started", "deriving robot model from MissionSpec.robot"},
                                               {"model", "completed", "2 joint(s) from rover.urdf"},
                                               {"plan", "started", "resolving StackPlan from MissionSpec"},
                                               {"plan", "completed", "packages/stacks resolved for rover"},
                                               {"generate", "started", "emitting workspace for rover"},
                                               {"generate", "completed", (out_ / "rover_ws").string()},
                                               {"verify", "started", kGateStartedDetail},
                                               {"verify", "failed", *verdict_.blocker()}}));
  EXPECT_EQ(prepare_args_, std::pair(upload, model));
  // The doctor works on the prepared copy but writes to the same _model directory, where the
  // generator later finds the repaired file.
  EXPECT_EQ(doctor_args_, std::pair(model / "src.prepared.urdf", model));
  // These paths come from the uploaded file's place, not from the prepared copy in _model, as
  // meshes named by relative paths lie beside the upload.
  EXPECT_EQ(doctor_options_.mesh_search_paths,
            (std::vector<fs::path>{dir_ / "robots/rover/urdf", dir_ / "robots/rover"}));
  EXPECT_EQ(doctor_options_.distro, "jazzy");
  EXPECT_EQ(doctor_options_.sim, "gz");
  EXPECT_EQ(doctor_options_.controllers_pkg_suffix, "control");
  EXPECT_TRUE(doctor_options_.run_sim_check);
  EXPECT_EQ(root_name_, "rover");  // the repaired file, parsed

  EXPECT_EQ(plan_mission_, mission);
  EXPECT_EQ(plan_name_, "rover");
  EXPECT_EQ(facts_.joints, joints_);
  EXPECT_EQ(facts_.diff_drive_wheels, (ros2::DiffDriveWheels{{"wl"}, {"wr"}, 0.3, 0.05}));
  // Facts that no step of the stage worked out must stay unset, so that the planner can tell
  // "unknown" from a value.
  EXPECT_FALSE(facts_.ackermann_axles || facts_.footprint_radius || facts_.max_vel || facts_.wheelbase);

  EXPECT_EQ(gen_out_, out_);
  EXPECT_EQ(gen_inputs_.urdf_path, fixed);
  EXPECT_EQ(gen_inputs_.mesh_dir, model);
  // The repaired file names meshes where the doctor found them: the package bundles them from there.
  EXPECT_EQ(gen_inputs_.mesh_roots, doctor_options_.mesh_search_paths);
  EXPECT_EQ(gen_inputs_.joints, joints_);
  EXPECT_FALSE(gen_inputs_.parts || gen_inputs_.retrieval_provenance);
  // The task reaches the gate on this road only, since a bare StackPlan brings no mission to take
  // it from; the other gate options keep their defaults on both roads.
  EXPECT_EQ(gate_options_.task, mission.task);
  EXPECT_EQ(gate_options_.executor, nullptr);
  EXPECT_EQ(gate_options_.repair_budget, 2);
  EXPECT_TRUE(gate_options_.use_llm_fallback);
  EXPECT_FALSE(gate_options_.launch_args);
  EXPECT_EQ(r.plan.robot_name, "rover");
}

TEST_F(Roads, SourcesDecideFileMeshPathsProvenanceAndDetectors) {
  // The row has no drive_type, which makes an Ackermann mission count as one whose steering was
  // added. Its resolved_path sets the expected mesh folders, even though the doctor is given the
  // adapted file.
  const Json candidate = {{"repo", "acme/cars"}, {"rel_path", "car.urdf"}, {"license", "MIT"}, {"score", 0.9},
                          {"resolved_path", (dir_ / "datasets/acme/urdf/car.urdf").string()}};
  const fs::path model = out_ / "_model";
  const struct {
    const char* robot;
    std::vector<std::string> calls;  // up to the doctor
    // The file handed to the preparation step, which is the first point where the four kinds of
    // source meet in one path.
    fs::path source;
    std::vector<fs::path> mesh_paths;
    const char* completed;
  } cases[] = {
      {R"({"source": "template", "reference": "turtlebot3_burger", "drive": "diff_drive", "class": "diff_drive"})",
       {"resolve_template_urdf"}, dir_ / "share/tb3/urdf/tb3.urdf", {dir_ / "share/tb3/urdf", dir_ / "share/tb3"},
       "2 joint(s) from tb3.urdf"},
      // A bare file name lies in the working directory.
      {R"({"source": "upload_urdf", "reference": "rover.urdf"})", {}, "rover.urdf", {".", "."},
       "2 joint(s) from rover.urdf"},
      {R"({"source": "describe", "class": "diff_drive", "reference": "ignored.urdf"})", {"compose_from_mission"},
       model / "_composed/composed.urdf", {model / "_composed"}, "2 joint(s) from composed.urdf"},
      {R"({"source": "retrieved", "class": "ackermann", "drive": "ackermann", "reference": "red car"})",
       {"retrieve_candidates", "adapt_retrieved_urdf"}, model / "_retrieved/acme_car.adapted.urdf",
       {dir_ / "datasets/acme/urdf", dir_ / "datasets/acme"}, "2 joint(s) from acme_car.adapted.urdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.robot);
    calls_.clear();
    // The second row is there to be ignored: if the stage adapted anything but the first
    // candidate, the comparison with adapted_ below would fail.
    candidates_ = {candidate, Json{{"resolved_path", "/elsewhere/other.urdf"}}};
    const ros2::MissionSpec mission = mission_of(J(c.robot));
    const WorkflowResult r = run(Mission{mission});
    std::vector<std::string> expected = c.calls;
    for (const char* call : {"prepare_urdf_for_doctor", "run_doctor", "joints_from_urdf"}) expected.push_back(call);
    // Reads the drive from the parsed spec and not from the JSON text, because two rows leave the
    // key out and take whatever from_dict gives them.
    if (mission.robot.drive == "diff_drive") expected.push_back("detect_diff_drive_wheels");
    if (mission.robot.drive == "ackermann") expected.push_back("detect_ackermann_axles");
    for (const char* call : {"plan_from_mission", "generate_workspace", "run_gate"}) expected.push_back(call);
    EXPECT_EQ(calls_, expected);
    EXPECT_EQ(prepare_args_.first, c.source);
    EXPECT_EQ(doctor_options_.mesh_search_paths, c.mesh_paths);
    // Index 2 follows "intake skipped" and "model started", which come first on each mission run.
    EXPECT_EQ(r.events[2], (StageEvent{"model", "completed", c.completed}));
    // Only a corpus robot gets an attribution notice.
    if (mission.robot.source != "retrieved") {
      EXPECT_FALSE(gen_inputs_.retrieval_provenance);
    }
    // A comparison of two truth values: wheel facts must be present exactly when the drive is
    // diff_drive, so both a missing and a surplus value fail.
    EXPECT_FALSE(facts_.diff_drive_wheels.has_value() != (mission.robot.drive == "diff_drive"));
  }
  // Only the template row calls this service, so the recorded name survives the later rows of the
  // loop. The same goes for compose_out_ and the describe row.
  EXPECT_EQ(template_name_, "turtlebot3_burger");
  EXPECT_EQ(compose_out_, model / "_composed");
  std::vector<StageEvent> events;
  // The stage is called directly because its composed provenance is not passed on: the loop above
  // has just shown that the generator gets none for a "describe" robot.
  const ModelStageResult composed =
      run_model_stage(mission_of(J(R"({"source": "describe"})")), out_, events, {}, s_);
  EXPECT_EQ(composed.retrieval_provenance, J(R"({"source": "composed", "modules": "chassis+drivetrain+sensors"})"));

  // The retrieved road: the review bundle's query, only the best candidate
  // adapted, the provenance the whole row plus the steering flag.
  EXPECT_EQ(query_.robot_cls, "wheeled");
  EXPECT_EQ(query_.drive, "ackermann");
  EXPECT_TRUE(query_.dims.is_null());
  EXPECT_EQ(query_.tokens, (std::vector<std::string>{"red", "car", "warehouse", "night", "shift"}));
  EXPECT_EQ(adapted_, candidate);
  EXPECT_EQ(adapt_robot_.drive, "ackermann");
  EXPECT_EQ(adapt_out_, model / "_retrieved");
  // Built from the row itself, so each field must come through unchanged with one flag added. This
  // has to be compared before the steering loop, whose runs overwrite gen_inputs_.
  Json provenance = candidate;
  provenance["steering_synthesized"] = true;
  EXPECT_EQ(gen_inputs_.retrieval_provenance, provenance);

  // The flag is true only for an Ackermann mission whose row does not say "ackermann" itself. A
  // row without drive_type counts as not saying so, and a diff-drive mission never sets the flag
  // in these rows.
  const struct {
    const char* drive;
    Json drive_type;  // null: the row has none
    bool synthesized;
  } steering[] = {{"ackermann", "ackermann", false}, {"ackermann", Json(), true}, {"ackermann", "diff_drive", true},
                  {"diff_drive", "diff_drive", false}, {"diff_drive", Json(), false}};
  for (const auto& c : steering) {
    Json row = candidate;
    // Null in the table means the key is left out of the row altogether, not stored as a null
    // value.
    if (!c.drive_type.is_null()) row["drive_type"] = c.drive_type;
    candidates_ = {row};
    run(Mission{mission_of(Json{{"source", "retrieved"}, {"class", c.drive}, {"drive", c.drive}})});
    // Has to be fatal, as the next line dereferences the optional.
    ASSERT_TRUE(gen_inputs_.retrieval_provenance);
    EXPECT_EQ((*gen_inputs_.retrieval_provenance)["steering_synthesized"], c.synthesized) << c.drive;
  }
}

// Whether an error is an E (and passes `check`).
template <class E>
std::function<bool(std::exception_ptr)> raised(std::function<bool(const E&)> check = {}) {
  // Captures the check by value, since the returned function outlives this call. Without a check
  // the type alone decides; E also matches classes derived from it, and any other exception yields
  // false.
  return [check](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const E& x) {
      return !check || check(x);
    } catch (...) {
    }
    return false;
  };
}

// Every way a run ends in an error: the error, and the last event before it.
TEST_F(Roads, FailuresEndAtTheirStepWithTheRightEvent) {
  const auto upload = Json{{"source", "upload_urdf"}, {"reference", "/robots/rover.urdf"}};
  // Made once and shared, so that the generator case can compare pointers: the workflow must let
  // this exception through as it is, not wrap it or build a new one.
  const std::exception_ptr gen_error = std::make_exception_ptr(model::InvalidNameError("bad package name"));
  const std::string no_geometry =
      "Deriving a robot model for robot.source=%s needs real geometry: pass robot.source='upload_urdf' with a "
      "reference path, robot.source='template' with a known template name, or robot.source='retrieved' to search "
      "the dataset corpus. Inferring geometry from 'describe'/'cad' with no reference is the CAD pipeline's job "
      "(out of scope here) -- or pass an already-resolved StackPlan directly.";
  // Fills in the source with its quotes: for "'cad'" the text begins "Deriving a robot model for
  // robot.source='cad' needs". It works on a copy, so the template can be used again for the next
  // row.
  const auto no_geometry_for = [&](const char* source) {
    std::string m = no_geometry;
    return m.replace(m.find("%s"), 2, source);
  };
  // Each row arms one failure and names the last event expected before the error. Some failures
  // end with a "failed" event, while others leave "started" as the last word, and the table pins
  // down which is which. The invalid mission comes without any event, so validation must run
  // before the first one is emitted.
  const struct {
    const char* name;
    Json robot;
    std::function<void()> arrange;
    std::optional<StageEvent> last;           // absent: no event at all
    std::function<bool(std::exception_ptr)> is_expected;
  } cases[] = {
      {"invalid mission", Json{{"source", "teleport"}}, [] {}, std::nullopt,
       raised<ros2::SchemaValidationError>()},
      {"cad", Json{{"source", "cad"}, {"reference", "/x.step"}}, [] {},
       StageEvent{"model", "failed", kNoGeometryEvent},
       raised<NotImplementedError>([&](const auto& x) { return x.what() == no_geometry_for("'cad'"); })},
      {"upload without reference", Json{{"source", "upload_urdf"}, {"reference", ""}}, [] {},
       StageEvent{"model", "failed", kNoGeometryEvent},
       raised<NotImplementedError>([&](const auto& x) { return x.what() == no_geometry_for("'upload_urdf'"); })},
      {"unknown template", Json{{"source", "template"}, {"reference", "r2d2"}},
       [this] {
         // Replaces the service itself, which would leak into the following rows if the loop did
         // not install the standard fakes again.
         s_.resolve_template_urdf = [](const std::string&) -> fs::path {
           throw ros2::ModelFromUrdfError("unknown template robot 'r2d2'");
         };
       },
       StageEvent{"model", "failed", "unknown template robot 'r2d2'"},
       raised<ros2::ModelFromUrdfError>()},
      {"no candidate", Json{{"source", "retrieved"}, {"class", "diff_drive"}, {"drive", "diff_drive"}}, [] {},
       StageEvent{"model", "failed", kNoCandidateEvent},
       raised<ros2::SchemaValidationError>([](const ros2::SchemaValidationError& x) {
         return x.message() == "retrieval found no permissively-licensed corpus robot matching robot.cls='diff_drive' "
                                 "robot.drive='diff_drive' -- upload a URDF (robot.source='upload_urdf') or pick a "
                                 "known template (robot.source='template') instead.";
       })},
      {"adaptation fails", Json{{"source", "retrieved"}},
       [this] {
         // One candidate is needed to get past the "no candidate" branch. The adaptation error
         // then ends the run with "model started" as its last event, unlike composition and
         // preparation errors, which report "model failed".
         candidates_ = {Json{{"resolved_path", "/c.urdf"}}};
         s_.adapt_retrieved_urdf = [](const Json&, const ros2::RobotSpec&, const fs::path&) -> fs::path {
           throw ros2::ModelFromUrdfError("could not adapt retrieved candidate /c.urdf: gone");
         };
       },
       StageEvent{"model", "started", "deriving robot model from MissionSpec.robot"},
       raised<ros2::ModelFromUrdfError>()},
      {"composition fails", Json{{"source", "describe"}},
       [this] {
         s_.compose_from_mission = [](const ros2::MissionSpec&, const fs::path&) -> ros2::compose::Composed {
           throw ros2::compose::ComposeError("no such port");
         };
       },
       StageEvent{"model", "failed", "no such port"},
       raised<ros2::compose::ComposeError>()},
      {"preparation fails", upload,
       [this] {
         s_.prepare_urdf_for_doctor = [](const fs::path&, const fs::path&) -> fs::path {
           throw ros2::ModelFromUrdfError("/robots/rover.urdf does not parse as URDF: eof");
         };
       },
       StageEvent{"model", "failed", "/robots/rover.urdf does not parse as URDF: eof"},
       raised<ros2::ModelFromUrdfError>()},
      {"expansion fails in the doctor", upload, [this] { xacro_error_ = "xacro expansion failed: no $(find x)"; },
       StageEvent{"model", "failed", "xacro expansion failed: no $(find x)"},
       raised<ros2::SchemaValidationError>([](const ros2::SchemaValidationError& x) {
         // The error adds the prefix "model derivation failed: ", while the event for the same
         // failure carries the doctor's text alone.
         return x.message() == "model derivation failed: xacro expansion failed: no $(find x)";
       })},
      {"planner refuses", upload,
       [this] { planner_error_ = std::make_exception_ptr(ros2::SchemaValidationError("needs joints")); },
       StageEvent{"plan", "started", "resolving StackPlan from MissionSpec"},
       raised<ros2::SchemaValidationError>()},
      {"generator fails", upload, [&] { generate_error_ = gen_error; },
       StageEvent{"generate", "failed", "bad package name"},
       // The very same error object.
       [&](std::exception_ptr e) { return e == gen_error; }},
      {"gate raises", upload, [this] { gate_error_ = std::make_exception_ptr(std::runtime_error("executor died")); },
       StageEvent{"verify", "started", kGateStartedDetail},
       raised<std::runtime_error>([](const auto& x) { return std::string(x.what()) == "executor died"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings back the services that an earlier row replaced. The lines after it reset what SetUp
    // does not touch, and arrange has to come last or its settings would be wiped.
    SetUp();
    xacro_error_.reset();
    candidates_.clear();
    planner_error_ = generate_error_ = gate_error_ = nullptr;
    calls_.clear();
    c.arrange();
    const std::exception_ptr error = failing(Mission{mission_of(c.robot)});
    // The pointer is tested first because a run that did not fail returns null, which must not
    // reach the matcher.
    EXPECT_TRUE(error && c.is_expected(error));
    if (c.last) {
      ASSERT_FALSE(seen_.empty());
      EXPECT_EQ(seen_.back(), *c.last);
    } else {
      EXPECT_TRUE(seen_.empty());
    }
    // A run that failed before generation generated nothing.
    const bool generated = std::find(calls_.begin(), calls_.end(), "generate_workspace") != calls_.end();
    // Checked in both directions: generation was called exactly when the last event belongs to
    // "generate" or "verify". The failing generator counts as called, because its fake records the
    // call before it throws.
    EXPECT_EQ(generated, c.last && (c.last->stage == "generate" || c.last->stage == "verify"));
  }
}

// The system's own python3 first on PATH, for colcon's ament templates.
ScopedEnv system_python_first() {
  const char* path = std::getenv("PATH");
  // The current value is copied into the new string before the variable changes, and an unset PATH
  // is treated as empty. The object is returned by value, so the caller must keep it in a named
  // variable for as long as the setting is needed.
  return ScopedEnv("PATH", std::string("/usr/bin:") + (path ? path : ""));
}

// The gate's last check on this machine: build when colcon is missing,
// else the bringup skip of the default executor.
void expect_gate_end(const StageEvent& last) {
  EXPECT_EQ(last.stage, "verify");
  EXPECT_EQ(last.status, "failed");
  // Neither branch expects a pass: these runs end in "verify failed" with or without colcon, and
  // only the blocking check differs. In the first branch the text must start with the bringup
  // blocker, while in the second it may stand anywhere in the detail.
  if (kinemora::testing::colcon_installed())
    EXPECT_EQ(last.detail.rfind("blocked at 'bringup' (", 0), 0u) << last.detail;
  else
    EXPECT_NE(last.detail.find("blocked at 'build' ("), std::string::npos) << last.detail;
}

// COL: a diff-drive plan through the real generator and gate.
TEST(RealRoads, StackPlanEndsAtTheGatesSkipNotAnException) {
  TempDir dir;
  ros2::MissionSpec mission = mission_of(Json{{"class", "diff_drive"}, {"drive", "diff_drive"}});
  // Written by hand, because a run that starts from a StackPlan skips the model stage that would
  // otherwise supply the joints and wheels.
  ros2::PlanFacts facts;
  facts.joints = {JointPrediction{"base_link", "wheel_left", JointKind::CONTINUOUS},
                  JointPrediction{"base_link", "wheel_right", JointKind::CONTINUOUS}};
  facts.diff_drive_wheels = ros2::DiffDriveWheels{{"wheel_left"}, {"wheel_right"}, 0.3, 0.05};
  const ros2::StackPlan plan = ros2::plan_from_mission(mission, "rover", facts);
  // Makes sure the plan really holds a controller before the slow part starts; without one the run
  // would test much less than it seems to.
  ASSERT_EQ(plan.controllers.size(), 1u);

  const ScopedEnv path = system_python_first();
  // With no callback and no services given, the workflow runs on its defaults, so the events can
  // be read only from the result.
  const WorkflowResult r = ros2_workflow(plan, dir / "out");
  EXPECT_EQ(trail(r.events), (std::vector<std::string>{"intake skipped", "model skipped", "plan skipped",
                                                       "generate started", "generate completed", "verify started",
                                                       "verify failed"}));
  expect_gate_end(r.events.back());
  EXPECT_EQ(r.ws_dir, dir / "out/rover_ws");
  EXPECT_TRUE(fs::is_regular_file(r.ws_dir / "src/rover_description/package.xml"));
  EXPECT_FALSE(r.verdict.passed());
  EXPECT_EQ(r.plan, plan);

  // A plan built in code with a name that would leave out_dir is refused
  // before any path exists.
  ros2::StackPlan escaping = plan;
  // Joined to out2 and given the "_ws" ending, this name would lead to escape_ws beside the output
  // directory. That is why both places are checked for leftovers below.
  escaping.robot_name = "../escape";
  std::vector<StageEvent> seen;
  // Here a callback is needed, as the run throws and its result with the events is never returned.
  EXPECT_THROW(ros2_workflow(escaping, dir / "out2", [&](StageEvent& e) { seen.push_back(e); }),
               ros2::SchemaValidationError);
  EXPECT_EQ(seen.back().stage + " " + seen.back().status, "generate failed");
  EXPECT_FALSE(fs::exists(dir / "out2"));
  EXPECT_FALSE(fs::exists(dir / "escape_ws"));
}

// A small two-wheeled base under the template's file name.
const char* const kBurger = R"(<?xml version="1.0"?>
<robot name="turtlebot3_burger">
  <link name="base_footprint"/>
  <joint name="base_joint" type="fixed">
    <parent link="base_footprint"/><child link="base_link"/><origin xyz="0 0 0.010" rpy="0 0 0"/>
  </joint>
  <link name="base_link">
    <collision><origin xyz="-0.032 0 0.070"/><geometry><box size="0.140 0.140 0.143"/></geometry></collision>
    <inertial><mass value="0.82"/><inertia ixx="0.0022" ixy="0" ixz="0" iyy="0.0021" iyz="0" izz="0.0020"/></inertial>
  </link>
  <joint name="wheel_left_joint" type="continuous">
    <parent link="base_link"/><child link="wheel_left_link"/><origin xyz="0 0.08 0.023" rpy="-1.57 0 0"/>
    <axis xyz="0 0 1"/>
  </joint>
  <link name="wheel_left_link">
    <collision><geometry><cylinder length="0.018" radius="0.033"/></geometry></collision>
    <inertial><mass value="0.028"/><inertia ixx="1.1e-05" ixy="0" ixz="0" iyy="1.1e-05" iyz="0" izz="2.0e-05"/></inertial>
  </link>
  <joint name="wheel_right_joint" type="continuous">
    <parent link="base_link"/><child link="wheel_right_link"/><origin xyz="0 -0.08 0.023" rpy="-1.57 0 0"/>
    <axis xyz="0 0 1"/>
  </joint>
  <link name="wheel_right_link">
    <collision><geometry><cylinder length="0.018" radius="0.033"/></geometry></collision>
    <inertial><mass value="0.028"/><inertia ixx="1.1e-05" ixy="0" ixz="0" iyy="1.1e-05" iyz="0" izz="2.0e-05"/></inertial>
  </link>
  <joint name="caster_back_joint" type="fixed">
    <parent link="base_link"/><child link="caster_back_link"/><origin xyz="-0.081 0 -0.004"/>
  </joint>
  <link name="caster_back_link">
    <collision><geometry><box size="0.030 0.009 0.020"/></geometry></collision>
    <inertial><mass value="0.005"/><inertia ixx="1e-06" ixy="0" ixz="0" iyy="1e-06" iyz="0" izz="1e-06"/></inertial>
  </link>
</robot>
)";

// COL: a template robot found through a fake ament prefix, then the doctor,
// the planner, the generator and the gate, all real.
TEST(RealRoads, TemplateRobotThroughTheAmentIndexAndTheDoctor) {
  TempDir dir;
  const fs::path prefix = dir / "ros";
  // The empty file is the marker by which the ament index knows a package: its name is the
  // package's name, and the share folder written next belongs to the same prefix.
  dir.write("ros/share/ament_index/resource_index/packages/turtlebot3_description", "");
  dir.write("ros/share/turtlebot3_description/urdf/turtlebot3_burger.urdf", kBurger);
  // Replaces the whole search path, so a ROS installation on the machine cannot supply its own
  // turtlebot3_description in place of the small one written here.
  const ScopedEnv ament("AMENT_PREFIX_PATH", prefix.string());
  const ScopedEnv path = system_python_first();

  ros2::MissionSpec mission = mission_of(
      Json{{"class", "diff_drive"}, {"source", "template"}, {"drive", "diff_drive"}, {"reference", "turtlebot3_burger"}});
  // Overrides the "jazzy" set by mission_of, so the real services also run for another
  // distribution than the one the fakes were checked with.
  mission.targets.distro = "humble";
  const WorkflowResult r = ros2_workflow(mission, dir / "out");
  EXPECT_EQ(trail(r.events),
            (std::vector<std::string>{"intake skipped", "model started", "model completed", "plan started",
                                      "plan completed", "generate started", "generate completed", "verify started",
                                      "verify failed"}));
  // Fixed joints count as well: the two wheels, the base joint and the caster joint make four.
  EXPECT_EQ(r.events[2].detail, "4 joint(s) from turtlebot3_burger.urdf");
  const fs::path model = dir / "out/_model";
  // File names in _model come from the source file's stem: turtlebot3_burger.urdf leads to the
  // .prepared.urdf, .fixed.urdf and .doctor_report.json files read here.
  EXPECT_TRUE(fs::is_regular_file(model / "turtlebot3_burger.prepared.urdf"));
  EXPECT_TRUE(fs::is_regular_file(model / "turtlebot3_burger.fixed.urdf"));
  const Json report = parse_json(read_text_file(model / "turtlebot3_burger.doctor_report.json"));
  EXPECT_EQ(report["robot_name"], "turtlebot3_burger");
  // The repaired description points its controllers at the generated control package.
  EXPECT_NE(read_text_file(model / "turtlebot3_burger.fixed.urdf").find("turtlebot3_burger_control"),
            std::string::npos);
  // The wheels the model stage found reached the planner.
  ASSERT_EQ(r.plan.controllers.size(), 1u);
  // Nothing in the mission names the wheels, so this controller type depends on what was found in
  // the URDF. If it differs, the whole plan is printed to show what the planner decided.
  EXPECT_EQ(r.plan.controllers[0]["type"], "diff_drive_controller/DiffDriveController") << dump_json(r.plan.to_dict());
  EXPECT_EQ(r.ws_dir, dir / "out/turtlebot3_burger_ws");
  // The repaired description refers to this package by name, so the generator has to create it
  // under exactly that name.
  EXPECT_TRUE(fs::is_directory(r.ws_dir / "src/turtlebot3_burger_control"));
  expect_gate_end(r.events.back());
}

}  // namespace
}  // namespace kinemora::workflow
