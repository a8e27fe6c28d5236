#include "kinemora/joints/drive_series.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include <Eigen/Core>
#include <Eigen/Geometry>  // cross(), unitOrthogonal()

#include "kinemora/features/wheels.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/joints/collapse.hpp"
#include "kinemora/joints/face_samples.hpp"
#include "kinemora/joints/propellers.hpp"
#include "kinemora/joints/shape_vertices.hpp"
#include "kinemora/joints/wheels.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::joints {
namespace {

constexpr double kUnitMinNorm = 1e-12;

bool candidate(const JointPrediction& j) {
  if (j.kind != JointKind::REVOLUTE && j.kind != JointKind::CONTINUOUS) return false;
  if (!j.axis || j.mimic || model::is_declared_source(j.source)) return false;
  const std::string_view s = j.source;
  // A wheel, caster or propeller turns on evidence of its own, not on the
  // far end of a drive the joint above already stands for.
  return s != kSourceWheel && s != kSourceCasterSwivel && s != kSourceWheelPiece && !s.starts_with("schema:") &&
         s != kSourcePropellerNamed && s != kSourcePropellerShape;
}

// The largest distance between the two joints' lines, each origin measured
// from the other's line.
double line_gap(const JointPrediction& a, const JointPrediction& b) {
  return std::max(off_line_distance(a.origin_xyz, unit_or_zero(*a.axis, kUnitMinNorm), b.origin_xyz),
                  off_line_distance(b.origin_xyz, unit_or_zero(*b.axis, kUnitMinNorm), a.origin_xyz));
}

// How much of X's barrel a neighbour's material runs along: X's vertices
// set the barrel (axial extent about the joint line, largest radius); the
// neighbour's surface is sampled on its triangles (points about
// kDriveSampleStep of the half length apart), and the points beside the
// barrel's side (between kDriveSideInner and kDriveZoneGrowth of its radius
// from the line, within its length) are binned by |axial offset| into
// kDriveLengthBins stations from the middle to the end face. The number of
// stations reached: a link a drive housing is mounted in wraps the barrel
// along most of its length; the link on the output flange meets it at its
// end face or wraps only the output end.
struct BarrelReach {
  int stations = 0;  // of kDriveLengthBins, both halves folded
  // The stations reached in each half (along the line, against it), and
  // whether any of them lies in the inner half of that half.
  std::array<int, 2> half{0, 0};
  std::array<bool, 2> inner{false, false};
};
BarrelReach barrel_reach(const AssemblyPart& x, const AssemblyPart& neighbour, const JointPrediction& line) {
  using Vec3 = Eigen::Vector3d;
  const Vec3 u = unit_or_zero(*line.axis, kUnitMinNorm);
  const Vec3 o = as_vector(line.origin_xyz);
  const auto& xv = x.mesh.vertices;
  double lo = 0.0, hi = 0.0, radius = 0.0;
  for (Eigen::Index r = 0; r < xv.rows(); ++r) {
    const Vec3 d = xv.row(r).transpose() - o;
    const double t = d.dot(u);
    lo = r == 0 ? t : std::min(lo, t);
    hi = r == 0 ? t : std::max(hi, t);
    radius = std::max(radius, (d - t * u).norm());
  }
  const double half = 0.5 * (hi - lo), mid = 0.5 * (hi + lo);
  if (!(half > 0.0) || !(radius > 0.0)) return {};
  const Vec3 centre = o + mid * u;
  const double reach = std::hypot(half, kDriveZoneGrowth * radius);  // a sphere around the grown barrel

  std::vector<bool> reached(kDriveLengthBins, false), plus(kDriveLengthBins, false), minus(kDriveLengthBins, false);
  const auto& nv = neighbour.mesh.vertices;
  const auto& nf = neighbour.mesh.faces;
  const double step = kDriveSampleStep * half;
  const bool read = sample_faces_near(nv, nf, centre, reach, step, kDriveMaxSteps, [&](const Vec3& q) {
    const Vec3 d = q - centre;
    const double t = std::abs(d.dot(u)) / half;
    const double r = (d - d.dot(u) * u).norm() / radius;
    if (t >= 1.0 || r < kDriveSideInner || r >= kDriveZoneGrowth) return;
    const auto station = static_cast<std::size_t>(t * kDriveLengthBins);
    reached[station] = true;
    (d.dot(u) >= 0.0 ? plus : minus)[station] = true;
  });
  if (!read) return {};
  BarrelReach out;
  out.stations = static_cast<int>(std::count(reached.begin(), reached.end(), true));
  for (int side = 0; side < 2; ++side) {
    const std::vector<bool>& v = side == 0 ? plus : minus;
    out.half[side] = static_cast<int>(std::count(v.begin(), v.end(), true));
    out.inner[side] = std::any_of(v.begin(), v.begin() + kDriveLengthBins / 2, [](bool b) { return b; });
  }
  return out;
}

// X's outline about the centre `c` on the axis `u`: the outermost radius
// of its facets' corners in each of kDriveSectors sectors around it.
std::vector<double> sector_outline(const geometry::Points& v, const Eigen::Vector3d& c, const Eigen::Vector3d& u) {
  using Vec3 = Eigen::Vector3d;
  const Vec3 e1 = u.unitOrthogonal(), e2 = u.cross(e1);
  std::vector<double> outer(kDriveSectors, 0.0);
  for (Eigen::Index r = 0; r < v.rows(); ++r) {
    const Vec3 d = v.row(r).transpose() - c;
    const double a = std::atan2(d.dot(e2), d.dot(e1));
    const auto k = static_cast<std::size_t>((a + M_PI) / (2.0 * M_PI) * kDriveSectors) % kDriveSectors;
    outer[k] = std::max(outer[k], (d - d.dot(u) * u).norm());
  }
  return outer;
}

// How round an outline is: the median sector's radius, the sectors within
// kDriveRoundTol of it, and the sectors' shares off it, each capped at
// twice that tolerance (a connector on one side weighs no more than a
// sector just off the round, so the centre is not pulled toward it).
struct Roundness {
  double median = 0.0;
  long near = 0;
  double misfit = 0.0;
};
Roundness roundness(const std::vector<double>& outer) {
  std::vector<double> sorted = outer;
  std::nth_element(sorted.begin(), sorted.begin() + kDriveSectors / 2, sorted.end());
  Roundness out;
  out.median = sorted[kDriveSectors / 2];
  if (!(out.median > 0.0)) return out;
  for (const double r : outer) {
    const double off = std::abs(r - out.median) / out.median;
    out.near += off <= kDriveRoundTol ? 1 : 0;
    out.misfit += std::min(off, 2.0 * kDriveRoundTol);
  }
  return out;
}

// Whether X is round about its own centre near the joint line: of
// kDriveSectors sectors around it, at least kDriveRoundSectors reach out to
// within kDriveRoundTol of the median sector's outermost radius (a barrel
// with a connector on one side passes; a square bar, whose corners stand
// out by up to 41 %, does not). A line read off a bearing a few mm beside
// the barrel's axis shifts every sector by up to that offset, which on a
// drive of a few cm already reaches the tolerance; so when X is not round
// about the line itself, its centre is searched across the line (a
// shrinking compass search on the capped misfit, from kDriveCentreStep of
// the median radius down to 1/64 of that, held within kDriveLineFraction of
// it from the line: lines further off are no reading of this drive).
bool round_barrel(const AssemblyPart& x, const JointPrediction& line) {
  using Vec3 = Eigen::Vector3d;
  const Vec3 u = unit_or_zero(*line.axis, kUnitMinNorm);
  if (!(u.norm() > 0.5)) return false;
  const Vec3 o = as_vector(line.origin_xyz);
  // The facets' corners: a vertex splitting a long flat facet would stand
  // out in a sector the facet only crosses.
  const geometry::Points v = shape_vertices(x.mesh.vertices, x.mesh.faces);
  Roundness best = roundness(sector_outline(v, o, u));
  if (!(best.median > 0.0)) return false;
  if (best.near >= kDriveRoundSectors) return true;
  const double first = kDriveCentreStep * best.median, reach = kDriveLineFraction * best.median;
  const Vec3 e1 = u.unitOrthogonal(), e2 = u.cross(e1);
  const std::array<Vec3, 4> steps{e1, Vec3(-e1), e2, Vec3(-e2)};
  Vec3 c = o;
  for (double step = first; step > first / 64.0;) {
    bool moved = false;
    for (const Vec3& d : steps) {
      const Vec3 next = c + step * d;
      if ((next - o).norm() > reach) continue;  // steps lie across the line
      if (const Roundness r = roundness(sector_outline(v, next, u)); r.median > 0.0 && r.misfit < best.misfit) {
        best = r;
        c = next;
        moved = true;
        break;
      }
    }
    if (!moved) step *= 0.5;
  }
  return best.near >= kDriveRoundSectors;
}

// X's radius about the line when X is a drive there: round about its own
// centre near the line and short along it (at most kDriveMaxLengthRadii x
// that radius); else 0.
double drive_radius(const AssemblyPart& x, const JointPrediction& line) {
  const double radius = features::wheel_radius(x, *line.axis);
  if (features::axis_width(x, *line.axis) > kDriveMaxLengthRadii * radius || !round_barrel(x, line)) return 0.0;
  return radius;
}

// Whether the part turns nothing below it: every joint it is the parent of
// is fixed.
bool turns_nothing(const std::vector<JointPrediction>& joints, const std::vector<std::size_t>* children) {
  if (children == nullptr) return true;
  return std::all_of(children->begin(), children->end(),
                     [&](std::size_t c) { return joints[c].kind == JointKind::FIXED; });
}

bool made_by_prior(const JointPrediction& j) { return std::string_view(j.source).starts_with("corpus:"); }

void demote(JointPrediction& j) {
  j.kind = JointKind::FIXED;
  j.axis.reset();
  j.limits.reset();
  j.confidence = std::max(j.confidence, 0.9);
  j.source = std::string(kSourceSeriesDrive);
}

}  // namespace

int collapse_drive_series(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  std::map<std::string, const AssemblyPart*, std::less<>> by_name;
  for (const auto& p : parts) by_name[p.mesh.name] = &p;
  std::map<std::string, std::vector<std::size_t>> below;  // part -> joints it is the parent of
  for (std::size_t i = 0; i < joints.size(); ++i) below[joints[i].parent].push_back(i);

  int demoted = 0;
  for (std::size_t u = 0; u < joints.size(); ++u) {
    if (!candidate(joints[u])) continue;
    const JointPrediction& up = joints[u];
    const auto it = below.find(up.child);
    if (it == below.end()) continue;
    // The tolerance on X, the part between the two joints.
    double tolerance = kCoaxialDistTol;
    const AssemblyPart* drive = nullptr;
    if (const auto p = by_name.find(up.child); p != by_name.end() && p->second->mesh.vertices.rows() > 0) {
      const AssemblyPart& x = *p->second;
      tolerance = std::max(tolerance, kPriorLineFraction * features::wheel_radius(x, *up.axis));
      if (const double radius = drive_radius(x, up); radius > 0.0) {
        tolerance = std::max(tolerance, kDriveLineFraction * radius);
        drive = &x;
      }
    }
    const auto part = [&](const std::string& name) -> const AssemblyPart* {
      const auto p = by_name.find(name);
      return p == by_name.end() ? nullptr : p->second;
    };
    for (const std::size_t d : it->second) {
      if (d == u) continue;
      JointPrediction& down = joints[d];
      if (!candidate(down)) continue;
      if (abs_cos(*up.axis, *down.axis, kUnitMinNorm) < cos_deg(kCoaxialAngleTolDeg)) continue;
      // A drive hung from X as a leaf on the line X turns on: X is bored
      // for the drive's barrel, so both lines are read from that barrel,
      // a share of its radius apart; the leaf's hinge turns nothing the
      // upper one does not.
      double pair_tolerance = tolerance;
      bool leaf_drive = false;
      if (drive == nullptr) {
        const AssemblyPart* b = part(down.child);
        const auto lower = below.find(down.child);
        if (b != nullptr && b->mesh.vertices.rows() > 0 &&
            turns_nothing(joints, lower == below.end() ? nullptr : &lower->second)) {
          if (const double radius = drive_radius(*b, down); radius > 0.0) {
            pair_tolerance = std::max(pair_tolerance, kDriveLineFraction * radius);
            leaf_drive = true;
          }
        }
      }
      // X a drive about the lower line, and the upper line through its
      // barrel: a drive turns about its own axis only, so a line read off
      // the barrel's side, parallel to it, is that same turning.
      const AssemblyPart* off_drive = nullptr;
      if (drive == nullptr && !leaf_drive)
        if (const AssemblyPart* x = part(up.child); x != nullptr && x->mesh.vertices.rows() > 0)
          if (const double radius = drive_radius(*x, down); radius > 0.0 && line_gap(up, down) <= radius)
            off_drive = x;
      if (off_drive == nullptr && line_gap(up, down) > pair_tolerance) continue;
      // Two hinges in series through a part that is no drive are the
      // coaxial collapse's to judge, unless a prior made one of them after
      // it ran or the lower one hangs a leaf drive.
      if (drive == nullptr && off_drive == nullptr && !leaf_drive && !made_by_prior(up) && !made_by_prior(down))
        continue;
      // X rides with the link its barrel is mounted in: when the upper link
      // wraps the barrel and the lower one meets only its end face, the
      // upper joint is the rigid one.
      bool upper_mount = false;
      if (const AssemblyPart* barrel = drive != nullptr ? drive : off_drive) {
        const JointPrediction& line = drive != nullptr ? up : down;
        const AssemblyPart* a = part(up.parent);
        const AssemblyPart* b = part(down.child);
        if (a != nullptr && b != nullptr) {
          const BarrelReach mount = barrel_reach(*barrel, *a, line), flange = barrel_reach(*barrel, *b, line);
          // The output flange's link may run on along the barrel's side at
          // the output end (drawn slid along the line onto it), where the
          // mount wraps the other half as well.
          const auto output_end = [&](int side) {
            return flange.half[1 - side] == 0 && !flange.inner[side] && mount.half[1 - side] >= kDriveMountStations;
          };
          upper_mount = mount.stations >= kDriveMountStations &&
                        (flange.stations <= kDriveFlangeStations || output_end(0) || output_end(1));
        }
      }
      // Read off the barrel's side, the upper line is the doubtful one: only
      // where the link it hangs from holds the barrel is it that turning.
      if (off_drive != nullptr && !upper_mount) continue;
      demote(upper_mount ? joints[u] : down);
      ++demoted;
      if (upper_mount) break;  // `up` is no longer a hinge
    }
  }
  return demoted;
}

}  // namespace kinemora::joints
