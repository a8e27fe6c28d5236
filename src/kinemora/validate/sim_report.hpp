#pragma once
// What the physics screen of a written URDF hands back, and its tuning values.
//
// A SimReport holds one SimJointResult per movable joint of the screened URDF,
// in the engine's joint order. A report with `available` false has no results
// and flags nothing: every caller treats it as a screen that did not run. The
// records are plain values, freely copied; callers match a result to a joint
// by its `child` link name and tell faults apart by the reason prefixes
// "no-motion:", "self-collision:" and "instability:".
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::validate {

// Least child motion (metres plus radians) that counts a joint as a real
// degree of freedom.
inline constexpr double MOTION_EPS = 0.001;
// Extra overlap, in metres, beyond the rest-pose overlap that counts as a
// self-collision.
inline constexpr double PENETRATION_TOL = 0.001;
// Joint values sampled across each joint's range.
inline constexpr int SWEEP_SAMPLES = 7;
// Half-width of the sample range of a joint without usable limits.
inline constexpr double DEFAULT_HALF_RANGE = 1.0;
// Small actuation of the self-collision test: radians for rotary joints,
// metres for prismatic ones.
inline constexpr double SMALL_STEP_RAD = 0.087;
inline constexpr double SMALL_STEP_M = 0.002;
// Steps on each side of the joint-limit sweep.
inline constexpr int LIMIT_SWEEP_SAMPLES = 24;

inline constexpr const char* REASON_NO_MOTION = "no-motion: joint produces no child movement";
inline constexpr const char* REASON_SELF_COLLISION =
    "self-collision: actuating drives child into a non-adjacent link";
inline constexpr const char* REASON_INSTABILITY = "instability: non-finite link state";

// The outcome of one movable joint.
struct SimJointResult {
  std::string joint_name;
  std::string child;  // the joint's child link: the key callers match by
  std::string kind;   // "revolute", "prismatic" or "continuous"
  bool passed = false;
  std::string reason;  // empty when passed, else one of the REASON_* texts
  double motion = 0.0;  // largest child motion seen across the samples
  std::optional<std::pair<double, double>> suggested_limits;  // sweep estimate, lower <= 0 <= upper
  bool limits_bounded = false;  // at least one side of the sweep met a collision

  // {"joint_name", "child", "kind", "passed", "reason", "motion",
  //  "suggested_limits", "limits_bounded"}; numbers rounded to 6 decimals
  // (half to even on the stored value), an absent estimate as null.
  Json to_dict() const;
};

// The outcome of one screen.
struct SimReport {
  bool available = false;
  std::string engine = "none";  // "mujoco", or "mujoco-missing" when the library cannot be used
  std::vector<SimJointResult> results;
  std::string error;  // why the screen did not run; empty when it ran or the engine is absent

  // The results that did not pass, in report order.
  std::vector<SimJointResult> failed() const;
  // The reason of the first failing result whose child is exactly `child`;
  // passing results with that name are skipped.
  std::optional<std::string> reason_for_child(const std::string& child) const;
  // "sim validation skipped (<engine>)" when not available, else
  // "sim validation (<engine>): <valid>/<total> movable joint(s) physically valid, <flagged> flagged".
  std::string summary() const;
  // {"available", "engine", "error", "results"} in that order.
  Json to_dict() const;
};

// `value` correctly rounded to 6 decimal places (ties to even), as the
// nearest double to that decimal: round_half_even(value, 6).
double round6(double value);

}  // namespace kinemora::validate
