#pragma once
// Turning an assembly so that its up direction becomes world +Z, and the
// one entry that orients and grounds a conversion's records.
//
// orient_assembly(parts, joints) asks the up sources in a fixed order:
//   1. rotor: the axis of the first joint whose source is exactly
//      joints::kRotorSource and that has an axis, sign included; nothing
//      else is consulted;
//   2. vehicle floor normal (vehicle_up_axis);
//   3. joint tree (assembly_up_axis, signed by orient_axis_toward_chain);
//      when the root is ambiguous, the body elongated beyond 1.25 and the
//      joint axis across its long axis (|cos| < 0.5), the sign-fixed long
//      axis wins instead;
//   4. wheel-axle fallback and long axis: on an elongated body (elongation >
//      kElongatedRatio) the axle answer only when across the long axis
//      (|cos| < 0.5), else the sign-fixed long axis; on a compact body the
//      axle answer alone.
// The winner is snapped to a world axis within 2 degrees (strict); when it
// is still off every world axis and the parts' faces are authored along the
// world axes (faces_axis_aligned), it becomes the nearest world axis, so the
// turn maps world axes onto world axes. It is then turned
// onto +Z by the shortest arc and applied to every part and joint
// (apply_rotation). Returns that rotation; nullopt, with nothing changed,
// when no source answers, the answer has no direction (zero or non-finite),
// or the rotation is within 1e-5 of the identity. Deterministic: the same
// records always give the same rotation, so a review re-run reproduces the
// conversion's frame without storing it. Errors of the sources propagate.
//
// orient_and_ground(parts, joints, loop_joints, ports, options): what a
// conversion does after joint derivation. With orient_up: orient_assembly,
// and the same rotation for the loop joints (apply_rotation with no parts)
// and ports (rotate_ports). With ground: ground_assembly on parts, joints and
// ports, and the same shift for the loop joints. Returns the rotation and
// the shift (each nullopt when nothing moved).
//
// apply_extra_rotation(parts, joints, loop_joints, ports, matrix, ground):
// a user's extra turn on top of the automatic frame. Ignored (nothing
// returned, nothing moved) unless `matrix` is 3 x 3 and not close to the
// identity. Throws std::invalid_argument, before anything moves, when it is
// 3 x 3 but no proper rotation (a non-finite entry, R^T R off the identity
// by more than 1e-3, or a mirror): such a matrix would shear, scale or turn
// the robot's surfaces inside out. Otherwise rotates parts, joints, loop
// joints and ports together, and with `ground` grounds them again together,
// so that every joint origin and port stays on its geometry.
#include <functional>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "kinemora/models.hpp"
#include "kinemora/orient/long_axis.hpp"

namespace kinemora::orient {

using Mat3 = Eigen::Matrix3d;
using Vec3 = Eigen::Vector3d;

// Tolerance of both snaps of the driver, degrees.
inline constexpr double kOrientSnapDeg = 2.0;
// Elongation above which an ambiguous joint-tree answer is checked against
// the long axis; |cos| below which two directions count as across.
inline constexpr double kAmbiguousElongation = 1.25;
inline constexpr double kAcrossCos = 0.5;

std::optional<Mat3> orient_assembly(std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints);

// The answers of the sources that orient_assembly weighs after the rotor
// shortcut, and its decision among them (steps 3 and 4 above, before
// snapping). `axle_fallback` is asked only when neither the vehicle nor the
// joint tree answered. nullopt when nothing answers.
struct UpSources {
  std::optional<Vec3> joint_tree;  // already signed toward the chain
  bool ambiguous = false;
  std::optional<LongAxis> long_axis;
  std::optional<Vec3> vehicle;
};
std::optional<Vec3> decide_up(const UpSources& sources, const std::function<std::optional<Vec3>()>& axle_fallback);

struct OrientGroundOptions {
  bool orient_up = true;
  bool ground = true;
};

struct OrientGroundResult {
  std::optional<Mat3> rotation;  // applied rotation (point x -> R x)
  std::optional<Vec3> shift;     // subtracted translation, metres
};

OrientGroundResult orient_and_ground(std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                     std::vector<JointPrediction>& loop_joints, std::vector<PortFrame>& ports,
                                     const OrientGroundOptions& options = {});

OrientGroundResult apply_extra_rotation(std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                        std::vector<JointPrediction>& loop_joints, std::vector<PortFrame>& ports,
                                        const std::vector<std::vector<double>>& matrix, bool ground = true);

// Whether `r` is a proper rotation as apply_extra_rotation requires: every
// entry finite, R^T R within 1e-3 of the identity, determinant positive.
bool is_proper_rotation(const Mat3& r);

}  // namespace kinemora::orient
