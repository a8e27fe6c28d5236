#pragma once
// Hypothesis search: which low-confidence movable joints are really fixed.
//
// Every visited hypothesis is scored with one reward:
//   agreement - dof_penalty * (movable joints) + sim_bonus * (physics pass share)
// where agreement adds a joint's confidence when its kind equals the input's
// kind at the same position and one minus it otherwise. Candidates are the
// movable joints (revolute, continuous, prismatic) whose confidence lies
// strictly below `uncertain_below`, toggled to fixed one at a time in
// ascending position by a beam search. The input is always scored first, so
// the result never scores below it. Nothing random; same inputs (and screen
// answers), same result. The caller's joints and parts are never changed.
#include <optional>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::search {

inline constexpr double kUncertainBelow = 0.85;
inline constexpr double kDofPenalty = 0.15;
inline constexpr double kSimBonus = 1.0;

struct HypothesisResult {
  std::vector<JointPrediction> joints;  // the hypothesis's own copies, in input order
  double score = 0.0;
  int n_movable = 0;
  std::optional<double> sim_pass;  // physics pass share, when asked for and measured
};

struct SearchOptions {
  bool use_sim = false;
  int beam = 4;  // at least 1
  double dof_penalty = kDofPenalty;
  double sim_bonus = kSimBonus;
  double uncertain_below = kUncertainBelow;
};

// Joints of kind revolute, continuous or prismatic.
int n_movable(const std::vector<JointPrediction>& joints);

HypothesisResult search_best(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                             const SearchOptions& options = {});

// The share of the model's non-fixed joints that pass the physics screen, in
// [0, 1]; 1.0 without movable joints; absent when no engine is built in, the
// screen could not run, or anything on the way failed. Builds the model in
// its own temporary folder, removed before it returns (links inside are
// removed, never followed). The caller's parts are not changed.
std::optional<double> sim_plausibility(const std::vector<AssemblyPart>& parts,
                                       const std::vector<JointPrediction>& joints);

}  // namespace kinemora::search
