/*
 * Compares the joints of a robot description with the traces of a log and gathers the differences
 * as findings. check_twin makes two passes: one over the logged joints, which also builds a
 * suggested calibration from limit violations, and one over the described movable joints to find
 * those the log lacks. The report stores plain findings, and its verdict, counts and JSON are
 * worked out from them on each call, so they follow any later change to the list.
 */
#include "kinemora/fleet/twin_check.hpp"

#include <algorithm>

#include "kinemora/number_format.hpp"
#include "kinemora/rodudevere/versions.hpp"

namespace kinemora::fleet {
namespace fs = std::filesystem;
namespace {

// The path as people wrote it, without empty and "." components or a
// trailing separator ("./robot.urdf" -> "robot.urdf"); ".." is kept.
std::string normal_path_text(const fs::path& p) {
  // Rebuilds the text part by part: "./a//b/" becomes "a/b", "/" stays "/", and an empty path or
  // "." becomes ".".
  const std::string s = p.string();
  std::string out = !s.empty() && s.front() == '/' ? "/" : "";
  std::size_t start = 0;
  while (start <= s.size()) {
    // find gives npos for the last part, and min turns that into the text's end; start then passes
    // the size and the loop stops.
    const std::size_t end = std::min(s.find('/', start), s.size());
    const std::string part = s.substr(start, end - start);
    if (!part.empty() && part != ".") out += (out.empty() || out == "/" ? "" : "/") + part;
    start = end + 1;
  }
  return out.empty() ? "." : out;
}

std::string fixed4(double x) { return format_fixed(x, 4); }

}  // namespace

bool is_movable_joint_type(std::string_view type) {
  return type == "revolute" || type == "prismatic" || type == "continuous";
}

Json TwinFinding::to_dict() const {
  Json d = Json::object();
  d["severity"] = severity;
  d["code"] = code;
  d["joint"] = joint;
  d["message"] = message;
  return d;
}

std::vector<TwinFinding> TwinCheckReport::errors() const {
  std::vector<TwinFinding> out;
  for (const TwinFinding& f : findings)
    if (f.severity == "error") out.push_back(f);
  return out;
}

// Warnings and infos do not spoil the verdict, and a report without findings is ok.
bool TwinCheckReport::ok() const {
  return std::none_of(findings.begin(), findings.end(), [](const TwinFinding& f) { return f.severity == "error"; });
}

std::string TwinCheckReport::summary() const {
  const auto count = [this](std::string_view severity) {
    return std::to_string(std::count_if(findings.begin(), findings.end(),
                                        [&](const TwinFinding& f) { return f.severity == severity; }));
  };
  return std::to_string(traces.size()) + " joint(s) observed; " + count("error") + " error, " + count("warning") +
         " warning, " + count("info") + " info";
}

Json TwinCheckReport::to_dict() const {
  Json t = Json::array(), f = Json::array();
  for (const JointTrace& trace : traces) t.push_back(trace.to_dict());
  for (const TwinFinding& finding : findings) f.push_back(finding.to_dict());
  Json d = Json::object();
  d["schema"] = kTwinCheckSchema;
  d["urdf"] = urdf;
  d["log"] = log;
  d["ok"] = ok();
  d["summary"] = summary();
  d["traces"] = std::move(t);
  d["findings"] = std::move(f);
  // An absent suggestion is written as JSON null, so the key is present either way.
  d["suggested_calibration"] = suggested ? suggested->to_dict() : Json();
  return d;
}

TwinCheckReport check_twin(const fs::path& urdf_path, const fs::path& log_path, const std::optional<std::string>& topic,
                           const std::optional<std::string>& unit_id) {
  const rodudevere::Description desc = rodudevere::Description::from_urdf(urdf_path);
  JointTraces traces = summarize_log(log_path, topic);
  // A log with no joint position checks nothing: every joint would only be
  // "never observed", and a verdict of consistent would be read as a pass (a
  // wrong file given as the log, an export that recorded no samples).
  if (traces.empty())
    throw InvalidJointLogError("joint-state log holds no joint positions: " + log_path.string() +
                               " (give a JSON Lines, JSON or CSV export of the joint states, or a ROS 2 bag with "
                               "sensor_msgs/JointState)");
  // The traces arrive in order of first appearance. Sorting them here fixes the order of both the
  // report's traces and the first pass of findings; names are unique, so no tie can arise.
  std::sort(traces.begin(), traces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  TwinCheckReport report;
  report.urdf = normal_path_text(urdf_path);
  report.log = normal_path_text(log_path);
  for (const auto& [name, trace] : traces) report.traces.push_back(trace);

  UnitCalibration candidate;
  candidate.unit_id = unit_id && !unit_id->empty() ? *unit_id : urdf_path.stem().string();
  candidate.notes = "suggested from " + log_path.filename().string();
  const auto add = [&](const char* severity, const char* code, const std::string& joint, std::string message) {
    report.findings.push_back({severity, code, joint, std::move(message)});
  };

  for (const auto& [name, trace] : traces) {
    const rodudevere::JointInfo* joint = desc.joints.find(name);
    if (!joint) {
      add("error", "unknown_joint", name, "log drives '" + name + "' but the description has no such joint");
      continue;
    }
    const double span = trace.span();
    if (!is_movable_joint_type(joint->type)) {
      // A joint of a fixed kind gets no limit or travel check, whatever the log shows.
      if (span > MOTION_EPS)
        add("error", "moving_fixed_joint", name,
            "'" + name + "' is " + joint->type + " in the description but moved " + fixed4(span) + " in the log");
      continue;
    }
    if (span <= MOTION_EPS) add("info", "static_joint", name, "'" + name + "' never moved in this log (not proof it is fixed)");
    // Without declared limits there is nothing further to compare, so such a joint can at most be
    // reported as static.
    if (!joint->limits) continue;
    const auto [lo, hi] = *joint->limits;
    // Each value is positive when the log went past that end. For limits [-1, 1] and a log range
    // of [-1.2, 0.5], below is 0.2 and above is -0.5. A NaN range fails both tests that follow and
    // gives no violation.
    const double below = lo - trace.minimum, above = trace.maximum - hi;
    if (below > LIMIT_TOL || above > LIMIT_TOL) {
      add("error", "limit_violation", name,
          "'" + name + "' reached [" + fixed4(trace.minimum) + ", " + fixed4(trace.maximum) +
              "] outside the twin's limits [" + fixed4(lo) + ", " + fixed4(hi) + "] \u2014 the twin's limits are wrong");
      // The overshoot decides the entry. A log of [-1.2, 0.5] against [-1, 1] gives a zero offset
      // of -0.2, and [0, 1.3] gives 0.3. A log of [-1.2, 1.3] passes both ends, which no single
      // shift can explain, so the limits become [-1.2, 1.3].
      JointCalibration entry;
      if (below > LIMIT_TOL && above > LIMIT_TOL)
        entry.limits = std::pair(round_half_even(std::min(lo, trace.minimum), 6),
                                 round_half_even(std::max(hi, trace.maximum), 6));
      else if (below > LIMIT_TOL)
        entry.zero_offset = round_half_even(-below, 6);
      else
        entry.zero_offset = round_half_even(above, 6);
      candidate.set_joint(name, entry);
      // A joint already reported outside its limits is not also judged on how much of them it
      // used.
      continue;
    }
    // With limits [-1, 1] and a span of 0.3 the share is 0.3 / 2 = 0.15, reported as 15%. The test
    // for a positive travel comes before the division, so equal or reversed limits are passed
    // over.
    const double declared = hi - lo;
    if (span > MOTION_EPS && declared > 0 && span / declared < NARROW_TRAVEL_FRAC)
      add("info", "narrow_travel", name,
          "'" + name + "' used " + format_fixed(100.0 * span / declared, 0) +
              "% of its declared travel \u2014 limits may still be a placeholder");
  }

  // Collected and sorted apart from desc.joints so that the warnings come out by name, not in the
  // description's order.
  std::vector<std::string> described;
  for (const auto& [name, joint] : desc.joints.entries)
    if (is_movable_joint_type(joint.type)) described.push_back(name);
  std::sort(described.begin(), described.end());
  for (const std::string& name : described) {
    const bool seen = std::any_of(traces.begin(), traces.end(), [&](const auto& t) { return t.first == name; });
    if (!seen) add("warning", "never_observed", name, "movable joint '" + name + "' never appears in the log");
  }
  // The candidate carries a unit name and notes from the start, so its joints decide whether there
  // is anything to suggest.
  if (!candidate.joints.empty()) report.suggested = std::move(candidate);
  return report;
}

}  // namespace kinemora::fleet
