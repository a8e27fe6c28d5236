// kinemora.corpus.mine_schema and kinemora.corpus.ground_archetypes: the
// archetype schema tools over the multi-format corpus tables, their report
// builders and main from Python.
#include "casters.hpp"
#include "command_main.hpp"

#include "kinemora/cli/schema_commands.hpp"
#include "kinemora/corpus/archetype_grounding.hpp"
#include "kinemora/corpus/archetype_refine.hpp"
#include "kinemora/corpus/schema_mining.hpp"
#include "kinemora/corpus/schema_report.hpp"

namespace kinemora::python {

// Fills two tool modules under `corpus`, each with builders, a Markdown renderer and a command
// main. In `mine_schema` the dict from build_report is passed on to render_md. In
// `ground_archetypes` the proposals from build_proposals go to render_report for reading, or to
// apply_proposals, which changes the archetype library. The steps exchange plain JSON-able data
// and nothing here keeps state between calls, so a caller can inspect or store a result before the
// next step.
void bind_schema_mining(py::module_& corpus) {
  py::module_ mine = submodule(corpus, "mine_schema", "Per-class statistics of the corpus tables against the archetypes");
  // The thresholds are copied into Python objects when the module is set up, so assigning a new
  // value from Python does not change what the C++ report uses.
  mine.attr("MIN_CLASS_SUPPORT") = corpus::kMinClassSupport;
  mine.attr("MIN_TOKEN_SUPPORT") = corpus::kMinTokenSupport;
  mine.def(
      "build_report",
      [](const std::filesystem::path& robots, const std::filesystem::path& joints,
         const std::optional<std::filesystem::path>& archetypes) {
        return corpus::build_schema_report(robots, joints, archetypes);
      },
      py::arg("robots_path"), py::arg("joints_path"), py::arg("archetypes_path") = py::none(),
      "The schema report (a dict) of the two corpus tables; the shipped library when archetypes_path is None.");
  mine.def("render_md", &corpus::render_schema_md, py::arg("report"), "schema_report.md of a report.");
  bind_command_main(mine, "kinemora-mine-schema", &cli::mine_schema_main);

  py::module_ ground = submodule(corpus, "ground_archetypes", "Archetype DOF ranges grounded in corpus robots");
  ground.attr("MIN_SUPPORT") = corpus::kMinSupport;
  ground.def(
      "build_proposals",
      [](const std::filesystem::path& robots, const std::optional<std::filesystem::path>& archetypes) {
        return corpus::build_proposals(robots, archetypes);
      },
      py::arg("robots_path"), py::arg("archetypes_path") = py::none(),
      "One proposal (a dict) per archetype of the library, in library order.");
  ground.def("render_report", &corpus::render_grounding_md, py::arg("proposals"), "archetype_grounding.md of proposals.");
  ground.def(
      "apply_proposals",
      [](const Json& proposals, const std::optional<std::filesystem::path>& archetypes) {
        // The result struct is flattened to a plain tuple, so position carries the meaning: (2, 5)
        // reads as two archetypes changed through five keys. Callers that unpack it depend on this
        // order.
        const corpus::AppliedRefinements done = corpus::apply_proposals(proposals, archetypes);
        return py::make_tuple(done.archetypes, done.keys);
      },
      py::arg("proposals"), py::arg("archetypes_path") = py::none(),
      "Writes the 'refine' verdicts into the library after a backup; returns (archetypes changed, keys changed).");
  bind_command_main(ground, "kinemora-ground-archetypes", &cli::ground_archetypes_main);
}

}  // namespace kinemora::python
