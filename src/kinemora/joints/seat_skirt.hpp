#pragma once
// A round skirt turning on a flat seat: a turntable, a waist or a neck whose
// moving part ends in a round wall (a skirt, a collar about its bearing) that
// sits face to face on a flat ring of the part below. The moving part's band
// next to the other part is round about one line and walls round that line
// make much of it; the other part's band is the flat face it stands on, so
// it carries almost no wall about the line and the classifier's test of
// round walls on both sides leaves the pair fixed.
//
// turn_skirts_on_seats(parts, joints) -> the number of joints turned.
// Every FIXED joint left fixed for want of evidence ("geometric:fixed-default"),
// not a loop joint, between two mesh parts (by name; of repeated names the
// later part counts) that do not both carry B-rep features, is asked
// interface_axis(child, parent, BandEvidence::One): the other band is not
// asked to be round, since a flat seat is not. The answer counts when the
// band that gave the axis has at least kSkirtMinWallShare of its surface in walls round it,
// turns onto itself about the axis far better than about the best axis
// across (score at most kSkirtMaxScoreRatio of that axis' score), and the
// other band is a face across the axis: at least kSkirtMinFaceShare of its
// points' normals lie within kSkirtFaceAngleDeg of the axis. A pair that
// shows none as drawn is asked once more with both surfaces grown back out
// by half the pair's own clearance (pair_clearance, closed_clearance.hpp: a
// skirt drawn standing off its seat), the evidence saying so; one lifted
// off wider than that along its own line is read seated back across the
// seam (skirt_slid_off_seat below). The joint then
// becomes a REVOLUTE about the line (origin: its origin projected on it,
// full-turn limits), confidence kSkirtConfidence (below the review gate's
// auto-accept), source kSourceSkirtSeat, with the evidence in words. It
// stays fixed when a REVOLUTE or CONTINUOUS joint next to it in the chain
// (not a loop joint: the one whose child is the pair's parent, or one whose
// parent is the pair's child) already turns about the same line
// (same_axis_line, joints/collapse.hpp): two hinges in series on one line
// are one turning, as the coaxial collapse, which ran before, judges. Runs
// among the closing passes, after the round-housing pass, and not on a
// vehicle.
//
// In: parts in metres in the world frame. Deterministic: joints measured
// independently, written in order.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceSkirtSeat = "geometric:skirt-seat";
inline constexpr double kSkirtConfidence = 0.55;
inline constexpr double kSkirtMinWallShare = 0.5;
inline constexpr double kSkirtMaxScoreRatio = 0.35;
inline constexpr double kSkirtMinFaceShare = 0.5;
inline constexpr double kSkirtFaceAngleDeg = 20.0;

// What the reading above saw of one pair: the band that gave the axis, the
// share of it in walls round the line, the share of the other band facing
// along it, and the clearance closed to see it (0 when seen as drawn).
struct SkirtSeat {
  InterfaceAxis band;
  double walls = 0.0;
  double faces = 0.0;
  double closed_by = 0.0;
  double slid_by = 0.0;
};

// The reading above of (child, parent), as drawn and then with the pair's
// clearance closed; none when neither shows a skirt on a seat. The limb
// re-hang (limb_tree.hpp) asks it too, with the pair's least gap as its
// contact tree measured it (`least_gap`, pair_clearance).
std::optional<SkirtSeat> skirt_on_seat(geometry::MeshRef child, geometry::MeshRef parent,
                                       std::optional<double> least_gap = std::nullopt);

// A skirt slid off its seat along its own line (an exploded view draws a
// waist lifted off its pelvis): the child seated back across the even seam
// of the pair's least gap (seam_closing), then read as above as drawn; kept
// only where the line lies within kSeamAxisDeg of the move, so it is the
// drawn pair's line too. slid_by holds the move's length.
std::optional<SkirtSeat> skirt_slid_off_seat(geometry::MeshRef child, geometry::MeshRef parent);

std::size_t turn_skirts_on_seats(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
