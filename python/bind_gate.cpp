// kinemora.ros2.verify.gate (the staged release gate on a workspace, with the
// process backend the caller picks) and kinemora.ros2.verify.cloud_runner
// (the same gate inside a per-distribution container image). The package
// offers run_gate and DockerGateRunner as well.
#include "casters.hpp"
#include "python_executor.hpp"
#include "record_binder.hpp"

#include "kinemora/gate/release_gate.hpp"
#include "kinemora/ros2/verify/cloud_runner.hpp"

namespace kinemora::python {
namespace {

namespace fs = std::filesystem;
using namespace kinemora::ros2::verify;

// Publishes the names as the module's __all__, which is what `from module import *` exports. The
// names are not checked here, so one the module doesn't define surfaces as an AttributeError only
// at such an import.
void set_all(py::module_& m, std::initializer_list<const char*> names) {
  py::list all;
  for (const char* name : names) all.append(name);
  m.attr("__all__") = all;
}

void bind_release_gate(py::module_& m) {
  // Everything after plan is keyword-only. Each Python argument is turned into a GateOptions entry
  // while the GIL is still held, and the GIL is dropped just before the gate starts.
  m.def(
      "run_gate",
      [](const fs::path& ws_dir, const ros2::StackPlan& plan, const py::object& executor, int repair_budget,
         bool use_llm_fallback, const std::optional<std::vector<std::string>>& launch_args,
         const std::optional<ros2::TaskSpec>& task, const py::object& propose) {
        gate::GateOptions options;
        options.repair_budget = repair_budget;
        options.use_llm_fallback = use_llm_fallback;
        options.launch_args = launch_args;
        options.task = task;
        // A bound executor runs as itself, so a live one keeps its launcher;
        // any other object answers through its Python methods.
        std::optional<PythonExecutor> backend;
        // backend is declared outside these branches because options.executor is a bare pointer
        // into it, so it must live until run_gate returns. With None neither branch runs and
        // options.executor keeps its default.
        if (py::isinstance<SubprocessExecutor>(executor)) {
          options.executor = executor.cast<SubprocessExecutor*>();
        } else if (!executor.is_none()) {
          options.executor = &backend.emplace(executor);
        }
        if (!propose.is_none()) {
          // propose is captured by value, so the options hold their own reference to the Python
          // callable. That reference is taken here under the GIL and is dropped under it too,
          // because the release guard below is destroyed before options.
          options.propose = [propose](std::string_view evidence) -> std::optional<Json> {
            // The gate calls this while the outer function has given up the GIL, so it has to be
            // taken back before any Python object is touched. It is declared first so that answer
            // is released before the GIL is.
            py::gil_scoped_acquire gil;
            const py::object answer = propose(py::str(std::string(evidence)));
            // None means no diagnosis and becomes an empty optional; any other answer is converted
            // to JSON before the GIL is dropped again.
            if (answer.is_none()) return std::nullopt;
            return python_to_json(answer);
          };
        }
        // Lets other Python threads run during the gate. From here on no Python object may be
        // touched without taking the GIL, as the propose callback does. The report becomes a
        // Python object only after this guard has ended.
        py::gil_scoped_release release;
        return gate::run_gate(ws_dir, plan, options);
      },
      py::arg("ws_dir"), py::arg("plan"), py::kw_only(), py::arg("executor") = py::none(),
      py::arg("repair_budget") = 2, py::arg("use_llm_fallback") = true, py::arg("launch_args") = py::none(),
      py::arg("task") = py::none(), py::arg("propose") = py::none(),
      "Judges the workspace stage by stage (static, build, bringup, physical, control, mission) and returns the "
      "VerdictReport; the first failing check ends it. executor: a SubprocessExecutor, or any object with "
      "available(tool), can_launch() and run(cmd, cwd, timeout, env) -> (returncode, stdout, stderr) (None: a "
      "fresh SubprocessExecutor). propose(evidence) -> dict or None stands in for the language model's "
      "diagnosis of a failed build.");
  m.attr("LOG_EVIDENCE_TAIL_CHARS") = gate::kLogEvidenceTailChars;
  set_all(m, {"run_gate"});
}

void bind_cloud_runner(py::module_& m) {
  RecordBinder<DockerCommandResult>(m, "DockerCommandResult", "One finished docker command: exit status and both outputs.")
      .field("returncode", &DockerCommandResult::returncode)
      .field("stdout", &DockerCommandResult::stdout_text)
      .field("stderr", &DockerCommandResult::stderr_text)
      .repr()
      .finish(0);
  // The call guards cover only the C++ call: pybind11 converts arguments before it and the result
  // after it, both with the GIL held. image_tag and run_command have no guard and keep the GIL.
  RecordBinder<DockerGateRunner>(m, "DockerGateRunner",
                                 "The gate run in a container image built per ROS 2 distribution by the local docker.")
      .field("dockerfile_dir", &DockerGateRunner::dockerfile_dir)
      .field("image_tag_prefix", &DockerGateRunner::image_tag_prefix)
      .field("run_timeout_s", &DockerGateRunner::run_timeout_s)
      .repr()
      .finish(0)
      .def("available", &DockerGateRunner::available, py::call_guard<py::gil_scoped_release>(),
           "Whether `docker info` exits 0 within its limit; never raises.")
      .def("image_tag", &DockerGateRunner::image_tag, py::arg("distro"), "'<image_tag_prefix>:<distro>'.")
      .def("ensure_image", &DockerGateRunner::ensure_image, py::arg("distro"), py::arg("rebuild") = false,
           py::call_guard<py::gil_scoped_release>(),
           "The image's tag, built from Dockerfile.<distro> unless present (always with rebuild); "
           "DockerRunnerError for an unknown distribution, a missing recipe or a failed build.")
      .def("run_gate_in_container", &DockerGateRunner::run_gate_in_container, py::arg("ws_dir"), py::arg("plan"),
           py::arg("distro") = py::none(), py::arg("rebuild") = false, py::call_guard<py::gil_scoped_release>(),
           "The container's VerdictReport (distro: the plan's when None); without one, a failed 'static' check of "
           "class 'unclassified' naming the exit and the output's tail.")
      .def("run_command", &DockerGateRunner::run_command, py::arg("container_name"), py::arg("workspace"),
           py::arg("plan_file"), py::arg("out_dir"), py::arg("tag"), "The `docker run` argument list of one gate run.");
  m.def(
      "run_docker_command",
      [](const std::vector<std::string>& cmd, double timeout) {
        // The release guard sits inside the try block, so unwinding takes the GIL back before the
        // handler below runs. Moved outside, the handler would call PyErr_SetString without the
        // GIL.
        try {
          py::gil_scoped_release release;
          return run_docker_command(cmd, timeout);
        } catch (const DockerTimeoutError& e) {
          PyErr_SetString(PyExc_TimeoutError, e.what());
          // error_already_set picks up the Python error that is pending, so PyErr_SetString has to
          // come first. Other exceptions pass this handler and reach pybind11's own translation.
          throw py::error_already_set();
        }
      },
      py::arg("cmd"), py::arg("timeout"),
      "Runs cmd (program looked up on PATH, no shell) under timeout seconds; TimeoutError past it (the command "
      "killed), RuntimeError when it cannot start.");
  m.def("default_dockerfile_dir", &default_dockerfile_dir, "The image recipes beside the data root: docker/ros2-gate-runner.");
  // From sys.modules: importing it by name would start the package's import
  // again while it is still being built.
  m.attr("DockerRunnerError") = py::module_::import("sys").attr("modules")["kinemora.errors"].attr("DockerRunnerError");
  // These are Python copies made at import. Assigning to one from Python doesn't change the limit
  // the C++ code uses.
  m.attr("PROBE_TIMEOUT_S") = kDockerProbeTimeoutS;
  m.attr("BUILD_TIMEOUT_S") = kDockerBuildTimeoutS;
  m.attr("RUN_TIMEOUT_S") = kDockerRunTimeoutS;
  m.attr("TAIL_CHARS") = kDockerTailChars;
  set_all(m, {"DockerCommandResult", "DockerGateRunner", "DockerRunnerError", "run_docker_command",
              "default_dockerfile_dir"});
}

}  // namespace

// Fills each submodule before copying names up to the package, since reading an attribute that
// isn't set yet raises and would stop the import. Both names refer to one object, but replacing
// verify.gate.run_gate later leaves verify.run_gate on the old function.
void bind_verify_gate(py::module_& verify) {
  py::module_ gate = submodule(verify, "gate", "The staged release gate on a generated workspace");
  bind_release_gate(gate);
  py::module_ cloud = submodule(verify, "cloud_runner", "The release gate inside a per-distribution container image");
  bind_cloud_runner(cloud);
  verify.attr("run_gate") = gate.attr("run_gate");
  verify.attr("DockerGateRunner") = cloud.attr("DockerGateRunner");
}

}  // namespace kinemora::python
