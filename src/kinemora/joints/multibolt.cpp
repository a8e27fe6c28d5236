/*
 * Finds parts tied together by two or more separate bore lines and turns the joints guessed
 * between them into fixed ones. Each cylinder axis is first reduced to a canonical line, so that
 * two lines can be compared by direction and foot point alone. The shared lines found this way
 * feed both passes over the joints: bolted_pairs only reports the pairs, while
 * demote_multibolt_rigid rewrites joints in place. Joints name their parts by string, and both
 * passes skip a joint with an end that matches no part.
 */
#include "kinemora/joints/multibolt.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "kinemora/joints/fasteners.hpp"
#include "kinemora/names/vocabulary.hpp"

namespace kinemora::joints {
namespace {

Eigen::Vector3d vec(const Triple& t) { return {t[0], t[1], t[2]}; }

// The map holds pointers into `parts`, so it must not outlive that vector or survive a resize of
// it. When two parts share a name, the later one wins.
std::map<std::string, const AssemblyPart*> by_name(const std::vector<AssemblyPart>& parts) {
  std::map<std::string, const AssemblyPart*> out;
  for (const auto& p : parts) out[p.mesh.name] = &p;
  return out;
}

}  // namespace

std::optional<AxisLine> axis_line(const Triple& origin, const Triple& direction) {
  Eigen::Vector3d d = vec(direction);
  const double n = d.norm();
  // Written as a negated >= so that a NaN length is refused along with a too short one.
  if (!(n >= 1e-9)) return std::nullopt;
  d /= n;
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (std::abs(d(i)) > std::abs(d(k))) k = i;
  // Opposite directions collapse to one: (0,0,-2) and (0,0,5) both become (0,0,1).
  if (d(k) < 0) d = -d;
  const Eigen::Vector3d o = vec(origin);
  // Removing the part of `o` along `d` makes the foot independent of which point on the axis was
  // given: (3,4,7) and (3,4,-1) along Z both give (3,4,0).
  return AxisLine{d, o - o.dot(d) * d};
}

std::vector<SharedLine> shared_axis_lines(const AssemblyPart& a, const AssemblyPart& b) {
  std::vector<SharedLine> out;
  if (!a.mesh.brep || !b.mesh.brep) return out;
  const auto& xs = a.mesh.brep->cylinders;
  const auto& ys = b.mesh.brep->cylinders;
  if (xs.empty() || ys.empty()) return out;
  for (const auto& x : xs) {
    const auto lx = axis_line(x.axis_origin, x.axis_dir);
    if (!lx) continue;
    for (const auto& y : ys) {
      const auto ly = axis_line(y.axis_origin, y.axis_dir);
      if (!ly || std::abs(lx->dir.dot(ly->dir)) < kBoreParallelCos) continue;
      // The floor keeps both tolerances above zero for tiny radii. For radii of 2 mm and 3 mm,
      // rmax is 3 mm: the 1 mm difference passes the 1.05 mm limit, and the feet must lie less
      // than 4.5 mm apart.
      const double rmax = std::max({x.radius, y.radius, 1e-6});
      if (std::abs(x.radius - y.radius) > kBoreRadiusTol * rmax) continue;
      const double sep = kBoreLineSepFactor * rmax;
      if ((lx->foot - ly->foot).norm() >= sep) continue;  // parallel, but another line
      // Stepped bores on one axis are several cylinders but one line. Counting them separately
      // would make a single pin look like a bolt pattern.
      const bool known = std::any_of(out.begin(), out.end(), [&](const SharedLine& s) {
        return std::abs(lx->dir.dot(s.dir)) > kBoreParallelCos && (lx->foot - s.foot).norm() < sep;
      });
      if (known) continue;
      out.push_back({lx->dir, lx->foot, x.radius});
      break;
    }
  }
  return out;
}

std::optional<double> own_axis_radius(const std::vector<SharedLine>& lines, const std::optional<Triple>& axis,
                                      const std::optional<Triple>& origin) {
  if (!axis || !origin) return std::nullopt;
  const auto j = axis_line(*origin, *axis);
  if (!j) return std::nullopt;
  for (const auto& s : lines) {
    if (std::abs(s.dir.dot(j->dir)) < kBoreParallelCos) continue;
    if ((s.foot - j->foot).norm() < kBoreLineSepFactor * std::max(s.radius, 1e-6)) return s.radius;
  }
  return std::nullopt;
}

double bbox_diag(const AssemblyPart& part) {
  if (part.mesh.vertices.rows() == 0) return 0.0;
  const Box b = vertex_box(part.mesh.vertices);
  return (b.hi - b.lo).norm();
}

std::set<std::pair<std::string, std::string>> bolted_pairs(const std::vector<AssemblyPart>& parts,
                                                           const std::vector<JointPrediction>& joints) {
  std::set<std::pair<std::string, std::string>> out;
  const auto named = by_name(parts);
  for (const auto& j : joints) {
    const auto p = named.find(j.parent);
    const auto c = named.find(j.child);
    if (p == named.end() || c == named.end()) continue;
    if (shared_axis_lines(*p->second, *c->second).size() >= 2)
      out.insert(j.parent < j.child ? std::make_pair(j.parent, j.child) : std::make_pair(j.child, j.parent));
  }
  return out;
}

std::vector<std::string> demote_multibolt_rigid(const std::vector<AssemblyPart>& parts,
                                                std::vector<JointPrediction>& joints,
                                                const std::vector<JointKind>& kinds,
                                                const std::set<std::string>& exclude) {
  std::vector<std::string> demoted;
  const auto named = by_name(parts);
  for (auto& j : joints) {
    if (std::find(kinds.begin(), kinds.end(), j.kind) == kinds.end()) continue;
    if (std::find(kMultiboltDemotable.begin(), kMultiboltDemotable.end(), j.source) == kMultiboltDemotable.end())
      continue;
    if (names::is_servo_part(j.parent)) continue;
    if (exclude.count(j.parent) || exclude.count(j.child)) continue;
    const auto p = named.find(j.parent);
    const auto c = named.find(j.child);
    if (p == named.end() || c == named.end()) continue;
    const auto lines = shared_axis_lines(*p->second, *c->second);
    if (j.kind == JointKind::REVOLUTE) {
      if (const auto own = own_axis_radius(lines, j.axis, j.origin_xyz)) {
        // A pivot bore is large for its part: with a smaller diagonal of 0.2 m the threshold is
        // 0.02 m, so a shared bore of radius 0.03 m on the joint's own line keeps the revolute. A
        // part without vertices makes `ref` zero and switches this exemption off.
        const double ref = std::min(bbox_diag(*p->second), bbox_diag(*c->second));
        if (ref > 0 && *own >= kStructuralBoreFraction * ref) continue;
      }
    }
    std::size_t count = lines.size();
    if (j.kind == JointKind::PRISMATIC && j.axis) {
      Eigen::Vector3d slide = vec(*j.axis);
      const double n = slide.norm();
      if (n > 1e-9) {
        slide /= n;
        // Bolts along the slide direction would let the parts slide, so only lines more than 60
        // degrees away from it count. Without a usable axis, all shared lines stay counted.
        count = static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const SharedLine& s) {
          return std::abs(s.dir.dot(slide)) < kBoltCrossesSlideCos;
        }));
      }
    }
    if (count < 2) continue;
    demote_to_fixed(j, "brep:multibolt-rigid", 0.0);
    j.confidence = 0.9;
    demoted.push_back(j.child);
  }
  return demoted;
}

}  // namespace kinemora::joints
