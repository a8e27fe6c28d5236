/*
 * Collapses a servo modelled as several solids into one actuated revolute between the part that
 * carries it and the part it turns. Servo-named parts are grouped by closeness of their sampled
 * surfaces. In each group the solid with the largest bounding box is tied to the nearest non-servo
 * part, and another solid supplies the horn and the driven part. Joints are rewritten on a copy of
 * the input list, so later groups see what earlier ones wrote. A group failing any step keeps its
 * joints as they were.
 */
#include "kinemora/joints/servos.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <Eigen/Core>

#include "kinemora/disjoint_set.hpp"
#include "kinemora/features/brep_features.hpp"
#include "kinemora/features/contact_measure.hpp"
#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/joints/brep_classify.hpp"
#include "kinemora/joints/fasteners.hpp"
#include "kinemora/names/vocabulary.hpp"

namespace kinemora::joints {

namespace servos {

double bbox_diag(const Vertices& v) {
  if (v.rows() == 0) return 0.0;
  const Box b = vertex_box(v);
  return (b.hi - b.lo).norm();
}

// The result runs parallel to the parts, so a part index is also a cloud index. A mesh without
// faces has no surface to sample and gives its bare vertices; one without vertices gives an empty
// cloud, which surface_distance puts infinitely far away.
std::vector<Points> clouds(const std::vector<AssemblyPart>& parts) {
  std::vector<Points> out;
  out.reserve(parts.size());
  for (const auto& p : parts) {
    if (p.mesh.vertices.rows() == 0 || p.mesh.faces.rows() == 0) {
      out.emplace_back(p.mesh.vertices);
      continue;
    }
    out.push_back(features::surface_points(geometry::view_of(p.mesh), kServoSamples));
  }
  return out;
}

// Only a result within the cutoff is the real distance between the two clouds. Beyond it the value
// may be just the gap between their boxes: with a cutoff of 2 mm and boxes 5 mm apart it returns 5
// mm, even if the nearest points are 8 mm apart. Callers may therefore compare it with the cutoff
// but not use a larger value as a measurement.
double surface_distance(const Points& a, const Points& b, double cutoff) {
  if (a.rows() == 0 || b.rows() == 0) return std::numeric_limits<double>::infinity();
  const Box ba{a.colwise().minCoeff().transpose(), a.colwise().maxCoeff().transpose()};
  const Box bb{b.colwise().minCoeff().transpose(), b.colwise().maxCoeff().transpose()};
  const double lower = aabb_gap(ba, bb);
  if (lower > cutoff) return lower;
  const geometry::KdTree tree(b);
  const geometry::NearestResult nn = tree.nearest(a);
  return *std::min_element(nn.distance.begin(), nn.distance.end());
}

// Closeness chains: if A touches B and B touches C, all three form one group even when A and C are
// far apart. The tolerance scales with the larger solid of each pair, so a small horn is judged by
// the size of its case.
std::vector<std::vector<std::size_t>> instances(const std::vector<std::size_t>& servo_ix,
                                                const std::vector<Vertices>& verts, const std::vector<Points>& clouds) {
  // Keyed by position in servo_ix, so the set's group order (by smallest
  // member) is servo_ix order.
  DisjointSet uf(servo_ix.size());
  for (std::size_t p = 0; p < servo_ix.size(); ++p)
    for (std::size_t q = p + 1; q < servo_ix.size(); ++q) {
      const std::size_t i = servo_ix[p], j = servo_ix[q];
      const double tol = kServoInstanceTolFrac * std::max(bbox_diag(verts[i]), bbox_diag(verts[j]));
      if (surface_distance(clouds[i], clouds[j], tol) <= tol) uf.unite(p, q);
    }
  std::vector<std::vector<std::size_t>> groups = uf.groups();
  // The set holds positions in servo_ix; callers need part indices.
  for (auto& g : groups)
    for (auto& member : g) member = servo_ix[member];
  return groups;
}

// The limit is strict: a part exactly at tol is not taken, and of equally near parts the lowest
// index wins. With none found, the part is empty and the distance is tol.
std::pair<std::optional<std::size_t>, double> nearest_real_part(const std::vector<Points>& clouds, std::size_t solid,
                                                                const std::set<std::size_t>& servo_all, double tol,
                                                                const std::set<std::size_t>& exclude) {
  std::optional<std::size_t> best;
  double best_d = tol;
  for (std::size_t k = 0; k < clouds.size(); ++k) {
    if (servo_all.count(k) || exclude.count(k)) continue;
    // The best distance so far serves as the cutoff, so once a part is found at 1 mm, one whose
    // box is 2 mm away is dismissed without a tree search.
    const double d = surface_distance(clouds[solid], clouds[k], best_d);
    if (d < best_d) {
      best = k;
      best_d = d;
    }
  }
  return {best, best_d};
}

// Tries three sources in falling order: a revolute already predicted between case and horn, the
// classifier's reading of the pair, then the horn's dominant cylinder. Only the first fills the
// prior, from which the caller takes limits and confidence.
std::optional<OutputAxis> output_axis(const std::vector<AssemblyPart>& parts, std::size_t case_ix, std::size_t horn_ix,
                                      const std::vector<JointPrediction>& joints,
                                      std::optional<double> assembly_max_volume,
                                      const BrepJointClassifier& classifier) {
  const std::string& cname = parts[case_ix].mesh.name;
  const std::string& hname = parts[horn_ix].mesh.name;
  for (const auto& j : joints) {
    const bool ends = (j.parent == cname && j.child == hname) || (j.parent == hname && j.child == cname);
    if (ends && j.kind == JointKind::REVOLUTE && j.axis) return OutputAxis{*j.axis, j.origin_xyz, j};
  }
  const Vertices& cv = parts[case_ix].mesh.vertices;
  const Vertices& hv = parts[horn_ix].mesh.vertices;
  if (cv.rows() > 0 && hv.rows() > 0) {
    // Halfway between the two vertex means: means at z = 0 and z = 20 mm give a point at z = 10
    // mm.
    const Eigen::Vector3d mid = (cv.colwise().mean() + hv.colwise().mean()).transpose() / 2.0;
    // A point that is not finite would only mislead the classifier.
    if (mid.allFinite()) {
      const Triple at{mid.x(), mid.y(), mid.z()};
      const auto pred = classifier.classify(parts[case_ix], parts[horn_ix], at, assembly_max_volume);
      if (pred && pred->kind == JointKind::REVOLUTE && pred->axis)
        return OutputAxis{*pred->axis, pred->origin_xyz, std::nullopt};
    }
  }
  const auto& brep = parts[horn_ix].mesh.brep;
  if (!brep) return std::nullopt;
  const auto cyl = features::dominant_cylinder_axis(*brep);
  if (!cyl) return std::nullopt;
  return OutputAxis{cyl->axis_dir, cyl->axis_origin, std::nullopt};
}

}  // namespace servos

namespace {

JointPrediction rigid(const std::string& parent, const std::string& child, std::string_view source) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = JointKind::FIXED;
  j.confidence = kServoRigidConfidence;
  j.source = std::string(source);
  return j;
}

}  // namespace

ContractedServos contract_servos(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints) {
  static const BrepClassifier classifier;
  return contract_servos(parts, joints, classifier);
}

ContractedServos contract_servos(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                                 const BrepJointClassifier& classifier) {
  std::vector<std::size_t> servo_ix;
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (names::is_servo_part(parts[i].mesh.name)) servo_ix.push_back(i);
  if (servo_ix.size() < 2) return {joints, {}};

  std::vector<Vertices> verts;
  verts.reserve(parts.size());
  double max_volume = 0.0;
  for (const auto& p : parts) {
    verts.push_back(p.mesh.vertices);
    max_volume = std::max(max_volume, bbox_volume(p.mesh.vertices));
  }
  const std::vector<servos::Points> clouds = servos::clouds(parts);
  const std::optional<double> assembly_max_volume =
      max_volume > 0.0 ? std::optional<double>(max_volume) : std::nullopt;
  const std::set<std::size_t> servo_all(servo_ix.begin(), servo_ix.end());
  // Joints name their parts, so of repeated names the last part counts.
  std::map<std::string, std::size_t> by_name;
  for (std::size_t i = 0; i < parts.size(); ++i) by_name[parts[i].mesh.name] = i;

  ContractedServos out{joints, {}};
  // Tracks which non-servo parts are already linked, by joints of whatever kind. Joints touching a
  // servo solid are left out, since otherwise the servo itself would link its mount to its driven
  // part and block the contraction.
  DisjointSet uf(parts.size());
  for (const auto& j : joints) {
    const auto p = by_name.find(j.parent), c = by_name.find(j.child);
    if (p == by_name.end() || c == by_name.end()) continue;
    if (servo_all.count(p->second) || servo_all.count(c->second)) continue;
    uf.unite(p->second, c->second);
  }

  for (const auto& inst : servos::instances(servo_ix, verts, clouds)) {
    if (inst.size() < 2) continue;
    double size = 0.0;
    for (std::size_t s : inst) size = std::max(size, servos::bbox_diag(verts[s]));
    const double tol = kServoMountTolFrac * size;
    std::size_t case_ix = inst.front();
    // Of equal volumes the earlier solid stays the case.
    for (std::size_t s : inst)
      if (bbox_volume(verts[s]) > bbox_volume(verts[case_ix])) case_ix = s;

    const auto [mount, mount_d] = servos::nearest_real_part(clouds, case_ix, servo_all, tol);
    if (!mount) continue;
    std::optional<std::size_t> horn, driven;
    double best_d = tol;
    for (std::size_t s : inst) {
      if (s == case_ix) continue;
      // The mount is excluded so that a horn lying close to it cannot make the mount its own
      // driven part.
      const auto [part, d] = servos::nearest_real_part(clouds, s, servo_all, tol, {*mount});
      if (part && d < best_d) {
        horn = s;
        driven = part;
        best_d = d;
      }
    }
    if (!horn) continue;
    // Must run before the erase below, which removes the case-horn joint it looks for; the prior
    // it returns is a copy and outlives that.
    const auto axis = servos::output_axis(parts, case_ix, *horn, out.joints, assembly_max_volume, classifier);
    if (!axis) continue;
    // Kept as the last test because it changes the set: a later failure would leave a link with no
    // joint behind it. It refuses parts already connected, where a revolute would close a loop:
    // with A-B and B-C present, a servo between A and C is skipped, while one between A and an
    // unlinked D is accepted.
    if (!uf.unite(*mount, *driven)) continue;

    const std::string& mname = parts[*mount].mesh.name;
    const std::string& dname = parts[*driven].mesh.name;
    const std::string& hname = parts[*horn].mesh.name;
    std::set<std::string> inst_names;
    for (std::size_t s : inst) inst_names.insert(parts[s].mesh.name);
    // Matches by name and needs both ends among the group, mount and driven part, so a joint from
    // a servo solid to some other part survives.
    const auto replaced = [&](const JointPrediction& j) {
      const bool p_in = inst_names.count(j.parent) > 0, c_in = inst_names.count(j.child) > 0;
      const bool p_end = p_in || j.parent == mname || j.parent == dname;
      const bool c_end = c_in || j.child == mname || j.child == dname;
      // Inside the servo, servo to mount or driven part, or the old
      // mount-driven joint: the joints written below take their place.
      if ((p_in || c_in) && p_end && c_end) return true;
      return (j.parent == mname && j.child == dname) || (j.parent == dname && j.child == mname);
    };
    std::erase_if(out.joints, replaced);
    for (std::size_t s : inst) {
      const std::string& sname = parts[s].mesh.name;
      // The horn moves with the driven part; the other solids stay with the mount. The revolute
      // between mount and driven part is then the only motion written for the group.
      if (s == *horn)
        out.joints.push_back(rigid(dname, sname, kSourceHornRidesOutput));
      else
        out.joints.push_back(rigid(mname, sname, kSourceCaseOnMount));
    }
    JointPrediction dof;
    dof.parent = mname;
    dof.child = dname;
    dof.kind = JointKind::REVOLUTE;
    dof.axis = axis->axis;
    dof.origin_xyz = axis->origin;
    dof.actuated = true;
    dof.confidence = kServoDofConfidence;
    // An earlier revolute between case and horn described this same motion, so its limits carry
    // over and its confidence can raise the result but not lower it.
    if (axis->prior) {
      dof.limits = axis->prior->limits;
      dof.limits_source = axis->prior->limits_source;
      dof.confidence = std::max(kServoDofConfidence, axis->prior->confidence);
    }
    dof.source = std::string(kSourceServoContracted);
    out.joints.push_back(std::move(dof));
    out.contracted.push_back(hname);
  }
  return out;
}

}  // namespace kinemora::joints
