/*
 * Measures joints from how parts actually moved, either between two poses of an assembly or along
 * a captured track. In the two-pose path, parts are matched, each is registered from pose A to
 * pose B, and each contact-tree edge is then classified from the child's motion with the parent's
 * motion taken out. The track path fits one common axis to all frames instead of classifying a
 * single displacement. Both paths share the angle-axis extraction, the least-squares solve for a
 * point on the hinge, and the rule that separates a rotation from a slide. A rigid motion is a
 * rotation plus a translation throughout, and its rotation is inverted by transposing or through
 * the homogeneous matrix.
 */
#include "kinemora/joints/multipose.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include <Eigen/LU>
#include <Eigen/SVD>

#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/infer.hpp"

namespace kinemora::joints::multipose {
namespace {

Triple triple(const Vec3& v) { return {v(0), v(1), v(2)}; }
Vec3 vec(const Triple& t) { return {t[0], t[1], t[2]}; }

// Minimum-norm least-squares solution; singular values below
// eps * max(rows, cols) relative to the largest count as zero.
Eigen::VectorXd min_norm_solve(const Eigen::MatrixXd& a, const Eigen::VectorXd& b) {
  // Needed because I - r is singular along the rotation axis: any point of the hinge line solves
  // the system, and the minimum-norm answer picks the one nearest the origin.
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
  svd.setThreshold(std::numeric_limits<double>::epsilon() * static_cast<double>(std::max(a.rows(), a.cols())));
  return svd.solve(b);
}

JointPrediction fixed_joint(const std::string& parent, const std::string& child, const Triple& at,
                            double confidence, const std::string& source) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = JointKind::FIXED;
  j.origin_xyz = at;
  j.confidence = confidence;
  j.source = source;
  return j;
}

JointPrediction moving_joint(const std::string& parent, const std::string& child, JointKind kind, const Vec3& axis,
                             const Vec3& origin, std::pair<double, double> limits, double confidence,
                             const std::string& source) {
  // Starts from the fixed joint so that the shared fields are filled in one place, then overrides
  // the kind and adds the axis and limits.
  JointPrediction j = fixed_joint(parent, child, triple(origin), confidence, source);
  j.kind = kind;
  j.axis = triple(axis);
  j.limits = limits;
  return j;
}

// A rotating motion whose slide along its axis is small, or less than half of
// the whole translation, is a rotation; otherwise it is a slide.
bool slide_is_incidental(double h, double trans) {
  // With a translation of 0.05 m, a slide of 0.02 m exceeds the 0.005 m pitch limit but stays
  // under half of the whole, so the motion is still a rotation; a slide of 0.03 m makes it
  // prismatic. The translation counts in full because a hinge far from the origin produces a large
  // one by turning alone.
  return std::abs(h) <= kScrewPitchMax || std::abs(h) < 0.5 * trans + 1e-12;
}

bool all_finite(const PointSet& p) { return p.allFinite(); }

PointSet vertices_of(const AssemblyPart& part) { return part.mesh.vertices; }

}  // namespace

RigidMotion as_rt(const Mat4& pose) { return {pose.topLeftCorner<3, 3>(), pose.topRightCorner<3, 1>()}; }

Mat4 homogeneous(const RigidMotion& m) {
  Mat4 out = Mat4::Identity();
  out.topLeftCorner<3, 3>() = m.r;
  out.topRightCorner<3, 1>() = m.t;
  return out;
}

RigidMotion kabsch(const PointSet& a, const PointSet& b) {
  if (a.rows() != b.rows() || a.rows() == 0)
    throw std::invalid_argument("Kabsch registration needs two non-empty point sets of equal size");
  if (!all_finite(a) || !all_finite(b))
    throw std::invalid_argument("Kabsch registration met a non-finite coordinate");
  // Centring both sets removes the translation, so the rotation can be solved by itself and the
  // translation recovered from the centroids afterwards.
  const Eigen::RowVector3d ca = a.colwise().mean();
  const Eigen::RowVector3d cb = b.colwise().mean();
  const Mat3 h = (a.rowwise() - ca).transpose() * (b.rowwise() - cb);
  Eigen::JacobiSVD<Mat3> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Mat3& u = svd.matrixU();
  const Mat3& v = svd.matrixV();
  // The best orthogonal fit can be a mirror image, for example with flat or mirrored point sets.
  // Flipping the last direction, which has the smallest singular value, gives the proper rotation
  // that costs the least fit.
  const double d = (v * u.transpose()).determinant() < 0.0 ? -1.0 : 1.0;
  RigidMotion m;
  m.r = v * Eigen::Vector3d(1.0, 1.0, d).asDiagonal() * u.transpose();
  m.t = cb.transpose() - m.r * ca.transpose();
  return m;
}

double registration_rms(const PointSet& a, const PointSet& b, const RigidMotion& m) {
  if (a.rows() == 0) return 0.0;
  // Points are rows here, so r*x + t becomes x^T * r^T + t^T.
  const PointSet moved = (a * m.r.transpose()).rowwise() + m.t.transpose();
  return std::sqrt((moved - b).rowwise().squaredNorm().mean());
}

std::pair<double, Vec3> rot_angle_axis(const Mat3& r) {
  // Rounding can push the cosine slightly beyond 1 in size, where acos would return NaN. A quarter
  // turn about Z has trace 1, which gives a cosine of 0 and an angle of pi/2.
  const double c = std::clamp((r.trace() - 1.0) / 2.0, -1.0, 1.0);
  const double angle = std::acos(c);
  if (angle < 1e-9) return {0.0, Vec3::UnitZ()};
  // The skew part of a rotation equals 2 sin(angle) times its axis. For a quarter turn about Z it
  // is (0,0,2), which normalises to +Z.
  Vec3 w(r(2, 1) - r(1, 2), r(0, 2) - r(2, 0), r(1, 0) - r(0, 1));
  double n = w.norm();
  if (n < 1e-9) {
    // Near a half turn the skew part vanishes; (r + I) / 2 tends to u u^T,
    // whose strongest column is along the axis.
    const Mat3 uu = (r + Mat3::Identity()) / 2.0;
    // Column i of u u^T is u scaled by u(i), so the longest column is the one least affected by
    // rounding, and a column that is zero is avoided. The scale may be negative, which is why the
    // sign of the axis is open here.
    Eigen::Index best = 0;
    uu.colwise().norm().maxCoeff(&best);
    w = uu.col(best);
    n = w.norm();
    if (n == 0.0) n = 1.0;
  }
  return {angle, w / n};
}

Vec3 axis_point(const Mat3& r, const Vec3& t, const Vec3& axis, double h) {
  // Rotation about the axis moves points only at right angles to it. Taking the slide h out of the
  // translation leaves a right-hand side that the singular system can meet.
  const Vec3 rhs = t - h * axis;
  if (!r.allFinite() || !rhs.allFinite()) return Vec3::Zero();
  const Eigen::MatrixXd a = Mat3::Identity() - r;
  const Vec3 p = min_norm_solve(a, rhs);
  return p.allFinite() ? p : Vec3::Zero();
}

JointPrediction solve_edge(const std::string& parent, const std::string& child, const Mat3& rel_r, const Vec3& rel_t,
                           const Triple& interface_xyz) {
  // The angle is never negative, so the direction of turning is carried by the axis and the
  // revolute limits run from 0 to the measured angle.
  const auto [angle, axis] = rot_angle_axis(rel_r);
  const double trans = rel_t.norm();
  if (angle < kAngleEps && trans < kTransEps)
    return fixed_joint(parent, child, interface_xyz, kMeasuredConfidence, "multipose:fixed");
  if (angle >= kAngleEps) {
    const double h = axis.dot(rel_t);
    // A rotating motion that fails this test falls through to the prismatic result below, and its
    // rotation is dropped.
    if (slide_is_incidental(h, trans)) {
      const Vec3 p0 = axis_point(rel_r, rel_t, axis, h);
      // Slides the solved point along the axis to the spot nearest the interface, so the joint
      // origin lies on the hinge line and close to where the parts touch.
      const Vec3 hinge = p0 + (vec(interface_xyz) - p0).dot(axis) * axis;
      return moving_joint(parent, child, JointKind::REVOLUTE, axis, hinge, {std::min(0.0, angle), std::max(0.0, angle)},
                          kMeasuredConfidence, "multipose:revolute");
    }
  }
  // The axis points the way the child moved, so the limits start at 0: a translation of (0,0,0.03)
  // gives +Z with limits 0 to 0.03.
  const Vec3 s = rel_t / (trans == 0.0 ? 1.0 : trans);
  return moving_joint(parent, child, JointKind::PRISMATIC, s, vec(interface_xyz), {0.0, trans}, kMeasuredConfidence,
                      "multipose:prismatic");
}

Signature part_signature(const AssemblyPart& part) {
  const geometry::MeshRef mesh = geometry::view_of(part.mesh);  // validated, read in place
  Signature s{};
  s[0] = std::abs(geometry::signed_volume(mesh.vertices, mesh.faces));
  s[1] = geometry::surface_area(mesh);
  try {
    // Both calls finish before any moment is stored, so a throw leaves all three moments at zero
    // rather than a partial set.
    const auto props = geometry::mass_properties(mesh, 1.0);
    const Vec3 moments = geometry::principal_axes(props.inertia).moments;  // ascending
    if (moments.allFinite()) {
      s[2] = moments(2);
      s[3] = moments(1);
      s[4] = moments(0);
    }
  } catch (const std::exception&) {
    // A surface that bounds no solid has no moments: zeros stand in.
  }
  s[5] = static_cast<double>(mesh.num_vertices());
  s[6] = static_cast<double>(mesh.num_faces());
  return s;
}

double signature_distance(const Signature& a, const Signature& b) {
  double sum = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    // Each term is a relative difference between -1 and 1, so volume, area and counts weigh alike
    // despite their different units. Areas of 1.0 and 1.5 contribute about 0.2, which still pairs
    // at a tolerance of 0.25 if the rest agrees; 1.0 and 2.0 contribute about 0.33 and do not. The
    // small constant prevents 0/0 and mutes values far below 1e-9.
    const double d = (a[k] - b[k]) / (std::abs(a[k]) + std::abs(b[k]) + 1e-9);
    sum += d * d;
  }
  return std::sqrt(sum);
}

std::vector<std::optional<std::size_t>> match_parts(const std::vector<AssemblyPart>& parts_a,
                                                    const std::vector<AssemblyPart>& parts_b) {
  std::vector<std::optional<std::size_t>> result(parts_a.size());
  // Names decide only when they identify pose-B parts without doubt.
  std::unordered_map<std::string, std::size_t> by_name;
  for (std::size_t j = 0; j < parts_b.size(); ++j) by_name[parts_b[j].mesh.name] = j;
  // Repeated pose-B names collapse in the map and make it smaller than the part list. One repeated
  // name, or one pose-A name missing from pose B, sends all the parts to fingerprint matching; the
  // two methods are never mixed.
  bool by_names = by_name.size() == parts_b.size();
  for (std::size_t i = 0; by_names && i < parts_a.size(); ++i) by_names = by_name.count(parts_a[i].mesh.name) != 0;
  if (by_names) {
    for (std::size_t i = 0; i < parts_a.size(); ++i) result[i] = by_name.at(parts_a[i].mesh.name);
    return result;
  }
  std::vector<Signature> sig_b;
  sig_b.reserve(parts_b.size());
  for (const auto& p : parts_b) sig_b.push_back(part_signature(p));
  std::vector<bool> taken(parts_b.size(), false);
  for (std::size_t i = 0; i < parts_a.size(); ++i) {
    const Signature sa = part_signature(parts_a[i]);
    std::optional<std::size_t> best;
    // Matching is greedy in pose-A order: an earlier part takes its closest free counterpart, and
    // later parts choose from what is left. Equal distances go to the lower pose-B index, so
    // identical parts pair in list order.
    double best_d = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < parts_b.size(); ++j) {
      if (taken[j]) continue;
      const double d = signature_distance(sa, sig_b[j]);
      if (d < best_d) {
        best_d = d;
        best = j;
      }
    }
    if (best && best_d <= kSigMatchTol) {
      result[i] = best;
      taken[*best] = true;
    }
  }
  return result;
}

std::vector<JointPrediction> solve_multipose(std::vector<AssemblyPart>& parts_a,
                                             const std::vector<AssemblyPart>& parts_b) {
  if (parts_a.size() < 2) return {};
  const auto match = match_parts(parts_a, parts_b);
  const features::ContactTree tree = features::build_contact_tree(parts_a, part_meshes(parts_a));

  // Runs parallel to parts_a; an absent entry means that the part's motion could not be measured,
  // and every edge touching it becomes a placeholder.
  std::vector<std::optional<RigidMotion>> transforms(parts_a.size());
  for (std::size_t i = 0; i < parts_a.size(); ++i) {
    if (!match[i]) continue;
    const PointSet va = vertices_of(parts_a[i]);
    const PointSet vb = vertices_of(parts_b[*match[i]]);
    // Registration pairs row k with row k, so unequal counts rule it out, and fewer than three
    // points cannot fix a rotation.
    if (va.rows() != vb.rows() || va.rows() < 3) continue;
    // For a part with a 0.2 m diagonal, the check below accepts an RMS residual of up to 2 mm.
    const RigidMotion m = kabsch(va, vb);
    // A part that deformed, or whose rows do not correspond, has no rigid
    // motion to measure.
    if (registration_rms(va, vb, m) > kMaxResidualFraction * geometry::box_diagonal(va)) continue;
    transforms[i] = m;
  }

  std::vector<JointPrediction> joints;
  joints.reserve(tree.edges.size());
  for (const auto& edge : tree.edges) {
    const auto pi = static_cast<std::size_t>(edge.parent_index);
    const auto ci = static_cast<std::size_t>(edge.child_index);
    // Written before the registration check, so the tree structure is recorded even for
    // placeholder edges. A part that is no edge's child keeps the parent_index it came with.
    parts_a[ci].parent_index = static_cast<int>(edge.parent_index);
    const std::string& parent = parts_a[pi].mesh.name;
    const std::string& child = parts_a[ci].mesh.name;
    if (!transforms[pi] || !transforms[ci]) {
      joints.push_back(
          fixed_joint(parent, child, edge.interface_xyz, kPlaceholderConfidence, "multipose:no-correspondence"));
      continue;
    }
    const RigidMotion& tp = *transforms[pi];
    const RigidMotion& tc = *transforms[ci];
    // This is the inverse of the parent's motion followed by the child's. If both parts moved 0.1
    // m together the result is the identity and the edge is fixed, so motion inherited from
    // further up the tree does not count at this joint.
    const Mat3 rel_r = tp.r.transpose() * tc.r;
    const Vec3 rel_t = tp.r.transpose() * (tc.t - tp.t);
    joints.push_back(solve_edge(parent, child, rel_r, rel_t, edge.interface_xyz));
  }
  return joints;
}

std::vector<Mat4> world_relative_poses(const std::vector<Mat4>& poses) {
  if (poses.empty()) throw std::invalid_argument("A captured track needs at least one pose");
  std::vector<Mat4> read;
  read.reserve(poses.size());
  // Rebuilding each matrix resets its fourth row to (0,0,0,1) before the inverse is taken.
  for (const auto& p : poses) read.push_back(homogeneous(as_rt(p)));
  const Mat4 inv0 = read.front().inverse();
  std::vector<Mat4> out;
  out.reserve(read.size());
  // Multiplying by the inverse on the right gives the displacement in world axes: a link going
  // from x = 0.2 to x = 0.5 without turning yields a translation of 0.3 along X. solve_trajectory
  // puts the inverse on the left instead, so the two results are not interchangeable.
  for (const auto& t : read) out.push_back(t * inv0);
  return out;
}

std::vector<Mat4> relative_poses_from_world(const std::vector<Mat4>& parent_world,
                                            const std::vector<Mat4>& child_world) {
  // Frames are paired by index, so both tracks must be sampled in step; the surplus of the longer
  // one is ignored.
  const std::size_t n = std::min(parent_world.size(), child_world.size());
  std::vector<Mat4> out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k)
    out.push_back(homogeneous(as_rt(parent_world[k])).inverse() * homogeneous(as_rt(child_world[k])));
  return out;
}

JointPrediction solve_trajectory(const std::vector<Mat4>& relative_poses, const std::string& parent,
                                 const std::string& child, const Triple& interface_xyz) {
  std::vector<RigidMotion> poses;
  poses.reserve(relative_poses.size());
  for (const auto& p : relative_poses) poses.push_back(as_rt(p));
  if (poses.size() < 2) return fixed_joint(parent, child, interface_xyz, 1.0, "motion:fixed");

  // Every later pose is re-expressed relative to frame 0, in the child's rest frame. The axis, the
  // hinge and interface_xyz are all read in that frame. Since the rest pose itself is left out,
  // frames[k] belongs to poses[k + 1].
  const Mat4 inv0 = homogeneous(poses.front()).inverse();
  std::vector<RigidMotion> frames;
  frames.reserve(poses.size() - 1);
  for (std::size_t k = 1; k < poses.size(); ++k) frames.push_back(as_rt(inv0 * homogeneous(poses[k])));

  double max_angle = 0.0;
  double max_trans = 0.0;
  std::size_t ref = 0;
  double ref_angle = -1.0;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const double a = rot_angle_axis(frames[k].r).first;
    // The frame with the widest rotation becomes the reference, because its axis is the best
    // defined. The strict comparison keeps the earliest one on ties.
    if (a > ref_angle) {
      ref_angle = a;
      ref = k;
    }
    max_angle = std::max(max_angle, a);
    max_trans = std::max(max_trans, frames[k].t.norm());
  }
  if (max_angle < kAngleEps && max_trans < kTransEps)
    return fixed_joint(parent, child, interface_xyz, 1.0, "motion:fixed");

  const Vec3 ref_t = frames[ref].t;
  const Vec3 ref_axis = rot_angle_axis(frames[ref].r).second;
  bool rotational = max_angle >= kAngleEps;
  // The reference frame alone decides between rotation and slide, so the whole track gets one
  // joint kind.
  if (rotational) rotational = slide_is_incidental(std::abs(ref_axis.dot(ref_t)), ref_t.norm());

  if (rotational) {
    Vec3 acc = Vec3::Zero();
    // The rest pose is entered as angle 0, so the limits include it even when the link only ever
    // moved to one side.
    std::vector<double> signed_angles{0.0};
    const auto rows = static_cast<Eigen::Index>(3 * frames.size());
    Eigen::MatrixXd a(rows, 3);
    Eigen::VectorXd b(rows);
    for (std::size_t k = 0; k < frames.size(); ++k) {
      const auto [theta, ax] = rot_angle_axis(frames[k].r);
      // Angles come back non-negative, so a swing the other way appears as a reversed axis. With
      // frames of +30 and -20 degrees about Z, the second reads as 20 degrees about -Z; `s` turns
      // it into -20 about +Z, and the limits span -20 to 30 degrees, stored in radians.
      const double s = ax.dot(ref_axis) >= 0.0 ? 1.0 : -1.0;
      const Vec3 sa = s * ax;
      // Weighting by the angle lets wide swings dominate the average axis, while a frame without
      // rotation adds nothing.
      acc += theta * sa;
      signed_angles.push_back(s * theta);
      const double h = sa.dot(frames[k].t);
      const auto at = static_cast<Eigen::Index>(3 * k);
      // Each frame adds three rows of (I - r) p = t - h * axis to one stacked system, so a single
      // point p is fitted to all of them. Frames close to rest have rows close to zero and hardly
      // pull on the result.
      a.block<3, 3>(at, 0) = Mat3::Identity() - frames[k].r;
      b.segment<3>(at) = frames[k].t - h * sa;
    }
    const double len = acc.norm();
    const Vec3 axis = acc / (len == 0.0 ? 1.0 : len);
    if (!a.allFinite() || !b.allFinite())
      throw std::runtime_error("The hinge fit of a captured track met a non-finite value");
    const Vec3 p0 = min_norm_solve(a, b);
    const Vec3 hinge = p0 + (vec(interface_xyz) - p0).dot(axis) * axis;
    const auto [lo, hi] = std::minmax_element(signed_angles.begin(), signed_angles.end());
    return moving_joint(parent, child, JointKind::REVOLUTE, axis, hinge, {*lo, *hi}, 1.0, "motion:revolute");
  }

  const double ref_len = ref_t.norm();
  const Vec3 sax = ref_t / (ref_len == 0.0 ? 1.0 : ref_len);
  std::vector<double> projs{0.0};
  // Limits are signed distances along the axis, with 0 standing for the rest pose: along +X,
  // frames at 0.02 and -0.01 give limits of -0.01 to 0.02. Sideways movement is not part of the
  // projection.
  for (const auto& f : frames) projs.push_back(f.t.dot(sax));
  const auto [lo, hi] = std::minmax_element(projs.begin(), projs.end());
  return moving_joint(parent, child, JointKind::PRISMATIC, sax, vec(interface_xyz), {*lo, *hi}, 1.0,
                      "motion:prismatic");
}

}  // namespace kinemora::joints::multipose
