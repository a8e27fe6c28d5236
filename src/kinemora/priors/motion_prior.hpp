#pragma once
// Motion priors: limit ranges, effort, velocity and actuated intent that a
// table of real robot descriptions gives per robot class, name token and
// joint kind.
//
// The table ("joints/motion_priors.json" of the data folder) is a JSON object
// that must hold "kind"; its four tiers "class_token" (class TAB token TAB
// kind), "token" (token TAB kind), "class" (class TAB kind) and "kind" map a
// bucket key to a bucket with optional "n", "limits" (kind -> {"lower",
// "upper"}), "effort" and "velocity" (kind -> number) and "actuated_frac".
// Kinds are "revolute", "prismatic" and "continuous"; classes are those of
// kCorpusClasses.
//
// motion_priors_enabled(): false exactly when KINEMORA_NO_MOTION_PRIORS is
// "1" (read at every call).
// load_motion_priors(path): as load_priors, for this table.
// canonical_robot_class(text): trimmed and lower-cased; empty -> "other"; a
// class of the vocabulary (blanks read as '_') is itself; otherwise the
// robot-class vote over its name tokens, "other" outside the vocabulary.
// Memoised (256 entries, least recently used dropped), thread-safe.
// auto_class(parts, joints): the robot-class vote over the part names and the
// joints' child names with the joints' kind counts as signature.
//
// suggest_motion(class, name, kind, table, role): the first useful bucket of
// the tiers in the order above, where the token tiers try the tokens of
// `name` then those of `role` not already among them, keeping the bucket of
// largest "n" (the earlier token on ties). A bucket is useful when it has a
// range, an effort or a velocity for the kind, or an actuated fraction. A
// range entry without "lower"/"upper", or a value that is not a number,
// throws std::invalid_argument naming it.
//
// apply_motion_priors(parts, joints, settings): for each revolute, prismatic
// or continuous joint that is not a mimic follower, the suggestion for its
// child. Limits are set on a revolute joint (whatever it holds) or on a
// prismatic one without limits, unless its source or limits_source begins
// with a kMotionAuthoritySources prefix or its limits_source with
// "corpus:motion(": limits_source becomes "corpus:motion(<tier>)" for the
// three specific tiers and "corpus:motion-weak" for the kind tier. An absent
// `actuated` becomes true at a fraction >= 0.85 and false at <= 0.15 unless
// the source is authoritative. settings.only_children, when set, limits this
// to the joints whose child it holds (joints made after the priors pass ask
// the table as every joint did, the class still read off the whole robot
// when settings.robot_class names none). Returns the report {"limits_filled",
// "intent_filled", "weak_filled", "robot_class", "events"}.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/priors/table_file.hpp"

namespace kinemora::priors {

inline constexpr std::array<std::string_view, 8> kCorpusClasses = {"arm",   "drone", "gripper",   "humanoid",
                                                                   "leg",   "other", "quadruped", "wheeled"};
inline constexpr std::array<std::string_view, 3> kSpecificTiers = {"class_token", "token", "class"};
inline constexpr double kActuatedDecisive = 0.85;

bool motion_priors_enabled();

std::filesystem::path motion_priors_path();

TablePtr load_motion_priors(const std::optional<std::filesystem::path>& path = std::nullopt);

// "revolute", "prismatic", "continuous"; none for the other kinds.
std::optional<std::string_view> kind_key(JointKind kind);

std::string canonical_robot_class(const std::optional<std::string>& robot_class);

std::string auto_class(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints);

struct MotionSuggestion {
  std::string tier;
  std::int64_t support = 0;
  std::optional<std::pair<double, double>> limits;
  std::optional<double> effort;
  std::optional<double> velocity;
  std::optional<double> actuated_frac;
};

// The map form: "tier", "support", then only the entries present.
Json to_json(const MotionSuggestion& s);

std::optional<MotionSuggestion> suggest_motion(const std::optional<std::string>& robot_class, std::string_view name,
                                               JointKind kind, const Json* table = nullptr,
                                               const std::optional<std::string>& role = std::nullopt);

// Name-level actuated suggestion from the default motion prior table: the
// actuated fraction of suggest_motion(no class, name, kind; kind absent:
// revolute) >= 0.85 gives true, <= 0.15 false; no fraction or one in between
// gives absent.
std::optional<bool> actuated_prior(std::string_view name, const std::optional<JointKind>& kind = std::nullopt);

struct MotionPriorSettings {
  std::optional<std::string> robot_class;
  bool enabled = true;
  const Json* priors = nullptr;  // null: the default table
  std::map<std::string, std::string> roles;  // child part name -> structural role
  const std::set<std::string>* only_children = nullptr;  // null: every joint; else the joints with these children
};

Json apply_motion_priors(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                         const MotionPriorSettings& settings = {});

// The conversion's form: the default table; an error from a malformed table
// entry is warned once and the joints come back as they were.
std::vector<JointPrediction> motion_prior_pass(const std::vector<AssemblyPart>& parts,
                                               std::vector<JointPrediction> joints,
                                               const std::optional<std::string>& robot_class,
                                               const std::map<std::string, std::string>& roles,
                                               const std::set<std::string>* only_children = nullptr);

// Forgets the motion table and the canonical classes (clear_prior_caches).
void clear_motion_caches();

}  // namespace kinemora::priors
