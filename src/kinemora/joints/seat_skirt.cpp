#include "kinemora/joints/seat_skirt.hpp"

#include <cmath>
#include <cstdio>
#include <optional>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/collapse.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/joints/turned_joints.hpp"

namespace kinemora::joints {

using geometry::MeshRef;
using geometry::Vec3;

namespace {

// Share of the band's points whose face normal lies within the face angle of
// the axis (either way).
double face_share(const InterfacePatch& band, const Vec3& axis) {
  if (band.normals.empty()) return 0.0;
  const double cos_tol = std::cos(kSkirtFaceAngleDeg * 3.14159265358979323846 / 180.0);
  std::size_t across = 0;
  for (const auto& n : band.normals) {
    const double len = n.norm();
    if (len > 0.0 && std::abs(n.dot(axis)) / len >= cos_tol) ++across;
  }
  return static_cast<double>(across) / static_cast<double>(band.normals.size());
}

}  // namespace

std::size_t turn_skirts_on_seats(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  return turn_default_fixed_pairs(parts, joints, BrepPairs::Skip,
                                  [&](const JointPrediction& j, const AssemblyPart& parent,
                                      const AssemblyPart& child) -> std::optional<JointPrediction> {
    const MeshRef drawn_c(child.mesh.vertices, child.mesh.faces), drawn_p(parent.mesh.vertices, parent.mesh.faces);
    // As drawn, then, for a skirt drawn standing off its seat, closed by the
    // clearance the two stand apart by.
    std::optional<geometry::TriMesh> closed_c, closed_p;
    std::optional<InterfaceAxis> band;
    double walls = 0.0, faces = 0.0, closed_by = 0.0;
    const auto read = [&](MeshRef c, MeshRef p) {
      band = interface_axis(c, p, BandEvidence::One);
      if (!band || !(band->wrong > 0.0) || band->score > kSkirtMaxScoreRatio * band->wrong) return false;
      walls = band->from_parent ? band->other_wall_share : band->wall_share;
      if (walls < kSkirtMinWallShare) return false;
      const auto seat = band->from_parent ? interface_patch(c, p, 1.0) : interface_patch(p, c, 1.0);
      if (!seat) return false;
      faces = face_share(*seat, band->axis);
      return faces >= kSkirtMinFaceShare;
    };
    if (!read(drawn_c, drawn_p)) {
      const auto clearance = pair_clearance(drawn_c, drawn_p);
      if (!clearance) return std::nullopt;
      closed_by = *clearance;
      closed_c = grown_by(drawn_c, 0.5 * closed_by), closed_p = grown_by(drawn_p, 0.5 * closed_by);
      if (!read(MeshRef(*closed_c), MeshRef(*closed_p))) return std::nullopt;
    }
    const Vec3 origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    JointPrediction hinge = revolute_prediction(j.parent, j.child, band->axis, band->center, origin,
                                                kSkirtConfidence, kSourceSkirtSeat);
    if (neighbour_turns_on_line(joints, j, hinge)) return std::nullopt;
    char why[260];
    std::snprintf(why, sizeof why,
                  "turns on a flat seat: the %s's band is round about the line (score %.2f, %.2f about the best axis "
                  "across), %.0f%% of it walls round the line, and it stands face to face on the %s (%.0f%% of "
                  "that band faces along the line)",
                  band->from_parent ? "part before it" : "part", band->score, band->wrong, walls * 100.0,
                  band->from_parent ? "part" : "part before it", faces * 100.0);
    hinge.evidence = why;
    if (closed_c) {
      std::snprintf(why, sizeof why, ", read with the %.1f mm clearance they stand apart by closed", closed_by * 1000.0);
      hinge.evidence += why;
    }
    return hinge;
  });
}

}  // namespace kinemora::joints
