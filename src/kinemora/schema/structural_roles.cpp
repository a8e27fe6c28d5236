/*
 * Works out a body layout from centroids, vertex extents and joint links. mirror_axis picks the
 * symmetry plane, vertical_axis the long direction, and the bulkiest part near the plane becomes
 * the reference for up and down. Central roles are handed out first, then each limb root beside
 * the centre is expanded by descendants and passed to assign_limb. Both steps write into one map
 * with emplace, so the earlier assignment of a name stands. Centroids, volumes and flags share the
 * part index; idx translates joint names into it.
 */
#include "kinemora/schema/structural_roles.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <unordered_set>

#include "kinemora/geometry/measure.hpp"

namespace kinemora::schema {
namespace {

Vec3 reflected(const Vec3& c, const MirrorPlane& plane) {
  Vec3 r = c;
  r[plane.axis] = 2.0 * plane.coord - c[plane.axis];
  return r;
}

// Distance from part i's reflection to the nearest centroid strictly on the
// other side of the plane; infinity when there is none. One row at a time.
double nearest_twin_distance(const std::vector<Vec3>& cents, std::size_t i, const MirrorPlane& plane) {
  const double si = cents[i][plane.axis] - plane.coord;
  const Vec3 r = reflected(cents[i], plane);
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t j = 0; j < cents.size(); ++j) {
    const double sj = cents[j][plane.axis] - plane.coord;
    // The product of the signed distances is negative only for opposite sides, so a part on the
    // plane (0) matches nothing and keeps infinity, which fails the tolerance tests of the
    // callers.
    if (j == i || !(si * sj < 0.0)) continue;
    best = std::min(best, (cents[j] - r).norm());
  }
  return best;
}

// half returns the largest distance from the plane, the scale of the central band. When every
// centroid lies on the plane it becomes 1.0, a positive scale under which all the zero offsets
// count as central.
std::vector<double> offsets(const std::vector<Vec3>& cents, const MirrorPlane& plane, double& half) {
  std::vector<double> off(cents.size());
  half = 0.0;
  for (std::size_t i = 0; i < cents.size(); ++i) {
    off[i] = std::abs(cents[i][plane.axis] - plane.coord);
    half = std::max(half, off[i]);
  }
  if (half == 0.0) half = 1.0;
  return off;
}

}  // namespace

std::vector<Vec3> part_centroids(const std::vector<AssemblyPart>& parts) {
  std::vector<Vec3> out;
  out.reserve(parts.size());
  for (const auto& p : parts) out.push_back(geometry::vertex_mean(p.mesh.vertices));
  return out;
}

std::vector<Vec3> part_spans(const std::vector<AssemblyPart>& parts) {
  std::vector<Vec3> out;
  out.reserve(parts.size());
  for (const auto& p : parts) out.push_back(geometry::vertex_extents(p.mesh.vertices));
  return out;
}

double volume_figure(const Vec3& spans) {
  return std::max(spans[0], 1e-9) * std::max(spans[1], 1e-9) * std::max(spans[2], 1e-9);
}

int vertical_axis(const Vec3& extents, int mirror_axis) {
  int best = -1;
  for (int a = 0; a < 3; ++a) {
    if (a == mirror_axis) continue;
    if (best < 0 || extents[a] > extents[best]) best = a;
  }
  return best;
}

Triple unit_axis(int i) {
  Triple t{0.0, 0.0, 0.0};
  t.at(static_cast<std::size_t>(i)) = 1.0;
  return t;
}

std::optional<MirrorPlane> mirror_axis(const std::vector<Vec3>& cents, double diag) {
  if (cents.size() < 4 || !(diag > 0.0)) return std::nullopt;
  const double tol = kPairTolFrac * diag;
  std::optional<MirrorPlane> best;
  double best_score = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    double lo = cents[0][axis], hi = cents[0][axis];
    for (const auto& c : cents) {
      lo = std::min(lo, c[axis]);
      hi = std::max(hi, c[axis]);
    }
    const MirrorPlane plane{axis, (lo + hi) / 2.0};
    double half = 0.0;
    const std::vector<double> off = offsets(cents, plane, half);
    std::size_t n_lat = 0, paired = 0;
    for (std::size_t i = 0; i < cents.size(); ++i) {
      // Parts in the central band are left out of the share, since a part near the plane need not
      // have a twin and would lower the score of a symmetric body.
      if (!(off[i] > kCentralFrac * half)) continue;
      ++n_lat;
      if (nearest_twin_distance(cents, i, plane) < tol) ++paired;
    }
    if (n_lat < 2) continue;
    // Six lateral parts of which four have a twin score 4 / 6 = 0.67 and pass; one of six scores
    // 0.17 and does not. The strict comparison with best_score leaves a tie with the earlier axis.
    const double score = static_cast<double>(paired) / static_cast<double>(n_lat);
    if (score >= kMinPairedFrac && score > best_score) {
      best_score = score;
      best = plane;
    }
  }
  return best;
}

std::vector<bool> mirror_pairs(const std::vector<Vec3>& cents, const MirrorPlane& plane, double tol) {
  std::vector<bool> out(cents.size());
  for (std::size_t i = 0; i < cents.size(); ++i) out[i] = nearest_twin_distance(cents, i, plane) < tol;
  return out;
}

KinematicTree kinematic_tree(const std::vector<JointPrediction>& joints) {
  KinematicTree t;
  for (const auto& j : joints) {
    t.children[j.parent].push_back(j.child);
    t.parent[j.child] = j.parent;
  }
  return t;
}

// Names are marked when popped, not when pushed, so a name may wait on the stack twice but is
// listed once, and a cycle ends.
std::vector<std::string> descendants(const std::string& root, const KinematicTree& tree) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    std::string name = std::move(stack.back());
    stack.pop_back();
    if (!seen.insert(name).second) continue;
    out.push_back(name);
    auto it = tree.children.find(name);
    if (it != tree.children.end())
      for (const auto& c : it->second) stack.push_back(c);
  }
  return out;
}

// For joints hip to knee to ankle, the depth of ankle from hip is 2 and that of hip itself is 0.
// When root is not above node, the count runs to the topmost name reached.
int depth_from(const std::string& root, const std::string& node, const KinematicTree& tree) {
  int depth = 0;
  std::unordered_set<std::string> visited;
  std::string cur = node;
  while (cur != root) {
    auto it = tree.parent.find(cur);
    if (it == tree.parent.end() || !visited.insert(cur).second) break;
    cur = it->second;
    ++depth;
  }
  return depth;
}

double chain_span(const std::vector<std::string>& chain, const std::vector<AssemblyPart>& parts,
                  const std::unordered_map<std::string, std::size_t>& idx) {
  if (chain.empty()) return 0.0;
  Vec3 lo = Vec3::Constant(std::numeric_limits<double>::infinity());
  Vec3 hi = -lo;
  bool any = false;
  for (const auto& name : chain) {
    auto it = idx.find(name);
    // One unknown name makes the span 0.0, which the limb test reads as too short; a part with no
    // vertices is merely skipped.
    if (it == idx.end() || it->second >= parts.size()) return 0.0;
    const Vertices& v = parts[it->second].mesh.vertices;
    if (v.rows() == 0) continue;
    lo = lo.cwiseMin(v.colwise().minCoeff().transpose());
    hi = hi.cwiseMax(v.colwise().maxCoeff().transpose());
    any = true;
  }
  // Without the flag, a chain of empty meshes would leave the infinite start values in place and
  // return infinity.
  return any ? (hi - lo).norm() : 0.0;
}

std::map<std::string, std::vector<RoleSpec>> roles_by_group(const Archetype& archetype) {
  std::map<std::string, std::vector<RoleSpec>> groups;
  for (const auto& r : archetype.roles)
    if (r.group && !r.group->empty()) groups[*r.group].push_back(r);
  for (auto& [name, list] : groups)
    std::stable_sort(list.begin(), list.end(),
                     [](const RoleSpec& a, const RoleSpec& b) { return a.order.value_or(0) < b.order.value_or(0); });
  return groups;
}

void assign_limb(const std::vector<std::string>& chain, const std::vector<RoleSpec>& roles,
                 const std::unordered_map<std::string, std::size_t>& idx, const std::vector<double>& vols,
                 const KinematicTree& tree, const std::string& root, std::map<std::string, std::string>& assigned) {
  // Every key is read before anything is written, so a bad chain changes nothing.
  std::vector<std::pair<std::string, double>> ranked;
  ranked.reserve(chain.size());
  for (const auto& name : chain) ranked.emplace_back(name, vols.at(idx.at(name)));
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // Bulk decides who gets a role, depth decides which one. With volumes 5, 1, 4, 3 at depths 0 to
  // 3 and three roles, the part of volume 1 drops out and depths 0, 2, 3 take roles 0, 1, 2. The
  // cut also keeps roles[k] below in range.
  ranked.resize(std::min(ranked.size(), roles.size()));
  std::vector<std::pair<std::string, int>> segments;
  for (const auto& [name, vol] : ranked) segments.emplace_back(name, depth_from(root, name, tree));
  std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  // A name that already has a role keeps it, and roles[k] is then left unused rather than passed
  // to the next part.
  for (std::size_t k = 0; k < segments.size(); ++k) assigned.emplace(segments[k].first, roles[k].role);
}

StructuralLayout assign_roles_structural(const std::vector<AssemblyPart>& parts,
                                         const std::vector<JointPrediction>& joints,
                                         const Archetype& archetype) {
  const auto groups = roles_by_group(archetype);
  if (groups.empty() || joints.empty() || parts.size() < 3) return {};
  const std::size_t n = parts.size();
  std::vector<std::string> names;
  std::unordered_map<std::string, std::size_t> idx;
  for (std::size_t i = 0; i < n; ++i) {
    names.push_back(parts[i].mesh.name);
    idx[parts[i].mesh.name] = i;  // a shared name points to the later part
  }
  std::vector<Vec3> cents, spans;
  try {
    cents = part_centroids(parts);
    spans = part_spans(parts);
  } catch (const std::exception&) {
    return {};
  }
  for (const auto& c : cents)
    if (!c.allFinite()) return {};

  // This box spans the centroids, not the vertices, so diag, the tolerances and the end-of-body
  // test below all measure the centroid cloud.
  Vec3 lo = cents[0], hi = cents[0];
  for (const auto& c : cents) {
    lo = lo.cwiseMin(c);
    hi = hi.cwiseMax(c);
  }
  const double diag = (hi - lo).norm();
  const auto plane = mirror_axis(cents, diag);
  if (!plane) return {};
  const int m_axis = plane->axis;
  const int v_axis = vertical_axis(hi - lo, m_axis);

  double half = 0.0;
  const std::vector<double> off = offsets(cents, *plane, half);
  std::vector<bool> central(n);
  for (std::size_t i = 0; i < n; ++i) central[i] = off[i] <= kCentralFrac * half;
  const std::vector<bool> paired = mirror_pairs(cents, *plane, kPairTolFrac * diag);
  const KinematicTree tree = kinematic_tree(joints);

  std::vector<std::size_t> central_idx;
  for (std::size_t i = 0; i < n; ++i)
    if (central[i]) central_idx.push_back(i);
  if (central_idx.empty()) return {};

  std::vector<double> vols(n);
  for (std::size_t i = 0; i < n; ++i) vols[i] = volume_figure(spans[i]);
  std::size_t torso = central_idx.front();
  for (std::size_t i : central_idx)
    if (vols[i] > vols[torso]) torso = i;
  const double torso_v = cents[torso][v_axis];
  // With centroids from 0.0 to 1.6 and the torso at 1.1, the distances are 1.1 and 0.5, so the low
  // end is down. Equal distances give the same answer.
  const bool down_is_low = std::abs(torso_v - lo[v_axis]) >= std::abs(hi[v_axis] - torso_v);
  // "Higher" is away from the end of the body farther from the torso.
  auto higher = [down_is_low](double a, double b) { return down_is_low ? a > b : a < b; };

  std::map<std::string, std::string> assigned;
  if (auto it = groups.find("central"); it != groups.end() && !it->second.empty()) {
    const auto& central_roles = it->second;
    assigned.emplace(names[torso], central_roles.front().role);
    for (std::size_t r = 1; r < central_roles.size(); ++r) {
      std::optional<std::size_t> best;
      for (std::size_t i : central_idx) {
        if (assigned.count(names[i])) continue;
        if (!best || higher(cents[i][v_axis], cents[*best][v_axis])) best = i;
      }
      if (!best) break;
      assigned.emplace(names[*best], central_roles[r].role);
    }
  }

  auto group_roles = [&groups](const char* name) -> const std::vector<RoleSpec>* {
    auto it = groups.find(name);
    return it == groups.end() || it->second.empty() ? nullptr : &it->second;
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (central[i] || !paired[i]) continue;
    if (auto p = tree.parent.find(names[i]); p != tree.parent.end()) {
      auto pi = idx.find(p->second);
      // A limb starts where the chain leaves the centre, so the parent must be central; otherwise
      // paired segments further down would start limbs of their own. A parent name without a part
      // falls back to central[i], false here, and is skipped. A part with no parent at all may
      // start a limb.
      if (!central[pi == idx.end() ? i : pi->second]) continue;
    }
    // Joint names without a part are dropped here, since assign_limb throws on a name that idx
    // lacks.
    std::vector<std::string> chain;
    for (auto& name : descendants(names[i], tree))
      if (idx.count(name)) chain.push_back(std::move(name));
    // At a diagonal of 2.0 a chain must span at least 0.3, which keeps small paired fittings from
    // getting limb roles.
    if (chain.size() < 2 || chain_span(chain, parts, idx) < kMinLimbSpanFrac * diag) continue;
    const bool above = higher(cents[i][v_axis], torso_v);
    const std::vector<RoleSpec>* limb_roles = group_roles(above ? "upper_limb" : "lower_limb");
    if (!limb_roles) limb_roles = group_roles("lower_limb");
    if (!limb_roles) continue;
    assign_limb(chain, *limb_roles, idx, vols, tree, names[i], assigned);
  }

  StructuralLayout layout;
  layout.roles = std::move(assigned);
  layout.lateral = unit_axis(m_axis);
  layout.vertical = unit_axis(v_axis);
  layout.forward = unit_axis(3 - m_axis - v_axis);
  return layout;
}

}  // namespace kinemora::schema
