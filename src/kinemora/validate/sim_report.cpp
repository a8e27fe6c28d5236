/*
 * Turns the outcome of a physics screen into JSON and a one-line text, and looks up failing joints
 * in it. The methods are const and work from the stored results on each call, so nothing is
 * cached. `passed` alone decides what counts as flagged; the reason text is never parsed here.
 */
#include "kinemora/validate/sim_report.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kinemora/number_format.hpp"

namespace kinemora::validate {

double round6(double value) { return round_half_even(value, 6); }

Json SimJointResult::to_dict() const {
  Json out = Json::object();
  out["joint_name"] = joint_name;
  out["child"] = child;
  out["kind"] = kind;
  out["passed"] = passed;
  out["reason"] = reason;
  // Rounding touches only the output: a motion of 0.0009996 is written as 0.001, so a threshold
  // test must use the field itself.
  out["motion"] = round6(motion);
  if (suggested_limits) {
    out["suggested_limits"] = Json::array({round6(suggested_limits->first), round6(suggested_limits->second)});
  } else {
    out["suggested_limits"] = nullptr;
  }
  out["limits_bounded"] = limits_bounded;
  return out;
}

std::vector<SimJointResult> SimReport::failed() const {
  std::vector<SimJointResult> out;
  for (const auto& r : results) {
    if (!r.passed) out.push_back(r);
  }
  return out;
}

std::optional<std::string> SimReport::reason_for_child(const std::string& child) const {
  for (const auto& r : results) {
    if (r.child == child && !r.passed) return r.reason;
  }
  return std::nullopt;
}

std::string SimReport::summary() const {
  // Tested first because a report without results would otherwise read as "0/0".
  if (!available) return "sim validation skipped (" + engine + ")";
  const std::size_t total = results.size();
  const std::size_t flagged = failed().size();
  // The subtraction cannot wrap, since failed() returns a subset of `results`: 5 results with 2
  // failing give "3/5" and "2 flagged".
  return "sim validation (" + engine + "): " + std::to_string(total - flagged) + "/" + std::to_string(total) +
         " movable joint(s) physically valid, " + std::to_string(flagged) + " flagged";
}

Json SimReport::to_dict() const {
  Json out = Json::object();
  out["available"] = available;
  out["engine"] = engine;
  out["error"] = error;
  Json list = Json::array();
  for (const auto& r : results) list.push_back(r.to_dict());
  out["results"] = std::move(list);
  return out;
}

}  // namespace kinemora::validate
