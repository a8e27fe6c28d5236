#pragma once
// Quills: a round rod passing through a bore of its carrier and sticking out
// of both ends of it, far beyond the bore's length (the Z shaft of a SCARA
// in its arm, a spline shaft in its housing).
//
// Seen as a pair, a quill and a long shaft turning in a short bearing are
// the same thing, so the pair classifier calls both a hinge. What tells them
// apart is the chain: a SCARA's quill is the last link of an arm whose
// hinges all stand parallel to it; the rod turning about the line those
// hinges already turn about adds little, travelling along it adds the one
// motion the arm lacks.
//
// quill_slide(parent_name, child_name, child, parent): the pair test. The
//   child is a rod (its longest principal extent at least
//   kQuillMinSlenderness x its diameter about that line; round: of
//   kQuillSectors sectors around the line at least kQuillRoundSectors reach
//   within kQuillRoundTol of the median sector's outermost radius) and the
//   parent's surface (sampled on its triangles, points about
//   kQuillSampleStep x the rod's radius apart) lies within kQuillBoreGap x
//   the rod's radius of the rod's line, along the rod, all around it (in at
//   least kQuillBoreSectors of 8 sectors): the bore. The bore is at most
//   kQuillMaxBoreShare of the rod's length and the rod sticks out of both
//   of its ends. Then PRISMATIC along the rod (largest component positive),
//   origin on the rod's line at the bore's middle, limits the travel that
//   keeps the whole bore on the rod, confidence kQuillConfidence,
//   kSourceQuillSlide. Absent otherwise, and for meshes without vertices or
//   faces or with invalid face indices. Pure; any thread.
//
// slide_quills(parts, joints): the chain test. A joint whose child passes
//   quill_slide against its parent, carries only parts held rigidly (every
//   joint below it FIXED) and is not also above its parent, and whose own
//   kind is FIXED or a turn about a line parallel to the rod (within
//   kQuillParallelCos), becomes that slide when the turning joints
//   (REVOLUTE, CONTINUOUS) outside the rod's side of the tree (the arm)
//   number at least kQuillMinChainHinges and every one of them is parallel
//   to the rod, whichever part the tree is rooted at. Declared joints
//   (model::is_declared_source) and FIXED ones of kAutoAcceptConfidence or
//   more stay. Pure apart from `joints`; any thread.
#include <optional>
#include <string_view>
#include <vector>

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
inline constexpr double kQuillMaxBoreShare = 0.4;
inline constexpr double kQuillParallelCos = 0.985;  // about 10 degrees
inline constexpr int kQuillMinChainHinges = 2;
inline constexpr double kQuillConfidence = 0.6;
inline constexpr std::string_view kSourceQuillSlide = "geometric:quill-slide";

std::optional<JointPrediction> quill_slide(std::string_view parent_name, std::string_view child_name,
                                           geometry::MeshRef child, geometry::MeshRef parent);

void slide_quills(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
