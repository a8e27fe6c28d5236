#pragma once
// A hinge drawn slid apart along its own line: the child pushed off its pin,
// as an exploded view draws it, so the meeting zone the knuckle test reads
// holds at most the two parts' side faces and none of the pin. An engineer
// still sees the joint: slid back along the line it was pushed along, the
// child's bore sits round the parent's pin (or its boss in the parent's
// fork) again.
//
// turn_apart_coaxial(parts, joints, turned) -> the number of joints turned.
// Every tree joint left fixed for want of evidence (default_fixed_pair),
// between two mesh parts that are not both B-rep and that both may curve,
// is read along each direction either part's walls curve about in their
// meeting zone grown by kApartZoneGaps times their least gap (the faces
// they turn to each other across it), and, where the parts still touch,
// in that zone grown further by kApartZoneShare of the smaller part's box
// diagonal (a coarse bore slid partly out of a zone thinner than its
// facets stand apart). Along such a direction, not along
// either part's length (a rod's own shaft), the middle of the child's extent
// must stand off the middle of the parent's by at least kApartSlideShare of
// the child's own width: a child centred on its parent along the line was
// read as it stands already. The child is then seated back by that offset,
// and the knuckle test (walls facing their centre) read on the seated pair
// must find a pin line within kApartLineDeg of the direction that both
// walls ring at least kHousingWiderArcDeg, which the knuckle hinge's own
// guards keep: a part lying against another off its middle (a thumb's base
// on the wrist), or two parts standing apart at a joint of two lines whose
// cross piece is not drawn, seat back into lesser walls or about another
// line, while a pin slid out of its bore is still ringed full on both
// parts. A child slid clear of its parent along the line (one ends where
// the other has not begun) may ring it less, at least kPatternBoreArcDeg,
// where the parent's wall rings it full or the other way round: a bore and
// the rounded tongue it holds, a finger segment's knuckle. Where the parts still touch (their least gap at most
// kApartLeastShare of the smaller part's box diagonal), the offset must
// also be at most the child's own width: slid further, what it touches is
// no longer beside the pin. Of such lines, the one whose smaller arc is
// widest.
// The joint becomes a REVOLUTE about it (origin: the joint's origin
// projected on it; full-turn limits), confidence kApartConfidence (below the
// review gate's auto-accept, as the knuckle hinge's), source
// kSourceApartCoaxial, unless a turning joint next to it already turns on
// that line. `turned`, where given, gets the child of every joint turned, in
// joint order (the motion priors are asked of those afterwards).
// Deterministic; meshes in metres, world frame.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::string_view kSourceApartCoaxial = "geometric:apart-coaxial";
inline constexpr double kApartLeastShare = 0.02;
inline constexpr double kApartZoneGaps = 4.0;
inline constexpr double kApartZoneShare = 0.05;
inline constexpr double kApartSlideShare = 0.25;
inline constexpr double kApartLineDeg = 10.0;
inline constexpr double kApartConfidence = 0.58;

// Which slides apart_coaxial_hinge reads: any slide as above, or only one
// that leaves the two parts clear of each other along the line (one ends
// where the other has not begun), which it tells before seating the child;
// parts that still touch (least gap within kApartLeastShare of the smaller
// box diagonal) are slid clear along no line.
enum class ApartSlide { any, clear };

// The hinge read on one pair as above (j's parent and child names and
// origin; the parts given as meshes, both of which may curve), before the
// check against the turning joints beside it; none where the child, seated
// back along any such line, shows no pin its walls ring as above.
std::optional<JointPrediction> apart_coaxial_hinge(const JointPrediction& j, geometry::MeshRef child,
                                                   geometry::MeshRef parent, ApartSlide slid = ApartSlide::any);

std::size_t turn_apart_coaxial(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                               std::vector<std::string>* turned = nullptr);

}  // namespace kinemora::joints
