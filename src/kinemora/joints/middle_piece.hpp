#pragma once
// The middle piece of a two-axis joint hung between its neighbours.
//
// A finger base, a hip or a neck that turns about two crossing axes carries a
// small middle piece (a cross, a yoke) between the part before it and the
// part after it: the first axis turns the piece in the part before, the
// second turns the part after on the piece. All three touch about the
// crossing, and the contact tree may hang the part after straight from the
// part before and the piece from the part after as a leaf; the first axis
// then turns the wrong pair and the piece carries nothing. What tells the
// piece is where the axes cross: the leaf's own hinge, found between it and
// its parent, crosses the hinge its parent turns on in the leaf's middle, as
// a cross or a yoke is made about its axes, and the leaf touches the part
// before too. A part hung after a joint would carry its hinge elsewhere, and
// a cover or a cap on the joint turns on nothing.
//
// hang_middle_pieces(parts, joints) -> the number of pieces re-hung.
// `joints` is the tree in part names; changed in place. A tree joint O -> M
// is asked when M is a leaf (the parent of no tree joint) and it and the
// joint B -> O above it are turning joints with axes read off the parts
// (sources "geometric:..." or "servo:..."), neither mimic, and no joint
// follows M or O: M's box diagonal is below O's and B's, the two lines stand
// at least kMiddleCrossDeg apart and pass within kMiddleReach times M's box
// diagonal of each other, the point midway between them lies within
// kMiddleCentre times that diagonal of the middle of M's box and of the
// origin of B -> O (where that hinge was read: a line runs on past the
// parts it was read from, and may cross anything there), and M's least
// distance to B (features::pair_contact) is at most kMiddleTouch times the
// contact tolerance (features::contact_tolerance over all parts). Then
// B -> M takes the joint B -> O had (its kind, line, limits and source) and
// M -> O the joint O -> M had, turned round (the axis negated, so the limits
// keep their sense); the piece's joint takes the place of B -> O in the list
// and M -> O follows it; the evidence says why.
// Where B -> O was left rigid for want of evidence (a FIXED joint of source
// "geometric:fixed-default") and `loops` (the loop joints the tree leaves
// out, in the same names) holds a turning joint read off the parts between B
// and M, either way round, that contact's hinge is the first axis: asked and
// taken as B -> O's would be (turned round where it is listed M -> B), and
// B -> O, which showed nothing, is left out of the tree. Where that contact
// was itself left rigid for want of evidence (listed in `open_loops`, the
// loop contacts with their FIXED joints kept), M standing on B as a round
// skirt on a flat seat (skirt_on_seat, seat_skirt.hpp: a waist housing on
// its pelvis, which the classifier's band test leaves fixed, a seat being a
// face) gives the first axis, a skirt-seat REVOLUTE about the skirt's line;
// its origin then lies at the seat, at the foot of the skirt, so only M's
// middle, not the origin, must hold the crossing.
// Where M shows no skirt there, a round seat of B turned to M gives it: a
// flat face of B with a round rim (round_rims_about, fork_rims.hpp) lying
// beside M's box or flush with its face (inside it by at most kMiddleFlush
// times M's box diagonal), its normal towards the middle of M's box, whose
// line (the normal through the rim's centre) passes within kMiddleReach of
// O -> M's line and meets it within kMiddleCentre of M's middle, the line
// passing nearest first, then the larger rim, and only where M is itself a
// servo body of a datasheet size (features::find_servo_bodies) whose output
// line is O -> M's (within kTakenLineDeg, its boss within kMiddleReach of
// it): the output face of the drive under a thumb's base, the roll servo
// it carries crossing it inside. One round face alone is little to go by.
// A REVOLUTE about that line through the rim's centre, confidence
// kForkRimConfidence, source kSourceSeatRim, taken as the skirt is: only
// M's middle must hold the crossing. Both are read off each part alone, so
// a pose about the line, a finer cut or a gap do not move them.
// Joints of O's other children stay.
// Drawn apart, the tree may hang M from B as a leaf beside O (B -> M left
// rigid for want of evidence, B -> O a hinge read off the parts or left so
// too) and read M and O's contact as nothing (listed in `open_loops`): where
// M's box diagonal is below O's and B's and M carries a servo body that
// turns O (servo_driving, servo_boss.hpp: O on its boss or straddling it),
// O hangs from M instead, an actuated REVOLUTE about the servo's output
// line through its boss (sources and confidences as the servo pass gives
// them), in B -> O's place right after B -> M; B -> M then takes the round
// seat of B as above where one crosses that line within kMiddleReach and
// kMiddleCentre of M's middle, and stays as it was where none does. These
// are asked after the pieces above.
//
// In: parts in metres, axes and origins in the world frame. Deterministic:
// joints asked in order, each part re-hung at most once.
#include <cstddef>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceSeatRim = "geometric:seat-rim";
inline constexpr double kMiddleCrossDeg = 45.0;
inline constexpr double kMiddleReach = 0.15;
inline constexpr double kMiddleCentre = 0.25;
inline constexpr double kMiddleTouch = 0.2;
inline constexpr double kMiddleFlush = 0.01;

std::size_t hang_middle_pieces(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                               const std::vector<JointPrediction>* loops = nullptr,
                               const std::vector<JointPrediction>* open_loops = nullptr);

}  // namespace kinemora::joints
