#include "kinemora/joints/servo_boss.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include <Eigen/Eigenvalues>

#include "kinemora/features/contact_measure.hpp"
#include "kinemora/features/servo_body.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {

namespace {

using Vec = Eigen::Vector3d;

// f(h, radial) for each of the cloud's points over a face on the boss's
// axis line: within kBossMeetRadius boss radii of the line (`radial` off it),
// from `below` inside to `above` outside the face at `from` (facing `out`;
// `h` its depth past the face).
template <class F>
void each_over_axis(const geometry::Points& cloud, const Vec& from, const Vec& out, double boss_radius, double below,
                    double above, const F& f) {
  for (Eigen::Index r = 0; r < cloud.rows(); ++r) {
    const Vec d = cloud.row(r).transpose() - from;
    const double h = d.dot(out);
    if (h < -below || h > above) continue;
    const Vec radial = d - h * out;
    if (radial.norm() > kBossMeetRadius * boss_radius) continue;
    f(h, radial);
  }
}

// The count of those points (each_over_axis); 0 unless they lie all round
// the line (a part across the axis, not one passing by one side of it).
std::size_t over_axis(const geometry::Points& cloud, const Vec& from, const Vec& out, double boss_radius,
                      double below, double above) {
  const Vec seed = std::abs(out.x()) < 0.9 ? Vec::UnitX() : Vec::UnitY();
  const Vec e1 = out.cross(seed).normalized(), e2 = out.cross(e1);
  std::size_t n = 0;
  std::set<int> sectors;
  each_over_axis(cloud, from, out, boss_radius, below, above, [&](double, const Vec& radial) {
    ++n;
    if (radial.norm() < 0.2 * boss_radius) return;
    const double a = std::atan2(radial.dot(e2), radial.dot(e1));
    sectors.insert(static_cast<int>(std::floor((a + std::numbers::pi) / (2 * std::numbers::pi) * kBossSectors)) %
                   static_cast<int>(kBossSectors));
  });
  return sectors.size() >= kBossMinSectors ? n : 0;
}

// The centre of the body's idle face, opposite its boss on the output axis.
Vec idle_face(const features::ServoBody& b) {
  const double back = (b.boss_centre - b.body_centre).dot(b.axis) + 0.5 * b.along;
  return b.boss_centre - back * b.axis;
}

// Whether the points over a face on the axis line (each_over_axis), seen
// along it, lie along one line through it rather than round it: their
// spread across that line (the smaller second moment of their offsets off
// the axis) under kBossWallSpread of their spread along it (the larger). A
// wall passing through the boss's line edge-on puts its two faces on both
// sides of the line, so the sectors alone read it as round the line; a
// horn, whatever shape of arm or disc, spreads across the boss both ways.
bool laid_along_a_line(const geometry::Points& cloud, const Vec& from, const Vec& out, double boss_radius,
                       double below, double above) {
  Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
  each_over_axis(cloud, from, out, boss_radius, below, above,
                 [&](double, const Vec& radial) { m += radial * radial.transpose(); });
  // The offsets lie square to `out`, so one eigenvalue is 0 and the other
  // two (ascending) are the spreads across and along.
  const Eigen::Vector3d ev = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(m, Eigen::EigenvaluesOnly).eigenvalues();
  return ev[2] > 0.0 && ev[1] < kBossWallSpread * ev[2];
}

// The other part's points on the boss: a horn bolted to the part, not a wall
// standing across the boss edge-on (laid_along_a_line).
std::size_t meet_points(const geometry::Points& cloud, const features::ServoBody& b) {
  const double below = kBossMeetBelowM * b.scale, above = kBossMeetAboveM * b.scale;
  const std::size_t n = over_axis(cloud, b.boss_centre, b.axis, b.boss_radius, below, above);
  if (n == 0 || laid_along_a_line(cloud, b.boss_centre, b.axis, b.boss_radius, below, above)) return 0;
  return n;
}

// Depths past a face (along `out`, from `from`) of the cloud's points over
// it on the axis line (each_over_axis), from `below` inside it to `reach`
// outside.
std::vector<double> depths_past(const geometry::Points& cloud, const Vec& from, const Vec& out, double boss_radius,
                                double below, double reach) {
  std::vector<double> out_depths;
  each_over_axis(cloud, from, out, boss_radius, below, reach, [&](double h, const Vec&) { out_depths.push_back(h); });
  return out_depths;
}

// The other part's points on both faces the output axis leaves through,
// each within kForkReachFrac of the body's size along the axis: a bracket
// straddling the servo, one cheek on the horn, the other on the idle side.
// 0 unless both cheeks are there. A servo drawn slid along its output axis
// between the cheeks (a bracket exported apart along the joint's line stands
// nearer one face and farther from the other by the same distance) is read
// centred between them where it shows none as drawn: the nearest points over
// the axis past each face (within twice that reach) set where the cheeks are,
// and the body is moved half their difference towards the farther one. A
// slide wider than the gap at one face carries that cheek into the body's
// outline, so the nearest points are read from kForkSunkFrac of the body's
// size inside each face (a cheek sunk deeper would reach the other face's
// half). `slid` gives the slide the cheeks were found at (0 as drawn).
std::size_t fork_points(const geometry::Points& cloud, const features::ServoBody& b, double& slid) {
  slid = 0.0;
  if (!(b.along > 0.0)) return 0;
  const double reach = kForkReachFrac * b.along;
  const double below = kBossMeetBelowM * b.scale;
  const auto straddled = [&](double slide) -> std::size_t {
    const Vec shift = slide * b.axis;
    const std::size_t horn = over_axis(cloud, b.boss_centre + shift, b.axis, b.boss_radius, below, reach);
    if (horn == 0) return 0;
    const std::size_t idle = over_axis(cloud, idle_face(b) + shift, -b.axis, b.boss_radius, below, reach);
    return idle == 0 ? 0 : horn + idle;
  };
  if (const std::size_t n = straddled(0.0)) return n;
  // The cheeks' nearest points past each face, from `depth` inside it.
  const auto centred = [&](double depth) -> std::pair<std::size_t, double> {
    const std::vector<double> horn = depths_past(cloud, b.boss_centre, b.axis, b.boss_radius, depth, 2.0 * reach);
    const std::vector<double> idle = depths_past(cloud, idle_face(b), -b.axis, b.boss_radius, depth, 2.0 * reach);
    if (horn.empty() || idle.empty()) return {0, 0.0};
    const double slide =
        0.5 * (*std::min_element(horn.begin(), horn.end()) - *std::min_element(idle.begin(), idle.end()));
    return {straddled(slide), slide};
  };
  // Cheeks standing off the faces first; their idle cheek is then asked to
  // rest as drawn, as a bracket that only stands a little off its servo.
  if (const std::size_t n = centred(below).first) return n;
  const double sunk = kForkSunkFrac * b.along;
  if (!(sunk > below)) return 0;
  const auto [n, slide] = centred(sunk);
  if (n != 0) slid = slide;
  return n;
}

// The servo part's own points standing over its boss, from kBossClearM
// outside the boss face to where a horn would sit, all round the axis: the
// round face lies sunk between the part's own walls.
bool boss_covered(const geometry::Points& own, const features::ServoBody& b) {
  return over_axis(own, b.boss_centre + kBossClearM * b.scale * b.axis, b.axis, b.boss_radius, 0.0,
                   (kBossMeetAboveM - kBossClearM) * b.scale) >= kBossMeetPoints;
}

// A bracket's idle cheek rests against the servo part's idle side: most of
// the cheek's points on the axis line lie within the assembly's clearance
// and kCheekStandFrac of the body's size along the axis past the servo
// part's farthest point there, the part read `slide` along the axis with its
// body (where fork_points centred the body between the cheeks).
bool idle_cheek_rests(const geometry::Points& own, const geometry::Points& other, const features::ServoBody& b,
                      double clearance, double slide) {
  const double reach = kForkReachFrac * b.along;
  const Vec face = idle_face(b);
  std::vector<double> cheek =
      depths_past(other, face + slide * b.axis, -b.axis, b.boss_radius, kBossMeetBelowM * b.scale, reach);
  if (cheek.empty()) return false;
  const std::vector<double> side = depths_past(own, face, -b.axis, b.boss_radius, 0.0, reach);
  const double own_far = side.empty() ? 0.0 : *std::max_element(side.begin(), side.end());
  const auto mid = cheek.begin() + static_cast<std::ptrdiff_t>(cheek.size() / 2);
  std::nth_element(cheek.begin(), mid, cheek.end());
  return *mid - own_far <= clearance + kCheekStandFrac * b.along;
}

// The body's width across its output axis: its class's, at its scale.
double across_of(const features::ServoBody& b) {
  for (const features::ServoClass& cls : features::servo_classes())
    if (cls.name == b.cls) return 0.001 * cls.across_mm * b.scale;
  return 0.0;
}

// A bracket wrapped round a servo reads as a larger servo of its own: its
// two cheeks, standing off the servo's faces, bound a slab of the servo's
// height and more, and the horn disc on one of them is its boss. Such a
// "body" holds the servo body of the other part inside it, on a parallel
// axis: its centre within half the outer one's height along the axis and
// half its width across it, the inner one lower by more than the tolerance
// a servo's sizes are read to (a bracket hugging a servo reads the servo's
// own size: which of the two is the servo that leaves open). Two real servos
// of two parts never share their volume.
bool wraps_servo(const features::ServoBody& outer, const features::ServoBody& inner) {
  if (!(inner.along + features::servo_size_tol(outer.along, outer.scale) < outer.along)) return false;
  if (std::abs(outer.axis.dot(inner.axis)) < std::cos(kWrapAxisDeg * std::numbers::pi / 180.0)) return false;
  const Vec d = inner.body_centre - outer.body_centre;
  const double h = d.dot(outer.axis);
  return std::abs(h) <= 0.5 * outer.along && (d - h * outer.axis).norm() <= 0.5 * across_of(outer);
}

// Joints this pass may turn: rigid ones that no hardware rule made rigid.
bool open_to_servo(const JointPrediction& j) {
  if (j.kind != JointKind::FIXED || model::is_declared_source(j.source)) return false;
  for (std::string_view tag : {"servo:", "fastener:", "bearing:", "sensor:"})
    if (j.source.rfind(tag, 0) == 0) return false;
  return true;
}

// The servo classes as an assembly exported `clearance` apart draws them:
// each datasheet size one clearance smaller; none where it is read as drawn.
std::vector<features::ServoClass> drawn_back_classes(double clearance) {
  std::vector<features::ServoClass> out;
  if (clearance > 0.0)
    for (const features::ServoClass& cls : features::servo_classes())
      out.push_back({cls.name, cls.along_mm - 1000.0 * clearance, cls.across_mm - 1000.0 * clearance,
                     cls.length_mm - 1000.0 * clearance});
  return out;
}

// A part's servo bodies as drawn, else, where none is found and the
// assembly was exported apart, as drawn back (drawn_back_classes).
std::vector<features::ServoBody> servo_bodies_of(const PartMesh& mesh,
                                                 const std::vector<features::ServoClass>& drawn_back) {
  const geometry::MeshRef ref(mesh.vertices, mesh.faces);
  auto found = features::find_servo_bodies(ref, features::servo_classes());
  if (found.empty() && !drawn_back.empty()) found = features::find_servo_bodies(ref, drawn_back);
  return found;
}

// How the part whose cloud is `other` turns on body b of the part whose
// cloud is `own`: on its boss (a horn bolted on it), else as a bracket
// straddling it (fork_points; where its own part covers the boss, only with
// the idle cheek resting on the part); the count of the points that show it.
struct Met {
  bool fork;
  std::size_t points;
};
std::optional<Met> met_by(const geometry::Points& own, const geometry::Points& other, const features::ServoBody& b,
                          double clearance) {
  if (const std::size_t n = meet_points(other, b); n >= kBossMeetPoints) return Met{false, n};
  double slide = 0.0;
  const std::size_t f = fork_points(other, b, slide);
  if (f >= 2 * kBossMeetPoints && (!boss_covered(own, b) || idle_cheek_rests(own, other, b, clearance, slide)))
    return Met{true, f};
  return std::nullopt;
}

}  // namespace

std::optional<ServoDrive> servo_driving(const AssemblyPart& servo_part, const AssemblyPart& driven,
                                        double clearance) {
  const auto& m = servo_part.mesh;
  const auto& d = driven.mesh;
  if (m.faces.rows() == 0 || d.faces.rows() == 0) return std::nullopt;
  const std::vector<features::ServoClass> drawn_back = drawn_back_classes(clearance);
  const auto bodies = servo_bodies_of(m, drawn_back);
  if (bodies.empty()) return std::nullopt;
  const auto inside = servo_bodies_of(d, drawn_back);
  const std::vector<AssemblyPart> pair = {servo_part, driven};
  PartClouds cloud(pair);
  std::optional<ServoDrive> best;
  std::size_t best_points = 0;
  for (const auto& body : bodies) {
    if (std::any_of(inside.begin(), inside.end(), [&](const auto& b) { return wraps_servo(body, b); })) continue;
    const auto met = met_by(cloud(0), cloud(1), body, clearance);
    if (!met) continue;
    // On the boss first, then the most points, then the first found.
    if (best && (std::tie(met->fork, best_points) >= std::tie(best->fork, met->points))) continue;
    best = ServoDrive{body, met->fork};
    best_points = met->points;
  }
  return best;
}

std::vector<std::size_t> turn_on_servo_bosses(const std::vector<AssemblyPart>& parts,
                                              std::vector<JointPrediction>& joints) {
  std::map<std::string, std::size_t> by_name;
  for (std::size_t i = 0; i < parts.size(); ++i) by_name[parts[i].mesh.name] = i;
  PartClouds cloud(parts);

  std::map<std::size_t, std::vector<features::ServoBody>> found;
  const auto bodies = [&](std::size_t i) -> const std::vector<features::ServoBody>& {
    auto it = found.find(i);
    if (it == found.end()) {
      const auto& m = parts[i].mesh;
      it = found.emplace(i, features::find_servo_bodies(geometry::MeshRef(m.vertices, m.faces),
                                                        features::servo_classes())).first;
    }
    return it->second;
  };
  // An assembly exported apart (most of its joints' pairs stand a clearance
  // apart, joints/closed_clearance.hpp) had every surface drawn back by half
  // one clearance, the middle of its pairs' least gaps (the least gap of one
  // pair falls short of it where its surfaces meet on a slant, or exceeds it
  // where they stood off as drawn): each of a servo's datasheet sizes then
  // reads one clearance smaller, beyond the size tolerance. A part found with
  // no servo as drawn is searched once more for the bodies drawn back so. A
  // drawing whose parts touch at most joints is read as drawn.
  const double clearance = exported_clearance(parts, joints);  // 0: read as drawn
  // The classes as such an assembly draws them.
  const std::vector<features::ServoClass> drawn_back = drawn_back_classes(clearance);
  // The bodies of every part the loop below asks about, found side by side
  // first (each part's search is its own and the costly step), kept by part.
  {
    std::set<std::size_t> wanted;
    for (const JointPrediction& j : joints) {
      if (!open_to_servo(j)) continue;
      const auto p = by_name.find(j.parent), c = by_name.find(j.child);
      if (p == by_name.end() || c == by_name.end() || p->second == c->second) continue;
      for (const std::size_t x : {p->second, c->second})
        if (parts[x].mesh.faces.rows() != 0) wanted.insert(x);
    }
    const std::vector<std::size_t> todo(wanted.begin(), wanted.end());
    std::vector<std::vector<features::ServoBody>> made(todo.size());
    parallel_for_index(todo.size(), [&](std::size_t k) {
      made[k] = servo_bodies_of(parts[todo[k]].mesh, drawn_back);
    });
    // An assembly with no servo of a datasheet size may be drawn at another
    // scale than its servos (a scaled model of a servo-built robot). Its
    // parts are searched for the classes' shapes at any scale; a scale that
    // at least kScaledServoRepeat parts hold a body of one class at (within
    // kScaledServoAgree of each other: one servo model repeated joint after
    // joint, not a box that happens to have a servo's proportions) is the
    // drawing's, and the parts are searched again as drawn at it.
    if (std::all_of(made.begin(), made.end(), [](const auto& b) { return b.empty(); })) {
      std::vector<std::vector<features::ServoBody>> any(todo.size());
      parallel_for_index(todo.size(), [&](std::size_t k) {
        const auto& m = parts[todo[k]].mesh;
        any[k] = features::find_servo_bodies(geometry::MeshRef(m.vertices, m.faces), features::servo_classes(),
                                             features::kFindServoScale);
      });
      const double drawn_at = scaled_servo_drawing(any);
      if (drawn_at > 0.0)
        parallel_for_index(todo.size(), [&](std::size_t k) {
          const auto& m = parts[todo[k]].mesh;
          made[k] = features::find_servo_bodies(geometry::MeshRef(m.vertices, m.faces), features::servo_classes(),
                                                drawn_at);
        });
    }
    for (std::size_t k = 0; k < todo.size(); ++k) found.emplace(todo[k], std::move(made[k]));
  }
  struct Candidate {
    bool fork;  // met by a bracket straddling the servo, not on the boss
    std::size_t points, joint, servo_part;
    features::ServoBody body;
  };
  std::vector<Candidate> cands;
  for (std::size_t k = 0; k < joints.size(); ++k) {
    const JointPrediction& j = joints[k];
    if (!open_to_servo(j)) continue;
    const auto p = by_name.find(j.parent), c = by_name.find(j.child);
    if (p == by_name.end() || c == by_name.end() || p->second == c->second) continue;
    for (const auto& [x, y] : {std::pair{p->second, c->second}, std::pair{c->second, p->second}}) {
      const auto& mx = parts[x].mesh;
      if (mx.faces.rows() == 0) continue;
      // A body of x wrapped round one of y's servos is the bracket round
      // that servo, no servo of its own.
      const auto& inside = bodies(y);
      for (auto& body : bodies(x)) {
        if (std::any_of(inside.begin(), inside.end(), [&](const auto& b) { return wraps_servo(body, b); })) continue;
        if (const auto met = met_by(cloud(x), cloud(y), body, clearance))
          cands.push_back({met->fork, met->points, k, x, body});
      }
    }
  }
  // A horn met on its boss first, then brackets straddling a servo.
  std::stable_sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.fork, b.points, a.joint) < std::tie(b.fork, a.points, b.joint);
  });
  std::set<std::size_t> used_joints;
  std::vector<std::pair<std::size_t, Vec>> used_bodies;
  std::vector<std::size_t> turned;
  for (const auto& cand : cands) {
    if (used_joints.count(cand.joint)) continue;
    const bool body_taken = std::any_of(used_bodies.begin(), used_bodies.end(), [&](const auto& u) {
      return u.first == cand.servo_part && (u.second - cand.body.boss_centre).norm() < 0.003 * cand.body.scale;
    });
    if (body_taken) continue;
    used_joints.insert(cand.joint);
    used_bodies.emplace_back(cand.servo_part, cand.body.boss_centre);
    // The joint's evidence was the rigid default's ("kept fixed: ..."):
    // the review is told what turned it instead.
    const std::string& servo = parts[cand.servo_part].mesh.name;
    std::string why = cand.fork ? "turns about the output axis of the " + cand.body.cls + " servo body in " + servo +
                                      ", straddled by a bracket with a cheek on each face the axis leaves through"
                                : "turns about the output boss of the " + cand.body.cls + " servo body in " + servo +
                                      ", the other part bolted on the boss";
    turn_revolute(joints[cand.joint], cand.body.axis, cand.body.boss_centre,
                  cand.fork ? kServoForkConfidence : kServoBossConfidence,
                  cand.fork ? kSourceServoFork : kSourceServoBoss, std::move(why), Actuation::Driven);
    turned.push_back(cand.joint);
  }
  std::sort(turned.begin(), turned.end());
  return turned;
}

double scaled_servo_drawing(const std::vector<std::vector<features::ServoBody>>& held) {
  const auto agrees = [](const features::ServoBody& o, const features::ServoBody& body) {
    return o.cls == body.cls && std::abs(std::log(o.scale / body.scale)) <= kScaledServoAgree;
  };
  // Of each class, its bodies' scales with the part holding each, by scale:
  // a body's agreeing parts all hold one within a window of scales about
  // its own, taken a billionth wider each way than the log test reaches, so
  // only the parts there are asked (the same test, so the same answers).
  std::map<std::string, std::vector<std::pair<double, std::size_t>>> by_class;
  for (std::size_t k = 0; k < held.size(); ++k)
    for (const auto& o : held[k])
      if (std::isfinite(o.scale) && o.scale > 0.0) by_class[o.cls].emplace_back(o.scale, k);
  for (auto& [cls, scales] : by_class) std::sort(scales.begin(), scales.end());
  const double widen = std::exp(kScaledServoAgree) * (1.0 + 1e-9);
  // A body of a class and scale read before reads the same parts again, so
  // it can hold no more than the most already counted.
  std::set<std::pair<std::string, double>> read;
  std::size_t most = 0;
  double drawn_at = 0.0;
  std::vector<std::size_t> asked;
  std::vector<double> scales;
  for (const auto& bodies : held)
    for (const auto& body : bodies) {
      asked.clear();
      scales.clear();
      if (std::isfinite(body.scale) && body.scale > 0.0) {
        if (!read.emplace(body.cls, body.scale).second) continue;
        const auto& of_class = by_class[body.cls];
        const auto first = std::lower_bound(of_class.begin(), of_class.end(),
                                            std::make_pair(body.scale / widen, std::size_t{0}));
        const auto last = std::upper_bound(
            of_class.begin(), of_class.end(),
            std::make_pair(body.scale * widen, std::numeric_limits<std::size_t>::max()));
        // More entries than parts, so no more parts than entries.
        const auto entries = static_cast<std::size_t>(last - first);
        if (entries < kScaledServoRepeat || entries <= most) continue;
        for (auto it = first; it != last; ++it) asked.push_back(it->second);
        std::sort(asked.begin(), asked.end());
        asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
        if (asked.size() < kScaledServoRepeat || asked.size() <= most) continue;
      } else {
        for (std::size_t k = 0; k < held.size(); ++k) asked.push_back(k);
      }
      for (const std::size_t k : asked) {
        const auto b = std::find_if(held[k].begin(), held[k].end(),
                                    [&](const features::ServoBody& o) { return agrees(o, body); });
        if (b != held[k].end()) scales.push_back(b->scale);
      }
      if (scales.size() < kScaledServoRepeat || scales.size() <= most) continue;
      most = scales.size();
      std::nth_element(scales.begin(), scales.begin() + static_cast<std::ptrdiff_t>(scales.size() / 2),
                       scales.end());
      drawn_at = scales[scales.size() / 2];
    }
  return drawn_at;
}

}  // namespace kinemora::joints
