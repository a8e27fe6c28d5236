/*
 * Looks for a flat ring round an opening in the child that the parent runs through, and offers its
 * centre and normal as the new hinge line. reseat_hinge_lines is handed three small functions: one
 * picks joints by source, one reads the line, one words the evidence. The reading goes from faces
 * near the overlap of the two boxes, to planes, to a circle fitted to each plane's corners. No
 * state is kept between calls.
 */
#include "kinemora/joints/opening_rims.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <Eigen/Eigenvalues>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/flat_rings.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/joints/reseat_lines.hpp"

namespace kinemora::joints {

namespace {

using Vec = Eigen::Vector3d;

using Ring = FlatRing;

// Whether `mesh` passes through the ring's opening: its surface crosses the
// ring's plane inside the inner edge and nowhere on the ring itself.
bool passes_through(const PartMesh& mesh, const Ring& ring) {
  bool inside = false;
  const auto height = [&](Eigen::Index v) { return ring.normal.dot(Vec(mesh.vertices.row(v).transpose()) - ring.centre); };
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f)
    for (int e = 0; e < 3; ++e) {
      const Eigen::Index i = mesh.faces(f, e), k = mesh.faces(f, (e + 1) % 3);
      const double hi = height(i), hk = height(k);
      // Only a strict change of sign counts, so hi - hk below cannot be zero; an edge that merely
      // touches the plane with an end is no crossing.
      if (!(hi * hk < 0.0)) continue;
      const Vec p = mesh.vertices.row(i).transpose(), q = mesh.vertices.row(k).transpose();
      // Heights of 1 and -3 put the crossing 1 / (1 + 3) = 0.25 of the way from p to q.
      const Vec at = p + (q - p) * (hi / (hi - hk)) - ring.centre;
      const double dist = (at - at.dot(ring.normal) * ring.normal).norm();
      if (dist < ring.inner) {
        inside = true;
      } else if (dist <= ring.outer) {
        // One crossing on the ring itself rejects the mesh, whatever was found inside; crossings
        // beyond the outer edge are ignored, so the part may spread out there.
        return false;
      }
    }
  return inside;
}

// The child's faces where the two parts meet (their boxes' overlap grown by
// the interface band's reach) that face along `axis` within
// kOpeningAngleDeg, turned to it, gathered by plane (planes_of).
std::vector<PlaneFaces> facing_planes(const PartMesh& child, const PartMesh& parent, const Vec& axis) {
  const geometry::MeshRef c(child.vertices, child.faces), p(parent.vertices, parent.faces);
  const double reach = kBandFraction * std::min(geometry::box_diagonal(c.vertices), geometry::box_diagonal(p.vertices));
  // The larger of the minima and the smaller of the maxima: spans 0 to 1 and 0.8 to 2 overlap from
  // 0.8 to 1, then widen by `reach` at both ends.
  const Vec lo = c.vertices.colwise().minCoeff().transpose().cwiseMax(p.vertices.colwise().minCoeff().transpose()) -
                 Vec::Constant(reach);
  const Vec hi = c.vertices.colwise().maxCoeff().transpose().cwiseMin(p.vertices.colwise().maxCoeff().transpose()) +
                 Vec::Constant(reach);
  const double facing = std::cos(kOpeningAngleDeg * std::numbers::pi / 180.0);
  std::vector<PartFace> faces = faces_in_box(c, lo, hi);
  // Faces looking either way along the axis pass here; the loop below gives them one sign, so
  // opposite sides of a flange differ only by their offset.
  std::erase_if(faces, [&](const PartFace& f) { return std::abs(f.normal.dot(axis)) < facing; });
  for (PartFace& f : faces)
    if (f.normal.dot(axis) < 0.0) f.normal = -f.normal;
  return planes_of(c, std::move(faces));
}

// The ring of the child's opening round the parent about a line near
// (`origin`, `axis`), the one of largest area.
std::optional<Ring> opening_ring(const PartMesh& child, const PartMesh& parent, const Vec& axis, const Vec& origin) {
  if (child.faces.rows() == 0 || parent.faces.rows() == 0) return std::nullopt;
  const double facing = std::cos(kOpeningAngleDeg * std::numbers::pi / 180.0);
  std::optional<Ring> best;
  for (const PlaneFaces& plane : facing_planes(child, parent, axis)) {
    // Skipping planes no larger than the best ring saves the fit and keeps the first of equals.
    if (best && plane.area <= best->area) continue;
    const auto ring = ring_of_corners(plane.points, plane.area, axis);
    // The fitted plane may lean away from its faces, so its normal is tested again. This also
    // holds `along` at cos 20 = 0.94 or more, which keeps the division below away from zero.
    if (!ring || ring->normal.dot(axis) < facing) continue;
    // The read line crosses the ring's plane inside the opening.
    const double along = axis.dot(ring->normal);
    const Vec cross = origin + axis * (ring->normal.dot(ring->centre - origin) / along) - ring->centre;
    if ((cross - cross.dot(ring->normal) * ring->normal).norm() >= ring->inner) continue;
    if (!passes_through(parent, *ring)) continue;
    best = ring;
  }
  return best;
}

}  // namespace

std::vector<std::size_t> reseat_hinges_in_openings(const std::vector<AssemblyPart>& parts,
                                                   std::vector<JointPrediction>& joints) {
  // The whole string must match, so a source that has gained a suffix is no longer wanted.
  const auto wanted = [](const std::string& source) {
    return std::find(kOpeningSources.begin(), kOpeningSources.end(), source) != kOpeningSources.end();
  };
  const auto read = [](const AssemblyPart& c, const AssemblyPart& p, const Vec& axis,
                       const Vec& origin) -> std::optional<ReseatLine> {
    const auto ring = opening_ring(c.mesh, p.mesh, axis, origin);
    if (!ring) return std::nullopt;
    return ReseatLine{ring->normal, ring->centre, ring->radius};
  };
  const auto describe = [](const ReseatLine& line, double moved_mm, double turned_deg) {
    char why[220];
    std::snprintf(why, sizeof why,
                  "hinge line moved %.1f mm and turned %.1f degrees onto the opening the part carries round the part "
                  "before it (a flat ring of radius %.1f mm)",
                  moved_mm, turned_deg, line.radius * 1000.0);
    return std::string(why);
  };
  return reseat_hinge_lines(parts, joints, wanted, read, describe, kOpeningSuffix);
}

}  // namespace kinemora::joints
