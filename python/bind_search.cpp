// kinemora.search: the hypothesis search over uncertain movable joints and
// its physics plausibility screen, a library entry point of its own.
#include "casters.hpp"
#include "record_binder.hpp"

#include "kinemora/search/hypothesis.hpp"

namespace kinemora::python {

// Exposes the beam search and the physics screen as two independent calls on the same pair of
// inputs, parts and joints. search_best returns a HypothesisResult record, while sim_plausibility
// gives only the share, for a caller who already has the joints to judge.
void bind_search(py::module_& m) {
  py::module_ s = submodule(m, "search", "Search over which uncertain movable joints are really fixed");
  RecordBinder<search::HypothesisResult>(s, "HypothesisResult",
                                         "One scored hypothesis: its own joint copies, reward, movable count and "
                                         "physics pass share (None when not measured).")
      .field("joints", &search::HypothesisResult::joints)
      .field("score", &search::HypothesisResult::score)
      .field("n_movable", &search::HypothesisResult::n_movable)
      .field("sim_pass", &search::HypothesisResult::sim_pass)
      .finish(3);
  s.def(
      "search_best",
      [](const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints, bool use_sim, int beam,
         double dof_penalty, double sim_bonus, double uncertain_below) {
        // The braces fill the options by position, so this order must match the member order of
        // the options type. Two neighbouring doubles swapped here would still compile and would
        // silently change the scoring.
        return search::search_best(parts, joints, {use_sim, beam, dof_penalty, sim_bonus, uncertain_below});
      },
      py::arg("parts"), py::arg("joints"), py::kw_only(), py::arg("use_sim") = false, py::arg("beam") = 4,
      py::arg("dof_penalty") = search::kDofPenalty, py::arg("sim_bonus") = search::kSimBonus,
      py::arg("uncertain_below") = search::kUncertainBelow,
      "The best hypothesis of a beam search that demotes low-confidence movable joints to fixed; the input "
      "joints are scored first and never changed.");
  // Callers must test for None explicitly: 0.0 means that no movable joint passed, yet both count
  // as false in Python.
  s.def("sim_plausibility", &search::sim_plausibility, py::arg("parts"), py::arg("joints"),
        "Share of the model's non-fixed joints that pass the physics screen, in [0, 1]; 1.0 without movable "
        "joints; None when the screen could not run. Leaves no files and does not change the parts.");
}

}  // namespace kinemora::python
