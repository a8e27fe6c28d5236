#pragma once
// A quill: a round rod passing through a bore of its carrier and sticking
// out of both ends of it, far beyond the bore's length (the Z shaft of a
// SCARA in its arm, a spline shaft in its housing). A pin that turns in a
// bore fills the bore and ends about where it ends; a rod that runs through
// a short bore and out of both sides is there to travel along it.
//
// quill_slide(parent_name, child_name, child, parent): the child is a rod
//   (its longest principal extent at least kQuillMinSlenderness x its
//   diameter about that line; round: of kQuillSectors sectors around the
//   line at least kQuillRoundSectors reach within kQuillRoundTol of the
//   median sector's outermost radius) and the parent's surface (sampled on
//   its triangles, points about kQuillSampleStep x the rod's radius apart)
//   lies within kQuillBoreGap x the rod's radius of the rod's line, along
//   the rod, all around it (in at least kQuillBoreSectors of 8 sectors): the
//   bore. The bore is at most kQuillMaxBoreShare of the rod's length and the
//   rod sticks out of both of its ends. Then PRISMATIC along the rod
//   (largest component positive), origin on the rod's line at the bore's
//   middle, limits the travel that keeps the whole bore on the rod,
//   confidence kQuillConfidence, kSourceQuillSlide. Absent otherwise, and
//   for meshes without vertices or faces or with invalid face indices.
//   Pure; any thread.
#include <optional>
#include <string_view>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr double kQuillMinSlenderness = 4.0;
inline constexpr int kQuillSectors = 24;
inline constexpr int kQuillRoundSectors = 20;
inline constexpr double kQuillRoundTol = 0.05;
inline constexpr double kQuillSampleStep = 0.5;
inline constexpr int kQuillMaxSteps = 24;
inline constexpr double kQuillBoreGap = 1.3;
inline constexpr int kQuillBoreSectors = 6;
inline constexpr double kQuillMaxBoreShare = 0.5;
inline constexpr double kQuillConfidence = 0.6;
inline constexpr std::string_view kSourceQuillSlide = "geometric:quill-slide";

std::optional<JointPrediction> quill_slide(std::string_view parent_name, std::string_view child_name,
                                           geometry::MeshRef child, geometry::MeshRef parent);

}  // namespace kinemora::joints
