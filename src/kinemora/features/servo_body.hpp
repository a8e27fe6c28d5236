#pragma once
// Servos recognised by their shape: the body sizes of the common serial-bus
// and hobby servo classes, and the search for such a body, with its round
// output boss, among the flat faces of a mesh. The mesh may be the servo
// alone or a bracket the servo is merged into.
//
// A servo body is a box of three datasheet dimensions: `along` (the output
// axis), `across` and `length`. The output boss is a round flat face on one
// of the two faces the axis leaves through, standing out of it by a few
// millimetres, centred across the body and off its centre along the length.
//
// find_servo_bodies(mesh, classes):
//  1. Flat patches: triangles of one plane (normals within kPatchAngleDeg,
//     offsets within kPatchOffsetM) that share vertices form one patch;
//     patches under kMinPatchAreaM2 are ignored.
//  2. Slabs: two patches facing away from each other along one direction
//     (normals opposite within twice kPatchAngleDeg: a drafted side),
//     overlapping where seen along it (along the line joining their
//     centroids and across it), bound a slab of their separation (from
//     the one's plane to the other's centroid).
//  3. A body of a class: a slab of its `along` size and one of its `across`
//     size, perpendicular (kSquareDeg) and crossing each other; a slab of
//     its `length` size along the third direction is used when present
//     (of several, the nearest that size).
//     Sizes match within servo_size_tol: max(kDimTolM, kDimTolFrac * size).
//  4. Its boss: a patch facing out along the axis, kBossMinRiseM ..
//     kBossMaxRiseM outside the body's face, with a round rim (rim_circle:
//     the rim may be cut off on one side where the bracket the servo is
//     merged into covers the boss), whose rim diameter is kBossMinDiaFrac ..
//     kBossMaxDiaFrac of `across` (give or take the size tolerance above),
//     its rim's centre across the body within kBossCentreFrac of `across`
//     and, when the body's length is bounded, inside it and at least
//     kBossOffCentreFrac of the length off its centre.
// drawn_at: the scale the mesh is drawn at against the datasheet (1: as
// the servo is made); every size of the classes and every length above
// (patch offset and area, rim and size tolerances, boss rise) is taken at
// it. kFindServoScale finds one: a body is then a class's shape at any scale
// between kMinServoScale and kMaxServoScale of its size, the scale its
// along and across slabs give together (their sum over the class's), the
// patches and rims read as drawn. The scale is reported with the body; at a
// scale other than 1 its axis is the boss face's own normal (out of the body),
// not the along slab's.
// Each body is reported once (the first class in table order that fits,
// the largest boss); of bodies whose bosses lie on one line, the one with
// the largest boss face is kept (then the most rim corners, the first
// class, the nearest sizes). Bodies come in that order, largest boss
// first. The choices follow the shape only: a turned, shifted or relisted
// copy of a mesh holds the same bodies.
//
// In: meshes in metres (any frame). Fails: nothing; a mesh without faces
// has no servo.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::features {

inline constexpr double kPatchAngleDeg = 2.5;
inline constexpr double kPatchOffsetM = 0.0004;
inline constexpr double kMinPatchAreaM2 = 8e-6;
inline constexpr double kSquareDeg = 4.0;
inline constexpr double kDimTolM = 0.0012;
inline constexpr double kDimTolFrac = 0.04;
inline constexpr double kBossMinRiseM = 0.0003;
inline constexpr double kBossMaxRiseM = 0.008;
inline constexpr std::size_t kRimMinPoints = 8;
inline constexpr std::size_t kRimPool = 32;
inline constexpr double kRimTolM = 0.0001;
inline constexpr double kRimTolFrac = 0.02;
inline constexpr double kRimMaxGapDeg = 180.0;
inline constexpr double kBossMinDiaFrac = 0.5;
inline constexpr double kBossMaxDiaFrac = 1.0;
inline constexpr double kBossCentreFrac = 0.2;
inline constexpr double kBossOffCentreFrac = 0.08;
inline constexpr double kLengthHoldsFace = 0.6;
inline constexpr double kMinServoScale = 0.25;
inline constexpr double kMaxServoScale = 4.0;

// The tolerance a servo size of `size_m` is read to on a body drawn at
// `scale` times its datasheet size: the fixed part of it scales with the
// drawing.
inline double servo_size_tol(double size_m, double scale = 1.0) {
  return std::max(kDimTolM * scale, kDimTolFrac * size_m);
}

// A servo class by its datasheet body size, millimetres.
struct ServoClass {
  std::string_view name;
  double along_mm;   // along the output axis
  double across_mm;  // across the body, the boss centred on it
  double length_mm;  // along the body, the boss off its centre
};

// The built-in classes: the common serial-bus servos (Dynamixel X, MX, AX
// and XL-320 series, the bus servos of the 45 x 24.7 x 35 mm frame) and the
// hobby sizes (standard, mini, micro), bodies without flanges.
const std::vector<ServoClass>& servo_classes();

struct ServoBody {
  std::string cls;
  Eigen::Vector3d axis;         // unit, out of the boss face
  Eigen::Vector3d boss_centre;  // on the boss face
  double boss_radius = 0.0;
  Eigen::Vector3d body_centre;  // mid-box along the axis and across; along
                                // the length when bounded, else the boss's
  double along = 0.0;           // the body's measured size along the axis
  double scale = 1.0;           // drawn at this times its class's size
};

inline constexpr double kFindServoScale = 0.0;
std::vector<ServoBody> find_servo_bodies(geometry::MeshRef mesh, const std::vector<ServoClass>& classes,
                                         double drawn_at = 1.0);

// One flat patch of a mesh (exposed for the tests and the other shape
// tests of this area): outward unit normal, plane offset (normal . x), area
// and the vertices of its triangles.
struct FlatPatch {
  Eigen::Vector3d normal;
  double offset = 0.0;
  double area = 0.0;
  std::vector<Eigen::Vector3d> points;
};
// `scale`: the patch offset and area limits taken at that scale.
std::vector<FlatPatch> flat_patches(geometry::MeshRef mesh, double scale = 1.0);

// The round rim of a flat patch: the circle through the most of its corners
// (each corner once, within max(kRimTolM, kRimTolFrac * radius)) that holds
// every corner inside it, of the circles through three of its kRimPool
// corners farthest from their mean (the first of equal counts). It is a rim
// when at least kRimMinPoints corners lie on it and, seen from its centre,
// they leave no gap wider than kRimMaxGapDeg: a disc or a ring, whole or cut
// off on one side by less than half, not a square or a strip. The centre
// lies in the patch's plane.
struct RimCircle {
  Eigen::Vector3d centre;
  double radius = 0.0;
  std::size_t corners = 0;
};
// `scale`: kRimTolM taken at that scale.
std::optional<RimCircle> rim_circle(const FlatPatch& patch, double scale = 1.0);

}  // namespace kinemora::features
