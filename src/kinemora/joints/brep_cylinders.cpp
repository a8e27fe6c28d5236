/*
 * Measures how cylindrical faces and whole parts lie relative to an axis, decides from those
 * measures and the part names which kind of fit a pair shows, and builds the matching joint
 * record. The distance helpers feed the yes/no tests: axis_extent supplies both reaches for the
 * telescoping test, and bbox_volume_part supplies the sizes for the pivot test. Both joint
 * builders end in brep_prediction, so names, limits and source tag are filled in at one place. No
 * state is kept between calls.
 */
#include "kinemora/joints/brep_cylinders.hpp"

#include <string>

#include "kinemora/features/brep_features.hpp"
#include "kinemora/features/brep_axis.hpp"
#include "kinemora/names/vocabulary.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/limits.hpp"

namespace kinemora::joints {

namespace {

Eigen::Vector3d vec(const Triple& t) { return {t[0], t[1], t[2]}; }
Triple triple(const Eigen::Vector3d& v) { return {v[0], v[1], v[2]}; }

}  // namespace

// The result is never empty, so a caller can fit an axis to it without a check of its own.
std::vector<CylinderFeature> coaxial_family(const BRepFeatures* features,
                                            const CylinderFeature& seed) {
  if (features == nullptr) return {seed};
  std::vector<CylinderFeature> family;
  for (const auto& c : features->cylinders)
    if (features::axes_are_coaxial(seed, c)) family.push_back(c);
  if (family.empty()) family.push_back(seed);
  return family;
}

double perp_distance_to_axis(const Eigen::Vector3d& point, const CylinderFeature& cyl) {
  Eigen::Vector3d d = vec(cyl.axis_dir);
  const double n = d.norm();
  // With a zero direction the projection below vanishes, and the result is the plain distance to
  // axis_origin.
  if (n != 0.0) d /= n;
  const Eigen::Vector3d delta = point - vec(cyl.axis_origin);
  // Removing the part of delta that runs along the axis leaves the perpendicular part. For a z
  // axis through the origin, the point (3, 4, 10) gives 5, whatever its height; against a radius
  // of 4, on_surface_residual then gives 1.
  return (delta - delta.dot(d) * d).norm();
}

double on_surface_residual(const Eigen::Vector3d& point, const CylinderFeature& cyl) {
  return std::abs(perp_distance_to_axis(point, cyl) - cyl.radius);
}

double axis_extent(const Vertices& vertices, const Eigen::Vector3d& axis_origin, const Eigen::Vector3d& axis_dir) {
  if (vertices.rows() == 0) return 0.0;
  const Eigen::Vector3d u = features::unit(axis_dir);
  // The origin shifts every projection by the same amount, so it cancels in max - min; only the
  // direction affects the reach.
  const Eigen::VectorXd t = (vertices.rowwise() - axis_origin.transpose()) * u;
  // PropagateNaN makes one NaN vertex turn the whole reach into NaN, which then fails the
  // comparisons in is_telescoping instead of being silently passed over.
  return t.maxCoeff<Eigen::PropagateNaN>() - t.minCoeff<Eigen::PropagateNaN>();
}

double bbox_volume_part(const AssemblyPart& part) {
  const Vertices& v = part.mesh.vertices;
  if (v.rows() == 0) return 0.0;
  double volume = 1.0;
  // A part that is flat along one world axis gets volume 0, and a NaN coordinate gives NaN; either
  // way it cannot reach a positive minimum in press_is_structural_pivot.
  for (int k = 0; k < 3; ++k)
    volume *= v.col(k).maxCoeff<Eigen::PropagateNaN>() - v.col(k).minCoeff<Eigen::PropagateNaN>();
  return volume;
}

bool is_telescoping(const CylinderFeature& child_cyl, const CylinderFeature& parent_cyl, const AssemblyPart& child_part,
                    const AssemblyPart& parent_part) {
  // The negated form also rejects a NaN radius, which a plain <= 0 test would let through.
  if (!(child_cyl.radius > 0.0) || !(parent_cyl.radius > 0.0)) return false;
  const bool thinner = child_cyl.radius < 0.92 * parent_cyl.radius;
  const double child_reach =
      axis_extent(child_part.mesh.vertices, vec(child_cyl.axis_origin), vec(child_cyl.axis_dir));
  const double parent_reach =
      axis_extent(parent_part.mesh.vertices, vec(parent_cyl.axis_origin), vec(parent_cyl.axis_dir));
  // For a child radius of 5 mm and a parent radius of 10 mm, the child must reach more than 25 mm
  // and the parent more than 40 mm; 5 < 9.2 meets the radius test.
  const bool child_rod = child_reach > 2.5 * (2.0 * child_cyl.radius);
  const bool parent_barrel = parent_reach > 2.0 * (2.0 * parent_cyl.radius);
  return thinner && child_rod && parent_barrel;
}

bool has_mating_shaft(const std::optional<BRepFeatures>& parent_brep, const CylinderFeature& child_cyl) {
  if (!parent_brep || parent_brep->cylinders.empty()) return false;
  const double r = child_cyl.radius == 0.0 ? 1e-9 : child_cyl.radius;
  for (const auto& pc : parent_brep->cylinders)
    if (features::axes_are_coaxial(child_cyl, pc) && std::abs(pc.radius - r) / r <= kMatingRadiusTol) return true;
  return false;
}

bool servo_drives_structural(const AssemblyPart& parent_part, const AssemblyPart& child_part) {
  return names::is_servo_part(parent_part.mesh.name) && !names::is_servo_part(child_part.mesh.name) &&
         !names::is_fastener_name(child_part.mesh.name);
}

bool press_is_structural_pivot(const AssemblyPart& parent_part, const AssemblyPart& child_part,
                               std::optional<double> assembly_max_volume) {
  if (!assembly_max_volume || !(*assembly_max_volume > 0.0)) return false;
  if (names::is_fastener_name(parent_part.mesh.name) || names::is_fastener_name(child_part.mesh.name)) return false;
  const double parent_volume = bbox_volume_part(parent_part);
  const double child_volume = bbox_volume_part(child_part);
  const double thresh = kPivotMinVolumeFraction * *assembly_max_volume;
  // The separate minimum stops one big part from carrying a tiny one. With a scale of 0.01 m^3 the
  // pair needs 0.0002 and each part 0.00004, so 0.0003 with 0.00003 fails although the sum is
  // enough.
  const double individual_min = thresh * 0.2;
  return parent_volume + child_volume >= thresh && parent_volume >= individual_min && child_volume >= individual_min;
}

JointPrediction brep_prediction(const AssemblyPart& parent_part, const AssemblyPart& child_part, JointKind kind,
                                const std::optional<Triple>& axis, const Triple& origin_xyz,
                                const std::optional<std::pair<double, double>>& limits, double confidence,
                                std::string_view source) {
  JointPrediction j;
  j.parent = parent_part.mesh.name;
  j.child = child_part.mesh.name;
  j.kind = kind;
  j.axis = axis;
  j.origin_xyz = origin_xyz;
  j.limits = limits;
  j.confidence = confidence;
  j.source = std::string(source);
  return j;
}

JointPrediction revolute_from_cylinder(const AssemblyPart& parent_part, const AssemblyPart& child_part,
                                       const CylinderFeature& cyl, const Eigen::Vector3d& interface, double confidence,
                                       std::string_view source, const std::vector<CylinderFeature>& family) {
  const std::vector<CylinderFeature> faces = family.empty() ? std::vector<CylinderFeature>{cyl} : family;
  auto [axis, origin] = features::average_axis(faces, cyl);
  axis = features::snap_to_principal(axis, child_part.mesh);
  // This must follow the snap: the interface is projected onto the line along the final axis, so
  // origin and axis describe the same line. With the origin at zero and a z axis, an interface at
  // (0.01, 0, 0.05) gives the hinge (0, 0, 0.05).
  const Eigen::Vector3d hinge = origin + (interface - origin).dot(axis) * axis;
  return brep_prediction(parent_part, child_part, JointKind::REVOLUTE, triple(axis), triple(hinge),
                         std::pair{-joints::kRevoluteLimit, joints::kRevoluteLimit}, confidence, source);
}

JointPrediction prismatic_from_cylinder(const AssemblyPart& parent_part, const AssemblyPart& child_part,
                                        const CylinderFeature& cyl, const Eigen::Vector3d& interface,
                                        double confidence, std::string_view source) {
  // The same unit vector goes into the prediction and the limit estimate, so both refer to one
  // direction and its sign.
  const Eigen::Vector3d axis = features::unit(vec(cyl.axis_dir));
  return brep_prediction(parent_part, child_part, JointKind::PRISMATIC, triple(axis), triple(interface),
                         joints::estimate_prismatic_limits(child_part.mesh.vertices, axis), confidence, source);
}

}  // namespace kinemora::joints
