#pragma once
// A ball end at a hinge: a part whose surface round the hinge point lies
// mostly at one distance from a centre on the hinge line, as the ball of a
// hip, an ankle or an elbow does where two or three axes cross. A ball
// turns every way, so the shape says that the joint has further axes, not
// which: their lines come from the walls about them (axes_across).
//
// ball_end(part, axis, point) -> the centre and radius, or none. Over the
// part's facets whose centres lie within kBallEndReach of a centre slid
// along the hinge line (at most kBallEndSlide either way of `point`), the
// share of area within a kBallEndBand-thick shell about the centre is at
// least kBallEndShare, the shell at least kBallEndMargin inside the reach
// (a shell at the rim of the reach is only the reach cutting a larger
// surface) and at least kBallEndMinRadius; the shell's facets face its
// centre (kBallFacingShare: a drum or collar round the hinge line also lies
// at one distance from a centre on the line over a short height, but its
// wall faces the line); and the part reaches farther than
// the reach and the slide from `point` (a part wholly inside is a small link
// of its own between the axes it carries, not a limb's ball end). The
// lengths are those of a ball of a few centimetres; a ball is round at any
// size, so where none is found at them the search is made again with every
// length (reach, slide, band, margin, least radius) times each further unit
// of kBallEndUnits in turn, the first found kept: the window then holds a
// ball of half or twice that size as it held the first (ball_end_as_drawn).
// A part whose reach past `point` (its farthest vertex from it) over
// kBallEndLimbReach, the reach of the limbs those lengths are made for,
// falls outside the units' span is a limb drawn far smaller or larger (a
// toy's, a large machine's): ball_end_at_own_size searches it at each unit
// times that ratio, so the ball is found at the limb's own size, and none
// for a part within the span. ball_end: as drawn, else at its own size; a
// caller weighing two parts asks both as drawn before either at its own
// size, so a ball one part shows as drawn is not passed over for one the
// other shows only at another size. Metres; deterministic.
#include <array>
#include <optional>
#include <span>
#include <utility>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::joints {

inline constexpr double kBallEndReach = 0.06;
inline constexpr double kBallEndSlide = 0.03;
inline constexpr double kBallEndBand = 0.005;
inline constexpr double kBallEndShare = 0.55;
inline constexpr double kBallEndMargin = 0.01;
inline constexpr double kBallEndMinRadius = 0.01;
inline constexpr std::array<double, 3> kBallEndUnits = {1.0, 0.5, 2.0};
inline constexpr double kBallEndLimbReach = 0.2;
// Over the shell, the area-weighted mean of how far each facet's tilt
// towards the hinge line misses its point's, at most this share of the
// points' own mean tilt: a faceted ball's facets miss by a facet's angle, a
// drum's wall (tilt 0) and end (tilt 1) by at least the points' own.
inline constexpr double kBallFacingShare = 0.75;

struct BallEnd {
  geometry::Vec3 centre;
  double radius = 0.0;
  double share = 0.0;
};

std::optional<BallEnd> ball_end(geometry::MeshRef part, const geometry::Vec3& axis, const geometry::Vec3& point);
std::optional<BallEnd> ball_end_as_drawn(geometry::MeshRef part, const geometry::Vec3& axis,
                                         const geometry::Vec3& point);
std::optional<BallEnd> ball_end_at_own_size(geometry::MeshRef part, const geometry::Vec3& axis,
                                            const geometry::Vec3& point);

// Sorts (distance, area) pairs into the order std::sort gives them, in
// place: the best shell reads a centre's rings in this order, tens of
// thousands of them, and sums their areas in it, so the order must be that
// one exactly. Quicker than std::sort on a long list spread over a range of
// distances.
void sort_rings_by_distance(std::span<std::pair<double, double>> rings);

}  // namespace kinemora::joints
