#pragma once
// Repair of the joints the physics screen flags, re-validated by rebuilding
// and screening again, in a bounded number of passes.
//
// Policy (never adds a degree of freedom, never removes or reorders a joint):
//   - a joint that does not move ("no-motion:") or is unstable
//     ("instability:") is demoted: kind FIXED, axis and limits absent, source
//     "sim:demoted";
//   - a self-colliding joint ("self-collision:", only when `aggressive`) gets
//     its next candidate axis, one per pass (self_collision_candidates:
//     its own axis reversed, then its child part's principal axes), with the
//     source "sim:flip_axis(<previous>)" or "sim:alt_axis(<previous>)"
//     (nesting on repeated changes); with no candidate left, or no axis, it
//     is demoted;
//   - joints whose kind and axis are authoritative (is_protected_source: a
//     person's confirmation, a native CAD mate, the part catalog, a
//     multi-pose solve) are never changed, and neither are fixed joints or
//     results whose child names no joint; they count as remaining failures.
// Each pass that changed anything is followed by exactly one rebuild
// (reexport, given the whole joint list) and one screen of the path it
// returns; a pass that changes nothing ends the loop. Only `kind`, `axis`,
// `limits` and `source` are written. Changes stand when a later rebuild or
// screen throws (errors are not caught here).
//
// A re-screen that comes back unavailable ends the loop (it lists no
// failures); the remaining-failure count then stays that of the last screen
// that ran, since nothing shows that the rebuilt model is any better.
//
// One call owns its state; the joint list is changed in place and must not
// be shared with another call. Runs on the caller's thread.
#include <filesystem>
#include <functional>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/validate/sim_report.hpp"

namespace kinemora::validate {

// Two directions lie on the same line when they are less than this many
// degrees apart, in either sense.
inline constexpr double AXIS_DUP_DEG = 10.0;
inline constexpr int DEFAULT_MAX_REPAIR_PASSES = 4;

inline constexpr const char* ACTION_DEMOTE = "demote-fixed";
inline constexpr const char* ACTION_FLIP = "flip-axis";
inline constexpr const char* ACTION_ALT = "alt-axis";
inline constexpr const char* SOURCE_DEMOTED = "sim:demoted";

struct RepairAction {
  std::string child;
  std::string joint_name;
  std::string fault;   // the screen's whole failure reason
  std::string action;  // ACTION_DEMOTE, ACTION_FLIP or ACTION_ALT
  std::string detail;  // never filled by the repair loop

  // {"child", "joint_name", "fault", "action", "detail"}.
  Json to_dict() const;
};

struct RepairReport {
  bool applied = false;  // at least one action recorded
  int passes = 0;        // passes that changed a joint (one rebuild and re-screen each)
  std::vector<RepairAction> actions;
  int remaining_failures = 0;

  // {"applied", "passes", "actions", "remaining_failures"}.
  Json to_dict() const;
};

// v / |v| when |v| > 1e-12, else v unchanged (a zero vector stays zero).
Triple unit_axis(const Triple& v);

// The axes to try for a self-colliding joint, in order: its own axis
// reversed, then the principal axes of `part`'s mesh that are not on the
// joint axis's line, leaving out any on the line of an earlier entry (all
// unit; at most four). Empty when the joint has no axis. A part whose axes
// cannot be computed adds nothing; never throws because of the part.
std::vector<Triple> self_collision_candidates(const JointPrediction& joint, const AssemblyPart* part);

using ReexportFn = std::function<std::filesystem::path(const std::vector<JointPrediction>&)>;
using ScreenFn = std::function<SimReport(const std::filesystem::path&)>;

struct RepairOptions {
  bool aggressive = true;  // false: demotions only; self-collisions are left alone
  int max_passes = DEFAULT_MAX_REPAIR_PASSES;
  const std::vector<AssemblyPart>* parts = nullptr;  // for the principal-axis candidates
  ScreenFn screen;  // empty: simulate_urdf with its defaults
};

struct RepairOutcomeRecord {
  RepairReport repair;
  SimReport final_report;  // the input report when no pass changed anything
};

// `urdf_path` is the file the first report was made from; it is never read.
RepairOutcomeRecord repair_with_sim(std::vector<JointPrediction>& joints, const std::filesystem::path& urdf_path,
                                    const SimReport& report, const ReexportFn& reexport,
                                    const RepairOptions& options = {});

}  // namespace kinemora::validate
