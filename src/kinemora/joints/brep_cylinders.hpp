#pragma once
// Tests on the cylindrical B-rep faces of two contacting parts, and the two
// builders that turn one chosen face into a joint prediction.
//
//  - coaxial_family: the faces of one part that share an axis line with a
//    seed face;
//  - perp_distance_to_axis / on_surface_residual: how far a point lies from
//    a face's axis line and from its (infinite) cylindrical surface;
//  - axis_extent / bbox_volume_part: a part's reach along a line and its
//    axis-aligned box volume;
//  - is_telescoping (a thin rod reaching far inside a long barrel),
//    has_mating_shaft (a coaxial parent face of similar radius),
//    servo_drives_structural (by name) and press_is_structural_pivot (a
//    press-fitted pair large enough to be a real hinge);
//  - revolute_from_cylinder / prismatic_from_cylinder.
//
// Units: metres, world frame. Face directions have no meaningful sign or
// length; every computation normalises them (a zero direction stays zero).
// Failures: none of their own. Degenerate input gives ordinary values: no
// vertices give a reach and a box volume of 0, a face radius <= 0 is never
// telescoping, a zero child radius is compared as 1e-9, an absent feature set
// gives the seed alone as family and no mating shaft, an absent or
// non-positive assembly scale is never a pivot. Comparisons are written so
// that a NaN fails the test it enters.
// Pure functions; any thread.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"

namespace kinemora::joints {

// Largest relative radius difference between a child face and a coaxial
// parent face that still mates (0.4 r .. 1.6 r).
inline constexpr double kMatingRadiusTol = 0.6;
// Least combined box volume of a press-fitted pair that makes it a pivot, as
// a fraction of the assembly's largest part box volume; each part needs a
// fifth of that on its own.
inline constexpr double kPivotMinVolumeFraction = 0.02;

// The faces of `features` coaxial with `seed` (seed first in the test), in
// stored order; [seed] when none is, or when `features` is null (a part
// without B-rep data).
std::vector<CylinderFeature> coaxial_family(const BRepFeatures* features,
                                            const CylinderFeature& seed);

double perp_distance_to_axis(const Eigen::Vector3d& point, const CylinderFeature& cyl);

// |perp_distance_to_axis - radius|; 0 on the surface.
double on_surface_residual(const Eigen::Vector3d& point, const CylinderFeature& cyl);

// max - min of the vertices projected on the unit direction; 0 for none.
double axis_extent(const Vertices& vertices, const Eigen::Vector3d& axis_origin, const Eigen::Vector3d& axis_dir);

// Product of the extents of the part's vertex box; 0 without vertices.
double bbox_volume_part(const AssemblyPart& part);

// Child face radius < 0.92 x parent face radius, the child part reaching more
// than 2.5 child diameters along its face's axis and the parent more than 2
// parent diameters along its own (all strict).
bool is_telescoping(const CylinderFeature& child_cyl, const CylinderFeature& parent_cyl, const AssemblyPart& child_part,
                    const AssemblyPart& parent_part);

// A parent face coaxial with the child face whose radius differs from the
// child's by at most kMatingRadiusTol relative to the child's.
bool has_mating_shaft(const std::optional<BRepFeatures>& parent_brep, const CylinderFeature& child_cyl);

// A servo-named parent driving a child that is neither a servo part nor a
// fastener (names only).
bool servo_drives_structural(const AssemblyPart& parent_part, const AssemblyPart& child_part);

// Neither part fastener-named, their box volumes summing to at least
// kPivotMinVolumeFraction of `assembly_max_volume` and each at least a fifth
// of that. False for an absent, zero or negative scale.
bool press_is_structural_pivot(const AssemblyPart& parent_part, const AssemblyPart& child_part,
                               std::optional<double> assembly_max_volume);

// A prediction between the two parts (named by their mesh names) with these
// fields set and every other field at its default.
JointPrediction brep_prediction(const AssemblyPart& parent_part, const AssemblyPart& child_part, JointKind kind,
                                const std::optional<Triple>& axis, const Triple& origin_xyz,
                                const std::optional<std::pair<double, double>>& limits, double confidence,
                                std::string_view source);

// REVOLUTE about the axis fitted to `family` (or `cyl` alone when the family
// is empty), snapped to the child's principal axis within 3 degrees; the
// origin is the point of that axis line nearest `interface`; limits +-3.14159.
JointPrediction revolute_from_cylinder(const AssemblyPart& parent_part, const AssemblyPart& child_part,
                                       const CylinderFeature& cyl, const Eigen::Vector3d& interface, double confidence,
                                       std::string_view source, const std::vector<CylinderFeature>& family = {});

// PRISMATIC along the unit of cyl.axis_dir (its stored sign), origin the
// interface point itself, limits from the child's extent along the axis.
JointPrediction prismatic_from_cylinder(const AssemblyPart& parent_part, const AssemblyPart& child_part,
                                        const CylinderFeature& cyl, const Eigen::Vector3d& interface,
                                        double confidence, std::string_view source);

}  // namespace kinemora::joints
