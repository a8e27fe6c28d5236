#include "kinemora/joints/boss_rims.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>

#include "kinemora/features/servo_body.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/reseat_lines.hpp"

namespace kinemora::joints {

namespace {

using Vec = Eigen::Vector3d;

struct Rim {
  Vec normal, centre;
  double radius = 0.0;
};

struct Seat {
  Vec axis, centre;
  double radius = 0.0;  // the smaller rim's
};

// The part's vertex box in a frame round `axis` (two directions across it).
struct AcrossBox {
  Vec e1, e2;
  double a0 = 0, a1 = 0, b0 = 0, b1 = 0;
  double smallest() const { return std::min(a1 - a0, b1 - b0); }
  // Whether the circle lies inside the box, give or take `tol`.
  bool holds(const Vec& centre, double radius, double tol) const {
    const double a = e1.dot(centre), b = e2.dot(centre);
    return a - radius >= a0 - tol && a + radius <= a1 + tol && b - radius >= b0 - tol && b + radius <= b1 + tol;
  }
};

AcrossBox across_box(const Vertices& v, const Vec& axis) {
  AcrossBox box;
  const Vec seed = std::abs(axis.x()) < 0.9 ? Vec::UnitX() : Vec::UnitY();
  box.e1 = axis.cross(seed).normalized();
  box.e2 = axis.cross(box.e1);
  for (Eigen::Index r = 0; r < v.rows(); ++r) {
    const Vec p = v.row(r).transpose();
    const double a = box.e1.dot(p), b = box.e2.dot(p);
    if (r == 0) box.a0 = box.a1 = a, box.b0 = box.b1 = b;
    box.a0 = std::min(box.a0, a), box.a1 = std::max(box.a1, a);
    box.b0 = std::min(box.b0, b), box.b1 = std::max(box.b1, b);
  }
  return box;
}

// The round faces of `part` across `axis`: whole circles on the part of at
// least kBossSeatMinRadius of its smallest extent across the axis.
std::vector<Rim> round_faces(const PartMesh& part, const Vec& axis) {
  std::vector<Rim> rims;
  if (part.faces.rows() == 0 || part.vertices.rows() == 0) return rims;
  const double facing = std::cos(kBossSeatAngleDeg * std::numbers::pi / 180.0);
  const AcrossBox box = across_box(part.vertices, axis);
  const double least = kBossSeatMinRadius * box.smallest();
  for (const auto& p : features::flat_patches(geometry::MeshRef(part.vertices, part.faces))) {
    if (std::abs(p.normal.dot(axis)) < facing) continue;
    const auto rim = features::rim_circle(p);
    // A boss is a whole circle on the part: one wider than the part's own
    // outline is the arc of a rounded end, not a bearing seat.
    if (!rim || rim->radius < least || !box.holds(rim->centre, rim->radius, kBossSeatBoxTol * rim->radius)) continue;
    rims.push_back({p.normal, rim->centre, rim->radius});
  }
  return rims;
}

double off_line(const Vec& p, const Vec& on_line, const Vec& axis) {
  const Vec w = p - on_line;
  return (w - w.dot(axis) * axis).norm();
}

// Whether one of the child's own round faces lies on the read line and off
// the parent's seat (by the tolerance two faces of one boss keep): the child
// turns about the centre of a round face of its own, so a pair of the
// parent's round faces off that centre is the parent's outline, cast round
// off the bearing, not its seat. The read line is itself only as sure as the
// band it came from, a millimetre or two on a large housing, and the face
// may stand far along the axis from where it was read; so the face also lies
// on it where it lies nearer it than a share (kBossSeatChildShare) of the
// seat's own distance from it: the child's face and the band agree, the
// parent's faces stand apart from both.
bool child_face_disputes(const std::vector<Rim>& child, const Seat& seat, const Vec& origin, const Vec& axis) {
  const double seat_off = off_line(seat.centre, origin, axis);
  for (const Rim& r : child) {
    const double tol = std::max(kBossSeatCoaxialM, kBossSeatCoaxialFrac * r.radius);
    const double on_read = std::max(tol, kBossSeatChildShare * seat_off);
    if (off_line(r.centre, origin, axis) <= on_read && off_line(r.centre, seat.centre, seat.axis) > tol) return true;
  }
  return false;
}

// The boss among a part's round faces about a line near (`origin`, `axis`):
// two of them on one line, apart along it.
std::optional<Seat> boss_seat(const std::vector<Rim>& rims, const Vec& axis, const Vec& origin) {
  std::optional<Seat> best;
  for (std::size_t i = 0; i < rims.size(); ++i)
    for (std::size_t k = i + 1; k < rims.size(); ++k) {
      const Rim &a = rims[i], &b = rims[k];
      const double small = std::min(a.radius, b.radius);
      const Vec n = a.normal.dot(axis) >= 0 ? a.normal : Vec(-a.normal);
      const Vec d = b.centre - a.centre;
      // Two faces of one boss: apart by about its size, not the flanges of
      // two drives at the two ends of a long part.
      const double spread = std::abs(d.dot(n));
      if (spread < kBossSeatMinSpread * small || spread > kBossSeatMaxSpread * small) continue;
      if ((d - d.dot(n) * n).norm() > std::max(kBossSeatCoaxialM, kBossSeatCoaxialFrac * small)) continue;
      const Vec mid = 0.5 * (a.centre + b.centre);
      const Vec w = mid - origin;
      const double shift = (w - w.dot(axis) * axis).norm();
      // The joint lies at the boss: between its two faces, give or take one radius.
      if (std::abs(w.dot(axis)) > 0.5 * spread + small) continue;
      if (shift > kBossSeatReach * small || shift <= kBossSeatMinShiftM) continue;
      if (best && best->radius >= small) continue;
      best = Seat{n, mid, small};
    }
  return best;
}

}  // namespace

std::vector<std::size_t> seat_hinges_on_bosses(const std::vector<AssemblyPart>& parts,
                                               std::vector<JointPrediction>& joints) {
  const auto wanted = [](const std::string& source) {
    return std::any_of(kBossSeatSources.begin(), kBossSeatSources.end(),
                       [&](std::string_view s) { return source.rfind(s, 0) == 0; });
  };
  const auto read = [](const AssemblyPart& c, const AssemblyPart& p, const Vec& axis,
                       const Vec& origin) -> std::optional<ReseatLine> {
    const std::vector<Rim> child_faces = round_faces(c.mesh, axis);
    auto seat = boss_seat(child_faces, axis, origin);
    if (!seat) {
      seat = boss_seat(round_faces(p.mesh, axis), axis, origin);
      if (seat && child_face_disputes(child_faces, *seat, origin, axis)) seat.reset();
    }
    if (!seat) return std::nullopt;
    return ReseatLine{seat->axis, seat->centre, seat->radius};
  };
  const auto describe = [](const ReseatLine& line, double moved_mm, double) {
    char why[200];
    std::snprintf(why, sizeof why,
                  "hinge line moved %.1f mm onto the round boss of the part (two round faces of radius %.1f mm on "
                  "one line)",
                  moved_mm, line.radius * 1000.0);
    return std::string(why);
  };
  return reseat_hinge_lines(parts, joints, wanted, read, describe, kBossSeatSuffix);
}

}  // namespace kinemora::joints
