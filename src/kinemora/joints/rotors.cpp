/*
 * Finds a multirotor's layout by testing part geometry, then rewrites a joint list to match that
 * layout. detect_rotor_layout filters the parts, lets flat coplanar groups vote for the spin axis,
 * matches the members of the winning groups to stations, and hands back a RotorLayout of part
 * names. build_rotor_tree takes that layout, drops the joints that touch its stations or stators,
 * and hangs those parts on the airframe anew. The two steps share no state beyond the layout, so
 * the names in it must still be found among the parts given to the second step.
 */
#include "kinemora/joints/rotors.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include <Eigen/Core>

#include "kinemora/disjoint_set.hpp"
#include "kinemora/features/geometry_signature.hpp"
#include "kinemora/joints/part_lookup.hpp"

namespace kinemora::joints {
namespace {

using Vec3 = Eigen::Vector3d;

// Needs at least one vertex, as does extent below; callers check the row count first.
Vec3 centroid_vec(const AssemblyPart& part) { return part.mesh.vertices.colwise().mean().transpose(); }

Vec3 extent(const Vertices& v) { return (v.colwise().maxCoeff() - v.colwise().minCoeff()).transpose(); }

double orient_up_over(const std::vector<const AssemblyPart*>& parts, int axis_k, double plane_pos) {
  double hi = -std::numeric_limits<double>::infinity();
  double lo = std::numeric_limits<double>::infinity();
  bool any = false;
  for (const AssemblyPart* p : parts) {
    const auto& v = p->mesh.vertices;
    if (v.rows() == 0) continue;
    any = true;
    hi = std::max(hi, v.col(axis_k).maxCoeff());
    lo = std::min(lo, v.col(axis_k).minCoeff());
  }
  if (!any) throw std::invalid_argument("orient_up: no part has a vertex");
  return (hi - plane_pos) <= (plane_pos - lo) ? 1.0 : -1.0;
}

void check_axis(int axis_k) {
  if (axis_k < 0 || axis_k > 2) throw std::invalid_argument("axis index must be 0, 1 or 2");
}

// A group that passed coplanar_axis, whether or not its members lie flat; axis is the normal of
// its plane.
struct CoplanarGroup {
  std::vector<std::string> names;
  int axis = 0;
};

}  // namespace

std::set<std::string> RotorLayout::rotor_parts() const {
  std::set<std::string> out;
  for (const auto& station : stations) out.insert(station.begin(), station.end());
  return out;
}

Triple rotor_centroid(const AssemblyPart& part) {
  if (part.mesh.vertices.rows() == 0) throw std::invalid_argument("part '" + part.mesh.name + "' has no vertex");
  const Vec3 c = centroid_vec(part);
  return {c.x(), c.y(), c.z()};
}

// Example: centroids on the corners of a 0.4 square, 0.02 apart in height, with diag 0.8. The
// in-plane spread is 0.566, above the 0.16 minimum, and 0.02 is below the 0.085 allowed along the
// normal, so the result is 2.
std::optional<int> coplanar_axis(const Vertices& centroids, double diag) {
  if (centroids.rows() == 0) return std::nullopt;
  const Vec3 spread = extent(centroids);
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (spread[i] < spread[k]) k = i;
  const double a = spread[(k + 1) % 3];
  const double b = spread[(k + 2) % 3];
  const double in_plane = std::hypot(a, b);
  if (in_plane < kRotorMinSpanFrac * diag) return std::nullopt;
  if (spread[k] > kRotorCoplanarTol * in_plane) return std::nullopt;
  return k;
}

bool lies_flat(const AssemblyPart& part, int axis_k) {
  check_axis(axis_k);
  const auto& v = part.mesh.vertices;
  if (v.rows() == 0) return false;
  const Vec3 ext = extent(v);
  const double across = std::min(ext[(axis_k + 1) % 3], ext[(axis_k + 2) % 3]);
  // A line or a point would otherwise pass the test below as 0 <= 0; the negated form turns NaN
  // away too.
  if (!(across > 1e-9)) return false;
  return ext[axis_k] <= kDiscFlatness * across;
}

double orient_up(const std::vector<AssemblyPart>& parts, int axis_k, double plane_pos) {
  check_axis(axis_k);
  std::vector<const AssemblyPart*> ptrs;
  for (const auto& p : parts) ptrs.push_back(&p);
  return orient_up_over(ptrs, axis_k, plane_pos);
}

std::optional<RotorLayout> detect_rotor_layout(const std::vector<AssemblyPart>& parts) {
  // 1. Usable parts.
  std::vector<const AssemblyPart*> usable;
  for (const auto& p : parts)
    if (p.mesh.vertices.rows() >= 4) usable.push_back(&p);
  // The smallest layout is kMinRotors rotors and one airframe.
  if (usable.size() < static_cast<std::size_t>(kMinRotors + 1)) return std::nullopt;

  // 2. Assembly diagonal and name index.
  Vec3 lo = Vec3::Constant(std::numeric_limits<double>::infinity());
  Vec3 hi = -lo;
  std::map<std::string, const AssemblyPart*> index;
  for (const AssemblyPart* p : usable) {
    lo = lo.cwiseMin(p->mesh.vertices.colwise().minCoeff().transpose());
    hi = hi.cwiseMax(p->mesh.vertices.colwise().maxCoeff().transpose());
    // Groups carry names only, and later steps get back to the parts through this map; of two
    // parts with one name, the last is kept.
    index[p->mesh.name] = p;
  }
  double diag = (hi - lo).norm();
  // With a zero diagonal, coincident centroids would pass both bounds of coplanar_axis, as 0 < 0
  // and 0 > 0 are false; with 1.0 the span bound rejects them.
  if (diag == 0.0) diag = 1.0;

  // 3. Coplanar replicated groups; flat ones vote for the spin axis. The
  // grouping reads whole meshes, so the parts are copied only when some are
  // left out.
  std::vector<features::InstanceGroup> groups;
  if (usable.size() == parts.size()) {
    groups = features::find_instance_groups(parts);
  } else {
    std::vector<AssemblyPart> kept;
    kept.reserve(usable.size());
    for (const AssemblyPart* p : usable) kept.push_back(*p);
    groups = features::find_instance_groups(kept);
  }
  std::vector<CoplanarGroup> coplanar;
  std::array<int, 3> votes{0, 0, 0};
  for (const auto& g : groups) {
    const auto n = static_cast<int>(g.names.size());
    if (n < kMinRotors || n > kMaxRotors) continue;
    Vertices cents(n, 3);
    for (int i = 0; i < n; ++i) cents.row(i) = centroid_vec(*index.at(g.names[i])).transpose();
    const auto k = coplanar_axis(cents, diag);
    if (!k) continue;
    // Recorded before the flatness test: a group of tall parts casts no vote but can still become
    // a column in step 5.
    coplanar.push_back({g.names, *k});
    const bool flat = std::all_of(g.names.begin(), g.names.end(),
                                  [&](const std::string& name) { return lies_flat(*index.at(name), *k); });
    // One vote per group, whatever its size.
    if (flat) ++votes[*k];
  }
  if (votes[0] + votes[1] + votes[2] == 0) return std::nullopt;

  // 4. Spin axis: the most voted index, the lowest on a tie.
  int axis_k = 0;
  for (int i = 1; i < 3; ++i)
    if (votes[i] > votes[axis_k]) axis_k = i;

  // 5. Columns: the largest groups about the spin axis.
  std::size_t rotor_count = 0;
  // The winning axis has at least one vote, hence at least one recorded group, so columns cannot
  // end up empty. Groups of 4, 4 and 3 about it give two columns; the group of 3 stays outside and
  // its members remain airframe candidates.
  for (const auto& g : coplanar)
    if (g.axis == axis_k) rotor_count = std::max(rotor_count, g.names.size());
  // These point into coplanar, which must not grow from here on.
  std::vector<const std::vector<std::string>*> columns;
  std::set<std::string> in_column;
  for (const auto& g : coplanar)
    if (g.axis == axis_k && g.names.size() == rotor_count) {
      columns.push_back(&g.names);
      in_column.insert(g.names.begin(), g.names.end());
    }

  // 6. Airframe: the largest bounding box outside the columns.
  const AssemblyPart* body = nullptr;
  // Starts below zero, so a flat part with zero volume can still be chosen; on a tie the earlier
  // part stays.
  double body_volume = -1.0;
  for (const AssemblyPart* p : usable) {
    if (in_column.count(p->mesh.name)) continue;
    const Vec3 e = extent(p->mesh.vertices);
    const double volume = e.x() * e.y() * e.z();
    if (body == nullptr || volume > body_volume) {
      body = p;
      body_volume = volume;
    }
  }
  if (body == nullptr) return std::nullopt;

  // 7. Stations around the reference column's members.
  const int a = axis_k == 0 ? 1 : 0;
  const int b = axis_k == 2 ? 1 : 2;
  const auto in_plane = [&](const std::string& name) {
    const Vec3 c = centroid_vec(*index.at(name));
    return Eigen::Vector2d(c[a], c[b]);
  };
  const auto& reference = *columns.front();
  std::vector<Eigen::Vector2d> refs;
  for (const auto& name : reference) refs.push_back(in_plane(name));
  double nearest_pair = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < refs.size(); ++i)
    for (std::size_t j = i + 1; j < refs.size(); ++j) nearest_pair = std::min(nearest_pair, (refs[i] - refs[j]).norm());
  // For stations on a 0.4 square the tolerance is 0.1. A part within it of one station is at least
  // 0.3 from the others, so the match is never ambiguous. Coincident reference members give 0 and
  // end the search.
  const double tol = kStationTolFrac * nearest_pair;
  if (!std::isfinite(tol) || tol <= 0.0) return std::nullopt;
  std::vector<std::vector<std::string>> stations(refs.size());
  for (const auto* column : columns)
    for (const auto& name : *column) {
      const Eigen::Vector2d pos = in_plane(name);
      std::size_t best = 0;
      for (std::size_t r = 1; r < refs.size(); ++r)
        if ((refs[r] - pos).norm() < (refs[best] - pos).norm()) best = r;
      // Reference members are at distance 0 from themselves, so every station receives at least
      // one part.
      if ((refs[best] - pos).norm() <= tol) stations[best].push_back(name);
    }

  // 8. Up direction.
  double plane_pos = 0.0;
  for (const auto& name : reference) plane_pos += centroid_vec(*index.at(name))[axis_k];
  plane_pos /= static_cast<double>(reference.size());
  const double up = orient_up_over(usable, axis_k, plane_pos);

  // 9. Bottom-up within each station; the lowest of several is the stator.
  RotorLayout layout{body->mesh.name, {}, {}, {0.0, 0.0, 0.0}};
  layout.axis[static_cast<std::size_t>(axis_k)] = up;
  for (auto& station : stations) {
    // Multiplying by up makes ascending order bottom-up for either sign: with up = -1, heights 0.1
    // and 0.3 compare as -0.1 and -0.3, so 0.3 comes first. Equal heights keep column order.
    std::stable_sort(station.begin(), station.end(), [&](const std::string& x, const std::string& y) {
      return up * centroid_vec(*index.at(x))[axis_k] < up * centroid_vec(*index.at(y))[axis_k];
    });
    // Parts at 0.1, 0.2 and 0.3 with up = +1 give a stator, a hub and a part fixed to the hub. A
    // lone part stays as the hub, so no station is left empty.
    if (station.size() > 1) {
      layout.fixed.push_back(station.front());
      station.erase(station.begin());
    }
    layout.stations.push_back(std::move(station));
  }
  return layout;
}

std::vector<JointPrediction> build_rotor_tree(const std::vector<AssemblyPart>& parts,
                                              const std::vector<JointPrediction>& joints,
                                              const RotorLayout& layout) {
  const PartLookup lookup(parts);
  std::vector<Triple> hub_origins;
  // Checks every station before anything is built, so the front() calls further down are valid;
  // hub_origins runs parallel to layout.stations.
  for (const auto& station : layout.stations) {
    if (station.empty()) throw std::invalid_argument("a rotor station holds no part");
    const AssemblyPart* hub = lookup.find(station.front());
    if (hub == nullptr) throw std::invalid_argument("rotor hub '" + station.front() + "' is not among the parts");
    hub_origins.push_back(rotor_centroid(*hub));
  }

  std::set<std::string> spinning_or_stator = layout.rotor_parts();
  spinning_or_stator.insert(layout.fixed.begin(), layout.fixed.end());
  const auto moved = [&](const std::string& name) { return spinning_or_stator.count(name) > 0; };

  std::vector<JointPrediction> out;
  std::vector<std::string> lost_parent;  // parts outside the layout whose parent joint was dropped
  for (const auto& j : joints) {
    // A dropped joint whose child is a station or stator part needs no note, since that child gets
    // a new joint below. The airframe is exempt as well, being what the others are hung on.
    if (!moved(j.parent) && !moved(j.child)) {
      out.push_back(j);
    } else if (!moved(j.child) && j.child != layout.body) {
      lost_parent.push_back(j.child);
    }
  }

  const auto make = [&](const std::string& parent, const std::string& child, JointKind kind, std::string_view source) {
    JointPrediction j;
    j.parent = parent;
    j.child = child;
    j.kind = kind;
    j.confidence = 0.9;
    j.source = std::string(source);
    return j;
  };
  std::vector<JointPrediction> rehung;
  if (!lost_parent.empty()) {
    // Which of them the kept joints still tie to the airframe.
    std::vector<std::string> names{layout.body};
    for (const auto& j : out) names.insert(names.end(), {j.parent, j.child});
    names.insert(names.end(), lost_parent.begin(), lost_parent.end());
    NamedDisjointSet linked(names);
    for (const auto& j : out) linked.unite(j.parent, j.child);
    // Uniting while looping prevents double hanging: if A and B both lost their parent but a kept
    // joint ties A to B, hanging A also ties B, which then gets no joint of its own. A name listed
    // twice is likewise hung once.
    for (const auto& name : lost_parent)
      if (linked.unite(name, layout.body)) rehung.push_back(make(layout.body, name, JointKind::FIXED, kBodySource));
  }

  for (const auto& name : layout.fixed) out.push_back(make(layout.body, name, JointKind::FIXED, kBodySource));
  for (std::size_t s = 0; s < layout.stations.size(); ++s) {
    const auto& station = layout.stations[s];
    JointPrediction rotor = make(layout.body, station.front(), JointKind::CONTINUOUS, kRotorSource);
    rotor.axis = layout.axis;
    rotor.origin_xyz = hub_origins[s];
    out.push_back(std::move(rotor));
    for (std::size_t i = 1; i < station.size(); ++i)
      out.push_back(make(station.front(), station[i], JointKind::FIXED, kRotorSource));
  }
  // Held back until now because linked had to be built from the kept joints alone, while the
  // result lists these after the rotor joints.
  out.insert(out.end(), rehung.begin(), rehung.end());
  return out;
}

}  // namespace kinemora::joints
