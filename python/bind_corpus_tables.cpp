// kinemora.corpus.build_catalog (the multi-format corpus tables),
// kinemora.corpus.priors (the lexical joint prior table) and
// kinemora.corpus.train_priors (the motion prior table): the builders and the
// command-line entries, so the retraining program chains them in one process.
#include <iostream>

#include "casters.hpp"
#include "command_main.hpp"

#include "kinemora/cli/build_catalog_command.hpp"
#include "kinemora/cli/prior_commands.hpp"
#include "kinemora/corpus/catalog_tables.hpp"
#include "kinemora/corpus/joint_prior_table.hpp"
#include "kinemora/corpus/motion_prior_table.hpp"

namespace kinemora::python {

// An argv that was passed in is used as given, even an empty list, which means no arguments. Only
// None falls back to the interpreter's own sys.argv. This reads Python objects, so the caller must
// hold the interpreter lock.
std::vector<std::string> command_args(const std::optional<std::vector<std::string>>& argv) {
  if (argv) return *argv;
  std::vector<std::string> args;
  py::list sys_argv = py::module_::import("sys").attr("argv");
  // Counting starts at 1 because sys.argv[0] is the script, not an argument: ['prog', '--out',
  // 'x'] gives ['--out', 'x']. An empty sys.argv gives an empty list, as the loop body is then not
  // entered.
  for (std::size_t i = 1; i < sys_argv.size(); ++i) args.push_back(py::str(sys_argv[i]));
  return args;
}

// Adds a "main" function to the given module that wraps one command-line entry. The lambda keeps
// the bare program pointer for as long as the module lives, so the text must outlive this call;
// the string literals passed below do.
void bind_command_main(py::module_& m, const char* program, CommandEntry entry) {
  m.def(
      "main",
      [program, entry](const std::optional<std::vector<std::string>>& argv) {
        const std::vector<std::string> args = command_args(argv);
        // Python keeps its own buffer in front of standard output, apart from std::cout. Flushing
        // it first keeps text printed earlier from Python ahead of the command's output.
        py::module_::import("sys").attr("stdout").attr("flush")();
        // From here on the command works on C++ values, so other Python threads may run. Reading
        // argv and flushing sys.stdout need the interpreter lock and so come before this line.
        py::gil_scoped_release release;
        kinemora::cli::Console console{std::cout, std::cerr, program};
        const int code = entry(args, console);
        // Pushes the command's text out before control returns to Python, so that a later print
        // from the calling program does not overtake it.
        std::cout.flush();
        return code;
      },
      py::arg("argv") = py::none(),
      (std::string("Runs ") + program + " with argv (sys.argv[1:] when None); returns the exit code.").c_str());
}

void bind_corpus_tables(py::module_& corpus) {
  using namespace kinemora::corpus;
  py::module_ b = submodule(corpus, "build_catalog", "The multi-format corpus tables built from the dataset catalog");
  b.def(
      "build",
      [](const std::filesystem::path& catalog, const std::filesystem::path& out, bool permissive_only) {
        // The paths are already C++ values here. The guard ends with the lambda, so pybind11 holds
        // the lock again when it turns the returned report into a Python object.
        py::gil_scoped_release release;
        return build_catalog_tables(catalog, out, permissive_only);
      },
      py::arg("catalog_path"), py::arg("out_dir"), py::kw_only(), py::arg("permissive_only") = false,
      "Writes robots.jsonl, joints.jsonl and build_report.json into out_dir; returns the report.");
  b.def("_clean_limit", &clean_limit, py::arg("lim"),
        "The finite lower, upper, effort and velocity of a limit below the 1e6 sentinel, as floats; None when none.");
  bind_command_main(b, "kinemora-build-catalog", &kinemora::cli::build_catalog_main);

  py::module_ p = submodule(corpus, "priors", "The lexical joint prior table (joint_priors.json)");
  p.def(
      "build_priors",
      [](const std::filesystem::path& joints, bool permissive_only,
         const std::optional<std::filesystem::path>& shapes_from) {
        py::gil_scoped_release release;
        return build_joint_priors(joints, {.permissive_only = permissive_only, .shapes_from = shapes_from});
      },
      py::arg("joints_jsonl"), py::kw_only(), py::arg("permissive_only") = false, py::arg("shapes_from") = py::none(),
      "The table mined from a joint table, with shape buckets from an examples file when one exists.");
  p.def("_build_shapes", &build_shape_buckets, py::arg("examples_jsonl"),
        "The shape buckets (signature -> counts and median limit ranges) of a geometry examples file.");
  bind_command_main(p, "kinemora-priors", &kinemora::cli::priors_main);

  py::module_ t = submodule(corpus, "train_priors", "The motion prior table (motion_priors.json)");
  // The licence filter is on by default here, while build and build_priors above leave it off
  // unless asked.
  t.def(
      "build_motion_priors",
      [](const std::filesystem::path& joints, bool permissive_only) {
        py::gil_scoped_release release;
        return build_motion_priors(joints, permissive_only);
      },
      py::arg("joints_jsonl"), py::kw_only(), py::arg("permissive_only") = true,
      "The table mined from the multi-format joint table; permissively licensed rows only unless switched off.");
  bind_command_main(t, "kinemora-train-priors", &kinemora::cli::train_priors_main);
}

}  // namespace kinemora::python
