#include "kinemora/joints/linkage_pins.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <Eigen/Geometry>

#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/linkage.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::joints {
namespace {

using Vec3 = Eigen::Vector3d;
using Vec2 = Eigen::Vector2d;
constexpr double kMinNorm = 1e-12;
// A wall's normal lies across the line within this |cos|.
constexpr double kWallAcross = 0.3;

bool free_source(const JointPrediction& j) {
  return !model::is_declared_source(j.source) && !model::is_protected_source(j.source);
}

bool hinge(const JointPrediction& j) {
  return j.kind == JointKind::REVOLUTE && j.axis && unit_or_zero(*j.axis, kMinNorm).norm() > 0.5 && free_source(j);
}

// One joint of a loop: in the tree list or the loop list.
struct Member {
  JointPrediction* joint;
  std::string a, b;  // the loop's links it joins, in loop order
};

// The pin direction of the loop: the largest group of parallel hinges.
std::optional<Vec3> pin_direction(const std::vector<Member>& loop) {
  std::size_t best = 0;
  std::optional<Vec3> out;
  for (const Member& m : loop) {
    if (!hinge(*m.joint)) continue;
    const Vec3 n = unit_or_zero(*m.joint->axis, kMinNorm);
    std::size_t count = 0;
    for (const Member& o : loop)
      if (hinge(*o.joint) && std::abs(unit_or_zero(*o.joint->axis, kMinNorm).dot(n)) >= cos_deg(kLinkageAxisTolDeg))
        ++count;
    if (count > best) {
      best = count;
      out = n;
    }
  }
  if (best < 2) return std::nullopt;
  return out;
}

// The turn, in degrees, that a part's widest bore about a line covers, read
// on the facets' planes so that a finer cut of the same surface reads the
// same: a facet whose normal lies across the line and faces it stands at
// its plane's distance h (within `reach`), and covers the stretch of its own
// angular span about the foot of that distance where it runs within
// kBoreWallSlack of h; facets at one h (within kBoreWallRadiusTol) make one
// bore. A facet cut in four covers, in its pieces, the span it covered.
double bore_arc_deg(geometry::MeshRef mesh, const Vec3& n, const Vec3& point, double reach) {
  const Vec3 u = n.unitOrthogonal(), v = n.cross(u);
  const auto flat = [&](const Vec3& p) { return Vec2((p - point).dot(u), (p - point).dot(v)); };
  const double window = std::acos(1.0 / (1.0 + kBoreWallSlack));
  struct Piece {
    double h, from, to;  // from <= to
  };
  std::vector<Piece> pieces;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    const Vec3 m = (b - a).cross(c - a);
    const Vec2 across = Vec2(m.dot(u), m.dot(v));
    if (!(across.norm() > 0.0) || std::abs(m.dot(n)) >= kWallAcross * m.norm()) continue;
    const Vec2 w = across.normalized();
    // Facing the line: the normal points back towards it.
    const double h = -flat((a + b + c) / 3.0).dot(w);
    if (!(h > 0.0) || h > reach) continue;
    const double foot = std::atan2(-w.y(), -w.x());
    double lo = M_PI, hi = -M_PI;
    for (const Vec3& p : {a, b, c}) {
      const Vec2 q = flat(p);
      const double t = std::remainder(std::atan2(q.y(), q.x()) - foot, 2.0 * M_PI);
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
    if (hi - lo >= M_PI) continue;  // runs round behind the line: no wall about it
    lo = std::max(lo, -window);
    hi = std::min(hi, window);
    if (hi > lo) pieces.push_back({h, foot + lo, foot + hi});
  }
  std::sort(pieces.begin(), pieces.end(), [](const Piece& x, const Piece& y) { return x.h < y.h; });
  double best = 0.0;
  for (std::size_t start = 0, end = 0; start < pieces.size(); start = end) {
    end = start + 1;
    while (end < pieces.size() && pieces[end].h - pieces[end - 1].h <= kBoreWallRadiusTol * pieces[end].h) ++end;
    // The union of the pieces' spans round the turn.
    std::vector<std::pair<double, double>> spans;
    for (std::size_t k = start; k < end; ++k) {
      double from = std::fmod(pieces[k].from, 2.0 * M_PI);
      if (from < 0.0) from += 2.0 * M_PI;
      const double to = from + (pieces[k].to - pieces[k].from);
      spans.emplace_back(from, std::min(to, 2.0 * M_PI));
      if (to > 2.0 * M_PI) spans.emplace_back(0.0, to - 2.0 * M_PI);
    }
    std::sort(spans.begin(), spans.end());
    double covered = 0.0, reached = 0.0;
    for (const auto& [from, to] : spans) {
      covered += std::max(0.0, to - std::max(from, reached));
      reached = std::max(reached, to);
    }
    best = std::max(best, covered * 180.0 / M_PI);
  }
  return best;
}

bool along(const JointPrediction& j, const Vec3& n) {
  return hinge(j) && std::abs(unit_or_zero(*j.axis, kMinNorm).dot(n)) >= cos_deg(kLinkageAxisTolDeg);
}

}  // namespace

int complete_linkage_loops(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                           std::vector<JointPrediction>& loops, std::size_t most_unfound) {
  std::map<std::string, const AssemblyPart*> part_by_name;
  for (const auto& p : parts) part_by_name[p.mesh.name] = &p;
  const auto mesh_of = [&](const std::string& name) {
    const AssemblyPart& p = *part_by_name.at(name);
    return geometry::MeshRef(p.mesh.vertices, p.mesh.faces);
  };
  // The one bore of the smaller part along n that is not the pin of its
  // other joint round the loop: each link of a linkage carries two pins.
  // The walls are read on `child` and `parent` (the drawn pair or the pair
  // closed); sizes and the known pins come from the drawn parts.
  const auto bore_line = [&](const JointPrediction& j, const std::vector<Member>& members,
                             const std::vector<std::pair<JointPrediction*, JointPrediction>>& found, const Vec3& n,
                             geometry::MeshRef child, geometry::MeshRef parent) -> std::optional<KnuckleAxis> {
    const double dc = geometry::extents(mesh_of(j.child)).norm(), dp = geometry::extents(mesh_of(j.parent)).norm();
    const bool child_holds = dc <= dp;
    const std::string& holder = child_holds ? j.child : j.parent;
    const double near = kBoreApart * std::min(dc, dp);
    std::vector<Vec3> known;  // pins of the holder's other joints in the loop
    for (const Member& m : members) {
      const JointPrediction* other = m.joint;
      if (other == &j || (other->parent != holder && other->child != holder)) continue;
      for (const auto& [target, pin] : found)
        if (target == other) other = &pin;
      if (along(*other, n)) known.push_back(as_vector(other->origin_xyz));
    }
    std::vector<KnuckleAxis> bores;
    for (const KnuckleAxis& line : round_lines_along(child, parent, n)) {
      if ((child_holds ? line.child_arc_deg : line.parent_arc_deg) < kBoreMinArcDeg) continue;
      const auto apart = [&](const Vec3& p) {
        const Vec3 d = p - line.point;
        return (d - d.dot(line.axis) * line.axis).norm() > near;
      };
      if (!std::all_of(known.begin(), known.end(), apart)) continue;
      if (std::all_of(bores.begin(), bores.end(), [&](const KnuckleAxis& b) { return apart(b.point); }))
        bores.push_back(line);
    }
    if (bores.size() == 1) return bores.front();
    // More than one, round a four-bar whose other three pins are known: the
    // bore that closes it into a parallelogram (the linkage that keeps a
    // parallel gripper's finger upright), when one alone does.
    if (members.size() == 4 && !bores.empty()) {
      std::vector<std::optional<Vec3>> pins;
      std::size_t self = 0;
      for (std::size_t k = 0; k < members.size(); ++k) {
        const JointPrediction* other = members[k].joint;
        if (other == &j) self = k;
        for (const auto& [target, pin] : found)
          if (target == other) other = &pin;
        pins.push_back(other != &j && along(*other, n) ? std::optional<Vec3>(as_vector(other->origin_xyz)) : std::nullopt);
      }
      const auto& p1 = pins[(self + 1) % 4];
      const auto& p2 = pins[(self + 2) % 4];
      const auto& p3 = pins[(self + 3) % 4];
      if (p1 && p2 && p3) {
        const Vec3 want = *p1 + *p3 - *p2;
        const double side = std::max((*p2 - *p1).norm(), (*p3 - *p2).norm());
        std::vector<const KnuckleAxis*> closing;
        for (const KnuckleAxis& b : bores) {
          const Vec3 d = want - b.point;
          if ((d - d.dot(b.axis) * b.axis).norm() <= kParallelogramTol * side) closing.push_back(&b);
        }
        if (closing.size() == 1) return *closing.front();
      }
    }
    // More than one: a link of a linkage is a bar with its pins at its ends,
    // so the pin is the bore farthest from the known pin, when clearly so.
    if (known.size() != 1 || bores.empty()) return std::nullopt;
    const auto off = [&](const KnuckleAxis& b) {
      const Vec3 d = known.front() - b.point;
      return (d - d.dot(b.axis) * b.axis).norm();
    };
    std::stable_sort(bores.begin(), bores.end(), [&](const KnuckleAxis& a, const KnuckleAxis& b) { return off(a) > off(b); });
    if (!(off(bores[0]) >= kBoreFarther * off(bores[1]))) return std::nullopt;
    return bores.front();
  };
  std::optional<double> clearance;  // the assembly's, asked once a bore is looked for
  // In an assembly exported apart a bore drawn back reads thinner than its
  // pin's wall and can fall short of a bore, leaving a link's other hole
  // the one bore: the pair is read first as it would be drawn touching
  // (both grown back out by half the clearance), then as drawn.
  const auto bore_line_closed = [&](const JointPrediction& j, const std::vector<Member>& members,
                                    const std::vector<std::pair<JointPrediction*, JointPrediction>>& found,
                                    const Vec3& n) -> std::optional<KnuckleAxis> {
    if (!clearance) clearance = exported_clearance(parts, joints);
    if (*clearance > 0.0) {
      const geometry::TriMesh child = grown_by(mesh_of(j.child), 0.5 * *clearance);
      const geometry::TriMesh parent = grown_by(mesh_of(j.parent), 0.5 * *clearance);
      if (auto line = bore_line(j, members, found, n, child, parent)) return line;
    }
    return bore_line(j, members, found, n, mesh_of(j.child), mesh_of(j.parent));
  };
  // Round a four-bar whose two pins on one link show neither
  // both parts' walls nor one bore each alone, the two bores that together
  // close it into a parallelogram: each bar's bores are asked in turn as
  // its pin, the other bar's pin then lies where the parallelogram puts it,
  // and that bar must be bored there. Only one such pair: both pins.
  const auto closing_bores = [&](const std::vector<Member>& members, const Vec3& n,
                                 std::vector<std::pair<JointPrediction*, JointPrediction>>& found) {
    if (members.size() != 4) return false;
    std::vector<std::size_t> open;
    for (std::size_t k = 0; k < 4; ++k)
      if (!along(*members[k].joint, n)) open.push_back(k);
    if (open.size() != 2) return false;
    // Adjacent round the loop: the two pins of one link.
    if (open[1] - open[0] != 1 && open[1] - open[0] != 3) return false;
    // Opposite sides equal and parallel: p0 - p1 + p2 - p3 = 0, so the
    // second open pin lies at the first plus its sign times the known sum.
    Vec3 known = Vec3::Zero();
    for (std::size_t k = 0; k < 4; ++k)
      if (k != open[0] && k != open[1]) known += (k % 2 == 0 ? 1.0 : -1.0) * as_vector(members[k].joint->origin_xyz);
    struct Side {
      const JointPrediction* joint;
      std::string holder;
      double near;
      std::vector<Vec3> pins;  // the holder's known pins along n
      double sign;             // of this pin in the sum
    };
    std::vector<Side> sides;
    for (const std::size_t k : open) {
      const JointPrediction& j = *members[k].joint;
      if (!free_source(j) || (j.kind != JointKind::FIXED && j.kind != JointKind::REVOLUTE)) return false;
      if (knuckle_axis_along(mesh_of(j.child), mesh_of(j.parent), n)) return false;
      const double dc = geometry::extents(mesh_of(j.child)).norm(), dp = geometry::extents(mesh_of(j.parent)).norm();
      Side side{&j, dc <= dp ? j.child : j.parent, kBoreApart * std::min(dc, dp), {}, k % 2 == 0 ? 1.0 : -1.0};
      for (const Member& m : members)
        if (m.joint != &j && (m.joint->parent == side.holder || m.joint->child == side.holder) && along(*m.joint, n))
          side.pins.push_back(as_vector(m.joint->origin_xyz));
      sides.push_back(std::move(side));
    }
    const auto off = [&](const Vec3& a, const Vec3& b) {
      const Vec3 d = a - b;
      return (d - d.dot(n) * n).norm();
    };
    // A bore of the side's holder about the line through p, apart from its other pins.
    const auto bored = [&](const Side& side, const Vec3& p) {
      if (std::any_of(side.pins.begin(), side.pins.end(), [&](const Vec3& q) { return off(p, q) <= side.near; }))
        return false;
      return bore_arc_deg(mesh_of(side.holder), n, p, side.near) >= kBoreMinArcDeg;
    };
    std::vector<std::pair<Vec3, Vec3>> pairs;  // first side's pin, second's
    for (std::size_t s = 0; s < 2; ++s) {
      const Side& from = sides[s];
      const Side& to = sides[1 - s];
      for (const KnuckleAxis& line : round_lines_along(mesh_of(from.joint->child), mesh_of(from.joint->parent), n)) {
        if (!bored(from, line.point)) continue;
        // s_a p_a + s_b p_b + known = 0, with s_b = -s_a.
        const Vec3 there = line.point + from.sign * known;
        if (!bored(to, there)) continue;
        const std::pair<Vec3, Vec3> pair = s == 0 ? std::pair{line.point, there} : std::pair{there, line.point};
        if (std::none_of(pairs.begin(), pairs.end(), [&](const std::pair<Vec3, Vec3>& o) {
              return off(o.first, pair.first) <= sides[0].near && off(o.second, pair.second) <= sides[1].near;
            }))
          pairs.push_back(pair);
      }
    }
    if (pairs.size() != 1) return false;
    for (std::size_t s = 0; s < 2; ++s) {
      const JointPrediction& j = *sides[s].joint;
      const Vec3 closing = s == 0 ? pairs.front().first : pairs.front().second;
      Vec3 at = closing;
      // The parallelogram says which bore is the pin; a linkage drawn a
      // little off a true parallelogram puts the point inside that bore, not
      // on its centre, so the pin is the centre of the holder's bore the
      // point lies in, where one rings it.
      const bool child_holds = sides[s].holder == j.child;
      double best = std::numeric_limits<double>::infinity();
      for (const KnuckleAxis& line : round_lines_along(mesh_of(j.child), mesh_of(j.parent), n)) {
        const double radius = child_holds ? line.child_radius : line.parent_radius;
        const double d = off(line.point, closing);
        if ((child_holds ? line.child_arc_deg : line.parent_arc_deg) < kBoreMinArcDeg || !(d < radius) || d >= best)
          continue;
        best = d;
        at = line.point;
      }
      JointPrediction pin = revolute_prediction(j.parent, j.child, n, at, as_vector(j.origin_xyz),
                                                kLinkageBoreConfidence, kSourceLinkagePin);
      pin.is_loop = j.is_loop;
      found.emplace_back(members[open[s]].joint, std::move(pin));
    }
    return true;
  };
  int changed = 0;
  std::set<std::string> used;  // links of a completed loop but its ground
  // Completing a pin changes a joint's axis, never which link hangs from which.
  const ChildIndex parent_joint = child_index(joints);
  for (JointPrediction& loop : loops) {
    if (!part_by_name.count(loop.parent) || !part_by_name.count(loop.child)) continue;
    const auto path = tree_cycle(joints, parent_joint, loop.parent, loop.child, 5);
    if (!path) continue;
    // The cycle: loop.parent up to the common link, then down to loop.child.
    const std::vector<std::string>& cycle = path->links;
    const std::string& top = cycle[path->top];
    if (cycle.size() != 4 && cycle.size() != 5) continue;
    // A link moves in one linkage; a second loop through it is a contact
    // with a neighbouring limb.
    if (std::any_of(cycle.begin(), cycle.end(), [&](const std::string& n) { return used.count(n) && n != top; }))
      continue;
    if (std::any_of(cycle.begin(), cycle.end(), [&](const std::string& n) { return !part_by_name.count(n); })) continue;
    // Its joints, in loop order: cycle[k] - cycle[k+1], the last the loop's.
    std::vector<Member> members;
    bool ok = true;
    for (std::size_t k = 0; k + 1 < cycle.size() && ok; ++k) {
      const std::string& a = cycle[k];
      const std::string& b = cycle[k + 1];
      JointPrediction* j = nullptr;
      if (const auto it = parent_joint.find(a); it != parent_joint.end() && joints[it->second].parent == b)
        j = &joints[it->second];
      else if (const auto jt = parent_joint.find(b); jt != parent_joint.end() && joints[jt->second].parent == a)
        j = &joints[jt->second];
      if (j == nullptr) ok = false;
      else members.push_back({j, a, b});
    }
    if (!ok) continue;
    members.push_back({&loop, cycle.back(), cycle.front()});
    const auto n = pin_direction(members);
    if (!n) continue;
    if (static_cast<std::size_t>(std::count_if(members.begin(), members.end(), [&](const Member& m) {
          return !along(*m.joint, *n);
        })) > most_unfound)
      continue;

    // Completion. Two pins open on one link of a four-bar are first read
    // together, as the pair of bores that closes it into a parallelogram: a
    // bore read alone is told only by being the bar's one bore left or its
    // farthest from the bar's other pin, and a hole past a pivot (a spring's
    // anchor in a lug) or a small round edge along the bar can be either
    // where the pivot's own bore reads short (an offset surface thins the
    // walls a bore is read on; the pair's test reads them on the facets'
    // planes). Else every joint not already a pin along n is searched for one.
    std::vector<std::pair<JointPrediction*, JointPrediction>> found;
    if (!closing_bores(members, *n, found)) {
      found.clear();
      for (const Member& m : members) {
        const JointPrediction& j = *m.joint;
        if (along(j, *n)) continue;
        // A joint no pin may replace: the loop is left alone.
        if (!free_source(j) || (j.kind != JointKind::FIXED && j.kind != JointKind::REVOLUTE)) {
          ok = false;
          break;
        }
        auto line = knuckle_axis_along(mesh_of(j.child), mesh_of(j.parent), *n);
        double confidence = kLinkagePinConfidence;
        if (!line) {
          line = bore_line_closed(j, members, found, *n);
          confidence = kLinkageBoreConfidence;
        }
        if (!line) {
          ok = false;
          break;
        }
        JointPrediction pin = revolute_prediction(j.parent, j.child, line->axis, line->point,
                                                  as_vector(j.origin_xyz), confidence, kSourceLinkagePin);
        pin.is_loop = j.is_loop;
        found.emplace_back(m.joint, std::move(pin));
      }
    }
    if (!ok) continue;
    for (auto& [target, pin] : found) {
      *target = std::move(pin);
      ++changed;
    }
    for (const std::string& n : cycle)
      if (n != top) used.insert(n);
    if (members.size() != 5) continue;

    // Five pins: the one whose freezing leaves a parallelogram.
    const Vec3 u = n->unitOrthogonal(), v = n->cross(u);
    std::vector<Vec2> pivot;
    for (const Member& m : members) {
      const Vec3 p = as_vector(m.joint->origin_xyz);
      pivot.emplace_back(p.dot(u), p.dot(v));
    }
    std::optional<std::size_t> frozen;
    int parallelograms = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      const Vec2 p1 = pivot[(k + 1) % 5], p2 = pivot[(k + 2) % 5], p3 = pivot[(k + 3) % 5], p4 = pivot[(k + 4) % 5];
      const double longest = std::max({(p2 - p1).norm(), (p3 - p2).norm(), (p4 - p3).norm(), (p1 - p4).norm()});
      if (!(longest > 0.0)) continue;
      // Opposite sides equal and parallel: p2 - p1 = p3 - p4 and p3 - p2 = p4 - p1.
      if (((p2 - p1) - (p3 - p4)).norm() <= kParallelogramTol * longest &&
          ((p3 - p2) - (p4 - p1)).norm() <= kParallelogramTol * longest) {
        ++parallelograms;
        frozen = k;
      }
    }
    // The loop's own joint stays a loop joint: freezing it would merge nothing.
    if (parallelograms != 1 || *frozen == 4) continue;
    JointPrediction& spring = *members[*frozen].joint;
    spring.kind = JointKind::FIXED;
    spring.axis.reset();
    spring.limits.reset();
    spring.mimic.reset();
    spring.source = std::string(kSourceParallelogramRigid);
    ++changed;
  }
  return changed;
}

}  // namespace kinemora::joints
