/*
 * Decides from mesh geometry which way a revolute joint turns its parts toward the centre of the
 * grip, and flips one-sided corpus ranges that lie on the other side. A Tree built over the parts
 * and joints groups links into bodies and sums the surface each joint carries as area plus moment.
 * The sign test climbs from the joint's parent to a body with at least two branches, then compares
 * the motion of the joint's own centroid with the direction to the mean finger centroid. Any
 * doubtful reading gives no sign, and that joint's range stays as it was. The pass over all joints
 * reads every sign first and only then edits the limits.
 */
#include "kinemora/joints/closing_side.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <Eigen/Geometry>

#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/part_lookup.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::joints {

namespace {

using geometry::Vec3;

// Floor for areas and vector lengths before they are divided by. The tests are written as !(x >
// kTiny), so a NaN fails them too.
constexpr double kTiny = 1e-12;

// A weighted point: a surface's area and area-weighted sum of face centroids.
struct Surface {
  double area = 0.0;
  Vec3 moment = Vec3::Zero();

  // Because the moment is kept undivided, surfaces merge by plain addition and the centre comes
  // out weighted by area, whatever the order.
  void add(const Surface& o) {
    area += o.area;
    moment += o.moment;
  }
  // Divides by the area, so callers first check that area exceeds kTiny.
  Vec3 centre() const { return moment / area; }
};

Surface surface_of(const PartMesh& mesh) {
  Surface s;
  const auto& v = mesh.vertices;
  const auto& f = mesh.faces;
  for (Eigen::Index k = 0; k < f.rows(); ++k) {
    const Eigen::Index a = f(k, 0), b = f(k, 1), c = f(k, 2);
    // A face with an index outside the vertex rows is skipped, so a damaged mesh still yields the
    // surface of its other faces.
    if (std::min({a, b, c}) < 0 || std::max({a, b, c}) >= v.rows()) continue;
    const Vec3 p = v.row(a).transpose(), q = v.row(b).transpose(), r = v.row(c).transpose();
    // Half the cross product's length is the triangle's area: (0,0,0), (2,0,0), (0,2,0) give 2,
    // and a moment of 2 times the centroid (2/3, 2/3, 0).
    const double area = 0.5 * (q - p).cross(r - p).norm();
    if (!std::isfinite(area)) continue;
    s.area += area;
    s.moment += area * (p + q + r) / 3.0;
  }
  return s;
}

// The joints as a tree of links and of bodies (links joined by fixed joints).
class Tree {
 public:
  Tree(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints)
      : joints_(joints), lookup_(parts) {
    // Joints are stored by index, so the tree holds for as long as the vector keeps its order. If
    // two joints name the same child, emplace keeps the first as the one entering it.
    for (std::size_t i = 0; i < joints.size(); ++i) {
      if (joints[i].is_loop) continue;
      children_[joints[i].parent].push_back(i);
      entering_.emplace(joints[i].child, i);
    }
  }

  // The links of the body holding `link`: those fixed joints join to it.
  std::set<std::string> body(const std::string& link) const {
    std::set<std::string> links{link};
    std::vector<std::string> queue{link};
    for (std::size_t q = 0; q < queue.size(); ++q) {
      const std::string here = queue[q];
      std::vector<std::string> next;
      if (const auto it = children_.find(here); it != children_.end())
        for (std::size_t i : it->second)
          if (joints_[i].kind == JointKind::FIXED) next.push_back(joints_[i].child);
      // Fixed joints are followed upward as well as downward, so a tree body comes out the same
      // from whichever of its links the search starts.
      if (const auto it = entering_.find(here); it != entering_.end() && joints_[it->second].kind == JointKind::FIXED)
        next.push_back(joints_[it->second].parent);
      for (auto& n : next)
        if (links.insert(n).second) queue.push_back(n);
    }
    return links;
  }

  // The movable one-axis joints hanging from the body, and the movable joint
  // entering it (none at the root).
  std::vector<std::size_t> branches(const std::set<std::string>& body) const {
    std::vector<std::size_t> out;
    for (const auto& link : body)
      if (const auto it = children_.find(link); it != children_.end())
        for (std::size_t i : it->second)
          if (is_single_axis(joints_[i].kind) && !body.count(joints_[i].child)) out.push_back(i);
    // The body iterates by link name; sorting restores joint order.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::optional<std::size_t> entering(const std::set<std::string>& body) const {
    for (const auto& link : body)
      if (const auto it = entering_.find(link);
          it != entering_.end() && joints_[it->second].kind != JointKind::FIXED && !body.count(joints_[it->second].parent))
        return it->second;
    return std::nullopt;
  }

  // The surface of the body's parts.
  Surface surface(const std::set<std::string>& body) const {
    Surface s;
    for (const auto& link : body)
      if (const AssemblyPart* p = lookup_.find(link)) s.add(surface_of(p->mesh));
    return s;
  }

  // The surface of every part the joint carries; each asked once.
  Surface carried(std::size_t joint) const {
    // Cached by joint index, since testing each finger of a hand asks again for the surfaces of
    // all its siblings.
    if (const auto it = carried_.find(joint); it != carried_.end()) return it->second;
    Surface s;
    // The seen set keeps a link from being counted twice and ends the walk if joints form a cycle.
    std::set<std::string> seen{joints_[joint].child};
    std::vector<std::string> queue{joints_[joint].child};
    for (std::size_t q = 0; q < queue.size(); ++q) {
      if (const AssemblyPart* p = lookup_.find(queue[q])) s.add(surface_of(p->mesh));
      if (const auto it = children_.find(queue[q]); it != children_.end())
        for (std::size_t i : it->second)
          if (seen.insert(joints_[i].child).second) queue.push_back(joints_[i].child);
    }
    carried_.emplace(joint, s);
    return s;
  }

 private:
  const std::vector<JointPrediction>& joints_;
  PartLookup lookup_;
  std::map<std::string, std::vector<std::size_t>> children_;
  std::map<std::string, std::size_t> entering_;
  mutable std::map<std::size_t, Surface> carried_;
};

Vec3 as_vec(const Triple& t) { return Vec3(t[0], t[1], t[2]); }

// The axis and origin are combined with mesh centroids without any rotation, which is why a turned
// joint frame is refused.
bool unturned(const JointPrediction& j) {
  return std::abs(j.origin_rpy[0]) < 1e-9 && std::abs(j.origin_rpy[1]) < 1e-9 && std::abs(j.origin_rpy[2]) < 1e-9;
}

std::optional<double> closing_sign_in(const Tree& tree, const std::vector<JointPrediction>& joints, std::size_t i) {
  const JointPrediction& j = joints[i];
  if (j.kind != JointKind::REVOLUTE || !j.axis || j.is_loop || !unturned(j)) return std::nullopt;
  const Vec3 axis = as_vec(*j.axis);
  if (!(axis.norm() > kTiny)) return std::nullopt;
  const Vec3 a = axis.normalized();
  // The hand: the nearest body at or above the parent with two fingers or more.
  std::vector<std::size_t> fingers;
  std::set<std::string> body = tree.body(j.parent);
  // The count bounds the climb, so joints forming a cycle cannot keep it going. On success, body
  // is left as the hand whose surface is read further down.
  for (std::size_t guard = 0; guard <= joints.size(); ++guard) {
    fingers = tree.branches(body);
    if (fingers.size() >= 2) break;
    fingers.clear();
    const auto up = tree.entering(body);
    if (!up) break;
    body = tree.body(joints[*up].parent);
  }
  if (fingers.empty()) return std::nullopt;
  std::vector<Vec3> tips;
  for (std::size_t f : fingers) {
    const Surface s = tree.carried(f);
    if (!(s.area > kTiny)) return std::nullopt;
    tips.push_back(s.centre());
  }
  // Fingers that close on each other stand apart across the hinge line, not
  // side by side along it as the fingers of an open hand in a row do.
  double along = 0.0, across = 0.0;
  // With the axis along z, tips at x = -0.03 and 0.03 give along 0 and across 0.06, which passes;
  // the same spacing along z gives across 0 and no sign.
  for (const Vec3& p : tips)
    for (const Vec3& q : tips) {
      const Vec3 d = q - p;
      along = std::max(along, std::abs(d.dot(a)));
      across = std::max(across, (d - d.dot(a) * a).norm());
    }
  if (!(across > kAcrossShare * along)) return std::nullopt;
  Vec3 centre = Vec3::Zero();
  for (const Vec3& p : tips) centre += p;
  // An unweighted mean: a large finger pulls the grip's centre no more than a small one.
  centre /= static_cast<double>(tips.size());
  const Surface own = tree.carried(i);
  const Surface hand = tree.surface(body);
  if (!(own.area > kTiny) || !(hand.area > kTiny)) return std::nullopt;
  const Vec3 c = own.centre();
  // A finger reaches out from its hand: what its joint carries lies beyond
  // the hinge. A joint the tree hung toward the hand (a knuckle hung from
  // the finger it drives) turns its parts the other way round.
  if (!((c - hand.centre()).norm() > (as_vec(j.origin_xyz) - hand.centre()).norm())) return std::nullopt;
  Vec3 arm = c - as_vec(j.origin_xyz);
  arm -= arm.dot(a) * a;
  Vec3 toward = centre - c;
  toward -= toward.dot(a) * a;
  // The direction the centroid moves under a positive turn. With axis y, hinge (0.04,0,0) and
  // centroid (0.04,0,0.1), arm is (0,0,0.1) and motion points to +x; a grip centre at (0,0,0.1)
  // lies toward -x, so the cosine is -1 and the closing turn is negative.
  const Vec3 motion = a.cross(arm);
  if (!(motion.norm() > kTiny) || !(toward.norm() > kTiny)) return std::nullopt;
  const double cosine = motion.dot(toward) / (motion.norm() * toward.norm());
  if (!std::isfinite(cosine) || std::abs(cosine) < kClosingCos) return std::nullopt;
  return cosine > 0.0 ? 1.0 : -1.0;
}

}  // namespace

// For (-0.02, 0.8), big is 0.8 and small 0.02, within 5% (0.04), giving {0.8, +1}; (-0.1, 0.8)
// gives none. An empty range such as (0, 0) fails lo < hi.
std::optional<std::pair<double, double>> one_sided_travel(const std::pair<double, double>& range) {
  const auto [lo, hi] = range;
  if (!(lo <= 0.0 && 0.0 <= hi && lo < hi)) return std::nullopt;
  const double big = std::max(-lo, hi), small = std::min(-lo, hi);
  if (small > kOneSidedShare * big) return std::nullopt;
  return std::pair{big, hi >= -lo ? 1.0 : -1.0};
}

std::optional<double> closing_sign(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                                   std::size_t i) {
  if (i >= joints.size()) return std::nullopt;
  // Builds a fresh tree on each call; the pass below shares one across all joints.
  return closing_sign_in(Tree(parts, joints), joints, i);
}

std::vector<std::string> put_fingers_on_closing_side(const std::vector<AssemblyPart>& parts,
                                                     std::vector<JointPrediction>& joints) {
  std::vector<std::string> mirrored;
  std::vector<std::pair<std::size_t, double>> sides;
  {
    const Tree tree(parts, joints);
    for (std::size_t i = 0; i < joints.size(); ++i) {
      const JointPrediction& j = joints[i];
      if (j.mimic || !j.limits || model::is_declared_source(j.source)) continue;
      const std::string source = j.limits_source.value_or("");
      // Skipping ranges that already carry the suffix means a second run neither mirrors them
      // again nor appends it twice.
      if (!source.starts_with("corpus:motion(") || source.find(kClosingSideSuffix) != std::string::npos) continue;
      // This cheap test runs before the geometry is read. It also guarantees that the dereference
      // in the second loop finds a value, as limits do not change in between.
      if (!one_sided_travel(*j.limits)) continue;
      if (const auto side = closing_sign_in(tree, joints, i)) sides.emplace_back(i, *side);
    }
  }
  for (const auto& [i, side] : sides) {
    JointPrediction& j = joints[i];
    if (one_sided_travel(*j.limits)->second != side) {
      // Negating swaps the bounds' roles, so they trade places to keep lower before upper: (-0.02,
      // 0.8) becomes (-0.8, 0.02).
      j.limits = std::pair{-j.limits->second, -j.limits->first};
      mirrored.push_back(j.child);
    }
    // Appended even when the range already lay on the closing side, since the side has now been
    // confirmed by geometry.
    j.limits_source = j.limits_source.value_or("") + kClosingSideSuffix;
  }
  return mirrored;
}

}  // namespace kinemora::joints
