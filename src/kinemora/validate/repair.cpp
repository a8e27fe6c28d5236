/*
 * Turns the failures of a simulation report into edits of the joint list, then rebuilds and
 * screens the robot again until nothing fails, a pass changes nothing or the pass limit is
 * reached. A joint that does not move or is unstable becomes fixed at once. In aggressive mode a
 * self-colliding joint first tries other axes, one per pass, and becomes fixed when they run out.
 * The joints are edited in place, and the pass loop shares one current report, which is also the
 * final report returned.
 */
#include "kinemora/validate/repair.hpp"

#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <string_view>

#include "kinemora/features/brep_axis.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/validate/simulate.hpp"

namespace kinemora::validate {
namespace fs = std::filesystem;
namespace {

// Compared with the absolute dot product of unit vectors, so an axis and its reverse count as the
// same line.
const double kDupCos = std::cos(AXIS_DUP_DEG * 3.14159265358979323846 / 180.0);

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_no_motion_or_unstable(const std::string& reason) {
  return starts_with(reason, "no-motion:") || starts_with(reason, "instability:");
}

bool is_self_collision(const std::string& reason) { return starts_with(reason, "self-collision:"); }

double dot(const Triple& a, const Triple& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool same_line(const Triple& a, const Triple& b) { return std::abs(dot(unit_axis(a), unit_axis(b))) > kDupCos; }

// Element-wise closeness with the usual tolerances (1e-6 absolute plus 1e-5
// relative to the expected value).
bool all_close(const Triple& a, const Triple& expected) {
  // The tolerance is 1e-6 where 0 is expected and 1.1e-5 where 1 is. The negated test makes a NaN
  // component count as not close.
  for (int k = 0; k < 3; ++k)
    if (!(std::abs(a[k] - expected[k]) <= 1e-6 + 1e-5 * std::abs(expected[k]))) return false;
  return true;
}

// A fixed kind also makes later passes skip the joint, so demotion is final within a repair.
void demote(JointPrediction& j) {
  j.kind = JointKind::FIXED;
  j.axis.reset();
  j.limits.reset();
  j.source = SOURCE_DEMOTED;
}

// An unavailable report also gives 0, so callers must check availability before reading 0 as
// success.
int failure_count(const SimReport& r) { return r.available ? static_cast<int>(r.failed().size()) : 0; }

}  // namespace

Json RepairAction::to_dict() const {
  Json out = Json::object();
  out["child"] = child;
  out["joint_name"] = joint_name;
  out["fault"] = fault;
  out["action"] = action;
  out["detail"] = detail;
  return out;
}

Json RepairReport::to_dict() const {
  Json out = Json::object();
  out["applied"] = applied;
  out["passes"] = passes;
  Json list = Json::array();
  for (const auto& a : actions) list.push_back(a.to_dict());
  out["actions"] = std::move(list);
  out["remaining_failures"] = remaining_failures;
  return out;
}

Triple unit_axis(const Triple& v) {
  const double n = std::sqrt(dot(v, v));
  // A near-zero or NaN length returns the vector unchanged instead of dividing by it.
  if (!(n > 1e-12)) return v;
  return {v[0] / n, v[1] / n, v[2] / n};
}

std::vector<Triple> self_collision_candidates(const JointPrediction& joint, const AssemblyPart* part) {
  if (!joint.axis) return {};
  const Triple current = unit_axis(*joint.axis);
  // The reversed axis goes first, so it is tried first and survives the duplicate filter below.
  std::vector<Triple> raw{{-(*joint.axis)[0], -(*joint.axis)[1], -(*joint.axis)[2]}};
  if (part != nullptr) {
    try {
      for (const auto& a : features::principal_axes(part->mesh)) {
        const Triple axis{a(0), a(1), a(2)};
        // Stops at the first non-finite axis but keeps those already collected.
        if (!std::isfinite(axis[0]) || !std::isfinite(axis[1]) || !std::isfinite(axis[2])) break;
        // An axis along the current line adds nothing, as its reverse is already listed.
        if (std::abs(dot(unit_axis(axis), current)) > kDupCos) continue;
        raw.push_back(axis);
      }
    } catch (const std::exception&) {
      // A part without usable principal axes adds no candidate.
    }
  }
  std::vector<Triple> out;
  for (const Triple& r : raw) {
    const Triple u = unit_axis(r);
    bool duplicate = false;
    for (const Triple& kept : out) duplicate = duplicate || same_line(u, kept);
    if (!duplicate) out.push_back(u);
  }
  return out;
}

RepairOutcomeRecord repair_with_sim(std::vector<JointPrediction>& joints, const fs::path& urdf_path,
                                    const SimReport& report, const ReexportFn& reexport, const RepairOptions& options) {
  (void)urdf_path;
  RepairOutcomeRecord out{RepairReport{}, report};
  RepairReport& rep = out.repair;
  if (!report.available || report.failed().empty()) {
    rep.remaining_failures = failure_count(report);
    return out;
  }
  const ScreenFn screen = options.screen ? options.screen : [](const fs::path& p) { return simulate_urdf(p); };

  std::map<std::string, JointPrediction*> joint_by_child;
  // These pointers stay valid only while the vector is not resized. If two joints share a child,
  // the later one is used.
  for (auto& j : joints) joint_by_child[j.child] = &j;
  std::map<std::string, const AssemblyPart*> part_by_child;
  if (options.parts)
    for (const auto& p : *options.parts) part_by_child[p.mesh.name] = &p;
  std::map<std::string, std::deque<Triple>> pending;
  std::set<std::string> started;
  SimReport& current = out.final_report;
  int last_ran_failures = failure_count(current);

  for (int pass = 0; pass < options.max_passes; ++pass) {
    const std::vector<SimJointResult> failed = current.failed();
    if (failed.empty()) break;
    bool changed = false;
    for (const SimJointResult& r : failed) {
      const auto found = joint_by_child.find(r.child);
      if (found == joint_by_child.end()) continue;
      JointPrediction& j = *found->second;
      if (j.kind == JointKind::FIXED || model::is_protected_source(j.source)) continue;
      const auto record = [&](const char* action) {
        rep.actions.push_back({r.child, r.joint_name, r.reason, action, ""});
        changed = true;
      };
      if (is_no_motion_or_unstable(r.reason)) {
        demote(j);
        record(ACTION_DEMOTE);
        continue;
      }
      if (!(options.aggressive && is_self_collision(r.reason))) continue;
      // Candidates are computed once, from the axis at the first self-collision; an empty queue
      // later means exhausted, not unstarted. With axis (0,0,1) and principal axes x, y and z,
      // successive failures try (0,0,-1), (1,0,0) and (0,1,0), and a fourth demotes the joint.
      if (!started.count(r.child)) {
        const auto part = part_by_child.find(r.child);
        const auto c = self_collision_candidates(j, part == part_by_child.end() ? nullptr : part->second);
        pending[r.child] = std::deque<Triple>(c.begin(), c.end());
        started.insert(r.child);
      }
      std::deque<Triple>& queue = pending[r.child];
      if (!queue.empty() && j.axis) {
        const Triple next = queue.front();
        queue.pop_front();
        const Triple cur = unit_axis(*j.axis);
        const bool flip = all_close(next, {-cur[0], -cur[1], -cur[2]});
        const char* action = flip ? ACTION_FLIP : ACTION_ALT;
        j.axis = next;
        // The old source is nested, so a flip followed by an alternative reads
        // sim:alt_axis(sim:flip_axis(...)).
        j.source = std::string("sim:") + (flip ? "flip_axis" : "alt_axis") + "(" + j.source + ")";
        record(action);
      } else {
        demote(j);
        record(ACTION_DEMOTE);
      }
    }
    // Without an edit, another export would only screen the same joints again.
    if (!changed) break;
    ++rep.passes;
    const fs::path rebuilt = reexport(joints);
    current = screen(rebuilt);
    if (current.available) last_ran_failures = failure_count(current);
  }
  rep.applied = !rep.actions.empty();
  // If the last screen was unavailable, the count from the latest one that ran is reported: 3
  // failures, then an unavailable screen, gives 3 rather than 0.
  rep.remaining_failures = current.available ? failure_count(current) : last_ran_failures;
  return out;
}

}  // namespace kinemora::validate
