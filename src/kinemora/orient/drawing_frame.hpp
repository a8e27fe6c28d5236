#pragma once
// The frame an assembly is drawn in, read from its own flat faces.
//
// CAD parts are drawn square to one another: most of an assembly's flat
// surface faces along three square directions, whatever frame the file puts
// the whole assembly in. Joint inference measures boxes, zones and grids
// along the axes it is given, so it asks its questions in that drawn frame:
// the same robot turned as a whole then gets the same answers.
//
// drawing_frame_turn(parts): the rotation D (a point x of the input becomes
// D x) that carries the assembly into the frame its faces are drawn in, of
// the 24 such frames (the drawn axes in any order and sense) the one nearest
// the input's own; none when the input frame already is one (D within
// kDrawnFrameKeepDeg of the identity, or the input's world axes catch at
// least kDrawnFrameKeepShare of the area the drawn axes catch) or when no
// frame shows (the direction most flat area faces along catches less than
// kDrawnFrameMinShare of the surface, or no square direction beside it
// does). Directions are read from the triangles' normals weighted by area,
// so cutting the same surface into more triangles changes nothing, and each
// is settled on the faces that stand square (a cone about it shrunk step by
// step), not on the mean of those and faces a fraction of a degree off them:
// the same assembly turned is then measured along the same axes to rounding.
//
// rotate_parts(parts, r): every part's vertices, visual vertices and visual
// components turned by r, its cached shape features dropped.
//
// Pure but for rotate_parts (in place); any thread; no errors.
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::orient {

inline constexpr double kDrawnFrameConeDeg = 3.0;
inline constexpr double kDrawnFrameKeepDeg = 1.0;
inline constexpr double kDrawnFrameKeepShare = 0.8;
inline constexpr double kDrawnFrameMinShare = 0.05;

std::optional<Eigen::Matrix3d> drawing_frame_turn(const std::vector<AssemblyPart>& parts);

void rotate_parts(std::vector<AssemblyPart>& parts, const Eigen::Matrix3d& r);

}  // namespace kinemora::orient
