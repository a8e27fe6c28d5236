/*
 * Re-types joints as planar in one pass: the joint's kind and source are checked first, then the
 * names, then the child's part is looked up, and only then are plane normals read. The normal
 * comes from the faces or from the joint's present axis, and from_faces carries that choice
 * through to the source label. Every write to a joint comes after the last check, so a skipped
 * joint keeps all its fields.
 */
#include "kinemora/joints/planar.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/Core>

#include "kinemora/model/joint_sources.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/regex.hpp"

namespace kinemora::joints {
namespace {

// Compiled once, on the first call, and shared by all later ones.
const Regex& planar_name_rx() {
  static const Regex rx(
      R"((?<![a-z])(planar|xy[_ ]?stage|x[_ ]?y[_ ]?stage|slider[_ ]?plate|sliding[_ ]?plate|puck|)"
      R"(planar[_ ]?joint|floating[_ ]?plate)(?![a-z]))",
      RegexFlags::unicode | RegexFlags::ignore_case);
  return rx;
}

Eigen::Vector3d vec(const Triple& t) { return {t[0], t[1], t[2]}; }

// PLANAR is among the excluded kinds, so a second run over the same joints leaves promoted ones
// alone.
bool is_candidate(const JointPrediction& j) {
  return j.kind != JointKind::PLANAR && j.kind != JointKind::SPHERICAL && j.kind != JointKind::SCREW &&
         !model::is_declared_source(j.source);
}

}  // namespace

bool is_planar_name(std::string_view name) {
  return !name.empty() && planar_name_rx().search(name).has_value();
}

std::optional<PlaneFeature> dominant_plane(const AssemblyPart& part) {
  if (!part.mesh.brep || part.mesh.brep->planes.empty()) return std::nullopt;
  const auto& planes = part.mesh.brep->planes;
  const PlaneFeature* best = &planes.front();
  for (const auto& p : planes)
    if (p.area > best->area) best = &p;
  return *best;
}

bool normals_parallel(const Triple& a, const Triple& b) {
  const Eigen::Vector3d va = vec(a);
  const Eigen::Vector3d vb = vec(b);
  const double na = va.norm();
  const double nb = vb.norm();
  // Written as a negated comparison so that a NaN length is rejected along with a short one.
  if (!(na >= 1e-9) || !(nb >= 1e-9)) return false;
  // Dividing by both lengths lets the normals come in at any scale: (0,0,2) and (0,0,-1) give 2/2
  // = 1 and count as parallel, while (0,0,1) and (0,1,1) give about 0.71 and do not.
  return std::abs(va.dot(vb)) / (na * nb) >= kPlanarParallelCos;
}

int detect_planar(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  int promoted = 0;
  for (auto& j : joints) {
    if (!is_candidate(j)) continue;
    if (!is_planar_name(j.child) && !is_planar_name(j.parent)) continue;
    const AssemblyPart* child = lookup.find(j.child);
    if (child == nullptr) continue;

    std::optional<Triple> normal;
    bool from_faces = false;
    if (const auto plane = dominant_plane(*child)) {
      const AssemblyPart* parent = lookup.find(j.parent);
      // A parent that is not found, or has no planes, gives no support plane, and the child's own
      // plane then stands unopposed.
      const auto support = parent ? dominant_plane(*parent) : std::nullopt;
      // A support plane across the child's largest face means the faces do
      // not show the sliding plane; the name alone decides then.
      if (!support || normals_parallel(plane->normal, support->normal)) {
        normal = plane->normal;
        from_faces = true;
      }
    }
    // Reached with no normal when the child has no plane or the two parts' planes disagree.
    if (!normal) normal = j.axis.value_or(Triple{0.0, 0.0, 1.0});

    const Eigen::Vector3d n = vec(*normal);
    const double length = n.norm();
    if (!(length >= 1e-9)) continue;
    const Eigen::Vector3d unit = n / length;
    j.kind = JointKind::PLANAR;
    j.axis = Triple{unit.x(), unit.y(), unit.z()};
    j.limits.reset();
    // The floor only raises: 0.4 becomes 0.6, 0.8 stays.
    j.confidence = std::max(j.confidence, kPlanarConfidenceFloor);
    j.source = from_faces ? "brep:planar" : "name:planar";
    ++promoted;
  }
  return promoted;
}

}  // namespace kinemora::joints
