#pragma once
// The revision diff: what a CAD revision did to the joints of a project.
//
// diff_matches(match, tolerances): `added` and `removed` hold the identity
// record {"parent", "child", "kind"} of each unpaired fresh and stored row
// (the row's own kind), in the match's order; `modified` one JointChange per
// pair with at least one change, in pair order. The stored side is read from
// the row's inference snapshot where it holds the property, else from the
// row's own field, so a reviewer's edit is never reported as a change of the
// robot; the fresh side from the fresh row. Compared, in this order:
//   "kind"       differs exactly                {"from", "to"}
//   "axis"       sign-insensitive angle > axis_eps_deg
//                                               {"from", "to", "angle_deg" (2 decimals)}
//                (the angle between world directions: each side's axis
//                turned by its joint frame, the snapshot's rotation for the
//                stored side; "from" and "to" as each side writes them)
//   "origin_xyz" distance > pos_eps             {"from", "to", "moved_m" (5 decimals)}
//   "limits"     differ exactly                 {"from", "to"}
//   "actuated"   differ exactly                 {"from", "to"}
// "Differ" is value inequality: numbers by value (0 equals 0.0), lists
// element by element, null only equal to null. An absent or empty axis or
// origin is written null (an absent origin counts as the origin point); a
// gained or lost axis is never an axis change. A snapshot component that is
// not a number fails with std::invalid_argument. Reads only.
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/rodudevere/identity.hpp"

namespace kinemora::rodudevere {

inline constexpr std::string_view kDiffSchema = "kinemora.rodudevere.diff/1";

struct JointChange {
  std::string parent;  // the fresh row's
  std::string child;
  Json fields = Json::object();  // property -> change record, in compare order

  bool operator==(const JointChange&) const = default;
  // {"parent", "child", "changes"}.
  Json to_dict() const;
};

struct DiffReport {
  std::vector<Json> added;
  std::vector<Json> removed;
  std::vector<JointChange> modified;

  bool changed() const { return !added.empty() || !removed.empty() || !modified.empty(); }
  // "<a> added, <r> removed, <m> modified joint(s)".
  std::string summary() const;
  // {"schema", "changed", "summary", "added", "removed", "modified"}.
  Json to_dict() const;
};

struct DiffTolerances {
  double pos_eps = 0.0001;  // metres
  double axis_eps_deg = 1.0;
};

DiffReport diff_matches(const MatchResult& match, const DiffTolerances& tol = {});

// {"parent", "child", "kind"} of a row.
Json joint_identity(const review::JointReview& row);

}  // namespace kinemora::rodudevere
