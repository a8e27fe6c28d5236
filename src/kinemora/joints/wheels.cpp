#include "kinemora/joints/wheels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>  // cross()

#include "kinemora/features/contact_measure.hpp"
#include "kinemora/features/wheels.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/joints/brep_classify.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/wheel_centre.hpp"
#include "kinemora/names/linear_name.hpp"
#include "kinemora/names/vocabulary.hpp"

namespace kinemora::joints {

namespace {

using Vec3 = Eigen::Vector3d;
using PartMap = std::map<std::string, const AssemblyPart*, std::less<>>;

Vec3 to_vec(const Triple& t) { return Vec3(t[0], t[1], t[2]); }
Triple to_triple(const Vec3& v) { return Triple{v[0], v[1], v[2]}; }

Vec3 vertex_mean(const AssemblyPart& part) { return part.mesh.vertices.colwise().mean().transpose(); }

// Later parts of one name replace earlier ones.
PartMap parts_by_name(const std::vector<AssemblyPart>& parts) {
  PartMap by_name;
  for (const auto& p : parts) by_name[p.mesh.name] = &p;
  return by_name;
}

const AssemblyPart* find_part(const PartMap& by_name, std::string_view name) {
  const auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

bool protected_wheel_source(std::string_view source) {
  return model::source_has_prefix(source, kWheelProtectedSources);
}

bool may_reparent(std::string_view source) {
  for (std::string_view p : features::kReparentOkPrefixes)
    if (source.substr(0, p.size()) == p) return true;
  return false;
}

// Every vertex of every part that has some, stacked in part order.
Vertices stacked_vertices(const std::vector<AssemblyPart>& parts) {
  Eigen::Index rows = 0;
  for (const auto& p : parts) rows += p.mesh.vertices.rows();
  Vertices all(rows, 3);
  Eigen::Index at = 0;
  for (const auto& p : parts) {
    const auto n = p.mesh.vertices.rows();
    if (n == 0) continue;
    all.middleRows(at, n) = p.mesh.vertices;
    at += n;
  }
  return all;
}

// The axle of a wheel as the drive-pair search reads it: the joint's axis,
// z when absent, made unit (a zero axis stays zero).
Vec3 joint_axle(const JointPrediction& joint) {
  const Vec3 a = joint.axis ? to_vec(*joint.axis) : Vec3(0.0, 0.0, 1.0);
  const double n = a.norm();
  return n == 0.0 ? a : Vec3(a / n);
}

// The sideways direction of a candidate pair (see find_drive_pairs), with
// its largest component positive.
Vec3 sideways_direction(const Vec3& axle_i, const Vec3& axle_k, const Vec3& d, int ground_axis) {
  const Vec3 common = axle_i.dot(axle_k) >= 0.0 ? Vec3(axle_i + axle_k) : Vec3(axle_i - axle_k);
  Vec3 flat = common;
  flat[ground_axis] = 0.0;
  Vec3 side = Vec3::Zero();
  if (common.norm() > 0.0 && flat.norm() > std::sqrt(0.5) * common.norm()) {
    side = flat.normalized();
  } else {
    int best = -1;
    for (int k = 0; k < 3; ++k) {
      if (k == ground_axis) continue;
      if (best < 0 || std::abs(d[k]) > std::abs(d[best])) best = k;
    }
    side[best] = 1.0;
  }
  Eigen::Index lead = 0;
  side.cwiseAbs().maxCoeff(&lead);
  if (side[lead] < 0.0) side = -side;
  return side;
}

// The classifier's reading of `joint` against its new parent, or the rigid
// default when either part has no B-rep faces or the faces give no signal.
void restage_after_reparent(JointPrediction& joint, const std::string& new_parent, const PartMap& by_name,
                            std::optional<double> assembly_max_volume) {
  if (!joint.source.starts_with("brep:")) return;
  const AssemblyPart* parent = find_part(by_name, new_parent);
  const AssemblyPart* child = find_part(by_name, joint.child);
  if (parent == nullptr || child == nullptr) return;
  if (parent->mesh.brep && child->mesh.brep) {
    const auto contact = features::pair_contact(geometry::view_of(parent->mesh), geometry::view_of(child->mesh));
    if (auto fresh = classify_brep(*parent, *child, contact.interface_xyz, assembly_max_volume)) {
      joint.kind = fresh->kind;
      joint.axis = fresh->axis;
      joint.origin_xyz = fresh->origin_xyz;
      joint.limits = fresh->limits;
      joint.confidence = fresh->confidence;
      joint.source = fresh->source;
      return;
    }
  }
  joint.kind = JointKind::FIXED;
  joint.axis.reset();
  joint.limits.reset();
  joint.confidence = std::min(joint.confidence, kReparentedDefaultMaxConfidence);
  joint.source = std::string(kSourceReparentedDefault);
}

// The centre of the top of `part` along `up` (unit): the mean of its
// vertices within kCasterTopBand of its height from its top.
Vec3 swivel_point(const AssemblyPart& part, const Vec3& up) {
  const auto& v = part.mesh.vertices;
  const Eigen::VectorXd h = v * up;
  const double top = h.maxCoeff(), band = kCasterTopBand * (top - h.minCoeff());
  Vec3 sum = Vec3::Zero();
  int n = 0;
  for (Eigen::Index r = 0; r < v.rows(); ++r)
    if (h[r] >= top - band) {
      sum += v.row(r).transpose();
      ++n;
    }
  return sum / std::max(n, 1);
}

// Whether `yoke`, hung on its parent by `yoke_joint`, is a caster's fork
// over `wheel_part` (see kCasterForkConfidence).
bool caster_fork(const JointPrediction& yoke_joint, const AssemblyPart& yoke, const JointPrediction& wheel,
                 const AssemblyPart& wheel_part, const Vec3& up) {
  if (protected_wheel_source(yoke_joint.source) || model::is_declared_source(yoke_joint.source)) return false;
  if (yoke_joint.kind == JointKind::FIXED) {
    if (yoke_joint.confidence >= model::kAutoAcceptConfidence) return false;
  } else if (yoke_joint.kind == JointKind::REVOLUTE || yoke_joint.kind == JointKind::CONTINUOUS) {
    if (!yoke_joint.axis || std::abs(to_vec(*yoke_joint.axis).normalized().dot(up)) < kCasterSwivelMinCos) return false;
  } else {
    return false;
  }
  const auto& v = yoke.mesh.vertices;
  if (v.rows() < 4 || !wheel.axis) return false;
  const Vec3 axle = to_vec(*wheel.axis);
  if (!(axle.norm() > 0.0) || std::abs(axle.normalized().dot(up)) > kCasterAxleMaxCos) return false;
  const double radius = features::wheel_radius(wheel_part, *wheel.axis);
  const Vec3 lo = v.colwise().minCoeff().transpose(), hi = v.colwise().maxCoeff().transpose();
  if (!(radius > 0.0) || (hi - lo).norm() > kCasterMaxYokeDiameters * 2.0 * radius) return false;
  // Over the wheel: the wheel's centre lies within the yoke's box across the
  // vertical, and the yoke's bulk above it.
  const Vec3 c = vertex_mean(wheel_part);
  for (int k = 0; k < 3; ++k) {
    Vec3 e = Vec3::Zero();
    e[k] = 1.0;
    if (std::abs(e.dot(up)) > 0.5) continue;
    if (c[k] < lo[k] || c[k] > hi[k]) return false;
  }
  // Its crown reaches over the tyre (an axle through the wheel's hub, no
  // higher than the wheel, is no fork).
  const Eigen::VectorXd yoke_h = v * up, wheel_h = wheel_part.mesh.vertices * up;
  if (!(yoke_h.maxCoeff() > wheel_h.maxCoeff())) return false;
  return (vertex_mean(yoke) - c).dot(up) > 0.0;
}

// The long direction of `carrier` (unit) when `round` (a disc of `radius`)
// sits at its end as its foot (see kLegMinElongation), else nullopt.
std::optional<Vec3> leg_under_foot(const AssemblyPart& carrier, const AssemblyPart& round, double radius) {
  const auto& v = carrier.mesh.vertices;
  if (v.rows() < 4 || round.mesh.vertices.rows() == 0 || !(radius > 0.0)) return std::nullopt;
  const Vec3 mean = v.colwise().mean().transpose();
  const Vertices centred = v.rowwise() - mean.transpose();
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> pca(centred.transpose() * centred);
  if (pca.info() != Eigen::Success) return std::nullopt;
  // Extents along the principal directions, longest first.
  std::array<std::pair<double, Vec3>, 3> extent;
  for (int k = 0; k < 3; ++k) {
    const Vec3 d = pca.eigenvectors().col(k);
    const Eigen::VectorXd t = centred * d;
    extent[k] = {t.maxCoeff() - t.minCoeff(), d};
  }
  std::sort(extent.begin(), extent.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const double length = extent[0].first, thickness = extent[1].first;
  if (!(thickness > 0.0) || length < kLegMinElongation * thickness) return std::nullopt;
  if (2.0 * radius > kFootMaxThicknesses * thickness) return std::nullopt;
  const Eigen::VectorXd along = centred * extent[0].second;
  const double mid = 0.5 * (along.maxCoeff() + along.minCoeff());
  const double at = (vertex_mean(round) - mean).dot(extent[0].second) - mid;
  if (std::abs(at) < kFootEndFraction * 0.5 * length) return std::nullopt;
  return extent[0].second;
}

void make_foot(JointPrediction& joint) {
  joint.kind = JointKind::FIXED;
  joint.axis.reset();
  joint.limits.reset();
  joint.confidence = kFootConfidence;
  joint.source = std::string(kSourceFoot);
}

}  // namespace

bool foot_at_leg_end(const AssemblyPart& carrier, const AssemblyPart& round, double radius) {
  return leg_under_foot(carrier, round, radius).has_value();
}

void fix_feet(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints) {
  const PartMap by_name = parts_by_name(parts);
  std::set<std::string, std::less<>> carriers;
  for (const auto& j : joints) carriers.insert(j.parent);
  for (auto& joint : joints) {
    if (joint.kind != JointKind::REVOLUTE && joint.kind != JointKind::CONTINUOUS) continue;
    if (protected_wheel_source(joint.source) || model::is_declared_source(joint.source)) continue;
    if (carriers.count(joint.child) || names::is_wheel_name(joint.child) || names::name_is_linear(joint.child)) continue;
    const AssemblyPart* child = find_part(by_name, joint.child);
    const AssemblyPart* carrier = find_part(by_name, joint.parent);
    if (child == nullptr || carrier == nullptr || child->mesh.vertices.rows() < 4) continue;
    const std::optional<Triple> axle = features::wheel_axle(*child);
    if (!axle) continue;
    const double radius = features::wheel_radius(*child, *axle);
    if (!(radius > 0.0 && features::axis_width(*child, *axle) < features::kWheelMaxWidthRatio * radius)) continue;
    if (!(features::roundness_about(*child, *axle) >= kWheelMinRoundness)) continue;
    if (!(features::revolution_ratio(*child) < kWheelAxisymRatio)) continue;
    const auto leg = leg_under_foot(*carrier, *child, radius);
    if (!leg || std::abs(leg->dot(to_vec(*axle).normalized())) > kFootAxleAlongLegMaxCos) continue;
    make_foot(joint);
  }
}

std::vector<DrivePair> detect_wheels(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                     const WheelOptions& options) {
  const Vertices stacked = stacked_vertices(parts);
  if (stacked.rows() == 0) return {};

  int ground_axis = options.ground_axis;
  if (options.up_axis) {
    const Vec3 u = to_vec(*options.up_axis);
    const double n = u.norm();
    if (n > 1e-9) {
      Eigen::Index k = 0;
      (u / n).cwiseAbs().maxCoeff(&k);  // the first of equal maxima
      ground_axis = static_cast<int>(k);
    }
  }
  const Vec3 lo = stacked.colwise().minCoeff().transpose();
  const Vec3 hi = stacked.colwise().maxCoeff().transpose();
  const double gmin = lo[ground_axis];
  const double span = hi[ground_axis] - gmin == 0.0 ? 1.0 : hi[ground_axis] - gmin;
  const PartMap by_name = parts_by_name(parts);

  std::vector<std::pair<JointPrediction*, const AssemblyPart*>> wheels;
  for (auto& joint : joints) {
    if (joint.kind != JointKind::REVOLUTE && joint.kind != JointKind::CONTINUOUS) continue;
    const AssemblyPart* child = find_part(by_name, joint.child);
    if (child == nullptr || child->mesh.vertices.rows() == 0) continue;
    if (names::name_is_linear(joint.child)) continue;  // a piston, ram or damper is round but no wheel
    const Vec3 c = vertex_mean(*child);

    const std::optional<Triple> axle = features::wheel_axle(*child);
    Triple gauge{0.0, 0.0, 1.0};
    if (axle) {
      gauge = *axle;
    } else if (joint.axis) {
      gauge = *joint.axis;
    }
    const double radius = features::wheel_radius(*child, gauge);
    const double width = features::axis_width(*child, gauge);
    // A treaded disc (its tread already read as a tyre's) may be as wide as
    // a wheel candidate (a skid-steer tyre); a plain one must be narrower.
    const double widest = joint.source == kSourceTreadedRim ? features::kWheelCandidateMaxWidthRatio
                                                            : features::kWheelMaxWidthRatio;
    if (!(radius > 0.0 && width < widest * radius)) continue;
    if (!(features::roundness_about(*child, gauge) >= kWheelMinRoundness)) continue;
    if (!names::is_wheel_name(joint.child)) {
      const Vec3 axle_dir = to_vec(gauge).norm() > 0.0 ? Vec3(to_vec(gauge).normalized()) : Vec3::Zero();
      // A disc low in the assembly rolls only on a level axle: one turning
      // about the vertical is a turntable (an arm's waist on its base).
      bool near_ground = c[ground_axis] - gmin < kWheelGroundBand * span &&
                         std::abs(axle_dir[ground_axis]) <= kWheelFaceAxleMaxCos;
      // Another face of the assembly box may be the floor (a robot drawn with
      // another up): the part stands on it, its axle along the face.
      const Vec3 child_lo = child->mesh.vertices.colwise().minCoeff().transpose();
      const Vec3 child_hi = child->mesh.vertices.colwise().maxCoeff().transpose();
      for (int k = 0; k < 3 && !near_ground; ++k) {
        const double extent = hi[k] - lo[k];
        if (!(extent > 1e-9) || std::abs(axle_dir[k]) > kWheelFaceAxleMaxCos) continue;
        const bool near_lo = c[k] - lo[k] < kWheelFaceBand * extent && child_lo[k] - lo[k] <= kWheelFaceTouch * extent;
        const bool near_hi = hi[k] - c[k] < kWheelFaceBand * extent && hi[k] - child_hi[k] <= kWheelFaceTouch * extent;
        near_ground = near_lo || near_hi;
      }
      if (!near_ground || !(features::revolution_ratio(*child) < kWheelAxisymRatio)) continue;
      // A ball or pad at the end of a leg is its foot, not a wheel on it.
      const AssemblyPart* carrier = find_part(by_name, joint.parent);
      if (carrier != nullptr && !protected_wheel_source(joint.source) && foot_at_leg_end(*carrier, *child, radius)) {
        make_foot(joint);
        continue;
      }
      // The pair's own reading turns it about another line: no wheel,
      // wherever it stands.
      if (!protected_wheel_source(joint.source) && !turns_about_own_centre(joint, *child, gauge)) continue;
    }

    if (axle && (!joint.axis || !features::is_plausible_axle(*joint.axis, *axle))) joint.axis = *axle;
    const bool keep_tags = protected_wheel_source(joint.source);
    if (!keep_tags) joint.origin_xyz = to_triple(c);
    if (joint.kind == JointKind::REVOLUTE) {
      joint.kind = JointKind::CONTINUOUS;
      joint.limits.reset();
      if (!joint.source.empty() && !keep_tags) joint.source = std::string(kSourceWheel);
    }
    wheels.emplace_back(&joint, child);
  }

  // A wheel part centred on the axle line of a turning wheel part it hangs
  // on (a tyre on its rim, a rim on its hub) is one wheel with it: it turns
  // with its carrier, so its joint is rigid, and it is neither a caster yoke
  // nor a wheel of its own.
  std::set<std::string> turning;
  for (const auto& [joint, part] : wheels) turning.insert(joint->child);
  std::set<JointPrediction*> wheel_pieces;
  for (const auto& [joint, part] : wheels)
    if (turning.count(joint->parent) && !protected_wheel_source(joint->source) &&
        features::coaxial_concentric(parts, joint->parent, joint->child))
      wheel_pieces.insert(joint);
  std::erase_if(wheels, [&](const auto& w) { return wheel_pieces.count(w.first) > 0; });
  for (JointPrediction* joint : wheel_pieces) {
    joint->kind = JointKind::FIXED;
    joint->axis.reset();
    joint->limits.reset();
    joint->source = std::string(kSourceWheelPiece);
  }

  Vec3 up = Vec3::Zero();
  up[ground_axis] = 1.0;
  if (options.up_axis && to_vec(*options.up_axis).norm() >= 1e-9) up = to_vec(*options.up_axis).normalized();

  std::set<std::string> wheel_parents;
  for (const auto& [joint, part] : wheels) wheel_parents.insert(joint->parent);
  std::set<const JointPrediction*> bolted_legs;
  for (const auto& [joint, part] : wheels) {
    if (!wheel_parents.count(joint->child)) continue;
    if (protected_wheel_source(joint->source)) continue;
    const auto key = std::minmax(joint->parent, joint->child);
    if (options.rigid_pairs && options.rigid_pairs->count({key.first, key.second})) {
      joint->kind = JointKind::FIXED;
      joint->axis.reset();
      joint->limits.reset();
      joint->source = std::string(kSourceBoltedWheelArm);
      joint->confidence = kBoltedWheelArmConfidence;
      bolted_legs.insert(joint);
    } else {
      joint->axis = to_triple(up);
      joint->source = std::string(kSourceCasterSwivel);
    }
  }

  // A fork-shaped caster yoke: no wheel itself, it carries a wheel over
  // its top and swivels on its parent about the vertical.
  for (const auto& [wheel, wheel_part] : wheels) {
    if (turning.count(wheel->parent)) continue;  // a wheel-part yoke: handled above
    // The wheel hangs from its fork, or from an axle pinned rigid in it.
    std::string holder = wheel->parent;
    for (int up_step = 0; up_step < 2; ++up_step) {
      JointPrediction* yoke_joint = nullptr;
      for (auto& j : joints)
        if (j.child == holder) {
          yoke_joint = &j;
          break;
        }
      if (yoke_joint == nullptr || turning.count(yoke_joint->parent)) break;
      const AssemblyPart* yoke = find_part(by_name, yoke_joint->child);
      if (yoke != nullptr && caster_fork(*yoke_joint, *yoke, *wheel, *wheel_part, up)) {
        yoke_joint->kind = JointKind::CONTINUOUS;
        yoke_joint->axis = to_triple(up);
        yoke_joint->origin_xyz = to_triple(swivel_point(*yoke, up));
        yoke_joint->limits.reset();
        yoke_joint->confidence = kCasterForkConfidence;
        yoke_joint->source = std::string(kSourceCasterSwivel);
        break;
      }
      // Past the axle only where it holds still or turns about the wheel's
      // own line (a pin through the fork's cheeks).
      const auto line = turning_line(*yoke_joint);
      const bool on_wheel_line =
          line && wheel->axis && features::is_plausible_axle(*yoke_joint->axis, *wheel->axis) &&
          off_line_distance(yoke_joint->origin_xyz, line->dir, to_triple(vertex_mean(*wheel_part))) <=
              0.25 * features::wheel_radius(*wheel_part, *wheel->axis);
      if (yoke_joint->kind != JointKind::FIXED && !on_wheel_line) break;
      holder = yoke_joint->parent;
    }
  }

  std::vector<WheelRef> driven;
  for (const auto& [joint, part] : wheels) {
    if (bolted_legs.count(joint)) continue;
    WheelRef ref{joint, part, {}};
    // The pieces that turn with this wheel, however deep (a rim, then its tyre).
    std::vector<std::string> carriers = {joint->child};
    std::set<std::string> seen = {joint->child};
    while (!carriers.empty()) {
      const std::string carrier = std::move(carriers.back());
      carriers.pop_back();
      for (const JointPrediction* piece : wheel_pieces) {
        if (piece->parent != carrier || !seen.insert(piece->child).second) continue;
        if (const AssemblyPart* p = find_part(by_name, piece->child)) ref.pieces.push_back(p);
        carriers.push_back(piece->child);
      }
    }
    driven.push_back(std::move(ref));
  }
  return find_drive_pairs(driven, ground_axis);
}

std::vector<DrivePair> find_drive_pairs(const std::vector<WheelRef>& wheels, int ground_axis) {
  std::vector<DrivePair> pairs;
  std::vector<bool> used(wheels.size(), false);
  const auto radius_of = [](const WheelRef& w, const Vec3& axle) {
    double r = features::wheel_radius(*w.part, to_triple(axle));
    for (const AssemblyPart* piece : w.pieces) r = std::max(r, features::wheel_radius(*piece, to_triple(axle)));
    return r;
  };
  for (std::size_t i = 0; i < wheels.size(); ++i) {
    if (used[i]) continue;
    const Vec3 ci = vertex_mean(*wheels[i].part);
    const Vec3 ai = joint_axle(*wheels[i].joint);
    const double ri = radius_of(wheels[i], ai);
    struct Candidate {
      std::size_t k;
      double off;  // fore/aft and height offset, metres
      double separation;
      Vec3 side;
      double radius;
    };
    std::optional<Candidate> best;
    for (std::size_t k = i + 1; k < wheels.size(); ++k) {
      if (used[k]) continue;
      const Vec3 ak = joint_axle(*wheels[k].joint);
      if (std::abs(std::abs(ai.dot(ak)) - 1.0) > kDrivePairParallelTol) continue;
      const double rk = radius_of(wheels[k], ak);
      const double rmax = std::max(ri, rk);
      if (!(rmax > 0.0) || std::abs(ri - rk) > kDrivePairRadiusTol * rmax) continue;
      const Vec3 ck = vertex_mean(*wheels[k].part);
      const Vec3 d = ci - ck;
      const Vec3 side = sideways_direction(ai, ak, d, ground_axis);
      const double lateral = std::abs(d.dot(side));
      const double bound = lateral == 0.0 ? kDrivePairOffsetRatio : kDrivePairOffsetRatio * lateral;
      Vec3 ground = Vec3::Zero();
      ground[ground_axis] = 1.0;
      const Vec3 fore = ground.cross(side).normalized();
      const double off_fore = std::abs(d.dot(fore));
      const double off_up = std::abs(d[ground_axis]);
      if (off_fore > bound || off_up > bound) continue;
      const Candidate cand{k, std::hypot(off_fore, off_up), d.norm(), side, rmax};
      if (!best || std::tie(cand.off, cand.separation) < std::tie(best->off, best->separation)) best = cand;
    }
    if (!best) continue;
    const Vec3 ck = vertex_mean(*wheels[best->k].part);
    const bool i_left = ci.dot(best->side) >= ck.dot(best->side);
    const std::string& ni = wheels[i].joint->child;
    const std::string& nk = wheels[best->k].joint->child;
    pairs.push_back({i_left ? ni : nk, i_left ? nk : ni, best->separation, best->radius});
    used[i] = true;
    used[best->k] = true;
  }
  return pairs;
}

std::vector<std::string> reparent_off_wheels(const std::vector<AssemblyPart>& parts,
                                             std::vector<JointPrediction>& joints) {
  std::set<std::string> wheel_names;
  for (const auto& p : parts)
    if (features::is_wheel_cluster(p)) wheel_names.insert(p.mesh.name);
  for (const auto& j : joints)
    if (j.kind == JointKind::CONTINUOUS && (j.source.starts_with(kSourceWheel) || names::is_wheel_name(j.child)))
      wheel_names.insert(j.child);
  for (const auto& j : joints)
    if (j.source.starts_with(kSourceWheelPiece)) wheel_names.insert(j.child);  // turns with its wheel
  for (const auto& j : joints)
    if (j.source.starts_with(kSourceCasterSwivel)) wheel_names.erase(j.child);
  if (wheel_names.empty()) return {};

  const PartMap by_name = parts_by_name(parts);
  double max_volume = 0.0;
  for (const auto& p : parts) {
    const auto& v = p.mesh.vertices;
    if (v.rows() == 0) continue;
    max_volume = std::max(max_volume, (v.colwise().maxCoeff() - v.colwise().minCoeff()).prod());
  }
  const std::optional<double> assembly_max_volume =
      max_volume == 0.0 ? std::nullopt : std::optional<double>(max_volume);
  std::map<std::string, std::string> parent_of;
  for (const auto& j : joints) parent_of[j.child] = j.parent;

  // The first ancestor of `name` that is no wheel part; none at the top of
  // the tree or when the wheel parts above it form a cycle.
  const auto structural_ancestor = [&](const std::string& name) -> std::optional<std::string> {
    std::set<std::string> seen = {name};
    const auto parent = [&](const std::string& n) -> std::optional<std::string> {
      const auto it = parent_of.find(n);
      return it == parent_of.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    std::optional<std::string> cur = parent(name);
    while (cur && wheel_names.count(*cur)) {
      if (!seen.insert(*cur).second) return std::nullopt;
      cur = parent(*cur);
    }
    return cur;
  };

  std::vector<std::string> moved;
  for (auto& joint : joints) {
    if (!wheel_names.count(joint.parent)) continue;
    const bool child_is_wheel = wheel_names.count(joint.child) > 0;
    if (child_is_wheel && features::coaxial_concentric(parts, joint.parent, joint.child)) continue;
    if (!may_reparent(joint.source)) continue;
    const auto target = structural_ancestor(joint.parent);
    if (!target || *target == joint.child) continue;
    if (!child_is_wheel) restage_after_reparent(joint, *target, by_name, assembly_max_volume);
    joint.parent = *target;
    moved.push_back(joint.child);
  }
  return moved;
}

std::set<std::string> wheel_protect_names(const std::vector<AssemblyPart>& parts) {
  const Vertices stacked = stacked_vertices(parts);
  double diagonal = 1.0;
  if (stacked.rows() > 0) {
    const double d = (stacked.colwise().maxCoeff() - stacked.colwise().minCoeff()).norm();
    if (d != 0.0) diagonal = d;
  }
  std::set<std::string> names;
  for (const auto& part : parts) {
    const std::string& name = part.mesh.name;
    if (name.empty() || part.mesh.vertices.rows() < 4) continue;
    const auto axle = features::wheel_axle(part);
    if (!axle) continue;
    const double r = features::wheel_radius(part, *axle);
    const double w = features::axis_width(part, *axle);
    if (!(r > 0.0)) continue;
    if (!(features::roundness_about(part, *axle) >= kWheelMinRoundness)) continue;
    if (names::is_wheel_name(name)) {
      if (w <= features::kWheelCandidateMaxWidthRatio * r) names.insert(name);
      continue;  // a long wheel-named part (a caster leg) is not tried by shape
    }
    if (!(features::revolution_ratio(part) < kWheelAxisymRatio)) continue;
    if (r > kWheelProtectRadiusFraction * diagonal && w < features::kWheelMaxWidthRatio * r) names.insert(name);
  }
  return names;
}

}  // namespace kinemora::joints
