/*
 * Rewrites the caller's joints in place from catalog rows matched to the parts at their ends. Each
 * pass holds the loaded catalog for its whole run, because the entries that identify() returns
 * point into it. Parts are reached through a name index or a list of nearby actuators, and hits
 * are recorded as changes are made. The source labels written here are read again by the
 * protection checks, so what one pass has taken affects what a later pass may change.
 */
#include "kinemora/library/catalog_joints.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include <Eigen/SVD>

#include "kinemora/features/brep_features.hpp"
#include "kinemora/geometry/hull.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::library {
namespace {

// Absolute slack, in radians or metres, so that rounding in the unit conversion does not push an
// equal range outside the datasheet range.
constexpr double kLimitSlack = 1e-6;
constexpr double kAxisFloor = 1e-9;

bool is_articulated(JointKind kind) { return is_single_axis(kind); }

// The label carries the class and not the row's name: two different servo rows both give
// "library:servo".
std::string library_source(const CatalogEntry& entry) { return "library:" + entry.cls; }

Json triple_json(const Triple& t) { return Json::array({t[0], t[1], t[2]}); }
Json limits_json(const Limits& l) { return Json::array({l.first, l.second}); }

// Parts by mesh name; the later of two equal names wins.
std::map<std::string, const AssemblyPart*> index_by_name(const std::vector<AssemblyPart>& parts) {
  // The pointers refer into `parts`, so that vector must stay alive and unresized while the index
  // is in use.
  std::map<std::string, const AssemblyPart*> index;
  for (const auto& p : parts) index[p.mesh.name] = &p;
  return index;
}

const AssemblyPart* find_part(const std::map<std::string, const AssemblyPart*>& index, const std::string& name) {
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// Gives nothing for a zero, tiny or non-finite vector, so callers never divide by a vanishing
// length. {0, 0, 2} has length 2 and becomes {0, 0, 1}.
std::optional<Triple> unit(const Triple& v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!std::isfinite(n) || !(n > kAxisFloor)) return std::nullopt;
  return Triple{v[0] / n, v[1] / n, v[2] / n};
}

// The joint's own axis, else the unit direction of the largest B-rep
// cylinder of the child, then of the parent.
std::optional<Triple> axis_for(const JointPrediction& joint, const AssemblyPart& child, const AssemblyPart* parent) {
  // An existing axis is returned as it stands, without being scaled to unit length.
  if (joint.axis) return joint.axis;
  for (const AssemblyPart* p : {&child, parent}) {
    if (!p || !p->mesh.brep) continue;
    if (auto cyl = features::dominant_cylinder_axis(*p->mesh.brep))
      if (auto u = unit(cyl->axis_dir)) return u;
  }
  return std::nullopt;
}

void apply_strong(JointPrediction& j, const CatalogEntry& entry, const AssemblyPart& child,
                  const AssemblyPart* parent) {
  // Kept before the overwrite, because the choice below depends on whether the kind really
  // changed.
  const JointKind old_kind = j.kind;
  j.kind = entry.joint.type.value_or(j.kind);
  j.source = library_source(entry);
  j.confidence = std::max(j.confidence, kLibraryConfidence);
  if (is_articulated(j.kind)) {
    j.axis = axis_for(j, child, parent);
    if (j.kind == JointKind::CONTINUOUS) {
      j.limits.reset();
      j.limits_source.reset();
    } else if (auto limits = datasheet_limits(entry, j.kind)) {
      // Limits of another kind may be in another unit, so they are replaced without a containment
      // test. A prismatic range of [-0.01, 0.01] metres would otherwise pass as a tight range
      // inside [-1.57, 1.57] radians and stay on a joint that now turns.
      if (j.kind != old_kind) {
        j.limits = *limits;
        j.limits_source = library_source(entry);
      } else {
        adopt_datasheet_limits(j, *limits, entry);
      }
    }
  } else {
    j.axis.reset();
    j.limits.reset();
    j.limits_source.reset();
  }
  // The optional tells an absent value from false: a row that says false does clear the flag.
  if (entry.joint.actuated) j.actuated = *entry.joint.actuated;
}

// Returns false before touching anything when the joint is not single-axis. apply_library relies
// on this to try the fallback case on an unchanged joint.
bool enrich_weak(JointPrediction& j, const CatalogEntry& entry) {
  if (!is_articulated(j.kind)) return false;
  if (auto limits = datasheet_limits(entry, j.kind)) adopt_datasheet_limits(j, *limits, entry);
  if (entry.joint.actuated) j.actuated = *entry.joint.actuated;
  j.source = library_source(entry);
  j.confidence = std::max(j.confidence, kEnrichConfidenceFloor);
  return true;
}

std::optional<std::vector<Triple>> inertial_axes(const AssemblyPart& part) {
  try {
    geometry::TriMesh mesh = geometry::make_mesh(part.mesh.vertices, part.mesh.faces);
    // Mass properties need a closed surface, so an open mesh is replaced by its hull before the
    // inertia is computed.
    if (!geometry::is_watertight(mesh)) mesh = geometry::convex_hull_or_throw(mesh);
    const auto props = geometry::mass_properties(mesh);
    const auto pa = geometry::principal_axes(props.inertia);
    std::vector<Triple> out;
    for (int c = 0; c < 3; ++c) {
      const Triple v{pa.axes(0, c), pa.axes(1, c), pa.axes(2, c)};
      if (auto u = unit(v)) out.push_back(*u);
    }
    // One degenerate direction discards the whole set, and an exception above has the same effect:
    // principal_axes then turns to the vertex directions.
    if (out.size() == 3) return out;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

Json to_json(const LibraryHit& hit) {
  Json j = Json::object();
  j["child"] = hit.child;
  j["entry"] = hit.entry;
  j["class"] = hit.cls;
  j["mode"] = hit.mode;
  return j;
}

Json to_json(const AxisPriorHit& hit) {
  Json j = Json::object();
  j["child"] = hit.child;
  j["actuator"] = hit.actuator;
  j["role"] = hit.role;
  j["entry"] = hit.entry;
  j["class"] = hit.cls;
  j["old_axis"] = triple_json(hit.old_axis);
  j["new_axis"] = triple_json(hit.new_axis);
  return j;
}

Json to_json(const ServoLimitHit& hit) {
  Json j = Json::object();
  j["child"] = hit.child;
  j["actuator"] = hit.actuator;
  j["entry"] = hit.entry;
  j["old_limits"] = hit.old_limits ? limits_json(*hit.old_limits) : Json();
  j["new_limits"] = limits_json(hit.new_limits);
  return j;
}

// The kind picks both the row's field and the conversion: [-90, 90] degrees become about [-1.571,
// 1.571] radians, and [0, 50] millimetres become [0, 0.05] metres. A row that has limits only for
// the other kind gives nothing.
std::optional<Limits> datasheet_limits(const CatalogEntry& entry, JointKind kind) {
  constexpr double kDeg = std::numbers::pi / 180.0;
  if (kind == JointKind::REVOLUTE && entry.joint.limits_deg)
    return Limits{entry.joint.limits_deg->first * kDeg, entry.joint.limits_deg->second * kDeg};
  if (kind == JointKind::PRISMATIC && entry.joint.limits_mm)
    return Limits{entry.joint.limits_mm->first / 1000.0, entry.joint.limits_mm->second / 1000.0};
  return std::nullopt;
}

bool adopt_datasheet_limits(JointPrediction& joint, const Limits& limits, const CatalogEntry& entry) {
  if (model::has_protected_limits(joint)) return false;
  if (joint.limits) {
    const auto [lo, hi] = *joint.limits;
    // A reversed range fails the first test and is replaced. Against a datasheet range of [-1.57,
    // 1.57], a joint range of [-1, 1] stays, while [-2, 1] is replaced whole by the datasheet
    // range and not cut down to the overlap.
    const bool contained = lo <= hi && lo >= limits.first - kLimitSlack && hi <= limits.second + kLimitSlack;
    if (contained) return false;
  }
  joint.limits = limits;
  // This label marks the limits as the catalog's, which makes them protected against a later
  // offer, such as one from apply_servo_limits.
  joint.limits_source = library_source(entry);
  return true;
}

bool is_weak_geometric_read(const JointPrediction& joint) {
  return joint.kind == JointKind::FIXED && joint.confidence < model::kAutoAcceptConfidence;
}

std::vector<Triple> principal_axes(const AssemblyPart& part) {
  if (auto axes = inertial_axes(part)) return *axes;
  const Vertices& v = part.mesh.vertices;
  if (v.rows() < 3 || !v.allFinite()) return {};
  // Without centring, the first direction would mostly follow the body's offset from the origin
  // and not its shape. The right singular vectors of the centred rows are the directions of
  // spread, in descending order.
  const Eigen::MatrixXd centred = v.rowwise() - v.colwise().mean();
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(centred, Eigen::ComputeThinV);
  const Eigen::MatrixXd& V = svd.matrixV();
  std::vector<Triple> out;
  for (int c = 0; c < V.cols(); ++c) {
    Triple d{V(0, c), V(1, c), V(2, c)};
    out.push_back(unit(d).value_or(d));
  }
  return out;
}

std::optional<Triple> snap_axis_to_part(const Triple& axis, const AssemblyPart& part, double snap_deg) {
  const auto a = unit(axis);
  if (!a) return std::nullopt;
  std::optional<Triple> best;
  double best_dot = -1.0;
  for (const Triple& c : principal_axes(part)) {
    const double dot = (*a)[0] * c[0] + (*a)[1] * c[1] + (*a)[2] * c[2];
    // The sign is ignored while comparing, since an axis and its opposite are the same line, and
    // is then restored to agree with the input. For the axis {0, 0.1, -1} and the candidate {0, 0,
    // 1} the dot product is about -0.995, so the result points along -z, 5.7 degrees away.
    if (std::abs(dot) > best_dot) {
      best_dot = std::abs(dot);
      best = dot >= 0 ? c : Triple{-c[0], -c[1], -c[2]};
    }
  }
  if (!best) return std::nullopt;
  // Rounding can lift the dot product of two unit vectors just above 1, where acos gives NaN and a
  // perfect match would be refused.
  const double angle = std::acos(std::clamp(best_dot, -1.0, 1.0)) * 180.0 / std::numbers::pi;
  return angle <= snap_deg ? best : std::nullopt;
}

// Every vertex weighs the same, so a finely meshed region pulls this point towards itself; it is
// not the centre of mass.
Triple part_center(const AssemblyPart& part) {
  const Vertices& v = part.mesh.vertices;
  if (v.rows() == 0) return {0.0, 0.0, 0.0};
  const Eigen::RowVector3d m = v.colwise().mean();
  return {m(0), m(1), m(2)};
}

std::vector<LibraryHit> apply_library(const std::vector<AssemblyPart>& parts, std::vector<JointPrediction>& joints,
                                      const CatalogFile& catalog_path) {
  std::vector<LibraryHit> hits;
  const CatalogPtr catalog = load_catalog(catalog_path);
  if (catalog->empty()) return hits;
  // Done before the loop so that identify() finds the sizes remembered and does not measure parts
  // one at a time.
  measure_extents(parts, *catalog);
  const auto index = index_by_name(parts);
  for (auto& j : joints) {
    // A person's, a CAD mate's or an earlier catalog decision outranks a
    // match by name or shape.
    if (model::is_protected_source(j.source)) continue;
    const AssemblyPart* child = find_part(index, j.child);
    if (!child) continue;
    const CatalogEntry* entry = identify(*child, *catalog);
    if (!entry || !entry->joint.declared) continue;
    const AssemblyPart* parent = find_part(index, j.parent);
    std::string mode;
    // The order of the cases matters: enrich_weak changes the joint as it tests it, so it must
    // come after the strong case. A bearing row without key dimensions can only enrich, and a
    // servo row on a FIXED joint reaches the last branch and leaves no hit.
    if (is_strong_class(entry->cls) && entry->key_dims_mm) {
      apply_strong(j, *entry, *child, parent);
      mode = "strong";
    } else if (enrich_weak(j, *entry)) {
      mode = "weak";
    } else if (is_name_only_fallback_class(entry->cls) && is_weak_geometric_read(j)) {
      apply_strong(j, *entry, *child, parent);
      mode = "fallback";
    } else {
      continue;
    }
    hits.push_back({j.child, entry->name, entry->cls, mode});
  }
  return hits;
}

std::vector<AxisPriorHit> apply_axis_priors(const std::vector<AssemblyPart>& parts,
                                            std::vector<JointPrediction>& joints, const CatalogFile& catalog_path,
                                            double snap_deg) {
  std::vector<AxisPriorHit> hits;
  const CatalogPtr catalog = load_catalog(catalog_path);
  if (catalog->empty()) return hits;
  const auto index = index_by_name(parts);
  for (auto& j : joints) {
    if (!is_articulated(j.kind) || !j.axis) continue;
    for (const auto& [role, name] : {std::pair<const char*, const std::string*>{"parent", &j.parent},
                                     std::pair<const char*, const std::string*>{"child", &j.child}}) {
      const AssemblyPart* part = find_part(index, *name);
      if (!part) continue;
      const CatalogEntry* entry = identify(*part, *catalog);
      if (!entry || !is_actuator_class(entry->cls)) continue;
      const auto snapped = snap_axis_to_part(*j.axis, *part, snap_deg);
      if (!snapped) continue;
      const Triple old_axis = *j.axis;
      // Lengths count as well as directions: an axis {0, 0, 2} differs from the snapped {0, 0, 1}
      // and is rewritten at unit length.
      bool same = true;
      for (std::size_t i = 0; i < 3; ++i)
        same = same && std::abs(old_axis[i] - (*snapped)[i]) <= 1e-9 + 1e-5 * std::abs((*snapped)[i]);
      if (same) continue;
      j.axis = *snapped;
      hits.push_back({j.child, part->mesh.name, role, entry->name, entry->cls, old_axis, *snapped});
      // One end settles the axis; going on would let an actuator at the child end turn it again.
      break;
    }
  }
  return hits;
}

std::vector<ServoLimitHit> apply_servo_limits(const std::vector<AssemblyPart>& parts,
                                              std::vector<JointPrediction>& joints, const CatalogFile& catalog_path,
                                              double max_dist_m, double max_angle_deg) {
  std::vector<ServoLimitHit> hits;
  const CatalogPtr catalog = load_catalog(catalog_path);
  if (catalog->empty()) return hits;
  struct Driver {
    const AssemblyPart* part;
    const CatalogEntry* entry;
    Triple center;
  };
  std::vector<Driver> drivers;
  measure_extents(parts, *catalog);
  for (const auto& p : parts) {
    const CatalogEntry* entry = identify(p, *catalog);
    // Rows without limits are left out here, so a nearer actuator that has nothing to offer cannot
    // hide a farther one that has.
    if (entry && is_actuator_class(entry->cls) && (entry->joint.limits_deg || entry->joint.limits_mm))
      drivers.push_back({&p, entry, part_center(p)});
  }
  if (drivers.empty()) return hits;
  for (auto& j : joints) {
    if (j.kind != JointKind::REVOLUTE && j.kind != JointKind::PRISMATIC) continue;
    const Driver* best = nullptr;
    double best_dist = max_dist_m;
    for (const auto& d : drivers) {
      const double dist = std::hypot(d.center[0] - j.origin_xyz[0], d.center[1] - j.origin_xyz[1],
                                     d.center[2] - j.origin_xyz[2]);
      // The bound starts at max_dist_m and shrinks with each accepted driver. With 0.03, drivers
      // at 0.02 and then 0.01 are both accepted and the second wins. The negated test also refuses
      // a NaN distance, and it spares distant drivers the costlier axis test.
      if (!(dist <= best_dist)) continue;
      if (j.axis && !snap_axis_to_part(*j.axis, *d.part, max_angle_deg)) continue;
      best = &d;
      best_dist = dist;
    }
    if (!best) continue;
    const auto limits = datasheet_limits(*best->entry, j.kind);
    if (!limits) continue;
    // Copied before the offer, which overwrites the joint's limits when it succeeds.
    const auto old_limits = j.limits;
    if (!adopt_datasheet_limits(j, *limits, *best->entry)) continue;
    if (best->entry->joint.actuated) j.actuated = *best->entry->joint.actuated;
    hits.push_back({j.child, best->part->mesh.name, best->entry->name, old_limits, *limits});
  }
  return hits;
}

}  // namespace kinemora::library
