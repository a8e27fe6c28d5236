#include "kinemora/joints/seat_skirt.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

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

// Whether some vertex of `a` lies exactly on a vertex of `b` (finite ones
// only, the two zeros one). A pair's clouds hold every vertex of both
// parts, so the least distance between them is then 0: the pair touches.
bool share_a_vertex(MeshRef a, MeshRef b) {
  using Point = std::array<double, 3>;
  const auto finite = [](const auto& row) {
    return std::isfinite(row(0)) && std::isfinite(row(1)) && std::isfinite(row(2));
  };
  std::vector<Point> own;
  own.reserve(static_cast<std::size_t>(a.vertices.rows()));
  for (Eigen::Index r = 0; r < a.vertices.rows(); ++r)
    if (finite(a.vertices.row(r)))
      own.push_back({a.vertices(r, 0) + 0.0, a.vertices(r, 1) + 0.0, a.vertices(r, 2) + 0.0});
  if (own.empty()) return false;
  std::sort(own.begin(), own.end());
  for (Eigen::Index r = 0; r < b.vertices.rows(); ++r)
    if (finite(b.vertices.row(r)) &&
        std::binary_search(own.begin(), own.end(),
                           Point{b.vertices(r, 0) + 0.0, b.vertices(r, 1) + 0.0, b.vertices(r, 2) + 0.0}))
      return true;
  return false;
}

}  // namespace

std::optional<SkirtSeat> skirt_on_seat(MeshRef child, MeshRef parent, std::optional<double> least_gap) {
  // The band test and the clearance's failure memo place the same pair.
  const PairHold hold(child, parent);
  SkirtSeat seen;
  const auto read = [&](MeshRef c, MeshRef p) {
    const auto band = interface_axis(c, p, BandEvidence::One);
    if (!band || !(band->wrong > 0.0) || band->score > kSkirtMaxScoreRatio * band->wrong) return false;
    seen.band = *band;
    seen.walls = band->from_parent ? band->other_wall_share : band->wall_share;
    if (seen.walls < kSkirtMinWallShare) return false;
    const auto seat = band->from_parent ? interface_patch(c, p, 1.0) : interface_patch(p, c, 1.0);
    if (!seat) return false;
    seen.faces = face_share(*seat, band->axis);
    return seen.faces >= kSkirtMinFaceShare;
  };
  if (read(child, parent)) return seen;
  // A skirt drawn standing off its seat, closed by the clearance the two
  // stand apart by.
  const auto clearance = pair_clearance(child, parent, least_gap);
  if (!clearance) return std::nullopt;
  seen.closed_by = *clearance;
  const geometry::TriMesh closed_c = grown_by(child, 0.5 * seen.closed_by);
  const geometry::TriMesh closed_p = grown_by(parent, 0.5 * seen.closed_by);
  if (!read(MeshRef(closed_c), MeshRef(closed_p))) return std::nullopt;
  return seen;
}

std::optional<SkirtSeat> skirt_slid_off_seat(MeshRef child, MeshRef parent) {
  // Parts that share a vertex stand no gap apart (their measured gap would
  // be 0), and most pairs of a tree touch so: told without sampling them.
  if (share_a_vertex(child, parent)) return std::nullopt;
  // The pair's least gap as the clearance passes measured it, from their memo.
  const double gap = pair_least_gap(child, parent);
  if (!std::isfinite(gap) || !(gap > 0.0)) return std::nullopt;
  const auto move = seam_closing(child, parent, gap);
  if (!move) return std::nullopt;
  geometry::TriMesh seated = child.copy();
  seated.vertices.rowwise() += move->transpose();
  auto seen = skirt_on_seat(MeshRef(seated), parent);
  if (!seen || seen->closed_by > 0.0) return std::nullopt;
  if (!lies_along_move(seen->band.axis.normalized(), *move)) return std::nullopt;
  seen->slid_by = move->norm();
  return seen;
}

std::size_t turn_skirts_on_seats(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  return turn_default_fixed_pairs(parts, joints, BrepPairs::Skip,
                                  [&](const JointPrediction& j, const AssemblyPart& parent,
                                      const AssemblyPart& child) -> std::optional<JointPrediction> {
    const MeshRef cm(child.mesh.vertices, child.mesh.faces), pm(parent.mesh.vertices, parent.mesh.faces);
    auto seen = skirt_on_seat(cm, pm);
    if (!seen) seen = skirt_slid_off_seat(cm, pm);
    if (!seen) return std::nullopt;
    const InterfaceAxis& band = seen->band;
    const Vec3 origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    JointPrediction hinge = revolute_prediction(j.parent, j.child, band.axis, band.center, origin,
                                                kSkirtConfidence, kSourceSkirtSeat);
    if (neighbour_turns_on_line(joints, j, hinge)) return std::nullopt;
    char why[260];
    std::snprintf(why, sizeof why,
                  "turns on a flat seat: the %s's band is round about the line (score %.2f, %.2f about the best axis "
                  "across), %.0f%% of it walls round the line, and it stands face to face on the %s (%.0f%% of "
                  "that band faces along the line)",
                  band.from_parent ? "part before it" : "part", band.score, band.wrong, seen->walls * 100.0,
                  band.from_parent ? "part" : "part before it", seen->faces * 100.0);
    hinge.evidence = why;
    if (seen->slid_by > 0.0) {
      std::snprintf(why, sizeof why, ", read with the part seated back %.1f mm along the line across the seam it stands off by",
                    seen->slid_by * 1000.0);
      hinge.evidence += why;
    }
    if (seen->closed_by > 0.0) {
      std::snprintf(why, sizeof why, ", read with the %.1f mm clearance they stand apart by closed",
                    seen->closed_by * 1000.0);
      hinge.evidence += why;
    }
    return hinge;
  });
}

}  // namespace kinemora::joints
