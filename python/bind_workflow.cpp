// kinemora.ros2.plan (the mission planner), kinemora.ros2.intake (the
// language intake), kinemora.ros2.intake.hitl (the review bundle) and
// kinemora.ros2.orchestrator (the workflow driver, also
// kinemora.pipeline.ros2_workflow).
#include "casters.hpp"
#include "errors.hpp"
#include "record_binder.hpp"

#include "kinemora/ros2/planner.hpp"
#include "kinemora/workflow/intake.hpp"
#include "kinemora/workflow/mission_tokens.hpp"
#include "kinemora/workflow/orchestrator.hpp"
#include "kinemora/workflow/text_intake.hpp"
#include "kinemora/workflow/review.hpp"

namespace kinemora::python {
namespace {

using namespace kinemora::workflow;

// The Python class of ReviewRequiredError takes the bundle, as the C++ one
// does, and keeps it in `review`.
constexpr const char* kReviewErrorInit = R"PY(
def __init__(self, review):
    KinemoraError.__init__(self, MESSAGE)
    self.review = review
)PY";

// Set once by bind_hitl and read by its exception translator. pybind11 stores a translator as a
// plain function pointer, so the lambda can capture nothing and has to reach the class through a
// global. It points to a heap object so that no static destructor drops a Python reference after
// the interpreter has shut down.
py::object* g_review_error = nullptr;

// A length or speed given from Python: a number, never a boolean.
std::optional<double> real_or_none(const py::object& value, const char* name) {
  if (value.is_none()) return std::nullopt;
  // Python's bool is a subclass of int, so True passes PyLong_Check; without the first test
  // max_vel=True would arrive as 1.0. The test is on the type, so a str such as '0.5' is refused
  // too.
  if (PyBool_Check(value.ptr()) || !(PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr())))
    throw py::type_error(std::string(name) + " must be a number or None");
  return value.cast<double>();
}  // leaked: outlives the interpreter, like the error classes

void bind_plan(py::module_& ros2) {
  py::module_ plan = submodule(ros2, "plan", "The mission planner: a mission and robot-model facts to a StackPlan");
  plan.def(
      "plan_from_mission",
      [](const ros2::MissionSpec& mission, const std::string& robot_name,
         std::optional<std::vector<JointPrediction>> joints, const py::object& footprint_radius,
         const py::object& max_vel, const py::object& wheelbase,
         std::optional<ros2::DiffDriveWheels> diff_drive_wheels, std::optional<ros2::AckermannAxles> ackermann_axles) {
        // Filled by position, so the order has to match the fields of PlanFacts. The three numbers
        // in the middle share a type, and swapping two of them would still compile. Braced
        // initialisers run left to right, so when several numbers are of the wrong type the error
        // names footprint_radius first, then max_vel, then wheelbase.
        ros2::PlanFacts facts{std::move(joints),
                              real_or_none(footprint_radius, "footprint_radius"),
                              real_or_none(max_vel, "max_vel"),
                              real_or_none(wheelbase, "wheelbase"),
                              std::move(diff_drive_wheels),
                              std::move(ackermann_axles)};
        return ros2::plan_from_mission(mission, robot_name, facts);
      },
      py::arg("mission"), py::arg("robot_name"), py::kw_only(), py::arg("joints") = py::none(),
      py::arg("footprint_radius") = py::none(), py::arg("max_vel") = py::none(), py::arg("wheelbase") = py::none(),
      py::arg("diff_drive_wheels") = py::none(), py::arg("ackermann_axles") = py::none(),
      "A validated StackPlan from the mission and what the robot model says (drive controller, Nav2, MoveIt 2, "
      "perception, launch order, fallback notes); raises SchemaValidationError.");
  plan.attr("__all__") = py::make_tuple("plan_from_mission");
}

void bind_intake(py::module_& intake, py::module_& errors) {
  // The class has to be registered before the next line reads it from the errors module. The same
  // class object is then also set on the intake module, so an except clause matches under either
  // name.
  register_error<IntakeUnavailableError, KinemoraError>();
  py::object unavailable = errors.attr("IntakeUnavailableError");
  unavailable.attr("__doc__") = "Natural-language intake cannot run (code 'intake_unavailable', 503).";
  intake.attr("IntakeUnavailableError") = unavailable;
  intake.attr("DEFAULT_MODEL") = kDefaultIntakeModel;
  intake.attr("SYSTEM_PROMPT") = kIntakeSystemPrompt;
  intake.attr("REPORT_MISSION_TOOL") = json_to_python(report_mission_tool());

  RecordBinder<FieldNote>(intake, "FieldNote", "One mission field the model guessed or flagged.")
      .field("field", &FieldNote::field)
      .field("kind", &FieldNote::kind)
      .field("note", &FieldNote::note)
      .repr()
      .finish(3)
      .def(py::self == py::self)
      .def("to_dict", &FieldNote::to_dict)
      .def_static("from_dict", &FieldNote::from_dict, py::arg("d"));
  RecordBinder<IntakeResult>(intake, "IntakeResult", "The validated draft mission and the model's field notes.")
      .field("mission", &IntakeResult::mission)
      .field("notes", &IntakeResult::notes)
      .field("raw_prose", &IntakeResult::raw_prose)
      .repr()
      .finish(1)
      .def(py::self == py::self)
      .def_property_readonly("needs_review", &IntakeResult::needs_review)
      .def("to_dict", &IntakeResult::to_dict);

  intake.def("available", &available,
             "Whether the intake can run: not switched off (KINEMORA_USE_NL_INTAKE=0) and ANTHROPIC_API_KEY set "
             "(after the nearest .env).");
  // pybind11 converts the arguments before the call guard takes effect and the result after it
  // ends, so the interpreter lock is released just around the C++ call. Other Python threads can
  // run meanwhile.
  intake.def("parse_mission", &parse_mission, py::arg("prose"), py::kw_only(), py::arg("model") = py::none(),
             py::arg("max_retries") = 1, py::call_guard<py::gil_scoped_release>(),
             "A prose mission through one forced report_mission call (re-prompted on an invalid mission); raises "
             "IntakeUnavailableError or SchemaValidationError.");
  intake.attr("__all__") = py::make_tuple("IntakeResult", "FieldNote", "IntakeUnavailableError", "parse_mission", "available");
}

void bind_hitl(py::module_& hitl, py::module_& errors) {
  RecordBinder<RetrievalProvenance>(hitl, "RetrievalProvenance",
                                    "The corpus robot a retrieved mission would be built from, and its adaptation.")
      .field("repo", &RetrievalProvenance::repo)
      .field("rel_path", &RetrievalProvenance::rel_path)
      .field("license", &RetrievalProvenance::license)
      .field("score", &RetrievalProvenance::score)
      .field("scale_factors", &RetrievalProvenance::scale_factors)
      .field("steering_will_be_synthesized", &RetrievalProvenance::steering_will_be_synthesized)
      .repr()
      .finish(4)
      .def(py::self == py::self)
      .def("to_dict", &RetrievalProvenance::to_dict);
  RecordBinder<HitlReview>(hitl, "HitlReview", "The review bundle of a prose mission.")
      .field("intake", &HitlReview::intake)
      .field("plan_preview", &HitlReview::plan_preview)
      .field("blockers", &HitlReview::blockers)
      .field("approved", &HitlReview::approved)
      .field("retrieval_provenance", &HitlReview::retrieval_provenance)
      .repr()
      .finish(1)
      .def(py::self == py::self)
      .def_property_readonly("needs_review", &HitlReview::needs_review)
      .def("approve", &HitlReview::approve)
      .def("to_dict", &HitlReview::to_dict);
  hitl.def("build_hitl_review", &build_hitl_review, py::arg("prose"), py::kw_only(), py::arg("robot_name") = py::none(),
           py::arg("model") = py::none(), py::call_guard<py::gil_scoped_release>(),
           "The review bundle of a prose mission: intake, plan preview, blockers and, for a retrieved robot, the "
           "corpus candidate it would use.");

  hitl.def("_stop_for_review", &stop_for_review, py::arg("prose"), py::kw_only(), py::arg("robot_name") = py::none(),
           py::arg("model") = py::none(), py::call_guard<py::gil_scoped_release>(),
           "Builds the bundle of a prose mission and raises ReviewRequiredError carrying it, as the workflow does.");

  register_error<ReviewRequiredError, KinemoraError>();
  py::object cls = errors.attr("ReviewRequiredError");
  // The executed function keeps this dict as its globals, so __init__ finds KinemoraError and
  // MESSAGE here whenever an error is built, long after bind_hitl has returned. The keys have to
  // match the names the source uses. The source calls KinemoraError.__init__ by name because
  // super() without arguments works only in a function defined inside a class body.
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  scope["KinemoraError"] = errors.attr("KinemoraError");
  scope["MESSAGE"] = kReviewRequiredMessage;
  py::exec(kReviewErrorInit, scope);
  cls.attr("__init__") = scope["__init__"];
  cls.attr("__doc__") = "Human review is required before generation; `review` holds the bundle (code "
                        "'review_required', 202).";
  hitl.attr("ReviewRequiredError") = cls;
  g_review_error = new py::object(cls);
  // pybind11 tries the newest translator first, and bind_errors has registered the general
  // KinemoraError one earlier. That one builds the exception from a message text, which this class
  // would store as `review`; so this translator has to be registered after it. An exception of
  // another type leaves the lambda through the rethrow, which makes pybind11 try the next
  // translator.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const ReviewRequiredError& e) {
      py::object error = (*g_review_error)(py::cast(e.review()));
      PyErr_SetObject(g_review_error->ptr(), error.ptr());
    }
  });
  hitl.attr("__all__") = py::make_tuple("HitlReview", "RetrievalProvenance", "build_hitl_review");
}

// The mission's kind decides the road; the type is looked at here, since
// the C++ call takes the three kinds as one variant.
Mission mission_of(const py::handle& mission) {
  // isinstance looks at the real type and applies no implicit conversion, so a dict is refused
  // instead of being turned into a MissionSpec. Each cast copies the C++ value into the variant,
  // so the run does not hold on to the Python object.
  if (py::isinstance<py::str>(mission)) return mission.cast<std::string>();
  if (py::isinstance<ros2::MissionSpec>(mission)) return mission.cast<ros2::MissionSpec>();
  if (py::isinstance<ros2::StackPlan>(mission)) return mission.cast<ros2::StackPlan>();
  // None lands here as well and gives 'mission must be a StackPlan, MissionSpec, or str; got
  // NoneType'.
  throw py::type_error("mission must be a StackPlan, MissionSpec, or str; got " +
                       py::str(py::type::of(mission).attr("__name__")).cast<std::string>());
}

// Does the Python-side work first (type check, wrapping the callback), then runs the C++ workflow
// without the interpreter lock and takes it back for each progress event. This is why its def
// below has no call guard: a guard would release the lock before mission_of inspects the object.
WorkflowResult run_workflow(const py::object& mission, const std::filesystem::path& out_dir,
                            const py::object& on_progress) {
  const Mission m = mission_of(mission);
  ProgressCallback progress;
  if (!on_progress.is_none()) {
    // The callback sees a Python copy of the stored event; what it changes
    // there is written back, so the recorded event is the one it saw.
    const py::handle callback = on_progress;
    // The lambda captures a borrowed handle and not a py::object, so copying the std::function
    // while the lock is released touches no reference count. The on_progress argument keeps the
    // callable alive until run_workflow returns; the lambda must not be kept beyond that.
    progress = [callback](StageEvent& event) {
      py::gil_scoped_acquire gil;
      py::object seen = py::cast(event);
      callback(seen);
      // Reached only when the callback returns. If it raises, the Python error goes up into
      // ros2_workflow as a C++ exception and the event keeps its earlier contents.
      event = seen.cast<StageEvent>();
    };
  }
  // Declared last, so it is destroyed first: the lock is back before the other locals go and
  // before pybind11 converts the result. With on_progress None, ros2_workflow receives an empty
  // function.
  py::gil_scoped_release release;
  return ros2_workflow(m, out_dir, progress);
}

void bind_orchestrator(py::module_& o) {
  RecordBinder<StageEvent>(o, "StageEvent", "One step of a workflow run: its stage, what happened, one line about it.")
      .field("stage", &StageEvent::stage)
      .field("status", &StageEvent::status)
      .field("detail", &StageEvent::detail)
      .repr()
      .finish(2)
      .def(py::self == py::self);
  RecordBinder<WorkflowResult>(o, "WorkflowResult",
                               "A finished workflow run: the plan, its workspace, the gate's verdict and every event.")
      .field("robot_name", &WorkflowResult::robot_name)
      .field("ws_dir", &WorkflowResult::ws_dir)
      .field("plan", &WorkflowResult::plan)
      .field("verdict", &WorkflowResult::verdict)
      .field("events", &WorkflowResult::events)
      .repr()
      .finish(5)
      .def(py::self == py::self);
  py::tuple stages(STAGES.size());
  for (std::size_t i = 0; i < STAGES.size(); ++i) stages[i] = py::str(std::string(STAGES[i]));
  o.attr("STAGES") = stages;
  o.def("ros2_workflow", &run_workflow, py::arg("mission"), py::arg("out_dir"), py::kw_only(),
        py::arg("on_progress") = py::none(),
        "A mission to a generated and gated ROS 2 workspace. Prose stops with ReviewRequiredError; a MissionSpec "
        "runs model, plan, generate and verify; a StackPlan goes straight to generate and verify. Each step is a "
        "StageEvent handed to on_progress; a gate that does not pass is a result whose last event is "
        "('verify', 'failed', <blocker>).");
  o.def("_tokens_from_mission", &tokens_from_mission, py::arg("mission"),
        "The corpus search words of a mission: its robot reference's tokens, then its notes'.");
  o.attr("__all__") = py::make_tuple("ros2_workflow", "StageEvent", "WorkflowResult", "STAGES");
  // A road this system does not offer is Python's own NotImplementedError.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const NotImplementedError& e) {
      PyErr_SetString(PyExc_NotImplementedError, e.what());
    }
  });
}

}  // namespace

// Expects `ros2`, `errors`, `ros2.compose` and `pipeline` to exist on the module already; a
// missing one raises AttributeError during import. The order inside matters as well: hitl is
// created under intake, and ros2_workflow is set on pipeline after bind_orchestrator has defined
// it.
void bind_workflow(py::module_& m) {
  py::module_ ros2 = m.attr("ros2").cast<py::module_>();
  py::module_ errors = m.attr("errors").cast<py::module_>();
  bind_plan(ros2);
  py::module_ intake = submodule(ros2, "intake", "Natural-language intake of a prose mission");
  // Python treats a module with a __path__ as a package. The empty list gives the import system no
  // folder to search, so a submodule such as hitl is found through its registration in
  // sys.modules.
  intake.attr("__path__") = py::list();
  bind_intake(intake, errors);
  py::module_ hitl = submodule(intake, "hitl", "The human review bundle of a prose mission");
  bind_hitl(hitl, errors);
  py::module_ compose = ros2.attr("compose").cast<py::module_>();
  py::module_ text = submodule(compose, "text_intake", "A one-line robot description to a mission for composition");
  text.def(
      "spec_from_text",
      [](const std::optional<std::string>& text, bool prefer_llm) {
        // Declared outside the inner block so the result outlives the unlocked section;
        // json_to_python creates Python objects and needs the lock back.
        std::pair<Json, std::string> r;
        {
          py::gil_scoped_release release;
          r = spec_from_text(text.value_or(""), prefer_llm);
        }
        return py::make_tuple(json_to_python(r.first), r.second);
      },
      py::arg("text"), py::kw_only(), py::arg("prefer_llm") = true,
      "(mission dict, label): keyword tier first, the language intake only when no class is recognised; raises "
      "ValueError 'empty description' for a blank text.");
  text.attr("__all__") = py::make_tuple("spec_from_text");
  py::module_ orchestrator = submodule(ros2, "orchestrator", "The ROS 2 workflow driver");
  bind_orchestrator(orchestrator);
  m.attr("pipeline").attr("ros2_workflow") = orchestrator.attr("ros2_workflow");
}

}  // namespace kinemora::python
