#include "kinemora/joints/compound.hpp"

#include <algorithm>
#include <cstdint>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include <Eigen/Dense>

#include "kinemora/geometry/direction.hpp"
#include "kinemora/geometry/measure.hpp"

#include "kinemora/joints/ball_clearance.hpp"
#include "kinemora/joints/ball_end.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/part_lookup.hpp"

namespace kinemora::joints {
namespace {

using geometry::Vec3;

constexpr double kPi = 3.14159265358979323846;

bool asked(const JointPrediction& j) {
  return (j.kind == JointKind::REVOLUTE || j.kind == JointKind::CONTINUOUS) && j.axis && !j.mimic && !j.is_loop &&
         j.source.rfind("geometric:", 0) == 0 && j.parent != j.child;
}

std::string degrees(double arc) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f", arc);
  return text;
}

// One ring of a turned housing: vertices at one height along the line,
// evenly round one centre at one radius.
struct Ring {
  double height = 0.0, radius = 0.0;
  Eigen::Vector2d centre = Eigen::Vector2d::Zero();
  std::size_t count = 0;
};

// The ring the points of one height make, or none: a circle fitted by least
// squares (the algebraic fit: x^2 + y^2 = 2ax + 2by + c), the point farthest
// off it dropped and the fit made again while any lies farther off than
// kTurnedRingFit of its radius (at most a third of the points dropped: the
// odd vertex of another surface at that height), and what is left at least
// kTurnedRingVertices points filling every one of kTurnedRingSectors equal
// sectors about the centre.
std::optional<Ring> ring_of(std::vector<Eigen::Vector2d> in, double height) {
  const std::size_t least = std::max(kTurnedRingVertices, in.size() - in.size() / 3);
  while (in.size() >= least) {
    Eigen::Matrix3d ata = Eigen::Matrix3d::Zero();
    Eigen::Vector3d atb = Eigen::Vector3d::Zero();
    for (const auto& q : in) {
      const Eigen::Vector3d row(2.0 * q.x(), 2.0 * q.y(), 1.0);
      ata += row * row.transpose();
      atb += row * q.squaredNorm();
    }
    const Eigen::Vector3d abc = ata.ldlt().solve(atb);
    const Eigen::Vector2d c(abc.x(), abc.y());
    const double r2 = abc.z() + c.squaredNorm();
    if (!(r2 > 0.0) || !std::isfinite(r2)) return std::nullopt;
    const double r = std::sqrt(r2);
    std::size_t worst = 0;
    double off = -1.0;
    for (std::size_t i = 0; i < in.size(); ++i)
      if (const double e = std::abs((in[i] - c).norm() - r); e > off) off = e, worst = i;
    if (off > kTurnedRingFit * r) {
      in.erase(in.begin() + static_cast<std::ptrdiff_t>(worst));
      continue;
    }
    std::array<bool, kTurnedRingSectors> filled{};
    for (const auto& q : in) {
      const double t = std::atan2(q.y() - c.y(), q.x() - c.x()) + kPi;
      filled[std::min<std::size_t>(kTurnedRingSectors - 1,
                                   static_cast<std::size_t>(t / (2.0 * kPi) * kTurnedRingSectors))] = true;
    }
    if (!std::all_of(filled.begin(), filled.end(), [](bool f) { return f; })) return std::nullopt;
    return Ring{height, r, c, in.size()};
  }
  return std::nullopt;
}

struct Turned {
  Vec3 axis, point;
  double radius = 0.0;
};

// The line across the hinge about which `part` is drawn as a turned
// housing, or none. A housing turned on a lathe or revolved in CAD is drawn
// as rings: its vertices lie, height by height along its line, evenly round
// it at one radius each, however coarse the facets (a twelve-sided barrel
// shows no curvature between neighbouring facets, yet every ring is exact).
// The directions read are those the rings' own edges give (below); along
// each, the part's vertices within `size` of the hinge point are grouped by
// height (each group within kTurnedHeightTol of `size` from its lowest) and
// each group is asked for a ring (ring_of); rings whose centres agree (within
// kTurnedCentreTol of `size`) are one housing's, and the housing with the
// most ring vertices wins among those that count: at least kTurnedMinRings
// rings, the line crossing the hinge within kTurnedCrossShare of its widest
// ring's radius and within that radius of the hinge point, the hinge point
// within the rings' span of heights, the part no longer along the line than
// kTurnedLongRatio times across it (no tube's own rings), and not
// `refused`.
std::optional<Turned> turned_housing(const geometry::MeshRef& part, const Vec3& a, const Vec3& point, double size,
                                     const std::function<bool(const Turned&)>& refused) {
  // The vertices near the hinge point, each place once, and the edges
  // between them (a mesh may repeat a vertex for every face it bounds).
  std::vector<Vec3> near;
  std::vector<std::vector<std::size_t>> links;
  {
    std::map<std::array<double, 3>, std::size_t> id;
    std::vector<std::size_t> of(static_cast<std::size_t>(part.vertices.rows()), SIZE_MAX);
    for (Eigen::Index r = 0; r < part.vertices.rows(); ++r) {
      const Vec3 v = part.vertices.row(r).transpose();
      if ((v - point).norm() > size) continue;
      const auto [it, added] = id.emplace(std::array<double, 3>{v.x(), v.y(), v.z()}, near.size());
      if (added) near.push_back(v), links.emplace_back();
      of[static_cast<std::size_t>(r)] = it->second;
    }
    for (Eigen::Index f = 0; f < part.faces.rows(); ++f)
      for (int k = 0; k < 3; ++k) {
        const std::size_t i = of[static_cast<std::size_t>(part.faces(f, k))];
        const std::size_t j = of[static_cast<std::size_t>(part.faces(f, (k + 1) % 3))];
        if (i == SIZE_MAX || j == SIZE_MAX || i == j) continue;
        if (std::find(links[i].begin(), links[i].end(), j) == links[i].end())
          links[i].push_back(j), links[j].push_back(i);
      }
  }
  if (near.size() < kTurnedMinRings * kTurnedRingVertices) return std::nullopt;
  // A tube's own rings: the part longer along the line than across it.
  const auto long_along = [&](const Vec3& d) {
    const Vec3 c1 = d.unitOrthogonal(), c2 = d.cross(c1);
    Eigen::Array3d lo = Eigen::Array3d::Constant(std::numeric_limits<double>::infinity()), hi = -lo;
    for (Eigen::Index r = 0; r < part.vertices.rows(); ++r) {
      const Vec3 v = part.vertices.row(r).transpose();
      const Eigen::Array3d q(v.dot(d), v.dot(c1), v.dot(c2));
      lo = lo.min(q), hi = hi.max(q);
    }
    const Eigen::Array3d span = hi - lo;
    return span.x() > kTurnedLongRatio * std::max(span.y(), span.z());
  };
  const Vec3 u = a.unitOrthogonal(), w = a.cross(u);
  // The housing seen along the direction at `t` round the hinge from `u`,
  // tilted by `b` towards it, its rings' heights within `window`: kept in
  // `best` where it holds more ring vertices than any before.
  std::optional<Turned> best;
  std::size_t best_count = 0;
  const auto look = [&](double t, double b, double window) {
    const Vec3 d = std::cos(b) * (std::cos(t) * u + std::sin(t) * w) + std::sin(b) * a;
    const Vec3 e1 = (a - a.dot(d) * d).normalized(), e2 = d.cross(e1);
    std::vector<std::pair<double, Eigen::Vector2d>> pts;
    pts.reserve(near.size());
    for (const Vec3& v : near) {
      const Vec3 r = v - point;
      pts.push_back({r.dot(d), Eigen::Vector2d(r.dot(e1), r.dot(e2))});
    }
    std::sort(pts.begin(), pts.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<Ring> rings;
    for (std::size_t i = 0; i < pts.size();) {
      std::size_t j = i + 1;
      while (j < pts.size() && pts[j].first - pts[i].first <= window) ++j;
      if (j - i >= kTurnedRingVertices) {
        std::vector<Eigen::Vector2d> group;
        double h = 0.0;
        for (std::size_t q = i; q < j; ++q) group.push_back(pts[q].second), h += pts[q].first;
        if (const auto ring = ring_of(std::move(group), h / static_cast<double>(j - i))) rings.push_back(*ring);
      }
      i = j;
    }
    // Rings of one centre: the housing of the most ring vertices.
    for (std::size_t i = 0; i < rings.size(); ++i) {
      std::size_t count = 0, n = 0;
      double lo = rings[i].height, hi = rings[i].height, widest = 0.0;
      Eigen::Vector2d centre = Eigen::Vector2d::Zero();
      for (const Ring& o : rings)
        if ((o.centre - rings[i].centre).norm() <= kTurnedCentreTol * size) {
          count += o.count, ++n, centre += o.centre, widest = std::max(widest, o.radius);
          lo = std::min(lo, o.height), hi = std::max(hi, o.height);
        }
      if (n < kTurnedMinRings || count <= best_count) continue;
      centre /= static_cast<double>(n);
      // centre.x() is along the hinge, centre.y() across it: the line crosses
      // the hinge where it is nearest, within the housing.
      if (std::abs(centre.y()) > kTurnedCrossShare * widest || std::abs(centre.x()) > widest || lo > 0.0 || hi < 0.0)
        continue;
      const Turned found{geometry::canonical_sign(d), point + centre.x() * e1 + centre.y() * e2, widest};
      if (long_along(found.axis) || refused(found)) continue;
      best_count = count;
      best = found;
    }
  };
  // Where the lines may run: two edges of one ring meeting at a vertex, of
  // one length, lie in the ring's plane, so their cross product is the
  // line's direction. Each vertex votes for the directions its pairs of
  // equal edges give that lie within kTurnedTiltDeg of square to the hinge;
  // directions within kTurnedVoteDeg of one another are one, and the most
  // voted (at least kTurnedRingVertices votes, at most kTurnedCandidates of
  // them) are read, each in a few steps of kTurnedStepDeg about it.
  const double tilt = std::sin(kTurnedTiltDeg * kPi / 180.0);
  const double one = std::cos(kTurnedVoteDeg * kPi / 180.0);
  std::vector<std::pair<Vec3, std::size_t>> votes;
  for (std::size_t i = 0; i < near.size(); ++i)
    for (std::size_t p = 0; p < links[i].size(); ++p)
      for (std::size_t q = p + 1; q < links[i].size(); ++q) {
        const Vec3 e1 = near[links[i][p]] - near[i], e2 = near[links[i][q]] - near[i];
        const double l1 = e1.norm(), l2 = e2.norm();
        if (std::abs(l1 - l2) > kTurnedRingFit * std::max(l1, l2)) continue;
        const Vec3 n = e1.cross(e2);
        if (!(n.norm() > 1e-12 * l1 * l2)) continue;
        const Vec3 d = geometry::canonical_sign(n.normalized());
        if (std::abs(d.dot(a)) > tilt) continue;
        const auto it = std::find_if(votes.begin(), votes.end(),
                                     [&](const auto& v) { return std::abs(v.first.dot(d)) >= one; });
        if (it == votes.end()) votes.push_back({d, 1});
        else ++it->second;
      }
  std::stable_sort(votes.begin(), votes.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
  const double step = kTurnedStepDeg * kPi / 180.0;
  for (std::size_t c = 0; c < std::min(votes.size(), kTurnedCandidates); ++c) {
    if (votes[c].second < kTurnedRingVertices) break;
    const Vec3& d = votes[c].first;
    const double b0 = std::asin(std::clamp(d.dot(a), -1.0, 1.0));
    const double t0 = std::atan2(d.dot(w), d.dot(u));
    for (int i = -kTurnedFineSteps; i <= kTurnedFineSteps; ++i)
      for (int k = -kTurnedFineSteps; k <= kTurnedFineSteps; ++k)
        look(t0 + i * step, b0 + k * step, kTurnedHeightTol * size);
  }
  if (!best) return std::nullopt;
  return best;
}

// Whether another turning joint of the part turns about the line already
// (a link turned about its own joint's line is that joint's housing).
bool own_joint_line(const std::vector<JointPrediction>& joints, std::size_t asked_joint, const std::string& part,
                    const Turned& line) {
  const double same = std::cos(kTurnedSameLineDeg * kPi / 180.0);
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const JointPrediction& o = joints[i];
    if (i == asked_joint || !o.axis || (o.parent != part && o.child != part)) continue;
    if (o.kind != JointKind::REVOLUTE && o.kind != JointKind::CONTINUOUS) continue;
    const Vec3 oa = Vec3((*o.axis)[0], (*o.axis)[1], (*o.axis)[2]).normalized();
    if (std::abs(oa.dot(line.axis)) < same) continue;
    const Vec3 off = Vec3(o.origin_xyz[0], o.origin_xyz[1], o.origin_xyz[2]) - line.point;
    if ((off - off.dot(oa) * oa).norm() <= line.radius) return true;
  }
  return false;
}

}  // namespace

std::string compound_link_name(std::string_view child, std::size_t k) {
  return std::string(child) + "__axis_" + std::to_string(k);
}

std::size_t split_compound_joints(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const PartLookup lookup(parts);
  std::set<std::string> taken;
  for (const auto& p : parts) taken.insert(p.mesh.name);
  for (const auto& j : joints) taken.insert(j.parent), taken.insert(j.child);
  std::vector<JointPrediction> out;
  out.reserve(joints.size());
  std::size_t added = 0;
  // The joints as given: each one's neighbours are read from these, not from
  // the list being rewritten.
  const std::vector<JointPrediction> given = joints;
  for (std::size_t index = 0; index < joints.size(); ++index) {
    JointPrediction& j = joints[index];
    const AssemblyPart* child = asked(j) ? lookup.find(j.child) : nullptr;
    const AssemblyPart* parent = child ? lookup.find(j.parent) : nullptr;
    if (!child || !parent) {
      out.push_back(std::move(j));
      continue;
    }
    const Vec3 axis((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
    const Vec3 origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    const geometry::MeshRef cm(child->mesh.vertices, child->mesh.faces), pm(parent->mesh.vertices, parent->mesh.faces);
    auto lines = axes_across(cm, pm, axis, origin);
    std::optional<BallEnd> ball;
    bool cleared = false;
    if (lines.empty()) {
      BallAt at = BallAt::child;
      ball = ball_end(cm, axis, origin);
      if (!ball) ball = ball_end(pm, axis, origin), at = BallAt::parent;
      if (ball) lines = axes_across(cm, pm, axis, ball->centre, AcrossNeeds{kBallWallsWiderDeg, kBallWallsOtherDeg, at});
      // No walls across on the other part: the one line the ball part swings clear about.
      if (ball && lines.empty())
        if (const auto clear = at == BallAt::child ? clearance_axis(cm, pm, *ball, axis) : clearance_axis(pm, cm, *ball, axis))
          lines = {*clear}, cleared = true;
    }
    // No walls across on either part, no ball: the parent drawn as a housing
    // turned about a line across the hinge, through the hinge's point, the
    // drive of the joint's next axis.
    bool turned = false;
    if (lines.empty() && !ball) {
      const double size = kTurnedSize * geometry::box_diagonal(parent->mesh.vertices);
      const auto own = [&](const Turned& line) { return own_joint_line(given, index, j.parent, line); };
      if (const auto h = turned_housing(pm, axis.normalized(), origin, size, own)) {
        lines = {KnuckleAxis{h->axis, h->point, 0.0, 360.0, 0.0, h->radius}};
        turned = true;
      }
    }
    if (lines.empty()) {
      out.push_back(std::move(j));
      continue;
    }
    std::string above = j.parent;
    std::size_t k = 1;
    for (const KnuckleAxis& line : lines) {
      std::string link = compound_link_name(j.child, k);
      while (taken.count(link)) link = compound_link_name(j.child, ++k);
      taken.insert(link);
      ++k;
      JointPrediction hinge;
      hinge.parent = above;
      hinge.child = link;
      hinge.kind = JointKind::REVOLUTE;
      hinge.axis = Triple{line.axis.x(), line.axis.y(), line.axis.z()};
      hinge.origin_xyz = Triple{line.point.x(), line.point.y(), line.point.z()};
      hinge.limits = j.limits;
      hinge.limits_source = j.limits_source;
      hinge.actuated = j.actuated;
      hinge.confidence = std::min(cleared ? kBallClearanceConfidence : kCompoundConfidence, j.confidence);
      hinge.source = std::string(cleared ? kSourceBallClearance
                                 : ball  ? kSourceBallEnd
                                 : turned ? kSourceTurnedHousing
                                          : kSourceCompound);
      const std::string walls = "walls about a line across its hinge, " +
                                degrees(std::max(line.child_arc_deg, line.parent_arc_deg)) + " deg on one part and " +
                                degrees(std::min(line.child_arc_deg, line.parent_arc_deg)) + " deg on the other";
      hinge.evidence = turned ? "a second axis of the joint at '" + j.child + "': '" + j.parent +
                                    "' is drawn as a housing turned about this line across the hinge (widest ring " +
                                    degrees(line.parent_radius * 1000.0) + " mm radius)"
                       : cleared ? "a second axis of the joint at '" + j.child + "': a ball end (radius " +
                                     degrees(ball->radius * 1000.0) +
                                     " mm) whose part swings clear of the other about this line across the hinge (" +
                                     degrees(line.child_arc_deg) + " deg free), about no other"
                       : ball ? "a further axis of the joint at '" + j.child + "': a ball end (radius " +
                                  degrees(ball->radius * 1000.0) + " mm) and " + walls
                            : "a second axis of the joint at '" + j.child + "': round " + walls;
      out.push_back(std::move(hinge));
      above = link;
      ++added;
    }
    j.parent = above;
    out.push_back(std::move(j));
  }
  joints = std::move(out);
  return added;
}

}  // namespace kinemora::joints
