/*
 * Finds the best-scoring reading of a joint list by turning uncertain movable joints into fixed
 * ones. search_best scores each candidate through its local evaluate, which counts movable joints
 * with n_movable and, when asked, calls sim_plausibility to build and simulate the model.
 * Hypotheses share no joint storage, so a demotion in one leaves the others as they were.
 */
#include "kinemora/search/hypothesis.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <stdexcept>
#include <system_error>

#include "kinemora/assemble/build_robot.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/temp_folder.hpp"
#include "kinemora/validate/simulate.hpp"

namespace kinemora::search {
namespace fs = std::filesystem;
namespace {

bool movable(JointKind k) {
  return k == JointKind::REVOLUTE || k == JointKind::CONTINUOUS || k == JointKind::PRISMATIC;
}

}  // namespace

int n_movable(const std::vector<JointPrediction>& joints) {
  return static_cast<int>(std::count_if(joints.begin(), joints.end(), [](const auto& j) { return movable(j.kind); }));
}

std::optional<double> sim_plausibility(const std::vector<AssemblyPart>& parts,
                                       const std::vector<JointPrediction>& joints) {
  if (!validate::simulate_available()) return std::nullopt;
  // Tested after engine availability, so a model with no movable joints earns 1.0 only where
  // simulation exists.
  if (n_movable(joints) == 0) return 1.0;
  try {
    TempFolder dir("kinemora-hyp-");
    std::optional<double> share;
    {
      // The builder records visual paths on the parts it is given: hand it copies.
      std::vector<AssemblyPart> copies = parts;
      // The inner block ends the builder, copies and report before the folder is removed; share is
      // declared outside to outlive them.
      const engine::RobotBuilder b = assemble::build_robot("hyp", copies, joints, dir.path() / "meshes");
      const fs::path urdf = dir.path() / "hyp.urdf";
      write_text_atomic(urdf, b.export_urdf());
      const validate::SimReport report = validate::simulate_urdf(urdf);
      if (report.available && !report.results.empty()) {
        // With 3 of 4 results passed the share is 0.75; the emptiness test above prevents a
        // division by zero.
        const auto passed = std::count_if(report.results.begin(), report.results.end(),
                                          [](const auto& r) { return r.passed; });
        share = static_cast<double>(passed) / static_cast<double>(report.results.size());
      }
    }
    if (!dir.remove()) return std::nullopt;
    return share;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

HypothesisResult search_best(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                             const SearchOptions& o) {
  // The input's kind per position: every hypothesis keeps the input's order.
  std::vector<JointKind> baseline_kind;
  // These positions stay valid in every hypothesis because no step adds, drops or reorders joints.
  std::vector<std::size_t> toggle_idx;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    baseline_kind.push_back(joints[i].kind);
    if (movable(joints[i].kind) && joints[i].confidence < o.uncertain_below) toggle_idx.push_back(i);
  }
  auto evaluate = [&](std::vector<JointPrediction> js) {
    HypothesisResult h;
    double score = 0.0;
    for (std::size_t i = 0; i < js.size(); ++i) {
      const double c = js[i].confidence;
      // At the default penalty and without simulation, a joint of confidence 0.5 gives 0.5 - 0.15
      // = 0.35 kept and 0.5 demoted; at 0.7 it gives 0.55 kept and 0.3 demoted.
      score += js[i].kind == baseline_kind[i] ? c : 1.0 - c;
    }
    h.n_movable = n_movable(js);
    score -= o.dof_penalty * h.n_movable;
    if (o.use_sim) {
      h.sim_pass = sim_plausibility(parts, js);
      // An absent share adds nothing, the same as a share of zero.
      if (h.sim_pass) score += o.sim_bonus * *h.sim_pass;
    }
    h.score = score;
    h.joints = std::move(js);
    return h;
  };

  HypothesisResult best = evaluate(joints);
  if (toggle_idx.empty()) return best;
  // At least one state must survive each round, since front() is read after the cut.
  const std::size_t width = static_cast<std::size_t>(std::max(1, o.beam));
  std::vector<HypothesisResult> beam_states = {best};
  for (std::size_t i : toggle_idx) {
    std::vector<HypothesisResult> next;
    next.reserve(2 * beam_states.size());
    for (auto& h : beam_states) {
      // Copied before h is moved from below. Confidence stays as it was, because evaluate needs it
      // for the 1 - c term.
      std::vector<JointPrediction> js = h.joints;
      js[i].kind = JointKind::FIXED;
      js[i].axis.reset();
      js[i].limits.reset();
      js[i].source = "search:demoted";
      next.push_back(std::move(h));
      next.push_back(evaluate(std::move(js)));
    }
    // Stable: a kept hypothesis ranks before its own demoted successor on ties.
    std::stable_sort(next.begin(), next.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    if (next.size() > width) next.resize(width);
    beam_states = std::move(next);
    if (beam_states.front().score > best.score) best = beam_states.front();
  }
  return best;
}

}  // namespace kinemora::search
