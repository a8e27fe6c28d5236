/*
 * Finds joint values that bring the tip of a URDF arm to a target point; the tip's orientation is
 * not considered. The text is read twice, once for links and joints and once for centres of mass,
 * and both feed one chain from a base link to a chosen leaf, whose centre of mass is the tip. A
 * damped least-squares solver works on that chain, first from the zero pose, then from random
 * starts while the target is not reached. The chain query and the solve build the chain the same
 * way, so names and values match in order.
 */
#include "kinemora/kinematics/ik.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <pugixml.hpp>

#include "kinemora/engine/urdf_lenient.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/number_lists.hpp"

namespace kinemora::kinematics {
namespace {

enum class Motion { None, Turn, Slide };

struct ChainJoint {
  Eigen::Isometry3d origin = Eigen::Isometry3d::Identity();
  Eigen::Vector3d axis = Eigen::Vector3d::UnitX();
  Motion motion = Motion::None;
  double lower = -std::numeric_limits<double>::infinity();
  double upper = std::numeric_limits<double>::infinity();
};

// Any other type, such as fixed, floating or planar, counts as rigid and stays at its origin.
Motion motion_of(const std::string& type) {
  if (type == "revolute" || type == "continuous") return Motion::Turn;
  if (type == "prismatic") return Motion::Slide;
  return Motion::None;
}

// Takes the first link in document order that no joint names as its child. The fallback calls
// front(), so the list must not be empty; build_chain checks that first.
std::string default_base(const engine::LooseUrdf& urdf) {
  std::set<std::string> children;
  for (const auto& j : urdf.joints) children.insert(j.child);
  for (const auto& l : urdf.links)
    if (!children.count(l.name)) return l.name;
  return urdf.links.front().name;  // every link is a child: a cycle; start at the first
}

// joints keeps the rigid joints too, since their origins shape the pose; names.movable_joints
// lists just the moving ones, in the same order.
struct Chain {
  std::vector<ChainJoint> joints;
  IkChain names;
};

using Centres = std::map<std::string, Eigen::Vector3d>;

// Every link's <inertial><origin xyz> (the first link of a name wins); a link
// without one is absent.
Centres centres_of_mass(const std::string& urdf_text) {
  Centres out;
  pugi::xml_document doc;
  if (!doc.load_buffer(urdf_text.data(), urdf_text.size())) return out;
  for (const auto node : doc.child("robot").children("link")) {
    // pugixml gives an empty handle for a missing child and lets it be queried further, so the one
    // test below covers a link without inertial as well as one without origin.
    const auto origin = node.child("inertial").child("origin");
    if (!origin) continue;
    const auto xyz = parse_floats(origin.attribute("xyz").as_string(""), 3, 0.0);
    out.emplace(node.attribute("name").value(), Eigen::Vector3d(xyz[0], xyz[1], xyz[2]));
  }
  return out;
}

// The point is in the link's own frame; without a centre of mass it is that frame's origin.
Eigen::Vector3d tip_point_of(const Centres& centres, const std::string& link) {
  const auto it = centres.find(link);
  return it == centres.end() ? Eigen::Vector3d::Zero() : it->second;
}

// A joint on the way down, in the base frame at the zero pose.
struct PosedAxis {
  Eigen::Vector3d point, axis;
  bool turns = false;
};

// The path from `link` (posed at `frame`) to the leaf the chain should end
// at: the most movable joints on the way, then the most the joints can move
// the leaf's tip (the sum of its distances from the turning axes, plus one
// per slide); equal measures (to 1e-9) keep the first leaf in document
// order. `visited` stops at joint cycles.
struct Reach {
  std::vector<const engine::LooseJoint*> path;
  // -1 means no leaf found yet, so the first branch wins even with no movable joint.
  int movable = -1;
  double lever = 0.0;
  bool beats(const Reach& o) const { return movable != o.movable ? movable > o.movable : lever > o.lever + 1e-9; }
};
// Walks depth first. `above` is the stack of moving joints between the starting link and this one;
// a leaf is measured against it, and on the way back each level puts its own joint in front of the
// path. The path points into urdf.joints, so urdf must outlive it.
Reach best_leaf(const engine::LooseUrdf& urdf, const Centres& centres, const std::string& link,
                const Eigen::Isometry3d& frame, std::vector<PosedAxis>& above, std::set<std::string>& visited) {
  Reach best;
  for (const auto& j : urdf.joints) {
    if (j.parent != link || visited.count(j.child)) continue;
    // Marks are not taken back, so a link reached by two joints belongs to the first one walked,
    // and a link whose children are all marked is measured as a leaf.
    visited.insert(j.child);
    const Eigen::Isometry3d at = frame * j.origin;
    const bool moves = motion_of(j.type) != Motion::None;
    if (moves) {
      const Eigen::Vector3d axis = j.axis && j.axis->norm() > 0.0 ? j.axis->normalized() : Eigen::Vector3d::UnitX();
      above.push_back({at.translation(), at.linear() * axis, motion_of(j.type) == Motion::Turn});
    }
    Reach below = best_leaf(urdf, centres, j.child, at, above, visited);
    // Undoes the push above, so the next sibling is measured against its own ancestors only.
    if (moves) above.pop_back();
    below.path.insert(below.path.begin(), &j);
    if (below.beats(best)) best = std::move(below);
  }
  if (best.movable < 0) {  // a leaf
    const Eigen::Vector3d tip = frame * tip_point_of(centres, link);
    best.movable = static_cast<int>(above.size());
    // The cross product with a unit axis is the distance from its line: for an axis along z
    // through the origin and a tip at (0.3, 0.4, 0.2) it is 0.5, and one slide on the way makes
    // the lever 1.5.
    for (const auto& a : above) best.lever += a.turns ? (tip - a.point).cross(a.axis).norm() : 1.0;
  }
  return best;
}

Chain build_chain(const engine::LooseUrdf& urdf, const Centres& centres,
                  const std::vector<std::string>& base_elements) {
  if (urdf.links.empty()) throw std::runtime_error("the URDF has no link");
  std::set<std::string> links;
  for (const auto& l : urdf.links) links.insert(l.name);
  std::string link = base_elements.empty() ? default_base(urdf) : base_elements.front();
  if (!links.count(link)) throw std::invalid_argument("base link '" + link + "' is not a link of the URDF");
  Chain chain;
  chain.names.base = link;

  std::vector<const engine::LooseJoint*> path;
  // Odd places hold joint names, even ones link names. With {"base", "j1", "arm", "j2"} the loop
  // takes j1 at i = 1 and checks that it leads to arm, then takes j2 at i = 3, with no link after
  // it to check; the leaf search goes on from j2's child.
  for (std::size_t i = 1; i < base_elements.size(); i += 2) {
    const auto it = std::find_if(urdf.joints.begin(), urdf.joints.end(), [&](const engine::LooseJoint& j) {
      return j.name == base_elements[i] && j.parent == link;
    });
    if (it == urdf.joints.end())
      throw std::invalid_argument("joint '" + base_elements[i] + "' does not leave link '" + link + "'");
    if (i + 1 < base_elements.size() && it->child != base_elements[i + 1])
      throw std::invalid_argument("joint '" + it->name + "' leads to '" + it->child + "', not '" +
                                  base_elements[i + 1] + "'");
    path.push_back(&*it);
    link = it->child;
  }
  // The base and the given links are marked before the search, so a loop of joints cannot lead it
  // back into them. frame ends as the pose of the last given link with every joint at zero.
  std::set<std::string> visited{chain.names.base};
  Eigen::Isometry3d frame = Eigen::Isometry3d::Identity();
  for (const auto* j : path) {
    visited.insert(j->child);
    frame = frame * j->origin;
  }
  std::vector<PosedAxis> above;  // the given joints weigh every leaf below them alike
  for (const auto* j : best_leaf(urdf, centres, link, frame, above, visited).path) {
    path.push_back(j);
    link = j->child;
  }

  chain.names.tip = link;
  const Eigen::Vector3d tip = tip_point_of(centres, link);
  chain.names.tip_point = {tip[0], tip[1], tip[2]};
  for (const auto* j : path) {
    ChainJoint c;
    c.origin = j->origin;
    c.motion = motion_of(j->type);
    if (j->axis && j->axis->norm() > 0.0) c.axis = j->axis->normalized();
    // A continuous joint turns without end, so limits written on one are ignored.
    if (c.motion != Motion::None && j->type != "continuous") {
      const double lo = j->lower.value_or(-std::numeric_limits<double>::infinity());
      const double hi = j->upper.value_or(std::numeric_limits<double>::infinity());
      // A range written backwards (or a zero range, which URDF tools read as
      // "no limit") leaves the joint free rather than locking it.
      if (lo < hi) {
        c.lower = lo;
        c.upper = hi;
      }
    }
    if (c.motion != Motion::None) chain.names.movable_joints.push_back(j->name);
    chain.joints.push_back(c);
  }
  return chain;
}

class Solver {
 public:
  // movable_ maps a place in q to a place in the chain: for a rigid joint, a turn and a slide it
  // is {1, 2}, so q[0] drives the turn.
  Solver(std::vector<ChainJoint> chain, const std::array<double, 3>& tip_point)
      : chain_(std::move(chain)), tip_point_(tip_point[0], tip_point[1], tip_point[2]) {
    for (std::size_t i = 0; i < chain_.size(); ++i)
      if (chain_[i].motion != Motion::None) movable_.push_back(i);
  }

  std::size_t dof() const { return movable_.size(); }

  // The tip position and the 3 x dof position Jacobian at q.
  Eigen::Vector3d tip(const Eigen::VectorXd& q, Eigen::Matrix3Xd* jacobian = nullptr) const {
    Eigen::Isometry3d frame = Eigen::Isometry3d::Identity();
    std::vector<Eigen::Vector3d> points, axes;
    std::size_t k = 0;
    for (const auto& c : chain_) {
      frame = frame * c.origin;
      if (c.motion == Motion::None) continue;
      // Axis and point are taken before the joint's own motion, which is enough: a turn leaves its
      // line in place and a slide keeps its direction.
      const Eigen::Vector3d axis = frame.linear() * c.axis;
      points.push_back(frame.translation());
      axes.push_back(axis);
      if (c.motion == Motion::Turn)
        frame = frame * Eigen::AngleAxisd(q[static_cast<Eigen::Index>(k)], c.axis);
      else
        frame = frame * Eigen::Translation3d(q[static_cast<Eigen::Index>(k)] * c.axis);
      ++k;
    }
    const Eigen::Vector3d p = frame * tip_point_;
    if (jacobian) {
      jacobian->resize(3, static_cast<Eigen::Index>(dof()));
      for (std::size_t i = 0; i < dof(); ++i) {
        const auto col = static_cast<Eigen::Index>(i);
        // Each column is the tip's velocity per unit of that joint. A turn about z through the
        // origin with the tip at (1, 0, 0) gives (0, 1, 0); a slide gives its axis wherever the
        // tip is.
        jacobian->col(col) =
            chain_[movable_[i]].motion == Motion::Turn ? Eigen::Vector3d(axes[i].cross(p - points[i])) : axes[i];
      }
    }
    return p;
  }

  // std::clamp needs lower <= upper; build_chain stores a range only when lo < hi and otherwise
  // leaves both ends infinite.
  void clamp(Eigen::VectorXd& q) const {
    for (std::size_t i = 0; i < dof(); ++i) {
      const auto& c = chain_[movable_[i]];
      const auto row = static_cast<Eigen::Index>(i);
      q[row] = std::clamp(q[row], c.lower, c.upper);
    }
  }

  // Levenberg-Marquardt from q; returns the remaining distance.
  double descend(Eigen::VectorXd& q, const Eigen::Vector3d& target, double tolerance) const {
    clamp(q);
    Eigen::Matrix3Xd jacobian;
    Eigen::Vector3d error = target - tip(q, &jacobian);
    double lambda = 1e-2;
    for (int iteration = 0; iteration < 300 && error.norm() > tolerance; ++iteration) {
      // This form stays 3 x 3 whatever the number of joints, and the damping keeps it solvable
      // where the Jacobian loses rank, as with fewer than three joints or an arm stretched
      // straight.
      const Eigen::Matrix3d damped = jacobian * jacobian.transpose() + lambda * lambda * Eigen::Matrix3d::Identity();
      Eigen::VectorXd candidate = q + jacobian.transpose() * damped.ldlt().solve(error);
      clamp(candidate);
      Eigen::Matrix3Xd candidate_jacobian;
      const Eigen::Vector3d candidate_error = target - tip(candidate, &candidate_jacobian);
      // Only a step that shortens the distance is kept, so the result is never farther off than
      // the clamped start. A rejected step leaves error and Jacobian as they were and is retried
      // with more damping, hence shorter; from 0.01, fourteen rejections in a row pass 1e6 and end
      // the loop.
      if (candidate_error.norm() < error.norm()) {
        q = std::move(candidate);
        error = candidate_error;
        jacobian = std::move(candidate_jacobian);
        lambda = std::max(lambda * 0.5, 1e-9);
      } else {
        lambda *= 4.0;
        if (lambda > 1e6) break;  // stuck at a limit or a local minimum
      }
    }
    return error.norm();
  }

  // A start drawn inside the limits (a turn of +-pi where a joint has none,
  // +-0.5 m for an unlimited slide).
  Eigen::VectorXd draw(std::mt19937_64& rng) const {
    Eigen::VectorXd q(static_cast<Eigen::Index>(dof()));
    for (std::size_t i = 0; i < dof(); ++i) {
      const auto& c = chain_[movable_[i]];
      const double span = c.motion == Motion::Turn ? M_PI : 0.5;
      const double lo = std::isfinite(c.lower) ? c.lower : -span;
      const double hi = std::isfinite(c.upper) ? c.upper : span;
      q[static_cast<Eigen::Index>(i)] = std::uniform_real_distribution<double>(lo, hi)(rng);
    }
    return q;
  }

 private:
  std::vector<ChainJoint> chain_;
  Eigen::Vector3d tip_point_;
  std::vector<std::size_t> movable_;
};

}  // namespace

bool ik_available() noexcept { return true; }

IkChain ik_chain(const std::string& urdf_text, const std::vector<std::string>& base_elements) {
  return build_chain(engine::parse_urdf_loosely(urdf_text), centres_of_mass(urdf_text), base_elements).names;
}

// Returns the closest pose found, in the order of movable_joints: an unreachable target raises no
// error, so a caller that must know has to compare the tip itself. The result is empty when no
// joint moves.
std::vector<double> solve_ik_text(const std::string& urdf_text, const std::array<double, 3>& target_xyz,
                                  const std::vector<std::string>& base_elements) {
  for (double v : target_xyz)
    if (!std::isfinite(v)) throw std::invalid_argument("the target must hold three finite numbers");
  Chain chain = build_chain(engine::parse_urdf_loosely(urdf_text), centres_of_mass(urdf_text), base_elements);
  const Solver solver(std::move(chain.joints), chain.names.tip_point);
  if (solver.dof() == 0) return {};
  const Eigen::Vector3d target(target_xyz[0], target_xyz[1], target_xyz[2]);
  constexpr double kTolerance = 1e-7;
  constexpr int kStarts = 24;

  // The zero pose is the first start, but descend clamps it: a joint limited to 0.5 to 1 begins at
  // 0.5.
  Eigen::VectorXd best = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(solver.dof()));
  double best_distance = solver.descend(best, target, kTolerance);
  std::mt19937_64 rng(0x6b696e656d6f7261ULL);  // fixed: the same request gets the same answer
  for (int start = 0; start < kStarts && best_distance > kTolerance; ++start) {
    Eigen::VectorXd q = solver.draw(rng);
    const double distance = solver.descend(q, target, kTolerance);
    // Strictly closer, so on a tie the earlier start stays, the zero pose before the random ones.
    if (distance < best_distance) {
      best_distance = distance;
      best = std::move(q);
    }
  }
  return std::vector<double>(best.data(), best.data() + best.size());
}

std::vector<double> solve_ik(const std::filesystem::path& urdf_path, const std::array<double, 3>& target_xyz,
                             const std::vector<std::string>& base_elements) {
  return solve_ik_text(read_text_file(urdf_path), target_xyz, base_elements);
}

}  // namespace kinemora::kinematics
