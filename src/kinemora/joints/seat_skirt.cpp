#include "kinemora/joints/seat_skirt.hpp"

#include <cmath>
#include <cstdio>
#include <optional>

#include "kinemora/geometry/mesh.hpp"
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
    const MeshRef c(child.mesh.vertices, child.mesh.faces), p(parent.mesh.vertices, parent.mesh.faces);
    const auto band = interface_axis(c, p, BandEvidence::One);
    if (!band || !(band->wrong > 0.0) || band->score > kSkirtMaxScoreRatio * band->wrong) return std::nullopt;
    const double walls = band->from_parent ? band->other_wall_share : band->wall_share;
    if (walls < kSkirtMinWallShare) return std::nullopt;
    const auto seat = band->from_parent ? interface_patch(c, p, 1.0) : interface_patch(p, c, 1.0);
    if (!seat) return std::nullopt;
    const double faces = face_share(*seat, band->axis);
    if (faces < kSkirtMinFaceShare) return std::nullopt;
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
    return hinge;
  });
}

}  // namespace kinemora::joints
