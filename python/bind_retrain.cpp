// kinemora.ml.retrain (the retraining chain), kinemora.ml.schedule_retrain
// (when to retrain, the staging run and promotion), kinemora.ml.flywheel
// (correction summary and training rows) and kinemora.ml.auto_flywheel (the
// unattended sync): the command entries and the scheduler's operations.
#include <iostream>

#include "casters.hpp"
#include "command_main.hpp"

#include "kinemora/cli/auto_flywheel_command.hpp"
#include "kinemora/cli/corpus_commands.hpp"
#include "kinemora/cli/retrain.hpp"

namespace kinemora::python {

void bind_retrain(py::module_& m) {
  namespace rt = kinemora::cli::retrain;
  py::module_ ml = submodule(m, "ml", "Retraining of the learned joint models from the corpus and the corrections");
  py::module_ chain = submodule(ml, "retrain", "The retraining chain (kinemora-retrain)");
  // The unary plus turns the lambda, which captures nothing, into a plain function pointer, the
  // same kind of argument as &flywheel_main below. The wrapper also fixes the call to two
  // arguments.
  bind_command_main(
      chain, "kinemora-retrain",
      +[](const std::vector<std::string>& a, cli::Console& c) { return rt::retrain_main(a, c); });
  py::module_ fly = submodule(ml, "flywheel", "The correction summary and training rows (kinemora-flywheel)");
  bind_command_main(fly, "kinemora-flywheel", &kinemora::cli::flywheel_main);
  py::module_ sync = submodule(ml, "auto_flywheel", "The unattended sync (kinemora-auto-flywheel)");
  bind_command_main(
      sync, "kinemora-auto-flywheel",
      +[](const std::vector<std::string>& a, cli::Console& c) { return cli::auto_flywheel_main(a, c); });

  py::module_ s = submodule(ml, "schedule_retrain", "When to retrain, the staging run and promotion");
  // The default path is relative, so it is resolved against the working directory of the process
  // at the time of the call, not against the package.
  s.def(
      "count_corrections", [](const std::filesystem::path& p) { return rt::count_corrections(p); },
      py::arg("path") = std::filesystem::path("dataset/corrections.jsonl"),
      "Non-blank lines of the correction log; 0 when it is absent or unreadable.");
  // The caller gets a snapshot as a dict. Editing it does not change the file, but it can be
  // passed on to should_retrain.
  s.def(
      "load_state", [](const std::filesystem::path& p) { return json_to_python(rt::load_state(p).to_json()); },
      py::arg("path") = rt::kDefaultState, "The state file as a dict (a fresh state when absent or unreadable).");
  s.def(
      "should_retrain",
      [](py::handle state, std::int64_t corrections, long long min_new, double max_age_days,
         std::optional<double> now) {
        rt::RetrainState st;
        // A state that cannot be read is not an error for the caller. from_json must return a
        // complete record before the assignment takes place, so on an exception st is still the
        // default state and not a half-filled one, and the decision is made from that.
        try {
          st = rt::RetrainState::from_json(python_to_json(state));
        } catch (const std::exception&) {
        }
        // The state and the count both come from the caller, typically from load_state and
        // count_corrections, and this binding reads neither file itself. now stays an empty
        // optional when it is None.
        const rt::Decision d = rt::should_retrain(st, corrections, min_new, max_age_days, now);
        return py::make_tuple(d.fire, d.reason);
      },
      py::arg("state"), py::kw_only(), py::arg("corrections"), py::arg("min_new") = rt::kMinNew,
      py::arg("max_age_days") = rt::kMaxAgeDays, py::arg("now") = py::none(),
      "(fire, reason) for a state dict and the current correction count.");
  s.def(
      "run",
      [](const std::string& datasets, const std::filesystem::path& out, const std::filesystem::path& state_path,
         const std::filesystem::path& corrections_path, long long min_new, double max_age_days, bool force,
         const std::vector<std::string>& retrain_argv) {
        // The options are set by field name, so a RunOptions field not mentioned here keeps its
        // C++ default.
        rt::RunOptions o;
        o.datasets = datasets;
        o.out = out;
        o.state_path = state_path;
        o.corrections_path = corrections_path;
        o.min_new = min_new;
        o.max_age_days = max_age_days;
        o.force = force;
        o.retrain_argv = retrain_argv;
        // Python's sys.stdout and std::cout have separate buffers. Without this flush, text
        // printed earlier from Python could appear after the output of the run. It calls into
        // Python, so it has to come before the lock is let go.
        py::module_::import("sys").attr("stdout").attr("flush")();
        py::gil_scoped_release release;
        // The console is tied to the C++ streams of the process, so a sys.stdout replaced in
        // Python, for example by redirect_stdout, does not capture what the run writes to it.
        cli::Console console{std::cout, std::cerr, "kinemora.ml.schedule_retrain"};
        const rt::RetrainResult r = rt::run(o, console);
        // The counterpart of the flush above: the run's text leaves the C++ buffer before Python
        // can print again.
        std::cout.flush();
        // Building the result dict needs the lock, while release is still in scope. The guards are
        // undone in reverse order: acquire gives the lock back first, then release takes it again
        // for the return to Python.
        py::gil_scoped_acquire acquire;
        return json_to_python(r.to_json());
      },
      py::kw_only(), py::arg("datasets"), py::arg("out") = rt::kDefaultOut, py::arg("state_path") = rt::kDefaultState,
      py::arg("corrections_path") = std::filesystem::path("dataset/corrections.jsonl"),
      py::arg("min_new") = rt::kMinNew, py::arg("max_age_days") = rt::kMaxAgeDays, py::arg("force") = false,
      py::arg("retrain_argv") = std::vector<std::string>{},
      "Retrains into <out>_staging when due (or forced) and promotes into <out>/models unless a held-out score "
      "fell; returns the result dict (ran, reason, promoted, old_score, new_score, n_models, error).");
}

}  // namespace kinemora::python
