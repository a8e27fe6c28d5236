#pragma once
// A part held in a fork whose cheeks carry round covers on one line.
//
// A pan-tilt head or a clevis joint holds its moving part between two
// cheeks of the part it turns in; where the bearings or the drive sit, each
// cheek carries a round flat face (a bearing cover, a drive flange, a ring
// round the shaft) centred on the pivot. The moving part itself may be a
// plain box with nothing round on it, so its own shape shows no axis; the
// fork's two round faces on one line through it do.
//
// turn_in_round_forks(parts, joints) -> the indices of the joints turned
// For every FIXED joint left rigid for want of evidence (source
// "geometric:fixed-default") between two parts (by name; of repeated names
// the last part counts), each part is tried as the fork of the other: the
// fork's flat patches (features::flat_patches) with a round rim
// (features::rim_circle) of radius at least kForkRimMinRadius of the held
// part's smallest box extent across the patch's normal, whose plane lies
// outside the held part's box along that normal (by at most kForkRimReach
// of its extent along it) or inside it, and whose centre line runs through
// the held part's box. Two such rims along one direction (within
// kForkRimAngleDeg: a cast cheek's face leans by its draft) with centres on
// one line make the pivot where both lie outside the box, one on each side
// of the held part, not turned to each other (covers), or where they face
// each other (the cheeks' inner faces, each normal towards the other,
// inside the box or clear of it) with the middle of the held part's box
// between their planes: a boss reaching into each cheek, or the held part
// drawn moved along the pin towards one cheek. On one line means apart
// across it by at most kForkRimCoaxialFrac of the smaller radius or of the
// span between the rims' planes, whichever is more, where the radii agree
// to within that same tolerance (the two ends of one pin), and by at most
// kForkRimCoaxialFrac of the smaller radius where they do not: every length
// is the fork's own, so the same fork drawn at another size reads the same.
// Faces turned to each other count only where their radii agree so: round
// faces of two sizes about a part seated between them are a socket's walls.
// The joint
// becomes REVOLUTE about the common direction (the first rim's normal;
// between the two normals for faces facing each other)
// through the rims' mean centre, confidence kForkRimConfidence, source
// "geometric:fork-rims", without limits, the evidence in words. A pair of
// covers counts before any facing pair (inner faces standing clear of the
// held part are facing ones: their round outline may be the cheeks' own),
// and then a pair on one
// line within the radius's share before one held only to the span's. Of
// several pairs the one whose smaller radius is largest counts (the first
// found of equals: patches in flat_patches order, the joint's parent tried
// as the fork first), save that where the held part itself shows round
// faces about the fork (read as the fork's are, the roles swapped) and the
// surest pair's line runs through none of them, the surest of the pairs
// whose line does (within kForkRimCoaxialFrac of the smaller radius of the
// pair and the face) counts: a fork may carry round faces on more than one
// line, and the pin also runs through the held part. In an assembly exported apart (exported_clearance,
// joints/closed_clearance.hpp, over the joints given) both parts are read
// first with their surfaces grown back out by half that clearance
// (grown_by), as drawn touching, and as drawn only where that shows none;
// read as drawn, a face counts as beside the held part only past that
// clearance (a cheek's inner face the held part reaches into as drawn
// touching stands clear of it once both are drawn back).
//
// In: parts in metres in the world frame. Fails: nothing of its own.
// Deterministic.
#include <cstddef>
#include <string_view>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceForkRims = "geometric:fork-rims";
inline constexpr double kForkRimConfidence = 0.65;
inline constexpr double kForkRimMinRadius = 0.25;
inline constexpr double kForkRimReach = 0.5;
inline constexpr double kForkRimAngleDeg = 4.0;
inline constexpr double kForkRimCoaxialFrac = 0.05;

std::vector<std::size_t> turn_in_round_forks(const std::vector<AssemblyPart>& parts,
                                             std::vector<JointPrediction>& joints);

// The round flat faces of `fork` the test above pairs into cheeks, one by
// one: each patch with a round rim of radius at least kForkRimMinRadius of
// `held`'s least box extent across its normal, lying beside `held`'s box
// along that normal (`beside`: outside it by at most kForkRimReach of the
// extent along it) or across it, its centre line crossing that box. The
// normal is the patch's own, out of `fork`'s surface. In patch order.
// `slack`, where given, is the clearance the pair stands apart by (an
// assembly exported apart, read as drawn): a face counts as beside only
// past it, since drawn touching the held part would reach that much nearer.
struct RoundRim {
  Eigen::Vector3d normal, centre;
  double radius = 0.0;
  bool beside = false;
};
std::vector<RoundRim> round_rims_about(geometry::MeshRef fork, geometry::MeshRef held, double slack = 0.0);

}  // namespace kinemora::joints
