#pragma once
// Wheel shape tests shared by the wheel passes, root choice and assembly
// orientation (the wheel name test is names::is_wheel_name).
//
// In:  parts (their mesh name, vertices in metres in the world frame, faces)
//      and axle directions of any length (normalised here; a zero axle
//      stays zero).
// Out: plain booleans and reals. Degenerate geometry gives a fixed answer,
//      never an error: a part that cannot be measured reads as "not a solid
//      of revolution" (ratio 1.0), "no axle" or a radius / width of 0.
// Every function is pure and may run on any number of threads.
#include <optional>
#include <string_view>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::features {

// Largest revolution ratio at which a wheel-named part still counts as a
// solid of revolution (is_wheel_cluster; strict).
inline constexpr double kWheelMaxRevRatio = 0.15;
// A wheel's width along its axle as a multiple of its radius.
inline constexpr double kWheelMaxWidthRatio = 1.2;
inline constexpr double kWheelCandidateMaxWidthRatio = 1.5;
// Joint source prefixes that reparenting off wheels may overwrite.
inline constexpr std::string_view kReparentOkPrefixes[] = {"brep:", "geom",     "geometric:", "structural:",
                                                           "ml:",   "pattern:", "corpus:"};

// How far the part's mesh is from a solid of revolution:
// min(m1 - m0, m2 - m1) / m2 over its principal moments m0 <= m1 <= m2 (the
// mesh as stored, taken as a uniform solid). 0 for a disc, rod, sphere or
// cube; about 0.231 for a 1 x 2 x 3 box; at most 0.5 when measurable.
// 1.0 when it cannot be measured: fewer than 4 vertices or faces, invalid
// indices, a surface that bounds no volume, or a largest moment <= 0.
double revolution_ratio(const AssemblyPart& part);

// The part's axle as a unit direction (sign not fixed), or nullopt: its
// motion axis (derive_axis: B-rep cylinders through average_axis, else the
// principal direction of least vertex extent). Never throws.
std::optional<Triple> wheel_axle(const AssemblyPart& part);

// Largest distance of a vertex from the line along `axis` through the plain
// vertex mean; 0 for a part without vertices. A zero axis gives the largest
// distance from the vertex mean.
double wheel_radius(const AssemblyPart& part, const Triple& axis);

// Extent of the vertices along `axis` (max minus min projection); 0 without
// vertices or for a zero axis.
double axis_width(const AssemblyPart& part, const Triple& axis);

// How round the part is about `axle`: its vertices projected across the
// axle, the smaller over the larger of their extents along the two principal
// directions of that projection (1 for a disc or ring about the axle, about
// 0.87 for a hexagon, small for a rod measured about a cross axle). 0 for
// fewer than 3 vertices, a zero axle or a degenerate projection.
double roundness_about(const AssemblyPart& part, const Triple& axle);

// Whether a joint's current axis agrees with a geometric axle as lines:
// |cos| > 0.906 (within about 25 degrees, either sense). False when either
// vector is shorter than 1e-9.
bool is_plausible_axle(const Triple& current, const Triple& axle);

// A wheel-named part that is also a solid of revolution
// (revolution_ratio < kWheelMaxRevRatio). The ratio is computed only for a
// wheel-named part.
bool is_wheel_cluster(const AssemblyPart& part);

// Whether the parts named a_name and b_name (the later of equal names wins)
// share one axle line: both have an axle, the axles are parallel within
// |cos| >= 0.94, and their vertex means lie closer than half the smaller
// radius across A's axle (both radii measured about A's axle). False when a
// name is missing or a part has no axle.
bool coaxial_concentric(const std::vector<AssemblyPart>& parts, std::string_view a_name,
                        std::string_view b_name);

}  // namespace kinemora::features
