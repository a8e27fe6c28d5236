#include "kinemora/orient/orient.hpp"

#include <cmath>
#include <stdexcept>

#include <Eigen/LU>

#include "kinemora/orient/authored_up.hpp"
#include "kinemora/orient/axle_fallback.hpp"
#include "kinemora/orient/chain_sign.hpp"
#include "kinemora/orient/ground.hpp"
#include "kinemora/orient/joint_up.hpp"
#include "kinemora/orient/level.hpp"
#include "kinemora/orient/long_axis.hpp"
#include "kinemora/orient/rotation.hpp"
#include "kinemora/orient/snap.hpp"
#include "kinemora/orient/stacking.hpp"
#include "kinemora/orient/vehicle_up.hpp"

namespace kinemora::orient {

namespace {

// How much an up answer is worth against the frame the input came in.
enum class Evidence {
  authored,  // read from an input authored along the world axes
  strong,    // rotors or wheels: the craft's own floor
  weak,      // the joint tree or the body's shape
};

// Snaps `up`, turns it onto +Z and applies the turn, unless it is (nearly) the
// identity. An up without direction is no answer: no rotation is defined.
// The sources measure directions (a long axis through a dense cylinder, a
// hinge axis fitted on a faceted mesh) that on an assembly authored in the
// world frame lie many degrees off the world axis they stand for; turning
// such a direction onto +Z would tilt every part by that error. So on an
// assembly whose faces are authored along the world axes the up direction
// is the world axis nearest to the answer, and the turn maps world axes onto
// world axes. On any other input a turn that is not axis-aligned is made
// only when the input itself is tilted: an input standing level on the
// plane across the nearest world axis is stood on that axis, and one
// standing level on its own floor (across +Z) keeps its frame. Against a
// weak answer, so does an input whose parts keep the world Z axis in their
// own faces (kept_world_axes): a robot exported in a pose other than the one
// it was drawn in, its feet lifted off the floor and its limbs swung so far
// that the faces pooled no longer lie along the world axes, still shows Z on
// the parts no joint moved and on those turned about the vertical, while an
// input tilted as a whole shows it on none. A weak answer never turns an
// input standing level on +Z, or keeping Z so, onto an axis it does not
// stand level on.
std::optional<Mat3> finish(const Vec3& raw_up, std::vector<AssemblyPart>& parts,
                           std::vector<JointPrediction>& joints, Evidence evidence) {
  if (!raw_up.allFinite() || raw_up.norm() < 1e-9) return std::nullopt;
  Vec3 up = snap_to_canonical(raw_up, kOrientSnapDeg);
  if (!is_world_axis(up) && faces_axis_aligned(parts)) up = nearest_world_axis(up);
  if (evidence != Evidence::authored) {
    const auto in_own_frame = [&] {
      return stands_level(parts, Vec3::UnitZ()) || (evidence == Evidence::weak && kept_world_axes(parts)[2]);
    };
    if (!is_world_axis(up)) {
      const Vec3 axis = nearest_world_axis(up);
      if (stands_level(parts, axis))
        up = axis;
      else if (in_own_frame())
        return std::nullopt;
    } else if (evidence == Evidence::weak && up != Vec3::UnitZ() && in_own_frame() && !stands_level(parts, up)) {
      return std::nullopt;
    }
  }
  const Mat3 r = rotation_to_z(up);
  if (is_close_to_identity(r)) return std::nullopt;
  apply_rotation(parts, joints, r);
  return r;
}

}  // namespace

std::optional<Mat3> orient_assembly(std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const bool authored = faces_axis_aligned(parts);
  if (const auto rotor = rotor_up(parts, joints)) {
    if (!authored) return finish(*rotor, parts, joints, Evidence::strong);
    // An input authored along the world axes: the rotor axis is the nearest
    // world axis, and it is no answer when that is X.
    if (!rotor->allFinite() || rotor->norm() < 1e-9) return std::nullopt;
    const Vec3 axis = nearest_world_axis(*rotor);
    if (std::abs(axis[0]) < 0.5) return finish(axis, parts, joints, Evidence::authored);
  }
  if (authored) return finish(authored_up(parts, joints), parts, joints, Evidence::authored);

  UpSources sources;
  sources.joint_tree = assembly_up_axis(joints);
  if (sources.joint_tree) sources.joint_tree = orient_axis_toward_chain(parts, joints, *sources.joint_tree);
  sources.ambiguous = ambiguous_root_up(joints);
  sources.long_axis = principal_long_axis(parts);
  if (sources.long_axis && column_like(part_boxes(parts, frame_along(sources.long_axis->axis))))
    sources.long_up = resting_sign(parts, sources.long_axis->axis);
  sources.vehicle = vehicle_up_axis(parts, joints);
  const auto up = decide_up(sources, [&] { return wheel_axle_up_fallback(parts, joints); });
  if (!up) return std::nullopt;
  return finish(*up, parts, joints, sources.vehicle ? Evidence::strong : Evidence::weak);
}

std::optional<Vec3> decide_up(const UpSources& sources, const std::function<std::optional<Vec3>()>& axle_fallback) {
  if (sources.vehicle) return sources.vehicle;
  const auto& geom = sources.long_axis;
  const auto& column = sources.long_up;
  if (sources.joint_tree) {
    if (sources.ambiguous && geom && column && geom->elongation > kAmbiguousElongation &&
        std::abs(sources.joint_tree->dot(geom->axis)) < kAcrossCos) {
      return column;
    }
    return sources.joint_tree;
  }
  const auto axle_up = axle_fallback ? axle_fallback() : std::nullopt;
  if (geom && column && geom->elongation > kElongatedRatio) {
    if (axle_up && std::abs(geom->axis.dot(*axle_up)) < kAcrossCos) return axle_up;
    return column;
  }
  return axle_up;
}

OrientGroundResult orient_and_ground(std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                     std::vector<JointPrediction>& loop_joints, std::vector<PortFrame>& ports,
                                     const OrientGroundOptions& options) {
  OrientGroundResult result;
  if (options.orient_up) {
    result.rotation = orient_assembly(parts, joints);
    if (result.rotation) {
      std::vector<AssemblyPart> no_parts;
      apply_rotation(no_parts, loop_joints, *result.rotation);
      rotate_ports(ports, *result.rotation);
    }
  }
  if (options.ground) {
    result.shift = ground_assembly(parts, joints, &ports);
    if (result.shift) shift_joint_origins(loop_joints, *result.shift);
  }
  return result;
}

bool is_proper_rotation(const Mat3& r) {
  return r.allFinite() && (r.transpose() * r - Mat3::Identity()).cwiseAbs().maxCoeff() <= 1e-3 && r.determinant() > 0.0;
}

OrientGroundResult apply_extra_rotation(std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                        std::vector<JointPrediction>& loop_joints, std::vector<PortFrame>& ports,
                                        const std::vector<std::vector<double>>& matrix, bool ground) {
  OrientGroundResult result;
  if (matrix.size() != 3) return result;
  Mat3 r;
  for (int i = 0; i < 3; ++i) {
    if (matrix[static_cast<std::size_t>(i)].size() != 3) return result;
    for (int k = 0; k < 3; ++k) r(i, k) = matrix[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)];
  }
  if (!is_proper_rotation(r)) {
    throw std::invalid_argument("extra_rotation must be a proper rotation matrix (orthonormal, determinant +1)");
  }
  if (is_close_to_identity(r)) return result;
  apply_rotation(parts, joints, r);
  std::vector<AssemblyPart> no_parts;
  apply_rotation(no_parts, loop_joints, r);
  rotate_ports(ports, r);
  result.rotation = r;
  if (ground) {
    result.shift = ground_assembly(parts, joints, &ports);
    if (result.shift) shift_joint_origins(loop_joints, *result.shift);
  }
  return result;
}

}  // namespace kinemora::orient
