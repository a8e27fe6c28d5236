#pragma once
// How the parts of an assembly rest on each other along a direction: the
// geometric evidence for which way is up when the sources that read joints,
// wheels or rotors are silent or doubtful.
//
// Every test works on part boxes in an orthonormal frame (d, u, v): for each
// part with vertices, the range of its vertices along d, u and v. Its
// footprint across d is extent_u * extent_v, its size extent_d * extent_u *
// extent_v (a box volume: robust to how densely a part is meshed, unlike
// vertex counts). H is the assembly's extent along d.
//
// rests_on(boxes, base): the assembly stands on `base` along +d: base's
// lowest point lies within kTouchFrac * H of the assembly's, and the other
// parts' centre (their box centres weighted by size) lies at least
// kAboveFrac * H above base's centre. False for fewer than two parts or
// H <= 0.
//
// column_like(boxes): one long dimension with the parts stacked along it:
// at least three parts, none spanning more than kSpanFrac of H along d.
// (The elongation of the whole is the caller's test; a bar lying flat, a
// rail with a carriage on it, fails here because one part spans it all.)
//
// floor_cover(boxes): the share of H that the parts touching the lowest
// plane across `floor` (the frame's u direction) cover along d: near 1 for a
// row of segments lying on a floor, small for a column standing on it.
//
// widest(boxes, margin) / largest(boxes): the index of the part with the
// largest footprint across d / the largest size (the first on a tie). With a
// margin above 1, widest answers only for a part whose footprint is at least
// margin times every other part's: a row of like parts has no base.
//
// Nothing here throws on geometry. Pure; any thread.
#include <cstddef>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::orient {

using Vec3 = Eigen::Vector3d;

inline constexpr double kTouchFrac = 0.05;
inline constexpr double kAboveFrac = 0.15;
inline constexpr double kSpanFrac = 0.75;
inline constexpr double kBaseMargin = 1.25;

struct Frame {
  Vec3 d, u, v;  // orthonormal
};

// The world frame with `d` as its first direction when d is a signed world
// axis (u, v the other two world axes), else any orthonormal completion.
Frame frame_along(const Vec3& d);

struct PartBox {
  std::size_t part;  // index into the parts
  Vec3 lo, hi;       // ranges along d, u, v
  double footprint() const { return (hi[1] - lo[1]) * (hi[2] - lo[2]); }
  double size() const { return (hi - lo).prod(); }
  double centre() const { return 0.5 * (lo[0] + hi[0]); }
};

// One box per part with at least one vertex, in part order.
std::vector<PartBox> part_boxes(const std::vector<AssemblyPart>& parts, const Frame& frame);

// Index into `boxes`, nullopt when empty.
std::optional<std::size_t> widest(const std::vector<PartBox>& boxes, double margin = 1.0);
std::optional<std::size_t> largest(const std::vector<PartBox>& boxes);
// The box of the part with index `part`, nullopt when it has no vertices.
std::optional<std::size_t> box_of(const std::vector<PartBox>& boxes, std::size_t part);

bool rests_on(const std::vector<PartBox>& boxes, std::size_t base);
bool column_like(const std::vector<PartBox>& boxes);
double floor_cover(const std::vector<PartBox>& boxes);

}  // namespace kinemora::orient
