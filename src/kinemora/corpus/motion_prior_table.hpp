#pragma once
// The motion prior table (motion_priors.json, read by priors/motion_prior.hpp),
// kinemora-train-priors: travel limits, effort, velocity and how often joints
// are actuated, per bucket of four families from the most specific to the
// most general, keyed by texts joined with a tab:
//   "class_token"  class TAB token TAB kind
//   "token"        token TAB kind
//   "class"        class TAB kind
//   "kind"         kind
// from the multi-format joint table (catalog_tables.hpp). Aggregate statistics
// only: no robot, file or row reaches the table.
//
// build_motion_priors(joints_jsonl, permissive_only) reads the table
// (read_prior_rows) and returns
//   {"version": 1, "source", "n_rows", "min_samples": 6,
//    "class_token", "token", "class", "kind"}
// - with the gate on (the default) only rows whose license_class is
//   "permissive" are used; "source" says which and counts the used rows by
//   row_origin;
// - only rows of the kinds kMotionKinds; the class is "robot_class" (empty or
//   missing: "other"); each distinct token of "tokens" adds the row once to
//   its token and class-token bucket;
// - a bucket of fewer than kMinSamples rows is left out; a written bucket is
//   {"n", "actuated_frac" (rows with an effort above 0 over n, 3 decimals),
//   "limits"? (kind -> {"lower", "upper" medians, "lower_p10",
//   "upper_p90", "n"}, 6 decimals, revolute and prismatic only), "effort"?,
//   "velocity"? (kind -> median, 4 decimals)}, each statistic only with at
//   least kMinSamples values;
// - only finite numbers are samples; a limit sample needs upper > lower.
// Throws as read_prior_rows does. The result does not depend on the order of
// the rows.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::corpus {

inline constexpr std::int64_t kMinSamples = 6;
inline constexpr std::array<std::string_view, 3> kMotionKinds = {"revolute", "prismatic", "continuous"};
inline constexpr std::array<std::string_view, 2> kMotionLimitKinds = {"revolute", "prismatic"};

// One bucket's accumulator; every bucket receives rows of one kind.
class MotionBucket {
 public:
  // One row of `kind` with its limit object (or null).
  void add(const std::string& kind, const Json& limit);
  Json summarize() const;
  std::int64_t n() const noexcept { return n_; }

 private:
  struct Samples {
    std::vector<double> lower, upper, effort, velocity;
  };
  std::int64_t n_ = 0;
  std::int64_t actuated_ = 0;
  std::map<std::string, Samples> by_kind_;
};

Json build_motion_priors(const std::filesystem::path& joints_jsonl, bool permissive_only = true);

}  // namespace kinemora::corpus
