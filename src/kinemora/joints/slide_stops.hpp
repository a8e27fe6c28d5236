#pragma once
// Where a sliding part stops: the run each way along its line before its
// surface meets the part it slides on.
//
// sweep_slide_stops(parent, child, axis, negative_reach, positive_reach):
//   the child's surface moved along `axis` (world frame, any length but
//   zero) in steps of kSlideStepTouches touch distances (about the parent's
//   sample spacing, as the hinge sweep's), each way up to that side's reach
//   (metres, >= 0), against the parent's surface, met as the hinge sweep
//   meets it (StopSweep, hinge_stops.hpp): points seated against the parent
//   as drawn say nothing. Each side gives the last free run before its first
//   meeting (0 when the first step meets), or none when it runs its whole
//   reach free. None for a part without area or an axis of no length.
//   Deterministic (seeded samples).
//
// put_slides_against_stops(parts, joints): every prismatic joint whose
//   travel the geometry read (limits provenance "geometric:...") on both
//   sides of the pose, not a mimic follower, not a loop and not of a
//   declared source, whose sweep (its own child against its own parent,
//   each side up to that side's bound) meets the parent one way after at
//   least a step, and runs free the other way over a bound no more than
//   kRestShare of that run: the part is drawn at the open end of its guide
//   (a jaw drawn open only closes). Its range goes on the side it met only,
//   from zero to the run it has there (never past the meeting), and
//   kSlideStopSuffix is appended to its limits provenance. Returns the child
//   names changed, in joint order. Pure in its inputs (only `joints` changes); any thread;
//   never throws.
#include <optional>
#include <string>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/hinge_stops.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kSlideStepTouches = 0.5;

using SlideStops = HingeStops;  // metres each way along the axis

std::optional<SlideStops> sweep_slide_stops(const PartMesh& parent, const PartMesh& child, const geometry::Vec3& axis,
                                            double negative_reach, double positive_reach);

std::vector<std::string> put_slides_against_stops(const std::vector<AssemblyPart>& parts,
                                                  std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
