#include "kinemora/joints/band_symmetry.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "kinemora/features/contact_measure.hpp"
#include "kinemora/geometry/direction.hpp"
#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/collapse.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/turned_joints.hpp"

namespace kinemora::joints {

using geometry::MeshRef;
using geometry::Points;
using geometry::Vec3;

namespace {

// The child's band, thinned evenly through its (seeded) order, and an
// independent sample of the child's whole surface that the turned points
// are read against.
struct Band {
  Points points;
  std::vector<Vec3> normals;
  geometry::KdTree surface;
  double tolerance = 0.0;  // a turned point within it lands on the surface
};

std::optional<Band> band_of(MeshRef child, MeshRef parent) {
  const auto patch = interface_patch(child, parent, 1.0);
  if (!patch || patch->points.rows() < static_cast<Eigen::Index>(kMinBandPoints)) return std::nullopt;
  const auto n = static_cast<std::size_t>(patch->points.rows());
  const std::size_t step = std::max<std::size_t>(1, n / kBandSymmetryPoints);
  Band band{Points(static_cast<Eigen::Index>((n + step - 1) / step), 3), {}, geometry::KdTree(Points(0, 3)), 0.0};
  for (std::size_t i = 0, k = 0; i < n; i += step, ++k) {
    band.points.row(static_cast<Eigen::Index>(k)) = patch->points.row(static_cast<Eigen::Index>(i));
    band.normals.push_back(patch->normals[i].normalized());
  }
  // The child's whole surface: a turned point of a housing's arc lands on
  // the rest of the housing, beyond the band.
  band.surface = geometry::KdTree(features::surface_points(child, kBandSymmetrySurfaceSamples));
  // The samples' own spacing: the band's points as they stand lie this far
  // from the independent sample.
  std::vector<double> d;
  d.reserve(static_cast<std::size_t>(band.points.rows()));
  for (Eigen::Index r = 0; r < band.points.rows(); ++r)
    d.push_back(band.surface.nearest_distance(Vec3(band.points.row(r).transpose())));
  std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
  const double spacing = d[d.size() / 2];
  if (!(spacing > 0.0)) return std::nullopt;
  band.tolerance = kBandSymmetrySpacings * spacing;
  return band;
}

// The share of the band's points that land back on the child's surface
// turned by kBandSymmetryTurnDeg either way about the line.
double landing_share(const Band& band, const Vec3& axis, const Vec3& centre) {
  const double turn = kBandSymmetryTurnDeg * std::numbers::pi / 180.0;
  const Eigen::AngleAxisd plus(turn, axis), minus(-turn, axis);
  std::size_t landed = 0;
  for (Eigen::Index r = 0; r < band.points.rows(); ++r) {
    const Vec3 d = band.points.row(r).transpose() - centre;
    if (band.surface.any_within(centre + plus * d, band.tolerance) &&
        band.surface.any_within(centre + minus * d, band.tolerance))
      ++landed;
  }
  return static_cast<double>(landed) / static_cast<double>(band.points.rows());
}

struct Reading {
  Vec3 axis;
  Vec3 centre;
  double share = 0.0;
  double across = 0.0;  // the best share about a line across it through the centre
};

Reading read_about(const Band& band, const Vec3& axis) {
  const Vec3 centre = geometry::circle_centre(band.points, axis);
  return {axis, centre, landing_share(band, axis, centre), 0.0};
}

// The line the band turns onto itself about best: directions spread over
// the half sphere, the best refined by a shrinking search.
std::optional<Reading> best_line(const Band& band) {
  constexpr std::size_t kDirections = 160;
  std::optional<Reading> best;
  for (const Vec3& axis : geometry::half_sphere(kDirections)) {
    const Reading here = read_about(band, axis);
    if (!best || here.share > best->share) best = here;
  }
  if (!best) return std::nullopt;
  for (double step = 4.0; step >= 0.5; step *= 0.5) {
    bool moved = true;
    while (moved) {
      moved = false;
      const Vec3 u = best->axis.unitOrthogonal(), w = best->axis.cross(u);
      const double t = std::tan(step * std::numbers::pi / 180.0);
      for (const Vec3& tilt : {u, Vec3(-u), w, Vec3(-w)}) {
        const Reading here = read_about(band, (best->axis + t * tilt).normalized());
        if (here.share > best->share) best = here, moved = true;
      }
    }
  }
  const Vec3 u = best->axis.unitOrthogonal(), w = best->axis.cross(u);
  for (int k = 0; k < 4; ++k) {
    const double a = k * std::numbers::pi / 4.0;
    best->across = std::max(best->across, landing_share(band, std::cos(a) * u + std::sin(a) * w, best->centre));
  }
  return best;
}

}  // namespace

std::size_t turn_symmetric_bands(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                 const NamedToTurn& named_to_turn) {
  // A part carries the chain on where a joint hangs from it; it moves where
  // the joint it hangs by turns or slides.
  std::set<std::string, std::less<>> carriers, moving_carriers, moved;
  for (const auto& j : joints) {
    if (j.is_loop) continue;
    carriers.insert(j.parent);
    if (j.kind != JointKind::FIXED) moving_carriers.insert(j.parent), moved.insert(j.child);
  }
  return turn_default_fixed_pairs(parts, joints, BrepPairs::Skip,
                                  [&](const JointPrediction& j, const AssemblyPart& parent,
                                      const AssemblyPart& child) -> std::optional<JointPrediction> {
    if (carriers.find(j.child) == carriers.end()) return std::nullopt;
    // The band alone is not enough to move a pair: a bump or a round sensor
    // turns onto itself too. Only where the pair stands between two moving
    // joints of one chain, or the child's name is a moving part's, is it
    // read, which also keeps the search off the many rigid pairs of a large
    // assembly.
    const bool chained = moved.find(j.parent) != moved.end() && moving_carriers.find(j.child) != moving_carriers.end();
    if (!chained && !(named_to_turn && named_to_turn(j.child))) return std::nullopt;
    const MeshRef c(child.mesh.vertices, child.mesh.faces), p(parent.mesh.vertices, parent.mesh.faces);
    const auto band = band_of(c, p);
    if (!band) return std::nullopt;
    const auto line = best_line(*band);
    if (!line) return std::nullopt;
    // Its walls must meet the line (a round housing, not flat sides about
    // it) and stand round it (a flat face turned about its normal lands on
    // itself as well).
    const double tangential = tangential_normal_rms(band->points, band->normals, line->axis, line->centre);
    std::size_t walls = 0;
    for (const Vec3& nrm : band->normals) walls += std::abs(nrm.dot(line->axis)) < kWallCos ? 1 : 0;
    const double wall_share = static_cast<double>(walls) / static_cast<double>(band->normals.size());
    if (line->share < kBandSymmetryShare || line->share < kBandSymmetryContrast * line->across) return std::nullopt;
    if (!(tangential <= kBandTangentialTol) || wall_share < kMinRimShare) return std::nullopt;
    if (along_part_length(c, line->axis) || along_part_length(p, line->axis)) return std::nullopt;
    const Vec3 origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    JointPrediction hinge = revolute_prediction(j.parent, j.child, geometry::canonical_sign(line->axis), line->centre, origin,
                                                kBandSymmetryConfidence, kSourceBandSymmetry);
    if (neighbour_turns_on_line(joints, j, hinge)) return std::nullopt;
    char why[240];
    std::snprintf(why, sizeof why,
                  "turns about the line its band next to the part before it turns onto itself about: %.0f%% of the "
                  "band lands back on its surface turned %.0f degrees either way, %.0f%% about a line across it",
                  100.0 * line->share, kBandSymmetryTurnDeg, 100.0 * line->across);
    hinge.evidence = why;
    return hinge;
  });
}

}  // namespace kinemora::joints
