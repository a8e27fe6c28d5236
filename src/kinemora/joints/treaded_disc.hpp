#pragma once
// A disc whose rim is round while its surface is not a surface of
// revolution: a tyre with tread lugs, a knobbly wheel, a toothed pulley.
//
// The whole-part symmetry test (measure_child) turns the part's surface
// onto itself, which lugs and grooves defeat: each turn lands a lug on a
// groove, and the lugs' flanks do not meet the axis. What still shows the
// wheel is what an engineer reads off it: the mass is a disc about one axis
// (two principal moments equal within kTreadMomentTol of the largest, the
// largest, the axis', at least kTreadDiscGap above them), the part is no
// wider along it than kTreadMaxWidthRatio times its radius (the widest a
// wheel-named part may be, features::kWheelCandidateMaxWidthRatio: a
// skid-steer tyre is wide) and its outline seen along the axis is a
// circle: round the centre of mass, the farthest of the vertices and of
// kTreadSamples points sampled on the faces (a lug's flat top spans sectors
// that hold none of its corners) in each of kTreadSectors equal sectors
// lies within kTreadOutlineTol of the farthest of all, and no sector is
// empty; or, for lugs with grooves between them as wide as the lugs, the
// sectors that fall short of that lie in runs (the grooves) of at most
// kTreadMaxGrooveSectors, none deeper than kTreadMaxDepth of the radius.
// A square, hexagonal or octagonal plate has equal moments too, but its
// outline is no circle: its sides leave wide arcs inside it.
//
// Units metres; axis unit, canonical sign; the centre is the centre of
// mass. Absent for a mesh that bounds no volume or fails any test.
#include <cstddef>
#include <optional>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::joints {

inline constexpr double kTreadMomentTol = 0.02;
inline constexpr double kTreadDiscGap = 0.1;
inline constexpr std::size_t kTreadSectors = 72;
inline constexpr std::size_t kTreadSamples = 3000;
inline constexpr double kTreadOutlineTol = 0.03;
inline constexpr double kTreadMaxWidthRatio = 1.5;
inline constexpr std::size_t kTreadMaxGrooveSectors = 4;  // 20 degrees
inline constexpr double kTreadMaxDepth = 0.2;

struct TreadedDisc {
  geometry::Vec3 axis;
  geometry::Vec3 center;
  double radius = 0.0;   // the outline's
  double spread = 0.0;   // (largest - smallest sector radius) / largest: the tread's depth
};

std::optional<TreadedDisc> treaded_disc(geometry::MeshRef mesh);

}  // namespace kinemora::joints
