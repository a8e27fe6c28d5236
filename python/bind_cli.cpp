// kinemora.cli (main, simple_main) and kinemora.review.apply_review.
#include "casters.hpp"
#include "command_main.hpp"

#include "kinemora/cli/commands.hpp"
#include "kinemora/cli/simple.hpp"
#include "kinemora/pipeline/apply.hpp"

namespace kinemora::python {

// Both program entry points and apply_review follow one pattern: the arguments become plain C++
// values first, the GIL is dropped for the run, and the result turns into a Python object only
// after the lock is held again.
void bind_cli(py::module_& m) {
  py::module_ cli = submodule(m, "cli", "The command-line programs");
  // argv excludes the program name, as sys.argv[1:]. The streams are the
  // process's own (file descriptors 1 and 2).
  cli.def(
      "main",
      [](const std::optional<std::vector<std::string>>& argv) {
        // This runs before the GIL is released, so command_args may still use the interpreter when
        // argv is None. The vector it returns is owned here and can be read without the lock.
        const std::vector<std::string> args = command_args(argv);
        py::gil_scoped_release release;
        return kinemora::cli::main(args);
      },
      py::arg("argv") = py::none(), "Runs tarvell-urdf with argv; returns the exit code.");
  cli.def(
      "simple_main",
      [](const std::vector<std::string>& argv) {
        // argv is already a C++ vector at this point, so nothing below touches a Python object.
        // Unlike main, this entry has no default and does not accept None.
        py::gil_scoped_release release;
        return kinemora::cli::simple_main(argv);
      },
      py::arg("argv"), "Runs tarvellurdf INPUT OUTPUT.urdf; returns the exit code.");

  py::module_ review = submodule(m, "review", "Review documents and apply");
  py::class_<kinemora::pipeline::ApplyResult>(
      review, "ApplyResult",
      "What apply_review returns: the new ConversionResult, how many joints the review changed, and one "
      "correction record (a dict) per changed joint.")
      .def_readonly("result", &kinemora::pipeline::ApplyResult::result)
      .def_readonly("num_joints_changed", &kinemora::pipeline::ApplyResult::num_joints_changed)
      .def_property_readonly("corrections", [](const kinemora::pipeline::ApplyResult& r) {
        // Each read of the property builds a new list, so changing that list in Python leaves the
        // ApplyResult as it was.
        py::list out;
        for (const auto& c : r.corrections) out.append(json_to_python(c));
        return out;
      });
  review.def(
      "apply_review",
      [](const std::filesystem::path& review_path, const std::optional<std::filesystem::path>& out_dir,
         const std::optional<pipeline::PipelineOptions>& options, bool log) {
        // The guard ends with the lambda body, before pybind11 wraps the returned ApplyResult,
        // which needs the GIL.
        py::gil_scoped_release release;
        return kinemora::pipeline::apply_review(review_path, out_dir, options, log);
      },
      py::arg("review_path"), py::arg("out_dir") = py::none(), py::arg("options") = py::none(),
      py::arg("log") = true,
      "apply_review(review_path, out_dir=None, options=None, log=True) -> ApplyResult\n\n"
      "Re-runs the conversion a review document names with its human-edited joints. out_dir defaults to the "
      "review file's folder; options to the conversion's own, as the document records them (else "
      "PipelineOptions()); the review document is never rewritten, and a package written into another "
      "out_dir gets it as <robot>.review.json, replacing an earlier conversion's there; log appends "
      "the corrections to dataset/corrections.jsonl under out_dir. A source that is gone raises "
      "EmptyInputError, a malformed document InvalidReviewError.");
  // The package root gets the same function object as the submodule. This has to follow the def
  // above, because reading an attribute that does not exist yet raises AttributeError.
  m.attr("apply_review") = review.attr("apply_review");
}

}  // namespace kinemora::python
