#include "kinemora/orient/authored_up.hpp"

#include <cmath>
#include <string>

#include <Eigen/Geometry>

#include "kinemora/joints/rotors.hpp"
#include "kinemora/orient/axle_fallback.hpp"
#include "kinemora/orient/joint_tree.hpp"
#include "kinemora/orient/joint_up.hpp"
#include "kinemora/orient/long_axis.hpp"
#include "kinemora/orient/snap.hpp"
#include "kinemora/orient/stacking.hpp"
#include "kinemora/orient/vehicle_test.hpp"
#include "kinemora/orient/vehicle_up.hpp"

namespace kinemora::orient {

namespace {

bool along_x(const Vec3& axis) { return std::abs(axis[0]) > 0.5; }

std::optional<std::size_t> part_named(const std::vector<AssemblyPart>& parts, const std::string& name) {
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (parts[i].mesh.name == name && parts[i].mesh.vertices.rows() > 0) return i;
  return std::nullopt;
}

// The base the assembly rests on along `d`: the part clearly widest across d.
bool rests_on_widest(const std::vector<AssemblyPart>& parts, const Vec3& d) {
  const auto boxes = part_boxes(parts, frame_along(d));
  const auto base = widest(boxes, kBaseMargin);
  return base && rests_on(boxes, *base);
}

bool rests_on_part(const std::vector<AssemblyPart>& parts, const Vec3& d, std::size_t part) {
  const auto boxes = part_boxes(parts, frame_along(d));
  const auto base = box_of(boxes, part);
  return base && rests_on(boxes, *base);
}

// Surface centroid (triangle centroids weighted by area); the vertex mean
// for a part without usable faces.
Vec3 surface_centroid(const PartMesh& mesh) {
  const Vertices& v = mesh.vertices;
  const Faces& f = mesh.faces;
  Vec3 sum = Vec3::Zero();
  double area = 0.0;
  for (Eigen::Index i = 0; i < f.rows(); ++i) {
    const auto a = f(i, 0), b = f(i, 1), c = f(i, 2);
    if (a < 0 || b < 0 || c < 0 || a >= v.rows() || b >= v.rows() || c >= v.rows()) continue;
    const Vec3 pa = v.row(a).transpose(), pb = v.row(b).transpose(), pc = v.row(c).transpose();
    const double w = 0.5 * (pb - pa).cross(pc - pa).norm();
    if (!std::isfinite(w) || w <= 0.0) continue;
    sum += w * (pa + pb + pc) / 3.0;
    area += w;
  }
  if (area > 0.0) return sum / area;
  return v.colwise().mean().transpose();
}

// Z or Y: which world axis the author stood the assembly along.
Vec3 authored_axis(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints) {
  const Vec3 z = Vec3::UnitZ(), y = Vec3::UnitY();
  if (const auto geom = principal_long_axis(parts); geom && geom->elongation > kElongatedRatio) {
    const Vec3 l = geom->axis.cwiseAbs();
    if (l[2] >= kWorldAxisCos && column_like(part_boxes(parts, frame_along(z)))) return z;
    if (l[1] >= kWorldAxisCos) {
      const auto boxes = part_boxes(parts, frame_along(y));  // u = Z: the floor of a Z-up input
      if (column_like(boxes) && floor_cover(boxes) < kLyingCover) return y;
    }
  }
  std::optional<std::size_t> root;
  std::optional<Vec3> tree;
  if (const auto r = root_of(joints)) root = part_named(parts, *r);
  if (root) tree = assembly_up_axis(joints);
  const auto tree_along = [&](const Vec3& axis) { return tree && std::abs(tree->dot(axis)) >= kWorldAxisCos; };
  bool stacks_z = rests_on_widest(parts, z) || rests_on_widest(parts, -z);
  if (tree_along(z)) stacks_z = stacks_z || rests_on_part(parts, z, *root) || rests_on_part(parts, -z, *root);
  bool stacks_y = rests_on_widest(parts, y);
  if (tree_along(y)) stacks_y = stacks_y || rests_on_part(parts, y, *root);
  return stacks_y && !stacks_z ? y : z;
}

}  // namespace

std::optional<Vec3> rotor_up(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints) {
  const JointPrediction* first = nullptr;
  for (const auto& j : joints)
    if (j.source == joints::kRotorSource && j.axis) {
      first = &j;
      break;
    }
  if (!first) return std::nullopt;
  const Vec3 given((*first->axis)[0], (*first->axis)[1], (*first->axis)[2]);
  const double n = given.norm();
  const auto airframe = part_named(parts, first->parent);
  if (!std::isfinite(n) || n < 1e-9 || !airframe) return given;
  const Vec3 a = given / n;
  // The rotor hubs: the spinning children of the rotor joints.
  double hubs = 0.0;
  int count = 0;
  for (const auto& j : joints) {
    if (j.source != joints::kRotorSource || j.kind != JointKind::CONTINUOUS) continue;
    if (const auto hub = part_named(parts, j.child)) {
      hubs += parts[*hub].mesh.vertices.colwise().mean().dot(a.transpose());
      ++count;
    }
  }
  if (count == 0) return given;
  const auto boxes = part_boxes(parts, frame_along(a));
  double lo = boxes.front().lo[0], hi = boxes.front().hi[0];
  for (const auto& b : boxes) {
    lo = std::min(lo, b.lo[0]);
    hi = std::max(hi, b.hi[0]);
  }
  const double above = hubs / count - surface_centroid(parts[*airframe].mesh).dot(a);
  if (std::abs(above) <= kRotorLevelFrac * (hi - lo)) return given;
  return above > 0.0 ? a : Vec3(-a);
}

Vec3 resting_sign(const std::vector<AssemblyPart>& parts, const Vec3& axis) {
  const bool up = rests_on_widest(parts, axis), down = rests_on_widest(parts, -axis);
  if (up != down) return up ? axis : Vec3(-axis);
  return orient_long_axis_sign(axis);
}

Vec3 authored_up(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints) {
  std::optional<Vec3> wheels = vehicle_up_axis(parts, joints);
  // Wheels typed as wheels rest on a floor fitted through them, which gives
  // the sign; parts that only look like wheels on a shared axle (hip motors
  // of a legged robot pass for them) choose the axis, not the sign.
  const bool floor_fitted = wheels.has_value();
  if (!wheels)
    if (const auto axle = wheel_axle_up_fallback(parts, joints); axle && looks_like_vehicle(parts)) wheels = axle;
  if (wheels && wheels->allFinite() && wheels->norm() > 1e-9) {
    const Vec3 axis = nearest_world_axis(*wheels);
    if (!along_x(axis)) return floor_fitted ? axis : Vec3(axis.cwiseAbs());
  }
  // The sign stays as authored: a base above its chain is an arm hung from a
  // ceiling or a legged robot standing on its legs, both modelled that way.
  return authored_axis(parts, joints);
}

}  // namespace kinemora::orient
