#pragma once
// Name and shape priors: joint types and limit ranges that a table of real
// robot descriptions gives for a part's name tokens and its shape bucket.
//
// The table ("joints/joint_priors.json" of the data folder) is a JSON object
// with "tokens" (name token -> entry), optionally "shapes" (shape bucket ->
// entry) and "global_limits" (type -> limit record). An entry holds "n" (its
// number of corpus joints; missing reads as 0), "types" (type text -> count,
// in file order) and "limits" (type -> limit record); a limit record holds
// "lower", "upper" (radians, metres for prismatic) and "n". Members of the
// wrong JSON type are skipped; a limit record that qualifies on "n" but lacks
// "lower" or "upper", or holds one that is not a number, makes the lookup
// throw std::invalid_argument naming it.
//
// priors_enabled(): false exactly when KINEMORA_NO_PRIORS is "1" (read at
// every call).
// load_priors(path): the table from `path` (default file when absent or
// empty), or an empty object when there is none (see read_prior_table). One
// cached table per process, keyed by the argument; thread-safe.
//
// suggest_type(name, table): the token entries of tokenize(name) with n >= 8
// are summed per type (a repeated token counts each time); with a total of at
// least 12 and a winner (first of equal counts) whose share (purity) is at
// least 0.6 and whose type is a joint kind, a suggestion with confidence
// 0.55 + 0.29 * (purity - 0.6) / 0.4 (capped at purity 1).
// suggest_type_shape(features, table): the same from the entry of the shape
// bucket, which needs n >= 20 and counts totalling >= 20; confidence
// 0.55 + 0.23 * (purity - 0.6) / 0.4. A null table means the default one; a
// table that is passed, even an empty one, is used as it is.
//
// suggest_limits(name, kind, table, allow_global): revolute and prismatic
// only. The token limit record with the largest n (at least 6; the earlier
// token on equal n), else, when allowed, the type-wide record with n >= 6;
// the range only when upper > lower.
// suggest_limits_shape(features, kind, table): the shape bucket's record
// (n >= 6), the range only when upper > lower.
//
// apply_semantic_priors(parts, joints, settings): the name and shape priors
// over one conversion's joints, in place, returning the report
// {"promoted", "refined", "vetoed", "limits_filled", "shape_used", "events"}:
//   promote  a FIXED joint of confidence <= 0.6 whose child is named (or,
//            failing a name suggestion, shaped) like a moving part with
//            purity >= 0.7 and a confidence above the joint's, when its
//            source is not in kPriorTypeAuthoritySources and the child has
//            B-rep cylinders that give an axis. The new source is
//            "corpus:prior(<shape bucket or type>)"; a revolute joint's limits
//            come from the name, shape and type-wide ranges, else (-pi, pi);
//            a continuous or prismatic joint's are absent (the fill step may
//            then give the prismatic one a range).
//   refine   a REVOLUTE joint whose child's name says continuous (source not
//            in kPriorRefineProtectedSources) becomes continuous with no
//            limits, axis and confidence kept; source
//            "corpus:prior(continuous|<old>)" unless it began with "corpus:".
//   veto     a moving joint from a kPriorVetoEligibleSources producer whose
//            child's name says fixed with purity >= 0.9 and support >= 20
//            becomes FIXED with no axis or limits; source
//            "corpus:veto(<tokens joined by +>|<old>)". Tokens that are all
//            fastener words veto only a hardware-sized child
//            (joints::hardware_sized against the largest part's box). A name
//            never overturns geometry that is sure of itself: a joint whose
//            confidence on entering the pass is kVetoGeometryCeiling or more
//            keeps its kind.
//   fill     placeholder limits (joints::is_placeholder_limits) of a revolute
//            or prismatic joint whose source is not in
//            kPriorLimitAuthoritySources get the range found.
// The prefix tests read the source the joint had when the pass reached it.
// Lookup errors propagate; joints changed before stay changed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/priors/table_file.hpp"

namespace kinemora::priors {

using Limits = std::pair<double, double>;

inline constexpr int kMinTokenSupport = 8;
inline constexpr int kMinTotal = 12;
inline constexpr double kMinPurity = 0.6;
inline constexpr int kMinShapeSupport = 20;
inline constexpr double kMinShapePurity = 0.6;
inline constexpr int kMinLimitSamples = 6;
inline constexpr double kMinPromotePurity = 0.7;
inline constexpr double kPromoteMaxConfidence = 0.6;
inline constexpr double kMinVetoPurity = 0.9;
inline constexpr int kMinVetoSupport = 20;
// Geometric evidence at least this sure is not vetoed by a name: a generic
// word ("base", "arm") says what such parts usually do, the geometry what
// this one does.
inline constexpr double kVetoGeometryCeiling = 0.9;

bool priors_enabled();

// The default table file in the data folder (need not exist).
std::filesystem::path priors_path();

TablePtr load_priors(const std::optional<std::filesystem::path>& path = std::nullopt);

struct TypeSuggestion {
  std::string type;
  JointKind kind = JointKind::FIXED;
  double confidence = 0.0;
  double purity = 0.0;
  std::int64_t support = 0;
  std::vector<std::string> tokens;   // a name suggestion: the contributing tokens
  std::optional<std::string> shape;  // a shape suggestion: the bucket
};

// The map form: "type", "kind", "confidence", "purity", "support", then
// "tokens" or "shape".
Json to_json(const TypeSuggestion& s);

std::optional<TypeSuggestion> suggest_type(std::string_view name, const Json* table = nullptr);
std::optional<TypeSuggestion> suggest_type_shape(const std::optional<Json>& features, const Json* table = nullptr);

// Whether the name priors would turn a fixed joint whose child bears this
// name: a turning kind suggested with at least kMinPromotePurity. The
// default table where `table` is null.
bool name_would_turn(std::string_view name, const Json* table = nullptr);

std::optional<Limits> suggest_limits(std::string_view name, JointKind kind, const Json* table = nullptr,
                                     bool allow_global = true);
std::optional<Limits> suggest_limits_shape(const std::optional<Json>& features, JointKind kind,
                                           const Json* table = nullptr);

using AxisFn = std::function<std::optional<Triple>(const AssemblyPart&)>;

struct SemanticPriorSettings {
  bool enabled = true;
  const Json* priors = nullptr;  // null: the default table
  // The motion axis of a part about to be promoted; empty:
  // features::derive_axis.
  AxisFn derive_axis;
};

Json apply_semantic_priors(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                           const SemanticPriorSettings& settings = {});

// The conversion's form: the default table; an error from a malformed table
// entry is warned once and the joints come back as they were.
std::vector<JointPrediction> semantic_prior_pass(const std::vector<AssemblyPart>& parts,
                                                 std::vector<JointPrediction> joints);

// Forgets the cached tables and canonical classes (tests).
void clear_prior_caches();

}  // namespace kinemora::priors
