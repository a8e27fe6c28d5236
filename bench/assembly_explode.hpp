#pragma once
// Opens a robot's joints apart by rigid moves alone: every true movable
// joint moves its child's whole subtree by the same distance along its own
// axis, so each joint's two sides stand apart while every part keeps its
// shape (many robots are exported so, their parts tens of millimetres apart
// at the joints with solid walls; moving surfaces inward instead,
// assembly_gap.hpp, turns walls thinner than the clearance inside out).
//
// The truth stays exact. A turning joint moved along its own axis keeps its
// line: the anchor slides along the line it lies on, and the axis does not
// turn. A sliding joint moved along its axis is the same joint at another
// value. The moves are applied down the tree, parent before child, with the
// pose machinery (assembly_pose.hpp): the anchors and axes of later joints
// move with their parents, so a chain of n joints moves its last body by up
// to n distances.
//
// A joint with a side that carries no object is held where it is: the
// joints of a compound hip or wrist (several axes through one point,
// massless links between) are all read between the same two bodies, and a
// move along one of their axes would take the limb off the others' lines,
// leaving the shape round about a line no true joint has.
//
// Which way along the axis: the way that opens the joint, measured on the
// meshes. The subtree that moves is tried at both signs against everything
// that stands (the rest of the robot, objects of no link included), on
// samples of every face spaced half the distance apart; the overlap of a sign
// is how many moving samples then lie within half the distance of a standing
// one. Where a part sits on its parent's face the way off the face leaves
// none near, and the way into it leaves the moving walls crossing the
// standing surface; a knuckle centred in a fork meets a cheek either way,
// and the sign with the smaller overlap is the one that touches less. The
// smaller overlap wins; on a tie (both none: parts that already stand more
// than the distance apart) the moving samples near the standing ones lie on
// one side of them along the axis, and the subtree moves further that way
// (+ when even that ties). The signs are measured on the assembly as given,
// before any joint moves, so the choice does not depend on the order the
// joints are listed in. Nothing here is drawn: one distance gives one
// assembly.
//
// What opens: faces that lie across the axis (a link seated on its
// parent's flange, a yaw joint's stacked housings) stand the distance
// apart. Surfaces round the axis (a shaft in its bore, a knuckle's drum in
// its seat) stay as near as they were, as the joint's own free slide would
// leave them; a knuckle centred in a fork meets a cheek either way, the
// lesser overlap taken. Joints with parallel axes down a chain (a finger's
// flexion joints, a leg's pitch joints) add up: the last body of the chain
// stands that many distances to the side, and at distances near a small
// part's width its knuckles leave their forks altogether.
//
// Order with the other changes of the benchmark: after any new pose (the
// signs are measured, and the axes taken, at that pose), before the gap,
// the subdivision, the scale, the turn and the shift.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "assembly_perturb.hpp"
#include "assembly_pose.hpp"

namespace kinemora::bench {

// The most pieces a triangle's edge is cut into for its samples (a triangle
// far larger than the spacing is sampled coarser).
inline constexpr int kExplodeMaxSplit = 32;

// How one joint was opened.
struct ExplodeChoice {
  std::string joint;
  int sign = 1;  // along the joint's axis as given (0: held)
  std::size_t overlap = 0, other = 0;  // moving samples near standing ones at the sign taken, and at the other
  bool by_side = false;  // the overlaps tied: taken by the side the moving parts lie on
  bool held = false;  // a side of the joint carries no object: not moved
};

struct RobotExplosion {
  RobotPose motion;  // every link's rigid motion (no joint values)
  std::vector<ExplodeChoice> choices;  // in the joints' order
};

// Points on every object's faces, at most `spacing` apart along a triangle's
// edges (its vertices, and a grid of its inside), by object in file order;
// an object is named by its "o" or "g" line as move_obj_objects names it.
inline std::vector<std::pair<std::string, std::vector<Eigen::Vector3d>>> surface_samples(const std::string& text,
                                                                                       double spacing) {
  std::vector<std::pair<std::string, std::vector<Eigen::Vector3d>>> objects;
  objects.emplace_back("", std::vector<Eigen::Vector3d>{});
  std::vector<Eigen::Vector3d> vertices;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("o ", 0) == 0 || line.rfind("g ", 0) == 0) {
      objects.emplace_back(line.substr(2), std::vector<Eigen::Vector3d>{});
    } else if (line.rfind("v ", 0) == 0) {
      std::istringstream v(line.substr(2));
      Eigen::Vector3d p;
      v >> p.x() >> p.y() >> p.z();
      vertices.push_back(p);
      objects.back().second.push_back(p);
    } else if (line.rfind("f ", 0) == 0) {
      const auto corners = perturb_detail::face_corners(line, static_cast<long long>(vertices.size()));
      auto& points = objects.back().second;
      for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
        const Eigen::Vector3d a = vertices[corners[0] - 1], b = vertices[corners[k] - 1],
                              c = vertices[corners[k + 1] - 1];
        const double longest = std::max({(b - a).norm(), (c - b).norm(), (a - c).norm()});
        const int n = std::clamp(static_cast<int>(std::ceil(longest / spacing)), 1, kExplodeMaxSplit);
        // Corners are the vertices already kept; every other grid point once.
        for (int i = 0; i <= n; ++i)
          for (int m = 0; i + m <= n; ++m) {
            if ((i == 0 && m == 0) || (i == n) || (m == n)) continue;
            points.push_back(a + (b - a) * (static_cast<double>(i) / n) + (c - a) * (static_cast<double>(m) / n));
          }
      }
    }
  }
  return objects;
}

namespace explode_detail {

// Points hashed into cubic cells of side `cell`, for "is any within `cell`" queries.
class PointGrid {
 public:
  PointGrid(const std::vector<Eigen::Vector3d>& points, double cell) : points_(points), cell_(cell) {
    for (std::size_t i = 0; i < points.size(); ++i) cells_[key(cell_of(points[i]))].push_back(i);
  }
  bool any_within(const Eigen::Vector3d& q) const {
    const Eigen::Vector3i c = cell_of(q);
    const double r2 = cell_ * cell_;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          const auto it = cells_.find(key(c + Eigen::Vector3i(dx, dy, dz)));
          if (it == cells_.end()) continue;
          for (std::size_t i : it->second)
            if ((points_[i] - q).squaredNorm() < r2) return true;
        }
    return false;
  }

 private:
  Eigen::Vector3i cell_of(const Eigen::Vector3d& p) const {
    return {static_cast<int>(std::floor(p.x() / cell_)), static_cast<int>(std::floor(p.y() / cell_)),
            static_cast<int>(std::floor(p.z() / cell_))};
  }
  static long long key(const Eigen::Vector3i& c) {
    // 21 bits a coordinate: a region of two million cells a side.
    const auto part = [](int v) { return static_cast<long long>(v & 0x1FFFFF); };
    return (part(c.x()) << 42) | (part(c.y()) << 21) | part(c.z());
  }
  const std::vector<Eigen::Vector3d>& points_;
  double cell_;
  std::unordered_map<long long, std::vector<std::size_t>> cells_;
};

}  // namespace explode_detail

// The sign along `axis` that opens a joint whose `moving` samples move
// `distance` away from the `standing` ones.
inline ExplodeChoice explode_sign(const std::vector<Eigen::Vector3d>& moving,
                                  const std::vector<Eigen::Vector3d>& standing, const Eigen::Vector3d& axis,
                                  double distance) {
  ExplodeChoice choice;
  const Eigen::Vector3d u = axis.normalized();
  const double band = distance / 2.0;
  Eigen::AlignedBox3d moving_box, standing_box;
  for (const auto& p : moving) moving_box.extend(p);
  for (const auto& p : standing) standing_box.extend(p);
  // The samples of each side within `reach` of the other's box.
  const auto near = [&](double reach, std::vector<Eigen::Vector3d>& near_moving,
                        std::vector<Eigen::Vector3d>& near_standing) {
    near_moving.clear(), near_standing.clear();
    if (moving_box.isEmpty() || standing_box.isEmpty()) return;
    const Eigen::Vector3d r = Eigen::Vector3d::Constant(reach);
    const Eigen::AlignedBox3d region =
        Eigen::AlignedBox3d(moving_box.min() - r, moving_box.max() + r)
            .intersection(Eigen::AlignedBox3d(standing_box.min() - r, standing_box.max() + r));
    if (region.isEmpty()) return;
    for (const auto& p : moving)
      if (region.contains(p)) near_moving.push_back(p);
    for (const auto& p : standing)
      if (region.contains(p)) near_standing.push_back(p);
  };
  // Only samples within reach of the other side can meet it at either sign.
  std::vector<Eigen::Vector3d> near_moving, near_standing;
  near(distance + band, near_moving, near_standing);
  std::size_t overlap[2] = {0, 0};  // at +, at -
  if (!near_moving.empty() && !near_standing.empty()) {
    const explode_detail::PointGrid grid(near_standing, band);
    for (const auto& p : near_moving) {
      overlap[0] += grid.any_within(p + distance * u) ? 1 : 0;
      overlap[1] += grid.any_within(p - distance * u) ? 1 : 0;
    }
  }
  if (overlap[0] != overlap[1]) {
    choice.sign = overlap[0] < overlap[1] ? 1 : -1;
  } else {
    choice.by_side = true;
    // Parts farther apart than the reach: the region widens until both
    // sides have samples in it.
    const double whole = (moving_box.isEmpty() || standing_box.isEmpty())
                             ? 0.0
                             : moving_box.merged(standing_box).diagonal().norm();
    for (double reach = distance + band; (near_moving.empty() || near_standing.empty()) && reach <= 2.0 * whole;
         reach *= 2.0)
      near(reach, near_moving, near_standing);
    Eigen::Vector3d mean_moving = Eigen::Vector3d::Zero(), mean_standing = Eigen::Vector3d::Zero();
    for (const auto& p : near_moving) mean_moving += p;
    for (const auto& p : near_standing) mean_standing += p;
    const double side = near_moving.empty() || near_standing.empty()
                            ? 0.0
                            : (mean_moving / static_cast<double>(near_moving.size()) -
                               mean_standing / static_cast<double>(near_standing.size()))
                                  .dot(u);
    choice.sign = side < 0.0 ? -1 : 1;
  }
  choice.overlap = overlap[choice.sign > 0 ? 0 : 1];
  choice.other = overlap[choice.sign > 0 ? 1 : 0];
  return choice;
}

// Every joint opened by `distance` (metres) on the assembly `text` as
// given (`joints` with their axes and anchors where its bodies are;
// `fixed`: (parent, child) links joined rigidly; `object_link`: object name
// -> link, objects of no link stand).
inline RobotExplosion explode(const std::string& text, const std::vector<PoseJoint>& joints,
                              const std::vector<std::pair<std::string, std::string>>& fixed,
                              const std::map<std::string, std::string>& object_link, double distance) {
  RobotExplosion out;
  if (distance == 0.0) {
    for (const PoseJoint& j : joints) out.choices.push_back({j.name, 1, 0, 0, false});
    return out;
  }
  const auto samples = surface_samples(text, distance / 2.0);
  const JointTree tree = joint_tree(joints, fixed);
  // The rigid bodies (links joined by fixed joints) that carry an object.
  const RigidBodies bodies(fixed);
  std::set<std::string> carrying;
  for (const auto& [object, link] : object_link) carrying.insert(bodies.of(link));
  for (const PoseJoint& j : joints) {
    if (!carrying.count(bodies.of(j.parent)) || !carrying.count(bodies.of(j.child))) {
      out.choices.push_back({j.name, 0, 0, 0, false, true});
      continue;
    }
    // The links the joint moves: its child and everything hung below it.
    std::set<std::string> subtree{j.child};
    std::vector<std::string> queue{j.child};
    for (std::size_t i = 0; i < queue.size(); ++i)
      if (const auto it = tree.below.find(queue[i]); it != tree.below.end())
        for (const auto& [child, via] : it->second)
          if (subtree.insert(child).second) queue.push_back(child);
    std::vector<Eigen::Vector3d> moving, standing;
    for (const auto& [name, points] : samples) {
      const auto it = object_link.find(name);
      auto& side = it != object_link.end() && subtree.count(it->second) ? moving : standing;
      side.insert(side.end(), points.begin(), points.end());
    }
    ExplodeChoice c = explode_sign(moving, standing, j.axis, distance);
    c.joint = j.name;
    out.choices.push_back(std::move(c));
  }
  std::map<std::string, int> sign;
  for (const ExplodeChoice& c : out.choices) sign[c.joint] = c.sign;
  out.motion.link_motion = move_down_tree(joints, fixed, [&](const PoseJoint& j) {
    Eigen::Isometry3d local = Eigen::Isometry3d::Identity();
    local.translation() = static_cast<double>(sign.at(j.name)) * distance * j.axis.normalized();
    return local;
  });
  return out;
}

// "name+ a/b ..." per joint: the sign taken, the overlap there and at the
// other sign, and "side" where the overlaps tied; "name held" for a joint
// left where it was.
inline std::string explode_summary(const RobotExplosion& e) {
  std::string out;
  char s[200];
  for (const ExplodeChoice& c : e.choices) {
    if (c.held)
      std::snprintf(s, sizeof s, "%s%s held", out.empty() ? "" : " ", c.joint.c_str());
    else
      std::snprintf(s, sizeof s, "%s%s%c %zu/%zu%s", out.empty() ? "" : " ", c.joint.c_str(), c.sign > 0 ? '+' : '-',
                    c.overlap, c.other, c.by_side ? " side" : "");
    out += s;
  }
  return out;
}

}  // namespace kinemora::bench
