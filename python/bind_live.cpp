// kinemora.ros2.verify.executor (ExecResult, SubprocessExecutor) and
// kinemora.ros2.verify.live: the executor that launches a built workspace,
// its result record and its process control. The package offers
// LiveSubprocessExecutor and LiveBringupResult as well.
#include "casters.hpp"
#include "record_binder.hpp"

#include <system_error>

#include "kinemora/ros2/verify/live_executor.hpp"
#include "kinemora/ros2/verify/ros2_cli.hpp"

namespace kinemora::python {
namespace {

using namespace kinemora::ros2::verify;

// A subprocess.Popen (or anything with pid, poll() and wait(timeout)) as a
// handle the stop sequence can drive. Called with the GIL held.
class PopenHandle : public ChildHandle {
 public:
  explicit PopenHandle(py::object proc) : proc_(std::move(proc)) {}
  pid_t pid() const override { return proc_.attr("pid").cast<pid_t>(); }
  // Popen.poll() gives None while the child runs and its status afterwards. The test is against
  // None, not for truth, because a normal exit has status 0, which would read as false.
  bool poll() override { return !proc_.attr("poll")().is_none(); }
  // Popen.wait() tells a time-out by an exception, which becomes false here; an exit within the
  // time gives true. Negative seconds are raised to 0.0, so they act as one immediate check.
  bool wait_for(double seconds) override {
    try {
      proc_.attr("wait")(py::arg("timeout") = std::max(0.0, seconds));
      return true;
    } catch (py::error_already_set& e) {
      // Other Python errors, such as a KeyboardInterrupt during the wait, go on to the caller and
      // are not taken for a time-out.
      if (e.matches(py::module_::import("subprocess").attr("TimeoutExpired"))) return false;
      throw;
    }
  }

 private:
  // An owned reference: dropping it changes Python's count, so the handle must also be destroyed
  // with the GIL held.
  py::object proc_;
};

// An error of the system as Python's OSError of that errno (a missing
// workspace folder is a FileNotFoundError).
[[noreturn]] void raise_os_error(const std::system_error& e) {
  // The tuple becomes the arguments of OSError(errno, text), and that constructor picks the
  // subclass from the number: ENOENT gives FileNotFoundError, EACCES gives PermissionError. A bare
  // message would give a plain OSError without an errno.
  PyErr_SetObject(PyExc_OSError, py::make_tuple(e.code().value(), e.what()).ptr());
  throw py::error_already_set();
}

// None and an empty mapping stay distinct: None gives no overlay at all, {} gives an overlay
// without entries.
std::optional<EnvOverlay> overlay_from(const py::object& env) {
  if (env.is_none()) return std::nullopt;
  return env.cast<EnvOverlay>();
}

void bind_executor(py::module_& m) {
  py::class_<ExecResult>(m, "ExecResult", "One finished command: exit status (124 timed out, 127 not started) and both outputs.")
      .def(py::init([](int returncode, std::string out, std::string err) { return ExecResult{returncode, out, err}; }),
           py::arg("returncode"), py::arg("stdout") = "", py::arg("stderr") = "")
      .def_readwrite("returncode", &ExecResult::returncode)
      .def_readwrite("stdout", &ExecResult::stdout_text)
      .def_readwrite("stderr", &ExecResult::stderr_text)
      .def_property_readonly("ok", &ExecResult::ok)
      .def_property_readonly("combined_output", &ExecResult::combined_output)
      .def("__repr__", [](const ExecResult& r) {
        // Going through py::str and repr quotes the texts and escapes line breaks, so the result
        // stays on one line: status 0 with the output "a" and a newline gives
        // ExecResult(returncode=0, stdout='a\n', stderr='').
        return "ExecResult(returncode=" + std::to_string(r.returncode) + ", stdout=" +
               std::string(py::repr(py::str(r.stdout_text))) + ", stderr=" + std::string(py::repr(py::str(r.stderr_text))) + ")";
      });
  py::class_<SubprocessExecutor>(m, "SubprocessExecutor", "Commands run as child processes in their own group, killed with it at the time-out.")
      .def(py::init<bool>(), py::arg("can_launch_live") = false)
      .def_property_readonly("can_launch_live", &SubprocessExecutor::can_launch_live)
      .def("available", &SubprocessExecutor::available, py::arg("tool"), "Whether a program of that name is on PATH; asked once per executor.")
      .def("can_launch", &SubprocessExecutor::can_launch)
      .def(
          "run",
          [](SubprocessExecutor& ex, const std::vector<std::string>& cmd, const std::filesystem::path& cwd, double timeout,
             const py::object& env) {
            // The overlay is read from a Python object, so this has to come before the GIL is
            // released. The ExecResult becomes a Python object after the lambda has returned, when
            // the release has ended.
            const std::optional<EnvOverlay> overlay = overlay_from(env);
            py::gil_scoped_release release;
            return ex.run(cmd, cwd, timeout, overlay);
          },
          py::arg("cmd"), py::arg("cwd"), py::arg("timeout") = kDefaultRunTimeoutS, py::arg("env") = py::none(),
          "Runs cmd in cwd (env entries over the process environment); never raises for the command's sake.");
  py::list all;
  for (const char* name : {"ExecResult", "SubprocessExecutor"}) all.append(name);
  m.attr("__all__") = all;
}

void bind_live(py::module_& m) {
  RecordBinder<LiveBringupResult>(m, "LiveBringupResult", "Everything one live launch of a workspace gathered.")
      .field("launched", &LiveBringupResult::launched)
      .field("survived_settle", &LiveBringupResult::survived_settle)
      .field("launch_log", &LiveBringupResult::launch_log)
      .field("node_names", &LiveBringupResult::node_names)
      .field("tf_edges", &LiveBringupResult::tf_edges)
      .field("joint_states", &LiveBringupResult::joint_states)
      .field("controllers", &LiveBringupResult::controllers)
      .field("observer_error", &LiveBringupResult::observer_error)
      .field("ros_domain_id", &LiveBringupResult::ros_domain_id)
      .field("mission_evidence", &LiveBringupResult::mission_evidence)
      .field("costmap", &LiveBringupResult::costmap)
      .field("recording_paths", &LiveBringupResult::recording_paths)
      .repr()
      .finish(3);

  // The holder is a shared_ptr, the same kind of pointer that _start_bag_recording returns, so
  // Python takes a share in the ownership. exit_code() is dereferenced just after poll() or
  // wait_for() has reported an exit.
  py::class_<RunningProgram, std::shared_ptr<RunningProgram>>(m, "_ChildProcess", "A started recorder: its pid, poll() and wait(timeout).")
      .def_property_readonly("pid", &RunningProgram::pid)
      .def("poll", [](RunningProgram& p) { return p.poll() ? py::cast(*p.exit_code()) : py::none(); })
      .def(
          "wait",
          [](RunningProgram& p, double timeout) {
            // Declared outside the inner block because py::cast and py::none need the GIL, which
            // comes back when that block ends. A time-out gives None here, where
            // subprocess.Popen.wait() would raise TimeoutExpired.
            bool exited = false;
            {
              py::gil_scoped_release release;
              exited = p.wait_for(timeout);
            }
            return exited ? py::cast(*p.exit_code()) : py::none();
          },
          py::arg("timeout"));

  // pybind11 refuses a base class that is not registered yet, so bind_executor must have run
  // before this line.
  py::class_<LiveSubprocessExecutor, SubprocessExecutor>(m, "LiveSubprocessExecutor",
                                                         "The executor that launches, observes and tears down a built workspace.")
      .def(py::init<bool, std::optional<int>>(), py::arg("can_launch_live") = false, py::arg("ros_domain_id") = py::none())
      .def_readwrite("ros_domain_id", &LiveSubprocessExecutor::ros_domain_id)
      .def("can_launch", &LiveSubprocessExecutor::can_launch, "ros2, colcon and one of gz, gazebo, ign on PATH.")
      .def(
          "_start_bag_recording",
          [](LiveSubprocessExecutor& ex, const std::filesystem::path& ws_dir, const std::filesystem::path& bag_dir,
             const EnvOverlay& domain_env) {
            try {
              return std::shared_ptr<RunningProgram>(ex.start_bag_recording(ws_dir, bag_dir, domain_env));
            } catch (const std::system_error& e) {
              raise_os_error(e);
            }
          },
          py::arg("ws_dir"), py::arg("bag_dir"), py::arg("domain_env"))
      .def(
          "launch_and_observe",
          [](LiveSubprocessExecutor& ex, const std::filesystem::path& ws_dir, const std::string& bringup_pkg,
             double settle_time, double observe_time, const std::optional<std::vector<std::string>>& launch_args) {
            try {
              // Declared inside the try so that unwinding destroys it before the handler runs.
              // Ahead of the try it would still be in force while raise_os_error calls Python.
              py::gil_scoped_release release;
              return ex.launch_and_observe(ws_dir, bringup_pkg, settle_time, observe_time,
                                           launch_args.value_or(std::vector<std::string>{}));
            } catch (const std::system_error& e) {
              raise_os_error(e);  // the GIL is held again here
            }
          },
          py::arg("ws_dir"), py::arg("bringup_pkg"), py::kw_only(), py::arg("settle_time") = kDefaultSettleTimeS,
          py::arg("observe_time") = kDefaultObserveTimeS, py::arg("launch_args") = py::none(),
          "Launches bringup.launch.py of bringup_pkg in the built workspace, probes, records and observes it, "
          "tears it down and returns the LiveBringupResult.");

  m.def(
      "_terminate",
      [](py::object proc, double timeout) {
        // A recorder started by this module is driven in C++ alone, so other Python threads may
        // run during the waits. Any other object goes through PopenHandle, whose calls all run
        // Python code, so that path keeps the GIL.
        if (py::isinstance<RunningProgram>(proc)) {
          RunningProgram& own = proc.cast<RunningProgram&>();
          py::gil_scoped_release release;
          terminate(own, timeout);
          return;
        }
        PopenHandle handle(std::move(proc));
        terminate(handle, timeout);
      },
      py::arg("proc"), py::arg("timeout") = kTerminateTimeoutS,
      "SIGINT to the process's group, up to timeout seconds, then SIGKILL and up to 5 seconds more.");
  m.def("_strip_ansi", [](const std::string& text) { return strip_ansi_colours(text); }, py::arg("text"),
        "The text without terminal colour sequences (ESC [ digits and ; m).");
  m.attr("_ROS_DOMAIN_ID_RANGE") = py::make_tuple(kRosDomainIdMin, kRosDomainIdMax);
  m.attr("_OBSERVER_SCRIPT") = observer_script().string();
  // Matches "ESC[1;31m" and the bare "ESC[m" alike. _strip_ansi does not consult this attribute,
  // so replacing the pattern from Python leaves that function as it is.
  m.attr("_ANSI_ESCAPE_RE") = py::module_::import("re").attr("compile")("\x1b\\[[0-9;]*m");
  py::list all;
  for (const char* name : {"LiveSubprocessExecutor", "LiveBringupResult"}) all.append(name);
  m.attr("__all__") = all;
}

}  // namespace

void bind_verify_live(py::module_& verify) {
  py::module_ executor = submodule(verify, "executor", "The release gate's process backends");
  bind_executor(executor);
  py::module_ live = submodule(verify, "live", "Launching a built workspace and observing it");
  bind_live(live);
  // Binds the same objects under a second name, so isinstance agrees whichever path a caller
  // imports from. The names must exist in live, hence after bind_live.
  for (const char* name : {"LiveSubprocessExecutor", "LiveBringupResult"}) verify.attr(name) = live.attr(name);
}

}  // namespace kinemora::python
