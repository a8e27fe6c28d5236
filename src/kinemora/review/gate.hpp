#pragma once
// The confidence gate: which inferred joints may be accepted without a human
// look ("auto") and which a person must review ("review"), and what each
// articulated joint still needs from a person whatever its status.
//
// A joint goes to review when its confidence is below the threshold in force
// (the base threshold, or the per-source threshold of a calibration) or when
// the physics screen of the written URDF failed on its child link, or when it
// is a rigid guess on a cylindrical contact (kind fixed, source
// joints::kSourceBrepRigidOnCylinder), whatever its confidence. Separately,
// a revolute or prismatic joint that needs real limits (needs_real_limits:
// none authoritative, or borrowed from the corpus motion table) needs "limits",
// and a revolute, continuous or prismatic joint whose `actuated` is unset
// needs "intent" (a mimic follower needs nothing); needs never change the
// status.
//
// The physics screen is passed in its serialized JSON form (a map with
// "available" and "results", each result with "child", "passed", "reason");
// null or an empty map means no screen. The gate changes no joint, keeps no
// state, logs nothing, and throws only for a screen report whose failing
// result has no "child" (std::invalid_argument), before any joint is gated.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/joints/calibration.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::review {

inline constexpr double kAutoAcceptThreshold = kinemora::model::kAutoAcceptConfidence;

inline constexpr std::string_view kStatusAuto = "auto";
inline constexpr std::string_view kStatusReview = "review";
inline constexpr std::string_view kNeedLimits = "limits";
inline constexpr std::string_view kNeedIntent = "intent";
inline constexpr std::string_view kRigidOnCylinderReason =
    "guessed rigid, but the parts meet on a pin or shaft - check whether it turns";

// Provenance prefixes whose limits are real travel rather than a guess (the
// core table of joint_sources.hpp).
inline constexpr const auto& kAuthoritativeLimitPrefixes = kinemora::model::kAuthoritativeLimitSources;

// True when the joint has limits and their provenance (limits_source when not
// empty, else source) begins with one of kAuthoritativeLimitPrefixes
// (case-sensitive).
bool has_authoritative_limits(const JointPrediction& j);

// Limits borrowed from the corpus motion table: typical travel of joints of
// that name, not this robot's. They stand in the model (the limit sweep
// keeps them) but a person still has to give the real ones.
inline constexpr std::string_view kBorrowedLimitPrefix = "corpus:motion";

// True when the joint still needs its real limits: it has no authoritative
// limits, or its limits are borrowed (provenance begins with
// kBorrowedLimitPrefix).
bool needs_real_limits(const JointPrediction& j);

// The gate decision for one joint.
struct JointGate {
  std::string parent;
  std::string child;
  std::string kind;                      // JointKind value text
  std::string source;                    // the joint's source tag
  double confidence = 0.0;               // unrounded
  double threshold = kAutoAcceptThreshold;  // the cut-off this joint was judged at
  std::string status;                    // "auto" or "review"
  std::vector<std::string> reasons;      // why it goes to review, in test order
  std::vector<std::string> needs_input;  // "limits" then "intent", each at most once
  std::vector<Json> suggested_actions;   // one action record per need, same order

  bool operator==(const JointGate&) const = default;

  // {"parent", "child", "kind", "source", "confidence" (rounded to 4
  //  decimals), "threshold" (rounded to 4 decimals), "status", "reasons",
  //  "needs_input", "suggested_actions"}.
  Json to_dict() const;
};

// The partition of all gated joints.
struct GateSummary {
  std::vector<JointGate> decisions;  // in the order of the input joints
  // The base threshold: a joint whose source has no calibrated reliability
  // is judged at it; a calibrated source's joints at their own (higher)
  // cut-off, which each decision records.
  double threshold = kAutoAcceptThreshold;

  int num_auto() const;
  int num_review() const;
  int num_need_input() const;  // decisions with any need, whatever their status

  // Decisions with status "review" or with a need, in decision order
  // (pointers into `decisions`).
  std::vector<const JointGate*> review_decisions() const;

  // {"threshold" (unrounded), "num_auto", "num_review", "num_need_input",
  //  "decisions"}.
  Json to_dict() const;

  // "<auto>/<total> joint(s) auto-accepted (>= <threshold %g> conf);
  //  <review> need geometry review; <need_input> need limits/intent"; when
  //  some decisions were judged at another cut-off, the bracket adds them
  //  once each in decision order: "(>= 0.85 conf; calibrated: <source> >=
  //  <cut-off %g>, ...)".
  std::string summary() const;
};

// Child link name -> failure reason of every failed result of an available
// screen report; a later failure of the same child replaces an earlier one.
std::map<std::string, std::string> sim_reasons(const Json& sim_report);

// The decision for one joint at `threshold` (or the calibration's threshold
// for its source), with the screen's failure reason for its child if any.
JointGate gate_one(const JointPrediction& j, double threshold,
                   const std::optional<std::string>& sim_reason = std::nullopt,
                   const joints::Calibration* calibration = nullptr);

// Gates every joint in order. `threshold` is the base threshold (the
// summary's); with a calibration each joint is judged at its source's
// threshold.
GateSummary gate_joints(const std::vector<JointPrediction>& joints,
                        double threshold = kAutoAcceptThreshold, const Json& sim_report = Json(),
                        const joints::Calibration* calibration = nullptr);

// Why the gate decided as it did, in one phrase: "auto: conf 0.97 >= 0.85"
// or "review: <reasons joined by '; '>" (with " (conf 0.60 < 0.85)" when the
// confidence was below the cut-off), then "; needs <items joined by ', '>"
// when the joint needs input.
std::string decision_text(const JointGate& decision);

}  // namespace kinemora::review
