#pragma once
// Joint identity across CAD revisions: which fresh review row is the same
// joint as each stored one.
//
// match_joints(old, fresh, tolerances) pairs rows in four stages, most
// reliable first, each seeing only the stored rows the stages before it left
// and skipping fresh rows already taken:
//   "name"          the exact (parent, child) pair (the first fresh row of a
//                   repeated pair); no geometric gate;
//   "signature"     the two links' geometry signatures as an unordered pair;
//                   among several free candidates the smallest axis angle,
//                   then the smallest origin distance, then the lowest index;
//   "constituents"  how far the two links stand for the same CAD parts, in
//                   either orientation (mean Jaccard), at least parts_tol;
//                   best score first, ties in generation order;
//   "geometry"      the nearest free fresh origin within pos_tol whose axis
//                   is within axis_tol_deg (greedy in stored-row order).
// Every measure reads a stored row's place as inferred (inferred_place),
// the origin and axis the CAD gave it, never a reviewer's edit of them (a
// moved origin or a changed axis is what the sync carries to the paired
// row, not what decides the pair), and a fresh row's own fields. Axes are
// compared as world directions: a row whose frame a person turned writes
// the same axis as other numbers.
// Every stored row ends either in exactly one pair or in `removed`; every
// fresh row is used by at most one pair or stands in `added`. Pairs record
// the origin distance and the sign-insensitive axis angle of those places
// (0 for an axis-less row) whatever the stage. Deterministic, pure, never throws; the
// result points at the caller's rows and must not outlive them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/review/schema.hpp"

namespace kinemora::rodudevere {

struct JointMatch {
  const review::JointReview* old = nullptr;    // the stored row itself
  const review::JointReview* fresh = nullptr;  // the fresh row itself
  std::size_t old_index = 0;                   // positions in the two lists
  std::size_t new_index = 0;
  std::string method;  // "name", "signature", "constituents" or "geometry"
  double pos_delta = 0.0;
  double axis_delta_deg = 0.0;
};

struct MatchResult {
  std::vector<JointMatch> pairs;  // in the order the stages made them
  std::vector<const review::JointReview*> removed;  // stored rows unpaired, in order
  std::vector<const review::JointReview*> added;    // fresh rows unpaired, in order

  // The fresh row paired with this very stored row (by address, not value);
  // null when it has none.
  const review::JointReview* new_for_old(const review::JointReview* row) const;
};

struct MatchTolerances {
  double pos_tol = 0.02;      // metres
  double axis_tol_deg = 10.0;
  double parts_tol = 0.5;     // 0 to 1
};

MatchResult match_joints(const std::vector<const review::JointReview*>& old,
                         const std::vector<const review::JointReview*>& fresh, const MatchTolerances& tol = {});
MatchResult match_joints(const std::vector<review::JointReview>& old, const std::vector<review::JointReview>& fresh,
                         const MatchTolerances& tol = {});

// The measures of the stages. Origins absent or empty count as (0, 0, 0);
// components pair up to the shorter list.
double origin_distance(const std::vector<double>& a, const std::vector<double>& b);
// 0..90 degrees; 0 when either axis is absent, empty or shorter than 1e-9.
double axis_angle_deg(const std::vector<double>* a, const std::vector<double>* b);
// The world direction of an axis written in a joint frame turned by `rpy`
// (assemble::world_axis; a kind that is none turns as a revolute's); an axis
// or turn that is not three numbers gives the axis as it stands.
std::vector<double> world_direction(std::string_view kind, const std::vector<double>& axis,
                                    const std::vector<double>& rpy);
// A row's axis as a world direction: its axis in its own frame
// (`axis_in_frame`) turned by its origin_rpy; none without an axis.
std::optional<std::vector<double>> world_axis_of(const review::JointReview& row);
// The joint frame a row's snapshot axis is written in: the snapshot's
// origin_rpy where it holds three numbers (JointReview::inferred_rpy), else
// the row's own.
std::vector<double> inferred_frame_rpy(const review::JointReview& row);
// Where inference placed a row: the origin and the axis (as a world
// direction) of its inference snapshot where the snapshot holds them as
// lists of numbers ("axis": null or empty for one inferred without an
// axis), the axis turned by the snapshot's kind and frame (its origin_rpy
// when three numbers, else the row's); the row's own origin, and
// world_axis_of, for what the snapshot does not hold or a row without one.
struct InferredPlace {
  std::vector<double> origin_xyz;
  std::optional<std::vector<double>> world_axis;
};
InferredPlace inferred_place(const review::JointReview& row);
// (s, s') of the two link signatures, ascending; empty when either is absent
// or empty.
std::vector<std::string> signature_key(const review::JointReview& row);
double constituent_score(const review::JointReview& o, const review::JointReview& n);

}  // namespace kinemora::rodudevere
