#pragma once
// The robot signature: a small summary of a robot by structure and names
// alone, and the one similarity measure between two signatures.
//
// A signature is a JSON record {"dof", "type_hist", "tokens", "robot_class"}:
//   dof        {"movable", "revolute", "prismatic", "continuous"} counts,
//              movable = revolute + prismatic + continuous;
//   type_hist  joint-kind text -> count, keys in order of first appearance;
//   tokens     the distinct name tokens, sorted;
//   robot_class the archetype classifier's class ("arm", "gripper", ...).
// An index row (robot_index.json) is a signature with identity and
// statistics keys added; readers ignore keys they do not know.
//
// signature_from_joints(parts, joints): the signature of a converted
// assembly. Tokens are the shared tokenizer's tokens of every part's mesh name
// and then every joint's child name; the class is classify_robot over that
// whole token list (repeats kept) and the dof record. Reads only.
//
// similarity(query, row) -> [0, 1], rounded to 4 decimals (ties to even):
//   0.35 x cosine of the dof vectors (movable, revolute, prismatic, continuous)
// + 0.25 x cosine of the joint-type share vectors (revolute, continuous,
//          prismatic, fixed: each count over the sum of those four; other
//          kinds are ignored, a zero sum counts as 1)
// + 0.3  x Jaccard index of the two token sets
// + 0.1  when the query's robot_class is set, not empty, and equal (exact
//          text) to the row's.
// A cosine with a vector of norm below 1e-9 is 0; a Jaccard index with an
// empty set is 0. Absent keys take their defaults (empty record, empty list,
// no class); counts may be integers or reals. Throws std::invalid_argument
// for a "dof", "type_hist" or "tokens" that is present but not a record (a
// list for tokens), null included, or a count that is not a number. Pure;
// any thread may call it.
#include <map>
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::retrieval {

inline constexpr double kWeightDof = 0.35;
inline constexpr double kWeightType = 0.25;
inline constexpr double kWeightToken = 0.3;
inline constexpr double kWeightClass = 0.1;

// The dof record and the type histogram of a joint list (the first two
// signature keys), with the dof counts as the class vote takes them.
struct JointCounts {
  Json dof;
  Json type_hist;
  std::map<std::string, int> dof_counts;
};
JointCounts count_joints(const std::vector<JointPrediction>& joints);

Json signature_from_joints(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints);

double similarity(const Json& query, const Json& row);

}  // namespace kinemora::retrieval
