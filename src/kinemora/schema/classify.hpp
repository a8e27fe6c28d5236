#pragma once
// The robot-class vote: one coarse class out of kClasses with a confidence in
// 0..1, from name keywords first and the joint-count signature second.
//
// classify_robot(name_tokens, names, dof):
//   tokens = name_tokens (used unchanged) + the a-z runs of each non-empty name
//   in `names` (lower-cased, split at anything that is not a-z, no stop words);
//   a class scores one hit per keyword of its table that occurs as a substring
//   of the tokens joined by blanks. With any hit, the top score wins (ties go
//   to the first class of the priority order gripper, drone, quadruped,
//   humanoid, wheeled, leg, arm) with confidence
//   round(min(0.95, 0.55 + 0.1*top + 0.1*margin), 3). Without a hit the
//   degree-of-freedom signature decides with confidence 0.5, or ("other", 0.0).
//
// classify_from_parts_and_joints(parts, joints, robot_class): ("drone", 0.9)
// as soon as a joint carries the rotor source tag; otherwise the vote over the
// shared tokenizer's tokens of robot_class, the part names and the joints'
// child names, plus the raw-name tokens of robot_class alone (so a model code
// such as "UR5" or "Go1" votes as it does in classify_robot's names; part
// names are not read raw, as their numbering would hit the short codes), with
// the joint kinds counted into the signature.
// Pure functions over constant tables; never fail on well-formed records.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::schema {

// Result classes, in priority order followed by "other".
inline constexpr std::array<std::string_view, 8> kClasses = {
    "gripper", "drone", "quadruped", "humanoid", "wheeled", "leg", "arm", "other"};

// Class name to its keywords, in table order (gripper, arm, quadruped,
// humanoid, wheeled, drone, leg).
const std::vector<std::pair<std::string, std::vector<std::string>>>& class_keywords();

// Degree-of-freedom signature: "movable", "revolute", "prismatic",
// "continuous" counts; a missing key counts as 0.
using DofSignature = std::map<std::string, int>;

struct RobotClass {
  std::string name;
  double confidence = 0.0;
  bool operator==(const RobotClass&) const = default;
};

// Keyword hits per class, classes in table order, only classes with a hit.
std::vector<std::pair<std::string, int>> lexical_scores(const std::vector<std::string>& tokens);

// The class the signature alone gives, if any.
std::optional<std::string> structural_class(const DofSignature& dof);

RobotClass classify_robot(const std::vector<std::string>& name_tokens = {},
                          const std::vector<std::string>& names = {},
                          const DofSignature& dof = {});

// Class keywords mined from labelled robots: per class label, the tokens of
// four or more characters used by at least `min_support` labelled records of
// which at least 80 % carry that one label. Records are objects with
// "robot_class" (text; missing, empty or "other" skips the record) and
// "tokens" (texts; missing: none; a record counts a token once). Labels of
// kClasses come first in that order, other labels after them in the order
// their first token was accepted; each token list is sorted ascending; labels
// without a token are left out. Reads the records only.
std::vector<std::pair<std::string, std::vector<std::string>>> mine_class_keywords(const Json& robot_records,
                                                                                 int min_support = 3);

RobotClass classify_from_parts_and_joints(const std::vector<AssemblyPart>* parts,
                                          const std::vector<JointPrediction>* joints,
                                          const std::optional<std::string>& robot_class = std::nullopt);

}  // namespace kinemora::schema
