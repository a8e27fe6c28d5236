#include "kinemora/joints/compound.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include "kinemora/geometry/bounding.hpp"
#include "kinemora/geometry/direction.hpp"
#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/joints/ball_bosses.hpp"
#include "kinemora/joints/ball_clearance.hpp"
#include "kinemora/joints/ball_end.hpp"
#include "kinemora/joints/cross_axis.hpp"
#include "kinemora/joints/flat_rings.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/joints/pin_bores.hpp"
#include "kinemora/joints/repeat_copy.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {
namespace {

using geometry::Vec3;

// A hinge whose line the geometry read. One the name prior turned from fixed
// ("corpus:prior(<type>)") has it too: the prior takes the line the band
// where the two parts meet turns about, or the part's own cylinders, and only
// the type from the name. A ball end or a housing across such a hinge is as
// much evidence as across one the geometric tests turned. The prior's other
// form, a revolute refined to continuous, names the source it refined after
// a bar and keeps that source's standing.
bool line_from_geometry(std::string_view source) {
  constexpr std::string_view kPromoted = "corpus:prior(";
  if (source.starts_with("geometric:")) return true;
  return source.starts_with(kPromoted) && source.find('|') == std::string_view::npos;
}

// The unit direction of a joint's axis (one `asked` holds).
Vec3 unit_axis(const JointPrediction& j) { return Vec3((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]).normalized(); }

bool asked(const JointPrediction& j) {
  return (j.kind == JointKind::REVOLUTE || j.kind == JointKind::CONTINUOUS) && j.axis && !j.mimic && !j.is_loop &&
         line_from_geometry(j.source) && j.parent != j.child;
}

std::string degrees(double arc) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f", arc);
  return text;
}

struct Across {
  bool asked = false;
  std::vector<KnuckleAxis> lines;
  std::optional<BallEnd> ball;
  BallAt at = BallAt::child;
  bool cleared = false;
  // The line came from the repeat's sweep, carried: by a mirror or not.
  std::optional<bool> carried_mirror;
  std::string carried_from;
  // The found hinge is borne by the parent and every further line by the
  // child: the found hinge comes first (from the parent).
  bool hinge_first = false;
  // The lines are a hip's: a limb hung straight from the trunk.
  bool limb = false;
  // The line is the ball part's other hinge's, carried to the ball: the
  // child of that hinge.
  std::string parallel_to;
};

// Which part carries the bearing of a line through a joint: the part whose
// walls wrap it more, where that part's wall could hold a pin (at least
// kKnuckleMinArcDeg). +1 the parent, -1 the child, 0 neither clearly.
int bearing_of_arcs(double child_deg, double parent_deg) {
  if (parent_deg > child_deg && parent_deg >= kKnuckleMinArcDeg) return 1;
  if (child_deg > parent_deg && child_deg >= kKnuckleMinArcDeg) return -1;
  return 0;
}

// The same read off the round lines of that direction the two parts carry
// (`meeting`, their reader), the one through the point: within half its walls'
// radius of it (a bore elsewhere on the parts is another feature); absent
// where there is none.
std::optional<int> bearing_side(RoundLines& meeting, const Vec3& direction, const Vec3& point) {
  const Vec3 d = direction.normalized();
  const KnuckleAxis* best = nullptr;
  double best_off = 0.0;
  const std::vector<KnuckleAxis> lines = meeting.along(d);
  for (const KnuckleAxis& l : lines) {
    const Vec3 off = l.point - point;
    const double dist = (off - off.dot(d) * d).norm();
    if (dist > 0.5 * std::max(l.child_radius, l.parent_radius)) continue;
    if (!best || dist < best_off) best = &l, best_off = dist;
  }
  if (!best) return std::nullopt;
  return bearing_of_arcs(best->child_arc_deg, best->parent_arc_deg);
}

// Two sides of a robot bend alike. A ball part's sweep reads its clear line
// from a few hundred samples more or fewer touching the other part as it
// turns, so one elbow may name its line and its twin, the same parts
// mirrored or repeated, fall just short: the other side's cut-outs are the
// same, only the samples differ. Where a joint's ball end names no line and
// a joint whose ball part and other part are of one size with its own (the
// ball at the same side) named one by its sweep, the line is carried over
// by the motion carrying that ball part onto this one (repeat_copy's test:
// the line is fixed in the part that bends about it, so the carry holds
// however the limbs stand). It counts where it runs across this joint's
// hinge (kCarryAcrossDeg at most off square) through this ball
// (kCarryThroughShare of its radius), and every passing motion of every
// such joint, in order, carries onto one line (within kClearApartDeg): a
// part its own mirror image carries a line onto itself or onto no other.
constexpr double kCarryAcrossDeg = 15.0;
constexpr double kCarryThroughShare = 0.1;

void carry_cleared_lines(const PartLookup& lookup, const std::vector<JointPrediction>& joints,
                         std::vector<Across>& across) {
  const auto mesh_of = [&](const std::string& name) {
    const AssemblyPart* part = lookup.find(name);
    return geometry::MeshRef(part->mesh.vertices, part->mesh.faces);
  };
  // Each joint's ball part and other part.
  const auto pair_of = [&](std::size_t i) {
    const JointPrediction& j = joints[i];
    return across[i].at == BallAt::child ? std::pair{mesh_of(j.child), mesh_of(j.parent)}
                                         : std::pair{mesh_of(j.parent), mesh_of(j.child)};
  };
  std::vector<std::size_t> wanting, named;
  for (std::size_t i = 0; i < across.size(); ++i) {
    if (!across[i].asked || !across[i].ball) continue;
    if (across[i].lines.empty()) wanting.push_back(i);
    else if (across[i].cleared) named.push_back(i);
  }
  if (wanting.empty() || named.empty()) return;
  const double across_sin = std::sin(kCarryAcrossDeg * std::numbers::pi / 180.0);
  const double apart_cos = std::cos(kClearApartDeg * std::numbers::pi / 180.0);
  std::vector<std::optional<KnuckleAxis>> found(wanting.size());
  std::vector<std::pair<std::size_t, bool>> source(wanting.size());
  parallel_for_index(wanting.size(), [&](std::size_t w) {
    const std::size_t i = wanting[w];
    const BallEnd& ball = *across[i].ball;
    const Vec3 hinge = unit_axis(joints[i]);
    const auto [mover, other] = pair_of(i);
    std::optional<Vec3> line;
    bool mirror = false;
    std::size_t from = 0;
    for (const std::size_t k : named) {
      if (across[k].at != across[i].at) continue;
      const auto [twin_mover, twin_other] = pair_of(k);
      if (!parts_of_one_size(twin_other, other)) continue;
      const KnuckleAxis& twin_line = across[k].lines.front();
      for (const PartMotion& m : part_motions(twin_mover, mover)) {
        const Vec3 axis = (m.r * twin_line.axis).normalized();
        const Vec3 point = m.r * twin_line.point + m.t;
        if (std::abs(axis.dot(hinge)) > across_sin) continue;
        const Vec3 off = ball.centre - point;
        if ((off - off.dot(axis) * axis).norm() > kCarryThroughShare * ball.radius) continue;
        const Vec3 square = (axis - axis.dot(hinge) * hinge).normalized();
        if (!line) {
          line = square, mirror = m.r.determinant() < 0.0, from = k;
        } else if (std::abs(line->dot(square)) < apart_cos) {
          return;
        }
      }
    }
    if (!line) return;
    found[w] = KnuckleAxis{geometry::canonical_sign(*line), ball.centre, 0.0, 0.0, ball.radius, ball.radius};
    source[w] = {from, mirror};
  });
  for (std::size_t w = 0; w < wanting.size(); ++w) {
    if (!found[w]) continue;
    Across& a = across[wanting[w]];
    const Across& twin = across[source[w].first];
    found[w]->child_arc_deg = twin.lines.front().child_arc_deg;
    a.lines = {*found[w]};
    a.carried_mirror = source[w].second;
    a.carried_from = joints[source[w].first].child;
  }
}

// Each part's tree joints, by the part they hang from.
using HungJoints = std::map<std::string, std::vector<const JointPrediction*>>;
HungJoints hung_joints(const std::vector<JointPrediction>& joints) {
  HungJoints hung;
  for (const JointPrediction& j : joints)
    if (!j.is_loop) hung[j.parent].push_back(&j);
  return hung;
}

// The joints of the branch below a part, each once.
std::vector<const JointPrediction*> joints_below(const HungJoints& hung, const std::string& top) {
  std::vector<const JointPrediction*> found;
  std::vector<std::string> open{top};
  std::set<std::string> seen{top};
  while (!open.empty()) {
    const std::string at = open.back();
    open.pop_back();
    const auto it = hung.find(at);
    if (it == hung.end()) continue;
    for (const JointPrediction* k : it->second) {
      if (!seen.insert(k->child).second) continue;
      found.push_back(k);
      open.push_back(k->child);
    }
  }
  return found;
}

// A ball end free every way across its hinge (no walls about one line, no
// one line it swings clear about) still bends about one line: a neck whose
// ball turns in the trunk's round opening, with a pin across its other end
// that the head nods on, nods at its foot about a line parallel to that pin,
// as a leg's hips, knee and ankle bend about parallel lines. Where the ball
// is the child's and the child carries a part on one further hinge whose
// line the geometry read, across this hinge (kCarryAcrossDeg at
// most off square) and clear of the ball (farther than kParallelClearRadii
// radii from its centre: the other end of the part, not a second reading of
// this joint), that hinge's direction, made square to this one, through the
// ball's centre is the second axis. Two such hinges on lines apart name
// none; nor does a ball of the parent's, whose other hinge is the one it
// hangs by, not one it carries on (a wrist's end against a tool plate), nor
// a hinge carrying on half the tree's joints or more.
constexpr double kParallelClearRadii = 1.5;

void carry_parallel_lines(const std::vector<JointPrediction>& joints, std::vector<Across>& across) {
  const double across_sin = std::sin(kCarryAcrossDeg * std::numbers::pi / 180.0);
  const double apart_cos = std::cos(kClearApartDeg * std::numbers::pi / 180.0);
  const HungJoints hung = hung_joints(joints);
  for (std::size_t i = 0; i < joints.size(); ++i) {
    Across& a = across[i];
    if (!a.asked || !a.ball || !a.lines.empty() || a.at != BallAt::child) continue;
    const JointPrediction& j = joints[i];
    const std::string& mover = j.child;
    const Vec3 hinge = unit_axis(j);
    std::optional<Vec3> line;
    std::string from;
    bool apart = false;
    for (std::size_t k = 0; k < joints.size() && !apart; ++k) {
      const JointPrediction& o = joints[k];
      if (k == i || !asked(o) || o.parent != mover) continue;
      // The part carried on is the far end of a limb, a head on its neck:
      // not the rest of the robot, hung from a tool's end the tree took for
      // the side nearer its root.
      if (2 * (1 + joints_below(hung, o.child).size()) > joints.size()) continue;
      const Vec3 d = unit_axis(o);
      if (std::abs(d.dot(hinge)) > across_sin) continue;
      const Vec3 off = a.ball->centre - Vec3(o.origin_xyz[0], o.origin_xyz[1], o.origin_xyz[2]);
      if ((off - off.dot(d) * d).norm() <= kParallelClearRadii * a.ball->radius) continue;
      const Vec3 square = (d - d.dot(hinge) * hinge).normalized();
      if (!line) line = square, from = o.child;
      else if (std::abs(line->dot(square)) < apart_cos) apart = true;
    }
    if (!line || apart) continue;
    a.lines = {KnuckleAxis{geometry::canonical_sign(*line), a.ball->centre, 0.0, 0.0, a.ball->radius, a.ball->radius}};
    a.parallel_to = from;
  }
}

// A leg hung straight from the trunk on one hinge across its length, as a
// humanoid's thigh hangs from its pelvis, cannot step aside or turn its foot
// with that hinge alone: a hip is yaw, roll and pitch about one point. The
// hinge read is the pitch; the yaw is the trunk's own direction (an edge of
// its least box) nearest the limb's length, kLimbTrunkDeg at most from it
// (the trunk holds the yaw, so a limb drawn posed about its pitch leaves it
// where it stands), made square to the hinge; the roll is square to both.
// They cross the hinge where the limb's own middle line along its length
// does (a hinge read off a seat may stand anywhere along its bore). The limb
// is a segment: elongated (part_length_direction), its length within
// kLimbAcrossDeg of square to the hinge, the hinge within kLimbEndShare of
// its length from one end, a movable joint of its own at least
// kLimbNextShare of its length down it (the knee), and kLimbJointsBelow
// movable joints or more carried below it. The trunk is the tree's root and
// hangs two such limbs (the legs) whose hips stand level: their points apart
// along the trunk's upright by at most kLimbLevelShare of the limb's reach
// along its hinge (a hinge line read off its seat by a few millimetres puts
// one hip above the other, and its yaw and roll would miss with it). A
// finger, an arm's link or a quadruped's thigh hangs from a part that hangs
// from something, or on a hinge of its own part beside the trunk.
constexpr double kLimbAcrossDeg = 15.0;
constexpr double kLimbEndShare = 0.25;
constexpr double kLimbNextShare = 0.5;
constexpr std::size_t kLimbJointsBelow = 2;
constexpr double kLimbTrunkDeg = 45.0;
constexpr double kLimbLevelShare = 0.05;

struct LimbRoot {
  Vec3 yaw, roll, point;
  Vec3 upright;  // the trunk's direction the yaw was made from
  double width;  // the limb's reach along the hinge
};
std::optional<LimbRoot> limb_root_lines(geometry::MeshRef child, geometry::MeshRef trunk, const JointPrediction& j,
                                        const std::vector<const JointPrediction*>& below) {
  const Vec3 hinge = unit_axis(j);
  const Vec3 origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
  const std::optional<Vec3> length = part_length_direction(child);
  if (!length || std::abs(length->dot(hinge)) > std::sin(kLimbAcrossDeg * std::numbers::pi / 180.0)) return std::nullopt;
  const Eigen::VectorXd along = child.vertices * *length;
  const double low = along.minCoeff(), high = along.maxCoeff(), span = high - low, at = origin.dot(*length);
  if (!(span > 0.0)) return std::nullopt;
  Vec3 down;
  if (at - low <= kLimbEndShare * span) down = *length;
  else if (high - at <= kLimbEndShare * span) down = -*length;
  else return std::nullopt;
  const bool knee = std::any_of(below.begin(), below.end(), [&](const JointPrediction* k) {
    const Vec3 next(k->origin_xyz[0], k->origin_xyz[1], k->origin_xyz[2]);
    return k->parent == j.child && (next - origin).dot(down) >= kLimbNextShare * span;
  });
  if (!knee) return std::nullopt;
  geometry::OrientedBox box;
  try {
    box = geometry::oriented_bounding_box(trunk);
  } catch (const geometry::BoundingShapeError&) {
    return std::nullopt;
  }
  Vec3 upright = Vec3::Zero();
  for (int c = 0; c < 3; ++c) {
    const Vec3 d = box.rotation.col(c).normalized();
    if (std::abs(d.dot(*length)) > std::abs(upright.dot(*length))) upright = d;
  }
  if (std::abs(upright.dot(*length)) < std::cos(kLimbTrunkDeg * std::numbers::pi / 180.0)) return std::nullopt;
  const Vec3 yaw = (upright - upright.dot(hinge) * hinge).normalized();
  // The point of the hinge line nearest the limb's middle line: the hinge
  // is square to the length, so the two are never parallel.
  const Vec3 middle = child.vertices.colwise().mean().transpose();
  const double b = hinge.dot(*length);
  const Vec3 w = origin - middle;
  const double s = (b * length->dot(w) - hinge.dot(w)) / (1.0 - b * b);
  const Vec3 roll = hinge.cross(yaw).normalized();
  const Eigen::VectorXd across = child.vertices * hinge;
  return LimbRoot{geometry::canonical_sign(yaw), geometry::canonical_sign(roll), origin + s * hinge, upright,
                  across.maxCoeff() - across.minCoeff()};
}

// The limbs hung straight from the trunk: each tree joint the compound pass
// asked and found no further line at whose parent is the tree's root, where
// that root hangs another whose hip stands level with it; their lines, yaw
// first, and the hinge read last.
void hang_limbs_on_hips(const PartLookup& lookup, const std::vector<JointPrediction>& joints,
                        std::vector<Across>& across) {
  std::set<std::string> children;
  for (const JointPrediction& j : joints) children.insert(j.child);
  const HungJoints hung = hung_joints(joints);
  // The movable joints below a part, its own among them.
  const auto movable_below = [&](const std::string& top) {
    std::vector<const JointPrediction*> found = joints_below(hung, top);
    found.erase(std::remove_if(found.begin(), found.end(), [](const JointPrediction* k) { return !is_movable(k->kind); }),
                found.end());
    return found;
  };
  std::vector<std::optional<LimbRoot>> lines(joints.size());
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const JointPrediction& j = joints[i];
    if (!across[i].asked || !across[i].lines.empty() || children.count(j.parent)) continue;
    const std::vector<const JointPrediction*> below = movable_below(j.child);
    if (below.size() < kLimbJointsBelow) continue;
    const AssemblyPart* child = lookup.find(j.child);
    const AssemblyPart* parent = lookup.find(j.parent);
    lines[i] = limb_root_lines(geometry::MeshRef(child->mesh.vertices, child->mesh.faces),
                               geometry::MeshRef(parent->mesh.vertices, parent->mesh.faces), j, below);
  }
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (!lines[i]) continue;
    const LimbRoot& limb = *lines[i];
    bool level = false;
    for (std::size_t k = 0; k < joints.size(); ++k) {
      if (k == i || !lines[k] || joints[k].parent != joints[i].parent) continue;
      const double off = std::abs((limb.point - lines[k]->point).dot(limb.upright));
      level = level || off <= kLimbLevelShare * limb.width;
    }
    if (!level) continue;
    Across& a = across[i];
    for (const Vec3& line : {lines[i]->yaw, lines[i]->roll}) a.lines.push_back(KnuckleAxis{line, lines[i]->point, 0.0, 0.0});
    a.limb = true;
  }
}
// A part's own round wall in the zone where it meets another: a line of a
// direction its walls curve about, and how far they wrap it.
struct OwnRing {
  Vec3 axis;
  Vec3 point;
  double arc = 0.0;
  double radius = 0.0;
};

// The wall the part (`child`: the child) shows about each line of direction
// `d` that either part's walls centre on: the widest, unless another line of
// that direction is wrapped as far by a wall of its size, apart from it (the
// holes of a bolt pattern, which hold a part rather than turn it).
std::optional<OwnRing> ring_along(RoundLines& zone, const Vec3& d, bool child) {
  const auto l = own_fullest_line(zone, d, child);
  if (!l) return std::nullopt;
  return OwnRing{l->axis, l->point, child ? l->child_arc_deg : l->parent_arc_deg,
                 child ? l->child_radius : l->parent_radius};
}

// Whether a wall could be the bearing of a limb, not a screw's bore: its
// radius a share of the smaller part's size, the limb it would carry.
bool bearing_sized(const OwnRing& r, double smaller_diagonal) {
  return r.radius >= kBareRingMinShare * smaller_diagonal;
}

// The part's fullest wall about a line of a direction its own walls curve
// about, as a bearing could be, and not along an elongated part's length
// (its own outside).
std::optional<OwnRing> own_ring(RoundLines& zone, geometry::MeshRef part, bool child, double smaller) {
  std::optional<OwnRing> best;
  for (const Vec3& d : zone.curving(child)) {
    const auto here = ring_along(zone, d, child);
    if (!here || !bearing_sized(*here, smaller) || along_part_length(part, here->axis)) continue;
    if (!best || here->arc > best->arc) best = here;
  }
  return best;
}

// Whether two directions cross as a compound joint's axes do.
bool square_enough(const Vec3& a, const Vec3& b) {
  return std::abs(a.dot(b)) <= std::cos(kBareMinCrossDeg * std::numbers::pi / 180.0);
}

// How far apart two lines pass.
double lines_apart(const OwnRing& a, const OwnRing& b) {
  return nearest_between(AxisLine{a.point, a.axis}, AxisLine{b.point, b.axis}).second;
}

// The other part's wall about a line across `first`, crossing it within the
// first wall's radius: the second hinge of a compound joint whose cross piece
// is not drawn. The directions swept square to `first`, and those the part's
// own walls curve about across it.
std::optional<OwnRing> crossing_ring(RoundLines& zone, const OwnRing& first, bool child, double smaller) {
  std::vector<Vec3> dirs;
  const Vec3 u = first.axis.unitOrthogonal(), v = first.axis.cross(u);
  for (int k = 0; k < kBareSweepSteps; ++k) {
    const double t = std::numbers::pi * k / kBareSweepSteps;
    dirs.push_back(std::cos(t) * u + std::sin(t) * v);
  }
  for (const Vec3& d : zone.curving(child))
    if (square_enough(d, first.axis)) dirs.push_back(d);
  std::optional<OwnRing> best;
  for (const Vec3& d : dirs) {
    const auto here = ring_along(zone, d, child);
    if (!here || here->arc < kBareCrossingArcDeg || !bearing_sized(*here, smaller)) continue;
    // The two housings hold one cross piece: they are of one size.
    if (std::max(here->radius, first.radius) > kPatternRadiusRatio * std::min(here->radius, first.radius)) continue;
    if (lines_apart(first, *here) > first.radius) continue;
    // A compound joint's lines meet in one point: of the walls across, the
    // line that passes nearest the first.
    if (!best || lines_apart(first, *here) < lines_apart(first, *best)) best = here;
  }
  return best;
}

struct BareSocket {
  std::array<OwnRing, 2> lines;  // the parent's, then the child's
  Vec3 centre;                   // where they pass nearest each other
  double gap = 0.0;
  std::string_view source = kSourceBareSocket;
};

double least_gap(geometry::MeshRef cm, geometry::MeshRef pm) { return least_vertex_gap(cm, pm); }

// Whether the other part reaches into a full ring (reaches_into_bore): a
// bore with a part inside it is that part's bearing, not a socket whose
// piece was left out.
bool holds_other(const OwnRing& ring, geometry::MeshRef other) {
  return reaches_into_bore(ring.point, ring.axis, ring.radius, other);
}

// Two housings facing each other across the gap the missing cross piece
// filled: where neither part shows a full ring, each part's own widest wall
// in the zone grown by that gap (the faces that stand across it), of one
// size, about lines square enough and meeting in one point, the gap within
// the bearing's size. Each wall shows only its side facing the other part,
// so a half ring is all there is to read; the lines meeting within a small
// share of the radius is what says they are one joint's axes.
std::optional<BareSocket> facing_housings(geometry::MeshRef cm, geometry::MeshRef pm, double gap, double smaller) {
  // The lesser wall is no wider than the smaller part, the larger at most
  // kPatternRadiusRatio times it, and the gap within the larger: a pair
  // standing farther apart is not measured.
  if (gap > kPatternRadiusRatio * smaller / 2.0) return std::nullopt;
  RoundLines zone(cm, pm, false, gap);
  const std::optional<OwnRing> first = own_ring(zone, pm, false, smaller), second = own_ring(zone, cm, true, smaller);
  if (!first || !second || std::min(first->arc, second->arc) < kBareFacingArcDeg) return std::nullopt;
  const double larger = std::max(first->radius, second->radius), least = std::min(first->radius, second->radius);
  if (larger > kPatternRadiusRatio * least || !square_enough(first->axis, second->axis)) return std::nullopt;
  if (lines_apart(*first, *second) > kBareFacingMeetShare * least) return std::nullopt;
  if (!(gap >= kBareMinClearanceShare * larger && gap <= larger)) return std::nullopt;
  if (holds_other(*first, cm) || holds_other(*second, pm)) return std::nullopt;
  const AxisLine a{first->point, first->axis}, b{second->point, second->axis};
  return BareSocket{{*first, *second}, nearest_between(a, b).first, gap, kSourceBareFacing};
}

// The flat round faces of a part that could be a bearing's: a flange's end
// face, a housing's side, of a bearing's size.
std::vector<FlatRing> bearing_faces(const std::vector<FlatRing>& faces, double smaller) {
  std::vector<FlatRing> rings = faces;
  std::erase_if(rings, [&](const FlatRing& r) { return r.radius < kBareRingMinShare * smaller; });
  return rings;
}

// Whether two flat round faces could be one joint's two bearings as
// facing_flanges reads them: square, of one size, their lines meeting.
// `pa` and `pb` receive the lines' nearest points.
bool faces_cross(const FlatRing& p, const FlatRing& c, Vec3& pa, Vec3& pb) {
  if (std::abs(p.normal.dot(c.normal)) > std::sin(kBareFlatSquareDeg * std::numbers::pi / 180.0)) return false;
  const double larger = std::max(p.radius, c.radius), least = std::min(p.radius, c.radius);
  if (larger > kPatternRadiusRatio * least) return false;
  std::tie(pa, pb) = nearest_points(AxisLine{p.centre, p.normal}, AxisLine{c.centre, c.normal});
  return (pa - pb).norm() <= kBareFlatMeetShare * least;
}

// How a part's face stands to the point where its line meets the other
// part's: the part reaches past it both ways along the line (the side of a
// housing the point lies inside); else, where the face ends the part along
// its line (nothing of the part beyond its plane by more than
// kBareFlatEndShare of its radius), the point off the part, beyond all of
// it, on the side the face turns to (a flange facing the joint) or on the
// other (a pedestal's round foot, the line running up through the part to
// the joint); else neither: a face partway along a part names no line it
// turns on beyond it. What ends the part is read near the face: a hub
// standing proud of it inside its circle (within kBareFlatEndShare of its
// radius outside the farthest corner), as wide as the face (within
// kBareFlatEndShare of its radius) and no longer than kBareFlatHubRadii
// radii, is the bearing's own round end, the face a step on its rim; and
// the part farther than kBareFlatReachRadii radii off the line is the rest
// of the limb (its other end, offset along the line), not the side the
// joint turns on.
enum class FaceTo { none, through, facing, holding };

// Whether all of the part in front of its face (`along`: each vertex's
// offset along the face's normal) near the line is a hub of the face's own
// width, the rest of the limb far off the line aside.
bool ends_at_hub(geometry::MeshRef part, const FlatRing& ring, const Eigen::VectorXd& along, double slack) {
  const double hub = ring.outer + slack, hub_length = kBareFlatHubRadii * ring.radius,
               reach = kBareFlatReachRadii * ring.radius;
  double width = 0.0;
  bool any = false;
  for (Eigen::Index k = 0; k < part.vertices.rows(); ++k) {
    const double a = along[k];
    if (a <= slack) continue;
    const double off = (part.vertices.row(k).transpose() - ring.centre - a * ring.normal).norm();
    if (off > reach) continue;
    if (off > hub || a > hub_length) return false;
    width = std::max(width, off);
    any = true;
  }
  // A hub narrower than the face is a shaft or a block going on past it:
  // the part does not end there.
  return !any || width >= (1.0 - kBareFlatEndShare) * ring.radius;
}

FaceTo face_to_point(geometry::MeshRef part, const FlatRing& ring, const Vec3& point) {
  const double at = (point - ring.centre).dot(ring.normal);
  const Eigen::VectorXd along = (part.vertices.rowwise() - ring.centre.transpose()) * ring.normal;
  const double lo = along.minCoeff(), hi = along.maxCoeff(), slack = kBareFlatEndShare * ring.radius;
  if (lo <= at && at <= hi) return FaceTo::holding;
  if (hi <= slack || ends_at_hub(part, ring, along, slack)) return at > hi ? FaceTo::facing : FaceTo::through;
  if (lo >= -slack) return at < lo ? FaceTo::facing : FaceTo::through;
  return FaceTo::none;
}

// The cross piece of a two-axis joint drawn with no mesh and so long that
// the parts stand farther apart than their bearings are wide (a forearm
// between an elbow and a wrist, a shoulder between a base and an upper
// arm): no wall of either shows in the zone they meet in, but each part
// still shows its bearing's flat round face, a flange's end or a housing's
// side, about its own line. The two lines square (within kBareFlatSquareDeg),
// of one size (within kPatternRadiusRatio), passing within
// kBareFlatMeetShare of the lesser radius (one joint's axes meet in one
// point), the gap at least the lesser radius (a piece of a bearing's size
// left out, not two parts bolted face to face), and each face round the
// point where they meet or ending its part along a line that leaves it
// there. Of the pairs, those with the fewest faces the line runs through
// to the point (a face turned to the joint says more than a foot behind
// it), then the one meeting nearest both parts (the least sum of the
// point's distances to them): the joint stands in the gap the cross piece
// filled or at its edge, not at a bearing at a part's far end.
// The housing round the point places the joint: a face read from across the
// gap gives its line's direction well, but a slight lean of it moves its
// line far at that distance, so where one face holds the point and the
// other ends its part, the end face's line is carried through the point of
// the holding face's line nearest it.
std::optional<BareSocket> facing_flanges(geometry::MeshRef cm, geometry::MeshRef pm, double gap, double smaller,
                                         const std::vector<FlatRing>& parent_faces,
                                         const std::vector<FlatRing>& child_faces) {
  // No bearing-sized face is wider than the gap then: nothing to read.
  if (gap < kBareRingMinShare * smaller) return std::nullopt;
  const std::vector<FlatRing> parent = bearing_faces(parent_faces, smaller), child = bearing_faces(child_faces, smaller);
  std::optional<BareSocket> best;
  double nearest = 0.0;
  int fewest = 0;
  std::optional<geometry::KdTree> parent_tree, child_tree;
  for (const FlatRing& p : parent)
    for (const FlatRing& c : child) {
      Vec3 pa, pb;
      if (!faces_cross(p, c, pa, pb) || gap < std::min(p.radius, c.radius)) continue;
      OwnRing a{p.normal, p.centre, 0.0, p.radius}, b{c.normal, c.centre, 0.0, c.radius};
      Vec3 point = (pa + pb) / 2.0;
      const FaceTo by_parent = face_to_point(pm, p, point), by_child = face_to_point(cm, c, point);
      if (by_parent == FaceTo::none || by_child == FaceTo::none) continue;
      const bool ends_parent = by_parent != FaceTo::holding, ends_child = by_child != FaceTo::holding;
      if (ends_parent && !ends_child) a.point = point = pb;
      else if (!ends_parent && ends_child) b.point = point = pa;
      const int throughs = (by_parent == FaceTo::through) + (by_child == FaceTo::through);
      if (!parent_tree) parent_tree.emplace(pm.vertices), child_tree.emplace(cm.vertices);
      const double off = parent_tree->nearest_distance(point) + child_tree->nearest_distance(point);
      if (best && (throughs > fewest || (throughs == fewest && off >= nearest))) continue;
      best = BareSocket{{a, b}, point, gap, kSourceBareFlanges};
      nearest = off;
      fewest = throughs;
    }
  return best;
}

std::vector<FlatRing> whole_flat_rings(geometry::MeshRef part) {
  const Vec3 lo = part.vertices.colwise().minCoeff().transpose(), hi = part.vertices.colwise().maxCoeff().transpose();
  return part_flat_rings(part, lo, hi);
}

// A wrist whose cross pieces carry no mesh: the forearm ends in the flat
// round face of its roll bearing, and the hand's root, a gap beyond it, is a
// knuckle round about its pitch line, square to the roll and crossing it.
// Neither shows a wall where the two meet (the knuckle stands back from the
// hand's end face), and the hand shows no flat face across the forearm's.
// Read: a bearing-sized flat round face ending one part (face_to_point
// facing: the point off the part, on the side the face turns to), and in the
// zone grown by the gap and that face's radius the other part's fullest wall
// about a line of a direction its walls curve about there (a line swept
// round the face's finds a ring in any round part beyond it), within
// kBareFlatSquareDeg of square to the face's, a full ring
// (kHousingWiderArcDeg) of a bearing's size no wider than the face, the
// lines passing within kBareFlatMeetShare of the ring's radius, the point where they meet beyond the gap and no farther from the
// face than the gap and the ring's diameter, and the ring holding none of the
// face's part. The face's line is carried through the point of the ring's
// line nearest it.
std::optional<BareSocket> face_and_knuckle(geometry::MeshRef cm, geometry::MeshRef pm, double gap, double smaller,
                                           const std::vector<FlatRing>& parent_faces,
                                           const std::vector<FlatRing>& child_faces) {
  if (gap < kBareRingMinShare * smaller) return std::nullopt;
  const double square_sin = std::sin(kBareFlatSquareDeg * std::numbers::pi / 180.0);
  std::optional<BareSocket> best;
  double nearest = 0.0;
  for (const bool face_on_parent : {true, false}) {
    const geometry::MeshRef face_part = face_on_parent ? pm : cm, knuckle_part = face_on_parent ? cm : pm;
    for (const FlatRing& f : bearing_faces(face_on_parent ? parent_faces : child_faces, smaller)) {
      if (gap > f.radius || gap < kBareMinClearanceShare * f.radius) continue;
      RoundLines zone(cm, pm, false, gap + f.radius);
      for (const Vec3& d : zone.curving(face_on_parent)) {
        if (std::abs(d.dot(f.normal)) > square_sin) continue;
        const auto ring = ring_along(zone, d, face_on_parent);
        if (!ring || ring->arc < kHousingWiderArcDeg || !bearing_sized(*ring, smaller) || ring->radius > f.radius)
          continue;
        if (along_part_length(knuckle_part, ring->axis) || holds_other(*ring, face_part)) continue;
        const auto [on_face, on_ring] = nearest_points(AxisLine{f.centre, f.normal}, AxisLine{ring->point, ring->axis});
        if ((on_face - on_ring).norm() > kBareFlatMeetShare * ring->radius) continue;
        const double ahead = (on_ring - f.centre).dot(f.normal);
        if (ahead <= gap || ahead > gap + 2.0 * ring->radius) continue;
        if (face_to_point(face_part, f, on_ring) != FaceTo::facing) continue;
        // Of the rings, the one whose line passes nearest the face's.
        const double apart = (on_face - on_ring).norm();
        if (best && apart >= nearest) continue;
        nearest = apart;
        const OwnRing face{f.normal, on_ring, 0.0, f.radius};
        OwnRing knuckle = *ring;
        knuckle.point = on_ring;
        best = face_on_parent ? BareSocket{{face, knuckle}, on_ring, gap, kSourceBareKnuckle}
                              : BareSocket{{knuckle, face}, on_ring, gap, kSourceBareKnuckle};
      }
    }
  }
  return best;
}

// The socket a full ring shows in the zone where the two meet: the ring and
// the other part's wall across it, else none.
std::optional<BareSocket> ring_socket(RoundLines& zone, std::optional<OwnRing> first, std::optional<OwnRing> second,
                                      double gap, double smaller) {
  const double radius = std::max(first ? first->radius : 0.0, second ? second->radius : 0.0);
  if (!(gap >= kBareMinClearanceShare * radius && gap <= radius)) return std::nullopt;
  if (first && second && (!square_enough(first->axis, second->axis) ||
                          lines_apart(*first, *second) > std::max(first->radius, second->radius))) {
    // Two full rings that do not meet in one point: the fuller one alone.
    if (second->arc > first->arc) first.reset();
    else second.reset();
  }
  if (first && !second) second = crossing_ring(zone, *first, true, smaller);
  else if (second && !first) first = crossing_ring(zone, *second, false, smaller);
  // One line alone is no socket: a flange bolted to a wrist is as round
  // about the wrist's line, with no other part round across it.
  if (!first || !second) return std::nullopt;
  const AxisLine a{first->point, first->axis}, b{second->point, second->axis};
  return BareSocket{{*first, *second}, nearest_between(a, b).first, gap};
}

std::optional<BareSocket> bare_socket(geometry::MeshRef cm, geometry::MeshRef pm) {
  // The clearance that parts turning against each other keep, within the
  // bearing's own size: parts bolted together touch, and a limb far off the
  // trunk says nothing of where it turns.
  const double gap = least_gap(cm, pm);
  if (!(gap > 0.0) || !std::isfinite(gap)) return std::nullopt;
  RoundLines zone(cm, pm);
  const double smaller = std::min(geometry::box_diagonal(cm.vertices), geometry::box_diagonal(pm.vertices));
  std::optional<OwnRing> first = own_ring(zone, pm, false, smaller), second = own_ring(zone, cm, true, smaller);
  if (first && first->arc < kHousingWiderArcDeg) first.reset();
  if (second && second->arc < kHousingWiderArcDeg) second.reset();
  if ((first && holds_other(*first, cm)) || (second && holds_other(*second, pm))) return std::nullopt;
  if (first || second)
    if (auto socket = ring_socket(zone, first, second, gap, smaller)) return socket;
  // Where the two stand wider apart than the zone they meet in reaches, the
  // faces across the gap; wider still, the flat faces of their bearings.
  if (auto socket = facing_housings(cm, pm, gap, smaller)) return socket;
  // No bearing-sized face is wider than a lesser gap: nothing to read.
  if (gap >= kBareRingMinShare * smaller) {
    const std::vector<FlatRing> parent_faces = whole_flat_rings(pm), child_faces = whole_flat_rings(cm);
    if (auto socket = facing_flanges(cm, pm, gap, smaller, parent_faces, child_faces)) return socket;
    if (auto socket = face_and_knuckle(cm, pm, gap, smaller, parent_faces, child_faces)) return socket;
  }
  // A knuckle too small for a bearing: a pin bore in each part, square to
  // each other across the slot the cross piece filled.
  const std::optional<PinKnuckle> pins = pin_bore_knuckle(cm, pm);
  if (!pins) return std::nullopt;
  const auto ring = [](const PinBore& b) { return OwnRing{b.axis, b.point, b.arc, b.radius}; };
  return BareSocket{{ring(pins->bores[0]), ring(pins->bores[1])}, pins->centre, pins->gap, kSourcePinBores};
}

// The link names the assembly already holds: every part's and both links of
// every joint. A compound joint's massless links must be none of them.
std::set<std::string> taken_link_names(const std::vector<AssemblyPart>& parts,
                                       const std::vector<JointPrediction>& joints) {
  std::set<std::string> taken;
  for (const auto& p : parts) taken.insert(p.mesh.name);
  for (const auto& j : joints) taken.insert(j.parent), taken.insert(j.child);
  return taken;
}

// The first compound_link_name(child, k), k from 1, that `taken` does not
// hold; `taken` holds it from then on.
std::string next_compound_link(const std::string& child, std::set<std::string>& taken) {
  std::size_t k = 1;
  while (taken.count(compound_link_name(child, k))) ++k;
  std::string link = compound_link_name(child, k);
  taken.insert(link);
  return link;
}

}  // namespace

std::vector<FlatRing> bare_bearing_faces(geometry::MeshRef part) { return whole_flat_rings(part); }

std::optional<double> bare_flat_faces(geometry::MeshRef a, const std::vector<FlatRing>& a_faces, geometry::MeshRef b,
                                      const std::vector<FlatRing>& b_faces) {
  if (a.vertices.rows() == 0 || b.vertices.rows() == 0) return std::nullopt;
  const double smaller = std::min(geometry::box_diagonal(a.vertices), geometry::box_diagonal(b.vertices));
  // The faces alone first: most pairs show no two that cross, and then the
  // parts' gap need not be measured.
  const auto any_cross = [&] {
    for (const FlatRing& p : a_faces)
      for (const FlatRing& c : b_faces) {
        Vec3 pa, pb;
        if (std::min(p.radius, c.radius) >= kBareRingMinShare * smaller && faces_cross(p, c, pa, pb)) return true;
      }
    return false;
  };
  if (!any_cross()) return std::nullopt;
  const double gap = least_gap(a, b);
  if (!(gap > 0.0) || !std::isfinite(gap)) return std::nullopt;
  std::optional<BareSocket> socket = facing_flanges(b, a, gap, smaller, a_faces, b_faces);
  if (!socket) socket = facing_flanges(a, b, gap, smaller, b_faces, a_faces);
  if (!socket) return std::nullopt;
  return std::min(socket->lines[0].radius, socket->lines[1].radius);
}

bool reads_bare_socket(geometry::MeshRef a, geometry::MeshRef b) {
  if (a.vertices.rows() == 0 || b.vertices.rows() == 0) return false;
  return bare_socket(a, b).has_value() || bare_socket(b, a).has_value();
}

namespace {

// A tree pair no reading turned: left fixed by default, or fixed because the
// only symmetry read was a long part's own (a forearm round about its
// length, whose bare wrist shows no wall where it meets the hand).
std::optional<PartPair> unturned_pair(const JointPrediction& j, const PartLookup& lookup) {
  if (j.is_loop) return std::nullopt;
  if (j.kind != JointKind::FIXED || j.source != kSourceFixedSymmetryOnly) return default_fixed_pair(j, lookup);
  return joint_pair(j, lookup);
}

}  // namespace

std::size_t hinge_bare_sockets(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                               std::vector<std::string>* added_children) {
  const PartLookup lookup(parts);
  std::vector<std::optional<BareSocket>> found(joints.size());
  parallel_for_index(joints.size(), [&](std::size_t i) {
    const JointPrediction& j = joints[i];
    const auto pair = unturned_pair(j, lookup);
    if (!pair || !pair->meshed()) return;
    const geometry::MeshRef cm(pair->child->mesh.vertices, pair->child->mesh.faces),
        pm(pair->parent->mesh.vertices, pair->parent->mesh.faces);
    found[i] = bare_socket(cm, pm);
  });

  std::set<std::string> taken = taken_link_names(parts, joints);
  std::vector<JointPrediction> out;
  out.reserve(joints.size());
  std::size_t added = 0;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    JointPrediction& j = joints[i];
    if (!found[i]) {
      out.push_back(std::move(j));
      continue;
    }
    const BareSocket& s = *found[i];
    const std::string link = next_compound_link(j.child, taken);
    // The parent turns the cross about its line, the cross the child about
    // the child's: a chain as split_compound_joints writes one.
    const std::string part_child = j.child;
    JointPrediction first;
    first.parent = j.parent;
    first.child = link;
    first.actuated = j.actuated;
    j.parent = link;
    for (std::size_t n = 0; n < 2; ++n) {
      JointPrediction& hinge = n == 0 ? first : j;
      const OwnRing& line = s.lines[n];
      const Vec3 at = line.point + (s.centre - line.point).dot(line.axis) * line.axis;
      const char* read_on = s.source == kSourceBareFacing ? " (read on the sides the two housings turn to each other across the gap)"
                            : s.source == kSourcePinBores ? " (a pin bore in each part, square to each other across the slot)"
                                                          : "";
      char why[360];
      if (s.source == kSourceBareKnuckle)
        std::snprintf(why, sizeof why,
                      "%s axis of the joint at '%s': the %s %s about this line (radius %.1f mm), the other part %s "
                      "across it, meeting it where the two stand %.1f mm apart with nothing drawn between them",
                      n == 0 ? "the first" : "the second", part_child.c_str(), n == 0 ? "parent" : "child",
                      line.arc > 0.0 ? "ends in a knuckle round" : "ends in a flat round face", line.radius * 1e3,
                      line.arc > 0.0 ? "in a flat round face about the line" : "in a knuckle round about a line",
                      s.gap * 1e3);
      else if (s.source == kSourceBareFlanges)
        std::snprintf(why, sizeof why,
                      "%s axis of the joint at '%s': the %s shows a flat round face about this line (radius %.1f mm), "
                      "the other part one about the line across it, meeting it where the two stand %.1f mm apart "
                      "with nothing drawn between them",
                      n == 0 ? "the first" : "the second", part_child.c_str(), n == 0 ? "parent" : "child",
                      line.radius * 1e3, s.gap * 1e3);
      else
        std::snprintf(why, sizeof why,
                      "%s axis of the joint at '%s': the %s's wall is round about this line (%.0f deg, radius %.1f mm), "
                      "the other part's about the line across it, where the two stand %.1f mm apart with nothing "
                      "drawn between them%s",
                      n == 0 ? "the first" : "the second", part_child.c_str(),
                      n == 0 ? "parent" : "child", line.arc, line.radius * 1e3, s.gap * 1e3, read_on);
      turn_revolute(hinge, geometry::canonical_sign(line.axis), at, kBareSocketConfidence, s.source, std::string(why),
                    Actuation::Kept);
      hinge.limits = std::make_pair(-kRevoluteLimit, kRevoluteLimit);
      if (added_children) added_children->push_back(hinge.child);
    }
    out.push_back(std::move(first));
    out.push_back(std::move(j));
    added += 2;
  }
  joints = std::move(out);
  return added;
}

std::string compound_link_name(std::string_view child, std::size_t k) {
  return std::string(child) + "__axis_" + std::to_string(k);
}

std::optional<std::string> compound_link_part(std::string_view link) {
  const std::size_t at = link.rfind("__axis_");
  if (at == std::string_view::npos || at == 0 || link.size() - at > 16) return std::nullopt;
  const std::string_view k = link.substr(at + 7);
  if (k.empty() || !std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::string part(link.substr(0, at));
  if (compound_link_name(part, std::stoul(std::string(k))) != link) return std::nullopt;
  return part;
}

std::size_t split_compound_joints(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                  std::vector<std::string>* added_children) {
  const PartLookup lookup(parts);
  std::set<std::string> taken = taken_link_names(parts, joints);
  // What each joint's two parts show across its hinge depends on that joint
  // and the meshes alone: measured side by side, each into its own slot;
  // the chains and their link names are then made in order.
  std::vector<Across> across(joints.size());
  parallel_for_index(joints.size(), [&](std::size_t i) {
    const JointPrediction& j = joints[i];
    const AssemblyPart* child = asked(j) ? lookup.find(j.child) : nullptr;
    const AssemblyPart* parent = child ? lookup.find(j.parent) : nullptr;
    if (!child || !parent) return;
    Across& a = across[i];
    a.asked = true;
    const Vec3 axis((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
    const Vec3 origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    const geometry::MeshRef cm(child->mesh.vertices, child->mesh.faces), pm(parent->mesh.vertices, parent->mesh.faces);
    a.lines = axes_across(cm, pm, axis, origin);
    // A hinge read off a ball turned about its bearing line in a socket
    // concentric with it: the socket holds the ball alike about every line
    // through the centre, so neither its walls nor how the ball clears it
    // name a further line.
    if (!a.lines.empty() || j.source == kSourceBallBosses) return;
    BallAt at = BallAt::child;
    // Both parts as drawn first, then each at its own size: the order a
    // limb drawn at the lengths' size is read in, at any size.
    a.ball = ball_end_as_drawn(cm, axis, origin);
    if (!a.ball) a.ball = ball_end_as_drawn(pm, axis, origin), at = BallAt::parent;
    if (!a.ball) a.ball = ball_end_at_own_size(cm, axis, origin), at = BallAt::child;
    if (!a.ball) a.ball = ball_end_at_own_size(pm, axis, origin), at = BallAt::parent;
    a.at = at;
    if (a.ball)
      a.lines = axes_across(cm, pm, axis, a.ball->centre, AcrossNeeds{kBallWallsWiderDeg, kBallWallsOtherDeg, at});
    // No walls across on the other part: the one line the ball part swings
    // clear about. Not one along the ball part's own length: a limb round
    // about its length swings clear about it whatever holds it, so the
    // sweep shows the limb's shape there, not a bearing.
    if (a.ball && a.lines.empty()) {
      const geometry::MeshRef mover = at == BallAt::child ? cm : pm, other = at == BallAt::child ? pm : cm;
      if (const auto clear = clearance_axis(mover, other, *a.ball, axis))
        if (!along_part_length(mover, clear->axis)) a.lines = {*clear}, a.cleared = true;
    }
  });
  carry_cleared_lines(lookup, joints, across);
  hang_limbs_on_hips(lookup, joints, across);
  carry_parallel_lines(joints, across);
  // The order of the axes: a two-axis joint's cross turns in the parent
  // about the first and in the child about the second, so the line the
  // parent bears comes first. Where the found hinge is the parent's and
  // every further line the child's, the hinge leads the chain; else the
  // further lines do, as they always have.
  parallel_for_index(joints.size(), [&](std::size_t i) {
    Across& a = across[i];
    if (!a.asked || a.lines.empty() || a.limb) return;
    const JointPrediction& j = joints[i];
    const AssemblyPart* child = lookup.find(j.child);
    const AssemblyPart* parent = lookup.find(j.parent);
    const geometry::MeshRef cm(child->mesh.vertices, child->mesh.faces), pm(parent->mesh.vertices, parent->mesh.faces);
    // The hinge and every further line are asked of one meeting zone.
    RoundLines meeting(cm, pm);
    const Vec3 axis((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
    const Vec3 origin(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]);
    if (bearing_side(meeting, axis, origin).value_or(0) != 1) return;
    // A line read off walls carries their arcs, measured where the parts
    // meet about the hinge, should the parts' round lines miss it; one the
    // ball part swings clear about, or carried from a twin, carries none.
    const bool walls = !a.cleared && !a.carried_mirror && a.parallel_to.empty();
    for (const KnuckleAxis& line : a.lines) {
      const std::optional<int> side = bearing_side(meeting, line.axis, line.point);
      const int by = side ? *side : walls ? bearing_of_arcs(line.child_arc_deg, line.parent_arc_deg) : 0;
      if (by != -1) return;
    }
    a.hinge_first = true;
  });
  std::vector<JointPrediction> out;
  out.reserve(joints.size());
  std::size_t added = 0;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    JointPrediction& j = joints[i];
    if (!across[i].asked) {
      out.push_back(std::move(j));
      continue;
    }
    const std::vector<KnuckleAxis>& lines = across[i].lines;
    const std::optional<BallEnd>& ball = across[i].ball;
    const bool cleared = across[i].cleared;
    const std::optional<bool> carried = across[i].carried_mirror;
    const bool limb = across[i].limb;
    const std::string& parallel_to = across[i].parallel_to;
    if (lines.empty()) {
      out.push_back(std::move(j));
      continue;
    }
    // The massless links, parent side first.
    std::vector<std::string> links;
    while (links.size() < lines.size()) links.push_back(next_compound_link(j.child, taken));
    const bool hinge_first = across[i].hinge_first;
    const std::string part_child = j.child;
    std::string above = j.parent;
    if (hinge_first) {
      j.child = links.front();
      above = links.front();
      out.push_back(j);
    }
    for (std::size_t n = 0; n < lines.size(); ++n) {
      const KnuckleAxis& line = lines[n];
      JointPrediction hinge;
      hinge.parent = above;
      hinge.child = hinge_first ? (n + 1 < links.size() ? links[n + 1] : part_child) : links[n];
      hinge.kind = JointKind::REVOLUTE;
      hinge.axis = Triple{line.axis.x(), line.axis.y(), line.axis.z()};
      hinge.origin_xyz = Triple{line.point.x(), line.point.y(), line.point.z()};
      hinge.limits = j.limits;
      hinge.limits_source = j.limits_source;
      hinge.actuated = j.actuated;
      const bool parallel = !parallel_to.empty();
      hinge.confidence = std::min(carried               ? kBallClearanceConfidence - kRepeatCopyDiscount
                                  : cleared || parallel ? kBallClearanceConfidence
                                                        : kCompoundConfidence,
                                  j.confidence);
      hinge.source = std::string(carried    ? (*carried ? kSourceMirrorCopy : kSourceRepeatCopy)
                                 : cleared  ? kSourceBallClearance
                                 : parallel ? kSourceBallParallel
                                 : ball     ? kSourceBallEnd
                                            : kSourceCompound);
      const std::string walls = "walls about a line across its hinge, " +
                                degrees(std::max(line.child_arc_deg, line.parent_arc_deg)) + " deg on one part and " +
                                degrees(std::min(line.child_arc_deg, line.parent_arc_deg)) + " deg on the other";
      hinge.evidence = limb ? "a further axis of the joint at '" + part_child + "': a limb hung straight from the trunk " +
                                  "on one hinge across its length, which turns as a hip does, " +
                                  (n == 0 ? "about the trunk's own direction along the limb"
                                          : "square to that direction and to the hinge")
                       : carried ? "a second axis of the joint at '" + part_child + "': a ball end (radius " +
                                     degrees(ball->radius * 1000.0) +
                                     " mm) that names no line of its own, and the line its repeat at '" +
                                     across[i].carried_from + "' swings clear about (" +
                                     degrees(line.child_arc_deg) + " deg free), carried onto it"
                       : parallel ? "a second axis of the joint at '" + part_child + "': a ball end (radius " +
                                      degrees(ball->radius * 1000.0) +
                                      " mm) free every way across its hinge, bending parallel to the hinge its part "
                                      "carries at '" + parallel_to + "'"
                       : cleared ? "a second axis of the joint at '" + part_child + "': a ball end (radius " +
                                     degrees(ball->radius * 1000.0) +
                                     " mm) whose part swings clear of the other about this line across the hinge (" +
                                     degrees(line.child_arc_deg) + " deg free), about no other"
                       : ball ? "a further axis of the joint at '" + part_child + "': a ball end (radius " +
                                  degrees(ball->radius * 1000.0) + " mm) and " + walls
                            : "a second axis of the joint at '" + part_child + "': round " + walls;
      above = hinge.child;
      if (added_children) added_children->push_back(hinge.child);
      out.push_back(std::move(hinge));
      ++added;
    }
    if (!hinge_first) {
      j.parent = above;
      out.push_back(std::move(j));
    }
  }
  joints = std::move(out);
  return added;
}

}  // namespace kinemora::joints
