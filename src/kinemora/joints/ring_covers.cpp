#include "kinemora/joints/ring_covers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "kinemora/disjoint_set.hpp"
#include "kinemora/features/contact_measure.hpp"
#include "kinemora/joints/infer.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::joints {
namespace {

using Vec3 = Eigen::Vector3d;

// Points of `cloud` within the close band of `other` (as the contact's close
// strength counts them: 1.5 times the larger of the close tolerance and the
// least gap; that gap to `least_gap` where given).
std::vector<Vec3> close_points(const geometry::Points& cloud, const geometry::KdTree& other, double tol,
                               double* least_gap = nullptr) {
  std::vector<double> gap(static_cast<std::size_t>(cloud.rows()));
  double least = std::numeric_limits<double>::infinity();
  for (Eigen::Index i = 0; i < cloud.rows(); ++i) {
    gap[static_cast<std::size_t>(i)] = other.nearest_distance(cloud.row(i).transpose());
    least = std::min(least, gap[static_cast<std::size_t>(i)]);
  }
  if (least_gap != nullptr) *least_gap = least;
  std::vector<Vec3> out;
  if (!std::isfinite(least)) return out;
  const double band = 1.5 * std::max(features::kCloseShare * tol, least) + 1e-9;
  for (Eigen::Index i = 0; i < cloud.rows(); ++i)
    if (gap[static_cast<std::size_t>(i)] <= band) out.push_back(cloud.row(i).transpose());
  return out;
}

// The spread of the middle half (between the quartiles): a few points of
// the cutout's edge or of a screw boss beside it do not widen it.
double spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]; };
  return at(0.75) - at(0.25);
}

// The radius of the ring `points` lie on about the line through `origin`
// along `axis` (one radius, one station, spread round it), if they do.
std::optional<double> ring_about(const std::vector<Vec3>& points, const Vec3& origin, const Vec3& axis) {
  constexpr std::size_t kLeastPoints = 12;
  if (points.size() < kLeastPoints) return std::nullopt;
  const Vec3 a = axis.normalized();
  const Vec3 u = a.unitOrthogonal(), w = a.cross(u);
  std::vector<double> radius, station;
  std::array<int, 12> sectors{};
  for (const Vec3& p : points) {
    const Vec3 d = p - origin;
    const double t = d.dot(a);
    const Vec3 across = d - t * a;
    radius.push_back(across.norm());
    station.push_back(t);
    const double angle = std::atan2(across.dot(w), across.dot(u)) + std::numbers::pi;
    sectors[static_cast<std::size_t>(std::min(11.0, std::floor(angle / (2.0 * std::numbers::pi) * 12.0)))] = 1;
  }
  std::vector<double> sorted = radius;
  std::sort(sorted.begin(), sorted.end());
  const double middle = sorted[sorted.size() / 2];
  if (!(middle > 0.0)) return std::nullopt;
  int filled = 0;
  for (int s : sectors) filled += s;
  if (spread(radius) <= kCoverRadialSpread * middle && spread(station) <= kCoverStationSpread * middle &&
      filled >= kCoverSectors)
    return middle;
  return std::nullopt;
}

bool turns(const JointPrediction& joint) {
  return (joint.kind == JointKind::REVOLUTE || joint.kind == JointKind::CONTINUOUS) && joint.axis &&
         Vec3((*joint.axis)[0], (*joint.axis)[1], (*joint.axis)[2]).norm() > 0.0;
}

Vec3 origin_of(const JointPrediction& joint) {
  return {joint.origin_xyz[0], joint.origin_xyz[1], joint.origin_xyz[2]};
}

Vec3 axis_of(const JointPrediction& joint) {
  return Vec3((*joint.axis)[0], (*joint.axis)[1], (*joint.axis)[2]).normalized();
}

// Whether two turning joints turn about one line: their directions within
// kCoverLineTurn of each other and the second's origin within `reach` of the
// first's line (one pin ringed at both its ends is one hinge, not two).
bool one_line(const JointPrediction& a, const JointPrediction& b, double reach) {
  const Vec3 u = axis_of(a), v = axis_of(b);
  if (std::abs(u.dot(v)) < std::cos(kCoverLineTurn)) return false;
  const Vec3 d = origin_of(b) - origin_of(a);
  return (d - d.dot(u) * u).norm() <= reach;
}

// Parts by mesh name; a name two parts share finds none.
std::map<std::string, std::optional<std::size_t>> parts_by_name(const std::vector<AssemblyPart>& parts) {
  std::map<std::string, std::optional<std::size_t>> index;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const auto [it, fresh] = index.emplace(parts[k].mesh.name, k);
    if (!fresh) it->second.reset();
  }
  return index;
}

std::optional<std::size_t> find_part(const std::map<std::string, std::optional<std::size_t>>& index,
                                     const std::string& name) {
  const auto it = index.find(name);
  return it == index.end() ? std::nullopt : it->second;
}

// The tree as the joints stand: its rigid bodies (the parts joined by fixed
// joints) and the parts hung below `top`, `top` among them.
struct TreeSides {
  DisjointSet bodies;
  std::vector<char> below;
};

TreeSides sides_of(std::size_t parts, const std::vector<JointPrediction>& joints,
                   const std::map<std::string, std::optional<std::size_t>>& index, std::size_t top) {
  TreeSides out{DisjointSet(parts), std::vector<char>(parts, 0)};
  std::vector<std::vector<std::size_t>> children(parts);
  for (const JointPrediction& joint : joints)
    if (const auto a = find_part(index, joint.parent), b = find_part(index, joint.child); a && b) {
      children[*a].push_back(*b);
      if (joint.kind == JointKind::FIXED) out.bodies.unite(*a, *b);
    }
  std::vector<std::size_t> stack{top};
  while (!stack.empty()) {
    const std::size_t k = stack.back();
    stack.pop_back();
    if (out.below[k]) continue;
    out.below[k] = 1;
    for (std::size_t x : children[k]) stack.push_back(x);
  }
  return out;
}

// The joint that hangs each part: part index -> joint index.
std::map<std::size_t, std::size_t> hanging_joints(const std::vector<JointPrediction>& joints,
                                                  const std::map<std::string, std::optional<std::size_t>>& index) {
  std::map<std::size_t, std::size_t> out;
  for (std::size_t j = 0; j < joints.size(); ++j)
    if (const auto c = find_part(index, joints[j].child)) out.emplace(*c, j);
  return out;
}

// A tree joint and the fixed loop joint of the part that holds its child
// change places: the loop's joint goes into the tree (the caller names its
// ends), the old joint becomes the loop, without the notes it had as a
// tree joint.
void swap_with_loop(JointPrediction& tree, JointPrediction& loop) {
  JointPrediction was = std::move(tree);
  tree = loop;
  tree.is_loop = false;
  was.is_loop = true;
  std::string().swap(was.evidence);
  loop = std::move(was);
}

}  // namespace

int rehang_ring_covers(std::vector<AssemblyPart>& parts, geometry::MeshList meshes,
                       const std::vector<features::ContactEdge>& loop_contacts,
                       std::vector<JointPrediction>& joints, std::vector<JointPrediction>* loops, double tol) {
  // Parts by name; a name two parts share is left alone.
  const auto index = parts_by_name(parts);
  const auto find = [&](const std::string& name) { return find_part(index, name); };
  const std::map<std::size_t, std::size_t> hung_by = hanging_joints(joints, index);

  int rehung = 0;
  for (std::size_t j = 0; j < joints.size(); ++j) {
    JointPrediction& cover = joints[j];
    if (cover.kind != JointKind::FIXED) continue;
    const auto c = find(cover.child), p = find(cover.parent);
    if (!c || !p) continue;
    const auto turning = hung_by.find(*p);
    if (turning == hung_by.end()) continue;
    const JointPrediction& hinge = joints[turning->second];
    if (!turns(hinge)) continue;
    const auto g = find(hinge.parent);
    if (!g) continue;
    // The hinge's parent side, as the joints stand now: every part but
    // those hung below the hinge; the parent's own body first.
    TreeSides sides = sides_of(parts.size(), joints, index, *p);
    DisjointSet& bodies = sides.bodies;
    const std::vector<char>& child_side = sides.below;
    // The cover's loop contacts: those with the parent side may hang it.
    std::vector<std::size_t> beside, touching;
    for (const features::ContactEdge& e : loop_contacts) {
      const auto a = static_cast<std::size_t>(e.parent_index), b = static_cast<std::size_t>(e.child_index);
      const std::size_t other = a == *c ? b : b == *c ? a : parts.size();
      if (other >= parts.size() || meshes[other].empty()) continue;
      touching.push_back(other);
      if (child_side[other]) continue;
      // Only a part hung before the cover (or the root): the joints stay in
      // tree order, each part's own joint ahead of its children's.
      const auto own = hung_by.find(other);
      if (own == hung_by.end() || own->second < j) beside.push_back(other);
    }
    if (beside.empty() || meshes[*c].empty() || meshes[*p].empty()) continue;
    const geometry::Points cloud = features::surface_points(meshes[*c], features::kCloudSamples);
    const auto ring = [&](std::size_t other, const JointPrediction& about) {
      return ring_about(close_points(cloud, features::cloud_tree(meshes[other], features::kCloudSamples), tol),
                        origin_of(about), axis_of(about));
    };
    const std::optional<double> first = ring(*p, hinge);
    if (!first) continue;
    // A second hinge on another line the cover rings: a part it touches
    // turning on its own joint, hung from the cover itself or from the first
    // hinge's parent side, so both hang from one body once the cover does.
    // A limb link wrapping its own hinge rings that one only.
    bool second = false;
    for (std::size_t k = 0; k < joints.size() && !second; ++k) {
      const JointPrediction& other = joints[k];
      if (k == turning->second || !turns(other) || one_line(hinge, other, *first)) continue;
      const auto op = find(other.parent), oc = find(other.child);
      if (!op || !oc || *oc == *c || meshes[*oc].empty() || (*op != *c && child_side[*op])) continue;
      if (*op != *c && std::find(touching.begin(), touching.end(), *oc) == touching.end()) continue;
      second = ring(*oc, other).has_value();
    }
    if (!second) continue;
    // The part of the parent side the cover touches most, of the hinge
    // parent's own body where it touches that.
    const std::size_t ground = bodies.find(*g);
    std::optional<std::size_t> holder;
    std::pair<bool, std::size_t> most{false, 0};
    for (std::size_t x : beside) {
      const std::pair<bool, std::size_t> touch{
          bodies.find(x) == ground,
          close_points(cloud, features::cloud_tree(meshes[x], features::kCloudSamples), tol).size()};
      if (touch.second > 0 && touch > most) most = touch, holder = x;
    }
    if (!holder) continue;
    const std::string& holder_name = parts[*holder].mesh.name;
    // The loop contact that now hangs the cover, read fixed as a loop.
    std::optional<std::size_t> loop;
    if (loops != nullptr) {
      for (std::size_t l = 0; l < loops->size(); ++l) {
        const JointPrediction& lj = (*loops)[l];
        if ((lj.parent == holder_name && lj.child == cover.child) ||
            (lj.child == holder_name && lj.parent == cover.child)) {
          loop = l;
          break;
        }
      }
      if (!loop || (*loops)[*loop].kind != JointKind::FIXED) continue;
    }
    if (loop) swap_with_loop(cover, (*loops)[*loop]);
    cover.parent = holder_name;
    cover.child = parts[*c].mesh.name;
    parts[*c].parent_index = static_cast<int>(*holder);
    ++rehung;
  }
  return rehung;
}

std::vector<std::size_t> hang_horn_loads(std::vector<AssemblyPart>& parts, const std::vector<std::size_t>& turned,
                                         std::vector<JointPrediction>& joints, std::vector<JointPrediction>& loops) {
  std::vector<std::size_t> swapped;
  if (turned.empty() || loops.empty()) return swapped;
  const auto index = parts_by_name(parts);
  const auto find = [&](const std::string& name) { return find_part(index, name); };
  const std::vector<geometry::MeshRef> meshes = part_meshes(parts);
  // The tolerance the contact tree was built with.
  const double tol = features::contact_tolerance(meshes, features::ContactTreeOptions{}.rel_tol);
  const std::map<std::size_t, std::size_t> hung_by = hanging_joints(joints, index);

  for (const std::size_t h : turned) {
    if (h >= joints.size() || !turns(joints[h])) continue;
    const JointPrediction& horn_joint = joints[h];
    const auto servo = find(horn_joint.parent), horn = find(horn_joint.child);
    if (!servo || !horn || meshes[*horn].empty()) continue;
    // The servo's side as the joints stand: the parts joined rigidly to
    // the servo part, none hung below the horn.
    TreeSides sides = sides_of(parts.size(), joints, index, *horn);
    DisjointSet& bodies = sides.bodies;
    const std::vector<char>& horn_side = sides.below;
    const std::size_t servo_body = bodies.find(*servo);
    for (std::size_t j = 0; j < joints.size(); ++j) {
      JointPrediction& load = joints[j];
      if (load.kind != JointKind::FIXED || load.parent != horn_joint.child || model::is_declared_source(load.source))
        continue;
      const auto c = find(load.child);
      if (!c || meshes[*c].empty()) continue;
      const geometry::Points cloud = features::surface_points(meshes[*c], features::kCloudSamples);
      // The loop contact read fixed with a part of the servo's body, hung
      // ahead of the load (the joints keep tree order), over the widest
      // patch that is not a ring about the horn's line.
      std::optional<std::size_t> loop;
      std::size_t holder = parts.size(), widest = 0;
      for (std::size_t l = 0; l < loops.size(); ++l) {
        const JointPrediction& lj = loops[l];
        if (lj.kind != JointKind::FIXED) continue;
        const std::string other_name = lj.parent == load.child ? lj.child : lj.child == load.child ? lj.parent : "";
        const auto x = find(other_name);
        if (!x || horn_side[*x] || bodies.find(*x) != servo_body || meshes[*x].empty()) continue;
        if (const auto own = hung_by.find(*x); own != hung_by.end() && own->second >= j) continue;
        double gap = 0.0;
        const std::vector<Vec3> patch =
            close_points(cloud, features::cloud_tree(meshes[*x], features::kCloudSamples), tol, &gap);
        // At zero gap (within the close tolerance): resting on the body, not
        // standing off it.
        if (gap > features::kCloseShare * tol || patch.size() < kHornLoadPatch || patch.size() <= widest) continue;
        if (ring_about(patch, origin_of(horn_joint), axis_of(horn_joint))) continue;
        loop = l, holder = *x, widest = patch.size();
      }
      if (!loop) continue;
      swap_with_loop(load, loops[*loop]);
      load.parent = parts[holder].mesh.name;
      load.child = parts[*c].mesh.name;
      parts[*c].parent_index = static_cast<int>(holder);
      swapped.push_back(*loop);
    }
  }
  return swapped;
}

}  // namespace kinemora::joints
