#include "kinemora/joints/fork_rims.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/features/servo_body.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {

namespace {

using Vec = Eigen::Vector3d;

struct Rim {
  Vec normal, centre;
  double radius = 0.0;
  bool beside = false;  // its plane outside the held part's box, near it
};

struct Pivot {
  Vec axis, origin;
  double radius = 0.0;  // the smaller rim's
  double apart = 0.0;   // the rims' planes, along the axis
  bool facing = false;  // the cheeks' inner faces, the held part reaching into them
  bool on_radius = false;  // on one line within the rims' own radius share
};

// The rim of a fork's patch, by its place in the fork's flat_patches.
using RimOf = std::function<std::optional<features::RimCircle>(std::size_t, const features::FlatPatch&)>;

std::optional<features::RimCircle> fitted_rim(std::size_t, const features::FlatPatch& p) {
  return features::rim_circle(p);
}

// The rims of the assembly's parts, each patch's fitted the first time a
// pair asks for it: a part is the fork of the pair with its parent and of
// each with a child, and a patch's rim is the patch's own.
class RimMemo {
 public:
  explicit RimMemo(std::size_t parts) : rims_(parts), patches_(parts), uses_(parts, 0), locks_(parts) {}
  std::optional<features::RimCircle> rim(std::size_t part, std::size_t patch, const features::FlatPatch& p) {
    const std::lock_guard<std::mutex> hold(locks_[part]);
    auto& mine = rims_[part];
    if (mine.size() <= patch) mine.resize(patch + 1);
    if (!mine[patch]) mine[patch].emplace(features::rim_circle(p));
    return *mine[patch];
  }
  // The part's flat patches, found the first time a pair asks for them:
  // they are the part's own, whichever pair it is the fork of. Held until
  // the last pair the part is in is done with them (`uses`, counted before
  // the pairs are read), and unchanged while held.
  const std::vector<features::FlatPatch>& patches(std::size_t part, geometry::MeshRef mesh) {
    const std::lock_guard<std::mutex> hold(locks_[part]);
    std::optional<std::vector<features::FlatPatch>>& mine = patches_[part];
    if (!mine) mine.emplace(features::flat_patches(mesh));
    return *mine;
  }
  void will_use(std::size_t part) { ++uses_[part]; }
  void used(std::size_t part) {
    const std::lock_guard<std::mutex> hold(locks_[part]);
    if (--uses_[part] == 0) patches_[part].reset();
  }

 private:
  std::vector<std::vector<std::optional<std::optional<features::RimCircle>>>> rims_;
  std::vector<std::optional<std::vector<features::FlatPatch>>> patches_;
  std::vector<std::size_t> uses_;
  std::vector<std::mutex> locks_;
};

// The round patches of `fork` lying beside `held` (outside its box along
// their normal, near it) or across it (inside that box) whose centre line
// crosses `held`'s box.
std::vector<Rim> rims_beside(const std::vector<features::FlatPatch>& patches, const Vertices& held,
                             const RimOf& rim_of = fitted_rim, double slack = 0.0) {
  std::vector<Rim> out;
  for (std::size_t index = 0; index < patches.size(); ++index) {
    const features::FlatPatch& p = patches[index];
    const Vec& n = p.normal;
    double lo = n.dot(held.row(0).transpose()), hi = lo;
    for (Eigen::Index r = 1; r < held.rows(); ++r) {
      const double t = n.dot(held.row(r).transpose());
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
    const double reach = kForkRimReach * (hi - lo);
    // In an assembly exported apart a face the held part reaches past as
    // drawn touching stands off it by the clearance: it is beside the held
    // part only past that.
    lo -= slack;
    hi += slack;
    const double at = p.offset;
    const bool beside = (at >= hi && at - hi <= reach) || (at <= lo && lo - at <= reach);
    if (!beside && !(at > lo && at < hi)) continue;
    // The held part's extents across the normal bound the rim from below
    // and the line through its centre must cross the part's box.
    const Vec seed = std::abs(n.x()) < 0.9 ? Vec::UnitX() : Vec::UnitY();
    const Vec e1 = n.cross(seed).normalized(), e2 = n.cross(e1);
    double a0 = e1.dot(held.row(0).transpose()), a1 = a0, b0 = e2.dot(held.row(0).transpose()), b1 = b0;
    for (Eigen::Index r = 1; r < held.rows(); ++r) {
      const Vec v = held.row(r).transpose();
      a0 = std::min(a0, e1.dot(v));
      a1 = std::max(a1, e1.dot(v));
      b0 = std::min(b0, e2.dot(v));
      b1 = std::max(b1, e2.dot(v));
    }
    const double across = std::min(a1 - a0, b1 - b0);
    // Cheap bound first: a rim fits in its patch's extent.
    double w0 = e1.dot(p.points.front()), w1 = w0, l0 = e2.dot(p.points.front()), l1 = l0;
    for (const Vec& q : p.points) {
      w0 = std::min(w0, e1.dot(q));
      w1 = std::max(w1, e1.dot(q));
      l0 = std::min(l0, e2.dot(q));
      l1 = std::max(l1, e2.dot(q));
    }
    if (std::max(w1 - w0, l1 - l0) < 2.0 * kForkRimMinRadius * across) continue;
    const auto rim = rim_of(index, p);
    if (!rim || rim->radius < kForkRimMinRadius * across) continue;
    const double ca = e1.dot(rim->centre), cb = e2.dot(rim->centre);
    if (ca < a0 || ca > a1 || cb < b0 || cb > b1) continue;
    out.push_back({n, rim->centre, rim->radius, beside});
  }
  return out;
}

// The fork's flat patches, by the fork alone.
using PatchesOf = std::function<const std::vector<features::FlatPatch>&(geometry::MeshRef)>;

// Whether the pin of `pivot` runs through one of `held`'s own round faces:
// a rim of the held part along the pin whose centre lies on its line.
bool held_agrees(const Pivot& pivot, const std::vector<Rim>& held, double parallel) {
  for (const Rim& h : held) {
    if (std::abs(h.normal.dot(pivot.axis)) < parallel) continue;
    const Vec d = h.centre - pivot.origin;
    if ((d - d.dot(pivot.axis) * pivot.axis).norm() <= kForkRimCoaxialFrac * std::min(pivot.radius, h.radius))
      return true;
  }
  return false;
}

// Whether `a` is the surer pivot of one class than `b`.
bool surer(const Pivot& a, const Pivot& b) {
  return a.on_radius != b.on_radius ? a.on_radius : a.radius > b.radius;
}

std::optional<Pivot> fork_pivot(geometry::MeshRef fork, geometry::MeshRef held_mesh, const RimOf& rim_of,
                                const PatchesOf& patches_of, const RimOf& held_rim_of,
                                const PatchesOf& held_patches_of, double slack) {
  const Vertices& held = held_mesh.vertices;
  if (fork.faces.rows() == 0 || held.rows() == 0) return std::nullopt;
  const auto rims = rims_beside(patches_of(fork), held, rim_of, slack);
  const double parallel = std::cos(kForkRimAngleDeg * std::numbers::pi / 180.0);
  // Every pair that reads as the pin, covers and facing faces apart.
  std::vector<Pivot> beside, facing_only;
  for (std::size_t i = 0; i < rims.size(); ++i)
    for (std::size_t k = i + 1; k < rims.size(); ++k) {
      const Rim &a = rims[i], &b = rims[k];
      if (std::abs(a.normal.dot(b.normal)) < parallel) continue;
      const Vec d = b.centre - a.centre;
      const Vec& n = a.normal;
      // One on each side of the held part: their planes lie apart along
      // the normal by more than the part's own extent would allow on one.
      double lo = n.dot(held.row(0).transpose()), hi = lo;
      for (Eigen::Index r = 1; r < held.rows(); ++r) {
        const double t = n.dot(held.row(r).transpose());
        lo = std::min(lo, t);
        hi = std::max(hi, t);
      }
      const double ta = n.dot(a.centre), tb = n.dot(b.centre);
      const bool turned_in = a.normal.dot(d) > 0.0 && b.normal.dot(d) < 0.0;
      // Covers face away from the held part. Faces turned to it from both
      // sides are the cheeks' inner faces, whether the held part touches
      // them or stands off them by a clearance (or by a hair where a
      // clearance was closed), and are read as such below: their outline
      // is the cheek's, not a cover round the pin.
      const bool either_side = !turned_in && a.beside && b.beside && ((ta <= lo && tb >= hi) || (tb <= lo && ta >= hi));
      // Or the cheeks' inner faces turned to each other with the held
      // part's middle between them: its bosses reach into the cheeks (its
      // box then spans the faces), or it is drawn moved along the pin
      // towards one cheek, and either way only the fork shows the pin.
      const double middle = 0.5 * (lo + hi);
      const bool facing = turned_in && (middle - ta) * (middle - tb) < 0.0;
      if (!either_side && !facing) continue;
      const double small = std::min(a.radius, b.radius);
      const double off = (d - d.dot(n) * n).norm();
      // The rims' centres stand on one line to within a share of the
      // fork's own lengths, never a fixed length, so a fork drawn twice as
      // large reads the same. Two rims of one size are the two ends of one
      // pin, whose seats stray apart with the span between the cheeks as
      // well as with their radius; covers of two sizes (a drive's flange
      // and a cap) are held to their radius alone.
      const double one_pin = kForkRimCoaxialFrac * std::max(small, std::abs(tb - ta));
      const bool one_size = std::abs(a.radius - b.radius) <= one_pin;
      if (off > (one_size ? one_pin : kForkRimCoaxialFrac * small)) continue;
      // Inner faces turned to each other are a fork's cheeks only as a
      // pair: the two seats of one pin, round to one size. Round faces of
      // two sizes on one line about a part seated between them are the
      // walls of a socket it sits in (a thumb's base in the palm).
      if (turned_in && !one_size) continue;
      // Faces facing each other of a cast fork lean apart by their draft:
      // the pin runs between their normals.
      // Rims on one line within their radius's share are the surer pair; a
      // pair held only to the span's share counts where none is.
      const bool on_radius = off <= kForkRimCoaxialFrac * small;
      const Vec axis = either_side ? Vec(n.normalized()) : Vec((a.normal - b.normal).normalized());
      (either_side ? beside : facing_only)
          .push_back(Pivot{axis, 0.5 * (a.centre + b.centre), small, std::abs(tb - ta), !either_side, on_radius});
    }
  // Covers outside the held part on both sides are the surer pair: faces
  // the held part reaches into may be the cheeks' own outline, flush with
  // it where it sits face to face.
  const std::vector<Pivot>& pairs = beside.empty() ? facing_only : beside;
  if (pairs.empty()) return std::nullopt;
  // Of several, the surest (the first found of equals: the rims in patch
  // order).
  const auto surest = [](const std::vector<Pivot>& of) {
    const Pivot* best = &of.front();
    for (const Pivot& p : of)
      if (surer(p, *best)) best = &p;
    return *best;
  };
  const Pivot best = surest(pairs);
  if (pairs.size() == 1) return best;
  // A fork may carry round faces on more than one line (a drive's flange
  // beside the bearing, a bolt circle); the pin is the one that also runs
  // through the held part's own round faces where one does. With the parts
  // drawn apart along the pin, the larger faces off the pin may pair up
  // while the held part still shows where the pin runs.
  const auto held_rims = rims_beside(held_patches_of(held_mesh), fork.vertices, held_rim_of, slack);
  if (held_rims.empty() || held_agrees(best, held_rims, parallel)) return best;
  std::vector<Pivot> agreed;
  for (const Pivot& p : pairs)
    if (held_agrees(p, held_rims, parallel)) agreed.push_back(p);
  return agreed.empty() ? best : surest(agreed);
}

}  // namespace

std::vector<RoundRim> round_rims_about(geometry::MeshRef fork, geometry::MeshRef held, double slack) {
  std::vector<RoundRim> out;
  if (fork.faces.rows() == 0 || held.vertices.rows() == 0) return out;
  for (const Rim& r : rims_beside(features::flat_patches(fork), held.vertices, fitted_rim, slack))
    out.push_back({r.normal, r.centre, r.radius, r.beside});
  return out;
}

std::vector<std::size_t> turn_in_round_forks(const std::vector<AssemblyPart>& parts,
                                             std::vector<JointPrediction>& joints) {
  std::map<std::string, std::size_t> by_name;
  for (std::size_t i = 0; i < parts.size(); ++i) by_name[parts[i].mesh.name] = i;
  // The pairs tried: fixed for want of evidence, two parts found. Each pair's
  // reading is its own (it reads the two meshes and the clearance alone), so
  // they are read side by side and the joints turned after, in order.
  struct Tried {
    std::size_t joint, parent, child;
  };
  std::vector<Tried> tried;
  for (std::size_t k = 0; k < joints.size(); ++k) {
    const JointPrediction& j = joints[k];
    if (j.kind != JointKind::FIXED || j.source.rfind("geometric:fixed-default", 0) != 0) continue;
    const auto p = by_name.find(j.parent), c = by_name.find(j.child);
    if (p == by_name.end() || c == by_name.end() || p->second == c->second) continue;
    tried.push_back({k, p->second, c->second});
  }
  std::vector<std::size_t> turned;
  if (tried.empty()) return turned;
  // In an assembly exported apart the cheeks' inner faces stand off the
  // held part and read as rims beside it; the pair is read first as it
  // would be drawn touching (both grown back out by half the clearance).
  // The assembly's clearance, of the joints before any is turned here.
  const double clearance = exported_clearance(parts, joints);
  std::vector<std::optional<Pivot>> pivots(tried.size());
  // The parts as drawn are read again by every pair they are in; the grown
  // ones are grown for their one pair.
  RimMemo drawn(parts.size());
  for (const Tried& t : tried) drawn.will_use(t.parent), drawn.will_use(t.child);
  parallel_for_index(tried.size(), [&](std::size_t x) {
    const PartMesh& pm = parts[tried[x].parent].mesh;
    const PartMesh& cm = parts[tried[x].child].mesh;
    const auto pivot_of = [](geometry::MeshRef p, geometry::MeshRef c, const RimOf& p_rim, const RimOf& c_rim,
                             const PatchesOf& p_patches, const PatchesOf& c_patches, double slack) {
      auto pivot = fork_pivot(p, c, p_rim, p_patches, c_rim, c_patches, slack);
      if (!pivot || pivot->facing) {
        auto other = fork_pivot(c, p, c_rim, c_patches, p_rim, p_patches, slack);
        if (other && (!pivot || !other->facing)) pivot = other;
      }
      return pivot;
    };
    std::optional<Pivot> pivot;
    if (clearance > 0.0) {
      const geometry::TriMesh p = grown_by(geometry::MeshRef(pm.vertices, pm.faces), 0.5 * clearance);
      const geometry::TriMesh c = grown_by(geometry::MeshRef(cm.vertices, cm.faces), 0.5 * clearance);
      // The grown parts are grown for this pair alone: their patches are found here.
      std::optional<std::vector<features::FlatPatch>> p_found, c_found;
      const auto found_in = [](std::optional<std::vector<features::FlatPatch>>& held) {
        return [&held](geometry::MeshRef m) -> const std::vector<features::FlatPatch>& {
          if (!held) held.emplace(features::flat_patches(m));
          return *held;
        };
      };
      pivot = pivot_of(geometry::MeshRef(p), geometry::MeshRef(c), fitted_rim, fitted_rim, found_in(p_found),
                       found_in(c_found), 0.0);
    }
    const auto memo_of = [&](std::size_t part) {
      return [&drawn, part](std::size_t patch, const features::FlatPatch& p) { return drawn.rim(part, patch, p); };
    };
    const auto patches_memo_of = [&](std::size_t part) {
      return [&drawn, part](geometry::MeshRef m) -> const std::vector<features::FlatPatch>& {
        return drawn.patches(part, m);
      };
    };
    if (!pivot)
      pivot = pivot_of(geometry::MeshRef(pm.vertices, pm.faces), geometry::MeshRef(cm.vertices, cm.faces),
                       memo_of(tried[x].parent), memo_of(tried[x].child), patches_memo_of(tried[x].parent),
                       patches_memo_of(tried[x].child), clearance);
    drawn.used(tried[x].parent);
    drawn.used(tried[x].child);
    pivots[x] = pivot;
  });
  for (std::size_t x = 0; x < tried.size(); ++x) {
    const std::optional<Pivot>& pivot = pivots[x];
    if (!pivot) continue;
    const std::size_t k = tried[x].joint;
    char why[240];
    std::snprintf(why, sizeof why,
                  "turns about the line of the round %s of the fork it is held in (radius %.1f mm, %.1f mm apart)",
                  pivot->facing ? "faces the two cheeks turn to each other" : "covers on the two cheeks",
                  pivot->radius * 1000.0, pivot->apart * 1000.0);
    turn_revolute(joints[k], pivot->axis, pivot->origin, kForkRimConfidence, kSourceForkRims, std::string(why),
                  Actuation::Kept);
    turned.push_back(k);
  }
  return turned;
}

}  // namespace kinemora::joints
