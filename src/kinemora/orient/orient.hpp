#pragma once
// Turning an assembly so that its up direction becomes world +Z, and the
// one entry that orients and grounds a conversion's records.
//
// orient_assembly(parts, joints) chooses the up direction the author meant.
//   1. rotor: rotor_up (the first rotor joint's axis, signed so the rotors
//      sit above their airframe).
// On an input whose faces lie along the world axes (faces_axis_aligned) the
// rotor axis is the nearest world axis and, when that is not X, the answer;
// otherwise the answer is authored_up (wheels, then Z or Y as the parts
// stack, the sign as authored): X never becomes up on such an input, and +Z
// (no turn) is the default.
// On any other input (a scan, an export in a tilted pose) the rotor axis
// decides alone, else the sources are weighed in a fixed order:
//   2. vehicle floor normal (vehicle_up_axis);
//   3. joint tree (assembly_up_axis, signed by orient_axis_toward_chain);
//      when the root is ambiguous, the body elongated beyond 1.25, a column
//      along its long axis (column_like) and the joint axis across that
//      axis (|cos| < 0.5), the long axis signed as the parts rest
//      (resting_sign) wins instead;
//   4. wheel-axle fallback and long axis: on a column elongated beyond
//      kElongatedRatio the axle answer only when across the long axis
//      (|cos| < 0.5), else the signed long axis; on any other body the axle
//      answer alone. A bar or plate lying flat is no column, so its long
//      axis never becomes up.
// The winner is snapped to a world axis within 2 degrees (strict); when it
// is still off every world axis and the parts' faces are authored along the
// world axes, it becomes the nearest world axis, so the turn maps world axes
// onto world axes. On any other input (not authored along the world axes):
// an answer still off every world axis becomes the nearest world axis when
// the assembly stands level on it (stands_level), else gives no turn when
// the assembly stands level on +Z; only an input standing level on neither
// (a tilted export) is turned by an angle that is not axis-aligned. A weak
// answer (joint tree, long axis, axle fallback: anything but rotors and the
// vehicle floor) that is a world axis other than +Z gives no turn when the
// assembly stands level on +Z and not on that axis. Against a weak answer
// an input whose parts keep the world Z axis in their own faces
// (kept_world_axes: a robot posed about its joints, its limbs turned about
// them) counts as standing on +Z in both rules. The answer is then turned onto +Z by the shortest arc and applied
// to every part and joint (apply_rotation). Returns that rotation; nullopt,
// with nothing changed, when no source answers, the answer has no direction
// (zero or non-finite), or the rotation is within 1e-5 of the identity.
// Deterministic: the same records always give the same rotation, so a review
// re-run reproduces the conversion's frame without storing it. Errors of the
// sources propagate.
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
  std::optional<Vec3> long_up;  // the long axis, signed, when the body is a column along it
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
