#pragma once
// A hinge line re-read from the flat ring of the opening the moving part
// carries round the part before it.
//
// A head over a neck's post, a cover round a shaft: where the moving part
// runs round the part before it through an opening of its own, the opening
// is cut about the line the part turns on, since that is what lets it turn.
// The bands and contacts there read that line only roughly: the part inside
// may be an outline drawn off the line, and the opening's walls bevelled.
// The opening's flat face, one plane round the line, gives the direction
// (square to it) and the line's point (the centre of the circle its corners
// lie round).
//
// reseat_hinges_in_openings(parts, joints) -> the indices of the joints moved
// For every REVOLUTE joint whose source is one of kOpeningSources (a line
// another pass already moved keeps it), between two parts (by name; of
// repeated names the last part counts), the child's faces where the two
// parts meet (their boxes' overlap grown by kBandFraction of the smaller
// diagonal) that face along the joint's axis within kOpeningAngleDeg are
// gathered by plane (normals within kPlaneAngleDeg of the largest face's,
// offsets within kPlaneOffsetShare of the child's box diagonal of the next;
// they need not touch) and each plane is read as a ring: the plane and the
// circle fitted to its corners (each once, least squares), with at least
// kOpeningMinCorners corners, all within kOpeningRingWidth of the radius of
// the circle, leaving no gap wider than kOpeningMaxGapDeg seen from its
// centre, its faces' area at least kOpeningMinFill of the band between its
// nearest and farthest corners over the arc they span, or else the faces,
// each over the least arc round the centre holding its corners, cover at
// least kOpeningMinCover of that arc (a narrow flat runs on unbroken where a
// scatter of facets in one plane leaves gaps). A ring counts where
// the joint's line crosses its plane inside its inner edge (the nearest
// corner) and the parent passes through the opening: its surface crosses the
// plane inside that edge and nowhere between it and the outer edge. Of the rings that count, the one of largest area
// (the first of equals) gives the line: square to its plane (signed as the
// joint's axis) through its circle's centre, the origin the old origin's
// foot on it. The source gains kOpeningSuffix and the evidence says how far
// the line moved and turned; kind, limits and confidence keep their values.
//
// In: parts in metres in the world frame. Fails: nothing of its own.
// Deterministic.
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "kinemora/joints/flat_rings.hpp"
#include "kinemora/models.hpp"

namespace kinemora::joints {

inline constexpr std::array<std::string_view, 3> kOpeningSources = {
    "geometric:interface-symmetry", "geometric:housing-symmetry", "geometric:local-circularity"};
inline constexpr std::string_view kOpeningSuffix = "+opening-rim";
inline constexpr double kOpeningAngleDeg = 20.0;

std::vector<std::size_t> reseat_hinges_in_openings(const std::vector<AssemblyPart>& parts,
                                                   std::vector<JointPrediction>& joints);

}  // namespace kinemora::joints
