#include "kinemora/joints/middle_piece.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/features/contact_measure.hpp"
#include "kinemora/features/contact_tree.hpp"
#include "kinemora/features/servo_body.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/fork_rims.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/joints/seat_skirt.hpp"
#include "kinemora/joints/servo_boss.hpp"

namespace kinemora::joints {
namespace {

using Vec3 = Eigen::Vector3d;

// A hinge read off the parts, not declared or carried from elsewhere.
bool read_hinge(const JointPrediction& j) {
  return !j.mimic && turning_line(j) && (j.source.rfind("geometric:", 0) == 0 || j.source.rfind("servo:", 0) == 0);
}
bool measured_hinge(const JointPrediction& j) { return !j.is_loop && read_hinge(j); }

// A rigid joint left so for want of evidence.
bool unread(const JointPrediction& j) {
  return j.kind == JointKind::FIXED && j.source.rfind("geometric:fixed-default", 0) == 0;
}

// Whether j joins the parts named a and b, listed either way round.
bool joins(const JointPrediction& j, const std::string& a, const std::string& b) {
  return (j.parent == a && j.child == b) || (j.parent == b && j.child == a);
}

// The joint a and b's loop contact turns on, hung from a: its axis turned
// round where the contact was listed the other way.
std::optional<JointPrediction> loop_hinge(const std::vector<JointPrediction>* loops, const std::string& a,
                                          const std::string& b) {
  if (!loops) return std::nullopt;
  for (const auto& l : *loops) {
    if (!read_hinge(l) || !joins(l, a, b)) continue;
    JointPrediction j = l;
    if (j.parent != a) {
      j.parent = a;
      j.child = b;
      j.axis = Triple{-(*l.axis)[0], -(*l.axis)[1], -(*l.axis)[2]};
    }
    j.is_loop = false;
    return j;
  }
  return std::nullopt;
}

// The hinge of a and b's loop contact where no test read one (left fixed for
// want of evidence) but the piece stands on the part before as a round skirt
// on a flat seat, as the skirt-seat pass reads the pair once the tree hangs
// it (a waist housing on its pelvis): the classifier asks walls round the
// line on both sides, and a seat is a face.
std::optional<JointPrediction> loop_skirt(const std::vector<JointPrediction>* open_loops, const AssemblyPart& before,
                                          const AssemblyPart& piece) {
  if (!open_loops) return std::nullopt;
  for (const auto& l : *open_loops) {
    if (!unread(l) || !joins(l, before.mesh.name, piece.mesh.name)) continue;
    const geometry::MeshRef pm(piece.mesh.vertices, piece.mesh.faces);
    const geometry::MeshRef bm(before.mesh.vertices, before.mesh.faces);
    const auto seen = skirt_on_seat(pm, bm);
    if (!seen) return std::nullopt;
    const Vec3 origin(l.origin_xyz[0], l.origin_xyz[1], l.origin_xyz[2]);
    JointPrediction j = revolute_prediction(before.mesh.name, piece.mesh.name, seen->band.axis, seen->band.center,
                                            origin, kSkirtConfidence, kSourceSkirtSeat);
    j.evidence = "turns on a flat seat: its band is round about the line and stands face to face on the part before it";
    return j;
  }
  return std::nullopt;
}

// Whether a and b's loop contact is listed in `open_loops` left rigid for
// want of evidence: the pairs of those loops, either way round, gathered once
// (a large assembly keeps a loop contact for every touching pair, and each
// hold is asked about every part beside it).
class OpenUnread {
 public:
  explicit OpenUnread(const std::vector<JointPrediction>* open_loops) {
    if (!open_loops) return;
    for (const auto& l : *open_loops)
      if (unread(l)) pairs_.insert(ordered(l.parent, l.child));
  }
  bool operator()(const std::string& a, const std::string& b) const { return pairs_.count(ordered(a, b)) != 0; }

 private:
  static std::pair<std::string_view, std::string_view> ordered(std::string_view a, std::string_view b) {
    return b < a ? std::make_pair(b, a) : std::make_pair(a, b);
  }
  std::set<std::pair<std::string_view, std::string_view>> pairs_;
};

// The hinge of a and b's loop contact where no test read one and the piece
// shows no skirt, but the part before carries a round seat facing the piece
// across one of its faces (the output face of the drive that turns it, a
// bearing's seat): a flat face with a round rim beside the piece's box,
// turned to it, whose line runs through the piece and crosses the piece's
// other hinge in its middle, as the axes of a two-axis joint are made to.
// A seat flush with the piece's face counts as beside it. The seat and
// that crossing are read off each part on its own, so a pose,
// a finer cut or a gap between the two changes neither.
std::optional<JointPrediction> loop_seat_rim(const std::vector<RoundRim>& rims, const AssemblyPart& before,
                                             const AssemblyPart& piece, const AxisLine& second, const Vec3& middle,
                                             double small, double cross) {
  const RoundRim* best = nullptr;
  double best_apart = 0.0;
  for (const RoundRim& r : rims) {
    const Vec3 dir = r.normal.normalized();
    if (dir.dot(middle - r.centre) <= 0.0) continue;
    // A seat flush with the piece's face lies on the edge of its box, which
    // a rounding puts on either side.
    if (!r.beside && -(piece.mesh.vertices * dir).minCoeff() + dir.dot(r.centre) > kMiddleFlush * small) continue;
    if (std::abs(dir.dot(second.dir)) > cross) continue;
    const auto [meet, apart] = nearest_between(AxisLine{r.centre, dir}, second);
    if (apart > kMiddleReach * small || (meet - middle).norm() > kMiddleCentre * small) continue;
    if (best && (apart > best_apart || (apart == best_apart && r.radius <= best->radius))) continue;
    best = &r;
    best_apart = apart;
  }
  if (!best) return std::nullopt;
  // One round face is little to go by: it counts only where the piece is
  // itself the drive of its other hinge, a servo body of a datasheet size
  // whose output line is that hinge.
  const double same_line = std::cos(kTakenLineDeg * M_PI / 180.0);
  const auto bodies = features::find_servo_bodies(geometry::MeshRef(piece.mesh.vertices, piece.mesh.faces),
                                                  features::servo_classes());
  if (std::none_of(bodies.begin(), bodies.end(), [&](const features::ServoBody& b) {
        const Vec3 off = b.boss_centre - second.point;
        return std::abs(b.axis.dot(second.dir)) >= same_line &&
               (off - off.dot(second.dir) * second.dir).norm() <= kMiddleReach * small;
      }))
    return std::nullopt;
  JointPrediction j = revolute_prediction(before.mesh.name, piece.mesh.name, best->normal.normalized(), best->centre,
                                          best->centre, kForkRimConfidence, kSourceSeatRim);
  char why[200];
  std::snprintf(why, sizeof why,
                "turns on the round seat of the part before it (radius %.1f mm), whose line crosses its other hinge "
                "inside it",
                best->radius * 1000.0);
  j.evidence = why;
  return j;
}

struct Box {
  Vec3 lo, hi;
  double diagonal() const { return (hi - lo).norm(); }
  Vec3 centre() const { return (lo + hi) / 2.0; }
};

std::optional<Box> box_of(const AssemblyPart& part) {
  const auto& v = part.mesh.vertices;
  if (v.rows() == 0 || part.mesh.faces.rows() == 0) return std::nullopt;
  return Box{v.colwise().minCoeff().transpose(), v.colwise().maxCoeff().transpose()};
}

}  // namespace

std::size_t hang_middle_pieces(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                               const std::vector<JointPrediction>* loops,
                               const std::vector<JointPrediction>* open_loops) {
  if (parts.size() < 3) return 0;
  const PartLookup lookup(parts);
  const OpenUnread open_unread(open_loops);
  std::set<std::string, std::less<>> followed;
  for (const auto& j : joints)
    if (j.mimic) followed.insert(j.mimic->first);
  std::optional<double> tol;
  std::set<std::string, std::less<>> moved;
  // Each pair's skirt is read once, however often the search is asked again.
  std::map<std::pair<std::string, std::string>, std::optional<JointPrediction>> skirts;
  std::map<std::pair<std::string, std::string>, std::vector<RoundRim>> seats;
  const auto seats_of = [&](const AssemblyPart& before, const AssemblyPart& piece) -> const std::vector<RoundRim>& {
    const auto k = std::make_pair(before.mesh.name, piece.mesh.name);
    if (const auto it = seats.find(k); it != seats.end()) return it->second;
    return seats
        .emplace(k, round_rims_about(geometry::MeshRef(before.mesh.vertices, before.mesh.faces),
                                     geometry::MeshRef(piece.mesh.vertices, piece.mesh.faces)))
        .first->second;
  };
  const auto skirt_of = [&](const AssemblyPart& before, const AssemblyPart& piece) {
    const auto k = std::make_pair(before.mesh.name, piece.mesh.name);
    if (const auto it = skirts.find(k); it != skirts.end()) return it->second;
    return skirts.emplace(k, loop_skirt(open_loops, before, piece)).first->second;
  };
  const double cross = std::cos(kMiddleCrossDeg * M_PI / 180.0);
  // The leaf joint of the next piece to hang, the joint above it and the
  // first axis (that joint's, or the one the piece's loop contact with the
  // part before turns on), or none.
  struct Piece {
    std::size_t leaf, above;
    JointPrediction first;
  };
  const auto next_piece = [&]() -> std::optional<Piece> {
    std::map<std::string, std::size_t, std::less<>> by_child;
    std::set<std::string, std::less<>> parents;
    for (std::size_t i = 0; i < joints.size(); ++i) {
      if (joints[i].is_loop) continue;
      by_child.emplace(joints[i].child, i);
      parents.insert(joints[i].parent);
    }
    for (std::size_t i = 0; i < joints.size(); ++i) {
      const JointPrediction& leaf = joints[i];
      if (!measured_hinge(leaf) || parents.count(leaf.child) || followed.count(leaf.child)) continue;
      const auto up = by_child.find(leaf.parent);
      if (up == by_child.end() || up->second == i) continue;
      const JointPrediction& above = joints[up->second];
      if (followed.count(above.child)) continue;
      std::optional<JointPrediction> in = measured_hinge(above) ? std::optional<JointPrediction>(above) : std::nullopt;
      if (!in && unread(above)) in = loop_hinge(loops, above.parent, leaf.child);
      if (!in && !unread(above)) continue;
      if (moved.count(leaf.child) || moved.count(leaf.parent) || moved.count(above.parent)) continue;
      const AssemblyPart* piece = lookup.find(leaf.child);
      const AssemblyPart* outer = lookup.find(leaf.parent);
      const AssemblyPart* before = lookup.find(above.parent);
      if (!piece || !outer || !before || piece == before) continue;
      const auto mb = box_of(*piece), ob = box_of(*outer), bb = box_of(*before);
      if (!mb || !ob || !bb) continue;
      const double small = mb->diagonal();
      if (!(small > 0.0) || small >= ob->diagonal() || small >= bb->diagonal()) continue;
      // A skirt's line is read from the piece's own band and placed at its
      // seat, which lies at the foot of the skirt rather than where the axes
      // cross inside the piece: the piece's middle holds the crossing there.
      const bool seated = !in;
      if (!in) in = skirt_of(*before, *piece);
      // Only for a loop contact left rigid for want of evidence, as the skirt.
      if (!in && open_unread(before->mesh.name, piece->mesh.name))
        in = loop_seat_rim(seats_of(*before, *piece), *before, *piece, *turning_line(leaf), mb->centre(), small, cross);
      if (!in) continue;
      const AxisLine second = *turning_line(leaf), first = *turning_line(*in);
      if (std::abs(first.dir.dot(second.dir)) > cross) continue;
      const auto [meet, apart] = nearest_between(first, second);
      // Lines run on without end: the crossing must be where the hinge
      // before was read, at the meeting of its two parts.
      if (apart > kMiddleReach * small || (meet - mb->centre()).norm() > kMiddleCentre * small ||
          (!seated && (meet - first.point).norm() > kMiddleCentre * small))
        continue;
      if (!tol) {
        std::vector<geometry::MeshRef> meshes;
        for (const auto& p : parts) meshes.emplace_back(p.mesh.vertices, p.mesh.faces);
        tol = features::contact_tolerance(meshes, features::ContactTreeOptions{}.rel_tol);
      }
      const geometry::MeshRef pm(piece->mesh.vertices, piece->mesh.faces);
      const geometry::MeshRef bm(before->mesh.vertices, before->mesh.faces);
      if (features::pair_distance(pm, bm) <= kMiddleTouch * *tol) return Piece{i, up->second, std::move(*in)};
    }
    return std::nullopt;
  };
  std::size_t hung = 0;
  while (const auto found = next_piece()) {
    const std::size_t i = found->leaf, at = found->above;
    const JointPrediction& leaf = joints[i];
    const JointPrediction& above = joints[at];
    const JointPrediction& first = found->first;
    moved.insert({leaf.child, leaf.parent, above.parent});
    // The piece turns in the part before it about the first axis; the part
    // after turns on the piece about the second, seen from the piece.
    JointPrediction in = first, on = leaf;
    in.child = leaf.child;
    in.evidence = "the middle piece of a joint of two crossing axes, hung between '" + above.parent + "' and '" +
                  leaf.parent + "'" + (first.evidence.empty() ? "" : ": " + first.evidence);
    on.parent = leaf.child;
    on.child = leaf.parent;
    on.axis = Triple{-(*leaf.axis)[0], -(*leaf.axis)[1], -(*leaf.axis)[2]};
    on.evidence = "turns on the middle piece '" + leaf.child + "', inside which its axis crosses the one before" +
                  (leaf.evidence.empty() ? "" : ": " + leaf.evidence);
    joints[at] = std::move(in);
    joints.erase(joints.begin() + static_cast<std::ptrdiff_t>(i));
    joints.insert(joints.begin() + static_cast<std::ptrdiff_t>(i < at ? at : at + 1), std::move(on));
    ++hung;
  }
  // The piece hung from the part before as a leaf beside the part after,
  // both left so by a tree that met them apart (the piece drawn lifted off
  // its seat, the part after slid along the piece's output): a servo body of
  // the piece whose output the part after is bolted on or straddles turns
  // that part, which hangs from the piece on the servo's line; the piece's
  // own first axis then comes from the round seat of the part before, as
  // above, where one crosses that line in its middle.
  std::optional<double> clearance;
  const auto next_driven = [&]() -> std::optional<std::pair<std::size_t, std::size_t>> {
    std::set<std::string, std::less<>> parents;
    // The tree joints of each parent, in order: the only ones beside a hold.
    std::map<std::string_view, std::vector<std::size_t>> of_parent;
    for (std::size_t k = 0; k < joints.size(); ++k)
      if (!joints[k].is_loop) {
        parents.insert(joints[k].parent);
        of_parent[joints[k].parent].push_back(k);
      }
    for (std::size_t i = 0; i < joints.size(); ++i) {
      const JointPrediction& hold = joints[i];
      if (hold.is_loop || !unread(hold) || parents.count(hold.child) || followed.count(hold.child) ||
          moved.count(hold.child) || moved.count(hold.parent))
        continue;
      const AssemblyPart* piece = lookup.find(hold.child);
      const AssemblyPart* before = lookup.find(hold.parent);
      if (!piece || !before || piece == before) continue;
      const auto mb = box_of(*piece), bb = box_of(*before);
      if (!mb || !bb || !(mb->diagonal() > 0.0) || mb->diagonal() >= bb->diagonal()) continue;
      for (const std::size_t k : of_parent.at(hold.parent)) {
        const JointPrediction& beside = joints[k];
        if (k == i || beside.is_loop || beside.parent != hold.parent || beside.mimic ||
            followed.count(beside.child) || moved.count(beside.child) || !(measured_hinge(beside) || unread(beside)))
          continue;
        if (!open_unread(piece->mesh.name, beside.child)) continue;
        const AssemblyPart* after = lookup.find(beside.child);
        if (!after || after == piece || after == before) continue;
        const auto ab = box_of(*after);
        if (!ab || mb->diagonal() >= ab->diagonal()) continue;
        if (!clearance) clearance = exported_clearance(parts, joints);
        if (servo_driving(*piece, *after, *clearance)) return std::make_pair(i, k);
      }
    }
    return std::nullopt;
  };
  while (const auto found = next_driven()) {
    const auto [i, k] = *found;
    const AssemblyPart& piece = *lookup.find(joints[i].child);
    const AssemblyPart& before = *lookup.find(joints[i].parent);
    const AssemblyPart& after = *lookup.find(joints[k].child);
    const ServoDrive drive = *servo_driving(piece, after, *clearance);
    moved.insert({piece.mesh.name, before.mesh.name, after.mesh.name});
    JointPrediction on = joints[k];
    on.parent = piece.mesh.name;
    turn_revolute(on, drive.body.axis, drive.body.boss_centre, drive.fork ? kServoForkConfidence : kServoBossConfidence,
                  drive.fork ? kSourceServoFork : kSourceServoBoss,
                  "turns on the servo of the middle piece '" + piece.mesh.name + "', " +
                      (drive.fork ? "straddling it" : "bolted on its output") + ", not on '" + before.mesh.name + "'",
                  Actuation::Driven);
    const AxisLine second{drive.body.boss_centre, drive.body.axis};
    const auto mb = box_of(piece);
    const double small = mb->diagonal();
    if (auto in = loop_seat_rim(seats_of(before, piece), before, piece, second, mb->centre(), small, cross)) {
      const AxisLine first = *turning_line(*in);
      const auto [meet, apart] = nearest_between(first, second);
      if (std::abs(first.dir.dot(second.dir)) <= cross && apart <= kMiddleReach * small &&
          (meet - mb->centre()).norm() <= kMiddleCentre * small) {
        in->evidence = "the middle piece of a joint of two crossing axes, carrying '" + after.mesh.name +
                       "' on its servo: " + in->evidence;
        joints[i] = std::move(*in);
      }
    }
    // The part after follows the piece it now hangs from.
    joints.erase(joints.begin() + static_cast<std::ptrdiff_t>(k));
    joints.insert(joints.begin() + static_cast<std::ptrdiff_t>(k < i ? i : i + 1), std::move(on));
    ++hung;
  }
  return hung;
}

}  // namespace kinemora::joints
