#pragma once
// Redundant rotary degrees of freedom removed before the robot model is
// built. Joint origins and axes must still be in the assembly's world frame
// (metres): the tests compare two joints' axis lines directly.
//
// Both passes change joint records in place (never adding, removing or
// reordering one) and return how many they demoted. A demoted joint becomes
// FIXED with no axis and no limits, confidence max(old, 0.9) and a source
// starting "collapse:", so a later rigid-group consolidation merges its child
// into the link it rides on; every other field stays. A declared joint
// (is_declared_source: a person, a native CAD mate, a contract, the catalog,
// a multi-pose solve) is never demoted.
//
// same_axis_line(a, b): both have an axis, |da.db| >= cos 5 deg (opposite
//   directions count) and b's origin lies within 0.002 m of the line through
//   a's origin along a's axis (inclusive; a's direction only); or within
//   `tolerance` of it, the three-argument form.
// coaxial_tolerance_across(between): the line tolerance for two hinges in
//   series about the part between them: 0.002 m, or kCoaxialDistShare of the
//   part's box diagonal where that is less (a small part's two lines stand
//   as far apart for its size as a large part's do); 0.002 m without a part.
// near_parallel_duplicate(a, b): a mirrored or instanced pair: one parent,
//   equal name_stem of the children (case-sensitive), axes within 5 deg and
//   origins within 0.006 m of each other (straight distance).
// name_stem(name): without one trailing "_<digits>" or "-<digits>".
// substantial_parts(parts): names of parts whose vertex bounding-box volume
//   is at least 3 % of the largest part's (later part wins a shared name);
//   empty when no part has a volume.
//
// collapse_redundant_coaxial(joints, parts): REVOLUTE/CONTINUOUS joints with
//   an axis are grouped in list order: a joint joins the first group whose
//   first member (its reference) has the same parent and shares its axis
//   line or is a near-parallel duplicate of it; otherwise it starts a group.
//   In each group of two or more the keeper is the first after a stable sort
//   by: declared first, then the child's out-degree (joints whose parent it
//   is), then confidence, both highest first. The others are demoted
//   ("collapse:redundant-coaxial") unless declared, their child is a
//   substantial part (parts may be empty: nothing is substantial then), or
//   their child and the keeper's are twins side by side on the line
//   (twins_apart_on_line, joints/twin_pins.hpp: two fingertips on one pin).
// collapse_series_coaxial(joints, parts): walks the joint tree breadth-first
//   from the joints whose parent is no joint's child, each joint (by list
//   position) once. For a rotary upstream joint with an axis whose child is
//   substantial (any child when nothing is), each rotary joint with an axis
//   directly below it that carries no mimic, is not declared, has no
//   fastener or bearing child and lies on the upstream joint's axis line (to
//   coaxial_tolerance_across the upstream joint's child) is
//   demoted ("collapse:series-coaxial"); but where the upstream joint's
//   parent is a cover or shell (cosmetic_upstream_yields, series_choice.hpp),
//   the upstream one is demoted instead and the walk goes on below it. A demoted joint no
//   longer serves as an upstream joint, so of three coaxial hinges in series
//   the first and the third stay.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kCoaxialAngleTolDeg = 5.0;
inline constexpr double kCoaxialDistTol = 0.002;
inline constexpr double kNearParallelDistTol = 0.006;
inline constexpr double kCoaxialDistShare = 0.01;
inline constexpr double kSubstantialVolumeFraction = 0.03;

bool same_axis_line(const JointPrediction& a, const JointPrediction& b);
bool same_axis_line(const JointPrediction& a, const JointPrediction& b, double tolerance);
double coaxial_tolerance_across(const AssemblyPart* between);
bool near_parallel_duplicate(const JointPrediction& a, const JointPrediction& b);
// Whether a turning joint next to `pair` in the chain (its parent's joint or
// its child's) already turns on `hinge`'s line. Two hinges in series on one
// line make one turning that nothing tells apart: a bar fastened on the end
// of a turning spindle sits on a round end face as a turntable does, and the
// coaxial collapse freezes the second of such a pair wherever it was read
// before it.
bool neighbour_turns_on_line(const std::vector<JointPrediction>& joints, const JointPrediction& pair,
                             const JointPrediction& hinge);
std::string name_stem(std::string_view name);
std::set<std::string> substantial_parts(const std::vector<AssemblyPart>& parts);

int collapse_redundant_coaxial(std::vector<JointPrediction>& joints, const std::vector<AssemblyPart>& parts = {});
int collapse_series_coaxial(std::vector<JointPrediction>& joints, const std::vector<AssemblyPart>& parts = {});

}  // namespace kinemora::joints
