#include "kinemora/features/servo_body.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "kinemora/disjoint_set.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::features {

const std::vector<ServoClass>& servo_classes() {
  // Datasheet body sizes (mm): along the output axis, across, along the body.
  static const std::vector<ServoClass> table = {
      {"dynamixel-x430", 34.0, 28.5, 46.5},   {"dynamixel-x540", 44.0, 33.5, 58.5},
      {"dynamixel-x330", 26.0, 20.0, 34.0},   {"dynamixel-xl320", 27.0, 24.0, 36.0},
      {"dynamixel-ax", 40.0, 32.0, 50.0},     {"dynamixel-mx28", 35.5, 35.6, 50.6},
      {"dynamixel-mx64", 41.0, 40.2, 61.1},   {"dynamixel-mx106", 46.0, 40.2, 65.1},
      {"bus-servo-45", 35.0, 24.7, 45.2},     {"hobby-standard", 36.0, 19.8, 40.4},
      {"hobby-mini", 31.0, 16.8, 32.5},       {"hobby-micro", 22.7, 11.8, 22.2},
  };
  return table;
}

namespace {

using Vec = Eigen::Vector3d;

double deg(double d) { return d * std::numbers::pi / 180.0; }

bool size_fits(double measured, double size_m, double scale = 1.0) {
  return std::abs(measured - size_m) <= servo_size_tol(size_m, scale);
}

struct Range {
  double lo = 0.0, hi = 0.0;
  double mid() const { return 0.5 * (lo + hi); }
};

Range project(const std::vector<Vec>& pts, const Vec& u) {
  Range r{u.dot(pts.front()), u.dot(pts.front())};
  for (const auto& p : pts) {
    const double t = u.dot(p);
    r.lo = std::min(r.lo, t);
    r.hi = std::max(r.hi, t);
  }
  return r;
}

bool overlaps(const Range& a, const Range& b) { return a.lo <= b.hi && b.lo <= a.hi; }

// Two unit vectors completing u to a right-handed frame.
std::pair<Vec, Vec> plane_basis(const Vec& u) {
  const Vec seed = std::abs(u.x()) < 0.9 ? Vec::UnitX() : Vec::UnitY();
  const Vec e1 = u.cross(seed).normalized();
  return {e1, u.cross(e1)};
}

struct Slab {
  Vec dir;                  // normal of the `hi` patch
  Range span;               // along dir
  std::size_t hi_patch, lo_patch;
};

// Each patch's centroid, its triangles' weighted by area: unlike any one
// corner of it, the same wherever the patch's triangles are listed.
std::vector<Vec> centroids(const std::vector<FlatPatch>& patches) {
  std::vector<Vec> out(patches.size(), Vec::Zero());
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const std::vector<Vec>& pts = patches[i].points;
    double total = 0.0;
    for (std::size_t t = 0; t + 2 < pts.size(); t += 3) {
      const double a = 0.5 * (pts[t + 1] - pts[t]).cross(pts[t + 2] - pts[t]).norm();
      out[i] += a * (pts[t] + pts[t + 1] + pts[t + 2]) / 3.0;
      total += a;
    }
    if (total > 0.0) out[i] /= total;
    else if (!pts.empty()) out[i] = pts.front();
  }
  return out;
}

// Slabs of one of `sizes` drawn at `scale` (of any thickness when `any` is
// set).
std::vector<Slab> find_slabs(const std::vector<FlatPatch>& patches, const std::vector<double>& sizes, bool any,
                             double scale) {
  std::vector<Slab> out;
  // Faces leaning apart by up to twice one patch's own spread of normals
  // bound a slab (a side drafted for moulding, a face of few triangles);
  // faces leaning further apart bound a wedge, not a body.
  const double opposite = std::cos(deg(kPatchAngleDeg * 2.0));
  const std::vector<Vec> mean = centroids(patches);
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const FlatPatch& p = patches[i];
    for (std::size_t j = 0; j < patches.size(); ++j) {
      const FlatPatch& q = patches[j];
      if (-p.normal.dot(q.normal) < opposite) continue;
      // p at u.x = p.offset facing +u; q, facing about -u, at its
      // centroid's height along u. Not at -q.offset: the faces may lean a
      // little, and q's own offset then holds a share of the distance
      // from the origin (a shifted copy of the mesh would measure another
      // slab).
      const double q_at = p.normal.dot(mean[j]);
      const double thick = p.offset - q_at;
      if (thick <= 0.0) continue;
      if (!any && std::none_of(sizes.begin(), sizes.end(), [&](double s) { return size_fits(thick, s, scale); }))
        continue;
      // Seen along the normal, the faces overlap along the line joining
      // their middles and across it: directions of the two faces' own,
      // so that a turned copy of the mesh gives the same slabs (the
      // frame's axes would not).
      Vec e1 = mean[j] - mean[i];
      e1 -= e1.dot(p.normal) * p.normal;
      if (e1.norm() > 1e-9) {
        e1.normalize();
      } else {
        e1 = plane_basis(p.normal).first;
      }
      const Vec e2 = p.normal.cross(e1);
      if (!overlaps(project(p.points, e1), project(q.points, e1)) ||
          !overlaps(project(p.points, e2), project(q.points, e2)))
        continue;
      out.push_back({p.normal, {q_at, p.offset}, i, j});
    }
  }
  return out;
}

// The extent along u of both faces of a slab: each face projected in place
// (the union of two ranges is exact, so nothing is copied to join them).
Range slab_extent(const Slab& s, const std::vector<FlatPatch>& patches, const Vec& u) {
  const std::vector<Vec>& hi = patches[s.hi_patch].points;
  const std::vector<Vec>& lo = patches[s.lo_patch].points;
  if (hi.empty()) return project(lo, u);
  if (lo.empty()) return project(hi, u);
  const Range a = project(hi, u), b = project(lo, u);
  return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
}

// A ball holding every corner of a patch: its centroid and the farthest
// corner from it.
struct PatchBall {
  Vec centre;
  double radius = 0.0;
};

std::vector<PatchBall> patch_balls(const std::vector<FlatPatch>& patches, const std::vector<Vec>& centres) {
  std::vector<PatchBall> out(patches.size());
  for (std::size_t i = 0; i < patches.size(); ++i) {
    out[i].centre = centres[i];
    for (const Vec& p : patches[i].points) out[i].radius = std::max(out[i].radius, (p - centres[i]).norm());
  }
  return out;
}

// Whether both faces of a slab, projected on the unit u, reach `span`:
// slab_extent's answer, told first from the faces' balls where they lie
// clearly apart from it (by a slack far beyond the rounding of a
// projection), so that most pairs of slabs that do not cross are not
// projected point by point.
bool extent_overlaps(const Slab& s, const std::vector<FlatPatch>& patches, const std::vector<PatchBall>& balls,
                     const Vec& u, const Range& span) {
  double lo = 0.0, hi = 0.0, size = 0.0;
  bool any = false;
  for (const std::size_t k : {s.hi_patch, s.lo_patch}) {
    if (patches[k].points.empty()) continue;
    const double at = u.dot(balls[k].centre);
    lo = any ? std::min(lo, at - balls[k].radius) : at - balls[k].radius;
    hi = any ? std::max(hi, at + balls[k].radius) : at + balls[k].radius;
    size = std::max(size, balls[k].centre.cwiseAbs().maxCoeff() + balls[k].radius);
    any = true;
  }
  const double slack = 1e-9 * (1.0 + size + std::max(std::abs(span.lo), std::abs(span.hi)));
  if (any && (hi + slack < span.lo || lo - slack > span.hi)) return false;
  return overlaps(slab_extent(s, patches, u), span);
}

// Lengths closer than this are one length to the choices below, so that
// rounding (a turned or shifted copy of a mesh) cannot swap two equals.
constexpr double kSameLengthM = 1e-7;

// Whether (a1, a2, a3) comes before (b1, b2, b3), each compared as a length
// and within kSameLengthM taken as equal.
bool first_of(double a1, double b1, double a2, double b2, double a3, double b3) {
  for (const auto& [a, b] : {std::pair{a1, b1}, std::pair{a2, b2}, std::pair{a3, b3}})
    if (std::abs(a - b) > kSameLengthM) return a < b;
  return false;
}

// Areas within this fraction of each other are one area to the choices
// below, for the same reason.
constexpr double kSameAreaFrac = 1e-9;

struct Boss {
  Vec axis, centre;
  double radius = 0.0, area = 0.0;
  std::size_t corners = 0;  // on its rim
};

// Whether boss a shows better than boss b: the larger face, then the one
// with more corners on its rim; equals compare false both ways.
bool shows_better(const Boss& a, const Boss& b) {
  if (std::abs(a.area - b.area) > kSameAreaFrac * std::max(a.area, b.area)) return a.area > b.area;
  return a.corners > b.corners;
}

// A body as found, with what ranks it against others on its boss's line.
struct Found {
  ServoBody body;
  Boss boss;
  std::size_t cls_index = 0;  // in the class table
  double misfit = 0.0;        // of the body's sizes to its class's
};

// A bound on a distance, asked of the distance's square: whether the
// square's root, rounded as a norm rounds it, lies beyond the bound or
// reaches it. Told from the square alone where it lies off the bound's
// own square by far more than any rounding (a part in 10^12), from the
// root where it lies nearer; so the answer is the root's to the bit. A
// bound too small or too large for its square to hold that share (or not
// a number) is always asked of the root.
class RootBound {
 public:
  explicit RootBound(double bound) : bound_(bound) {
    if (bound >= 1e-150 && bound <= 1e150) {
      below_ = bound * bound * (1.0 - 1e-12);
      above_ = bound * bound * (1.0 + 1e-12);
    }
  }
  bool exceeded_by(double sq) const { return sq > above_ || (!(sq < below_) && std::sqrt(sq) > bound_); }
  bool reached_by(double sq) const { return sq > above_ || (!(sq < below_) && std::sqrt(sq) >= bound_); }

 private:
  double bound_;
  double below_ = -std::numeric_limits<double>::infinity();
  double above_ = std::numeric_limits<double>::infinity();
};

}  // namespace

std::optional<RimCircle> rim_circle(const FlatPatch& patch, double scale) {
  const auto [e1, e2] = plane_basis(patch.normal);
  // The patch's corners in its plane, each once (a mesh lists a corner
  // once per triangle), in the order of their rounded places; of corners
  // at one place, the first listed.
  std::vector<Eigen::Vector2d> pts;
  {
    struct Corner {
      long long x, y;
      Eigen::Vector2d q;
    };
    std::vector<Corner> corners;
    corners.reserve(patch.points.size());
    for (const Vec& p : patch.points) {
      const Eigen::Vector2d q(p.dot(e1), p.dot(e2));
      corners.push_back({std::llround(q.x() * 1e6), std::llround(q.y() * 1e6), q});
    }
    std::stable_sort(corners.begin(), corners.end(),
                     [](const Corner& a, const Corner& b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); });
    for (std::size_t i = 0; i < corners.size(); ++i)
      if (i == 0 || corners[i].x != corners[i - 1].x || corners[i].y != corners[i - 1].y) pts.push_back(corners[i].q);
  }
  if (pts.size() < kRimMinPoints) return std::nullopt;
  Eigen::Vector2d mean = Eigen::Vector2d::Zero();
  for (const auto& q : pts) mean += q;
  mean /= static_cast<double>(pts.size());
  // The rim is the patch's outer edge: three corners of it fix the circle,
  // so the circles through the corners farthest out are tried.
  std::vector<double> out_from_mean(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) out_from_mean[i] = (pts[i] - mean).norm();
  std::vector<std::size_t> pool(pts.size());
  for (std::size_t i = 0; i < pool.size(); ++i) pool[i] = i;
  std::stable_sort(pool.begin(), pool.end(),
                   [&](std::size_t a, std::size_t b) { return out_from_mean[a] > out_from_mean[b]; });
  // Every corner, the farthest out first: a circle that leaves one out
  // mostly leaves out one of those, and is told so at once.
  std::vector<Eigen::Vector2d> outermost_first(pts.size());
  for (std::size_t i = 0; i < pool.size(); ++i) outermost_first[i] = pts[pool[i]];
  pool.resize(std::min(pool.size(), kRimPool));
  std::optional<RimCircle> best;
  std::size_t best_support = 0;
  std::vector<double> angles;
  const double fixed_tol_sq = (kRimTolM * scale) * (kRimTolM * scale);
  constexpr double kShareSq = (1.0 + kRimTolFrac) * (1.0 + kRimTolFrac) * (1.0 + 1e-9);
  constexpr double kFixedShare = 2.0 / kRimTolFrac + 1.0 + 1e-9;
  const auto outermost_asked = static_cast<std::ptrdiff_t>(std::min<std::size_t>(outermost_first.size(), 4));
  for (std::size_t a = 0; a < pool.size(); ++a)
    for (std::size_t b = a + 1; b < pool.size(); ++b)
      for (std::size_t c = b + 1; c < pool.size(); ++c) {
        const Eigen::Vector2d p = pts[pool[a]], q = pts[pool[b]], r = pts[pool[c]];
        const double d = 2.0 * ((q - p).x() * (r - p).y() - (q - p).y() * (r - p).x());
        if (std::abs(d) < 1e-12) continue;
        const double qq = (q - p).squaredNorm(), rr = (r - p).squaredNorm();
        const Eigen::Vector2d off((r - p).y() * qq - (q - p).y() * rr, (q - p).x() * rr - (r - p).x() * qq);
        const Eigen::Vector2d centre = p + off / d;
        // Most circles leave out one of the corners farthest out, told from
        // the squares alone before any root is taken. With the tolerance t below
        // and the radius R, (R + t)^2 is (1 + f)^2 R^2 where t is R's share
        // f, and under R^2 + (2 / f + 1) t^2 where t is the fixed one (R is
        // then under t / f); `reach` bounds it from above by both, with
        // room far beyond any rounding of the roots and sums taken below.
        const double r2 = (p - centre).squaredNorm();
        const double reach = std::max(kShareSq * r2, r2 + kFixedShare * fixed_tol_sq) * (1.0 + 1e-9);
        if (std::isfinite(reach) && std::any_of(outermost_first.begin(), outermost_first.begin() + outermost_asked,
                                                [&](const Eigen::Vector2d& x) {
                                                  return (x - centre).squaredNorm() > reach;
                                                }))
          continue;
        const double radius = (p - centre).norm();
        const double tol = std::max(kRimTolM * scale, kRimTolFrac * radius);
        // Every corner inside the circle, and how many on it: which corner
        // is asked first changes neither. A circle that could no longer
        // reach a count that is kept is left as soon as that shows.
        const RootBound outer(radius + tol), inner(radius - tol);
        const std::size_t need = std::max(kRimMinPoints, best_support + 1);
        std::size_t support = 0;
        bool kept = true;
        for (std::size_t i = 0; i < outermost_first.size(); ++i) {
          if (support + (outermost_first.size() - i) < need) {
            kept = false;
            break;
          }
          const double sq = (outermost_first[i] - centre).squaredNorm();
          if (outer.exceeded_by(sq)) {
            kept = false;
            break;
          }
          if (inner.reached_by(sq)) ++support;
        }
        if (!kept || support < need) continue;
        // Only a circle that would be kept is looked at round its centre:
        // most of the thousands tried are not.
        angles.clear();
        for (const auto& x : pts)
          if ((x - centre).norm() >= radius - tol) angles.push_back(std::atan2((x - centre).y(), (x - centre).x()));
        // The rim shows at least half way round: no gap between its
        // corners wider than the rest of the circle.
        std::sort(angles.begin(), angles.end());
        double gap = angles.front() + 2.0 * std::numbers::pi - angles.back();
        for (std::size_t k = 1; k < angles.size(); ++k) gap = std::max(gap, angles[k] - angles[k - 1]);
        if (gap > kRimMaxGapDeg * std::numbers::pi / 180.0) continue;
        best_support = support;
        // The plane's height at the corners' mean, not at any one corner
        // (the patch's triangles may lean a little and come in any order).
        double h = 0.0;
        for (const Vec& x : patch.points) h += patch.normal.dot(x);
        h /= static_cast<double>(patch.points.size());
        best = RimCircle{h * patch.normal + centre.x() * e1 + centre.y() * e2, radius, support};
      }
  return best;
}

std::vector<FlatPatch> flat_patches(geometry::MeshRef mesh, double scale) {
  const auto& V = mesh.vertices;
  const auto& F = mesh.faces;
  std::vector<FlatPatch> out;
  if (F.rows() == 0) return out;
  struct Tri {
    Vec n;
    double area;
    std::int64_t f;
  };
  std::vector<Tri> tris;
  for (std::int64_t f = 0; f < F.rows(); ++f) {
    const Vec a = V.row(F(f, 0)).transpose(), b = V.row(F(f, 1)).transpose(), c = V.row(F(f, 2)).transpose();
    const Vec n = (b - a).cross(c - a);
    const double len = n.norm();
    if (!(len > 0.0) || !std::isfinite(len)) continue;
    tris.push_back({n / len, 0.5 * len, f});
  }
  std::stable_sort(tris.begin(), tris.end(), [](const Tri& x, const Tri& y) { return x.area > y.area; });
  // Welded vertex ids: coincident corners of separately listed triangles
  // join their patches.
  // Ids in the order corners first appear; the table only finds them.
  struct WeldHash {
    std::size_t operator()(const std::array<long long, 3>& k) const noexcept {
      std::uint64_t h = 0x9e3779b97f4a7c15ULL;
      for (const long long c : k) h = (h ^ static_cast<std::uint64_t>(c)) * 0x100000001b3ULL + (h >> 29);
      return static_cast<std::size_t>(h);
    }
  };
  std::unordered_map<std::array<long long, 3>, std::size_t, WeldHash> weld;
  weld.reserve(static_cast<std::size_t>(V.rows()));
  std::vector<std::size_t> vid(static_cast<std::size_t>(V.rows()));
  for (std::int64_t v = 0; v < V.rows(); ++v) {
    const std::array<long long, 3> key{std::llround(V(v, 0) * 1e6), std::llround(V(v, 1) * 1e6),
                                       std::llround(V(v, 2) * 1e6)};
    vid[static_cast<std::size_t>(v)] = weld.emplace(key, weld.size()).first->second;
  }
  // Per welded corner, the first triangle of the plane being split that
  // holds it (kNone: none yet); reset after each plane.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> first_at(weld.size(), kNone);
  const double same_dir = std::cos(deg(kPatchAngleDeg));
  std::vector<Vec> dirs;
  std::vector<std::vector<std::size_t>> members;
  for (std::size_t t = 0; t < tris.size(); ++t) {
    std::size_t k = 0;
    for (; k < dirs.size(); ++k)
      if (dirs[k].dot(tris[t].n) >= same_dir) break;
    if (k == dirs.size()) {
      dirs.push_back(tris[t].n);
      members.emplace_back();
    }
    members[k].push_back(t);
  }
  for (std::size_t k = 0; k < dirs.size(); ++k) {
    const Vec& u = dirs[k];
    std::vector<std::pair<double, std::size_t>> by_offset;
    for (std::size_t t : members[k]) {
      const auto f = tris[t].f;
      const Vec c = (V.row(F(f, 0)) + V.row(F(f, 1)) + V.row(F(f, 2))).transpose() / 3.0;
      by_offset.emplace_back(u.dot(c), t);
    }
    std::sort(by_offset.begin(), by_offset.end());
    std::size_t start = 0;
    while (start < by_offset.size()) {
      std::size_t end = start + 1;
      while (end < by_offset.size() && by_offset[end].first - by_offset[end - 1].first <= kPatchOffsetM * scale) ++end;
      // Triangles of one plane that share a welded corner are one patch.
      const std::size_t n = end - start;
      DisjointSet uf(n);
      for (std::size_t m = 0; m < n; ++m) {
        const auto f = tris[by_offset[start + m].second].f;
        for (int c = 0; c < 3; ++c) {
          std::size_t& first = first_at[vid[static_cast<std::size_t>(F(f, c))]];
          if (first == kNone) first = m;
          else uf.unite(first, m);
        }
      }
      for (std::size_t m = 0; m < n; ++m) {
        const auto f = tris[by_offset[start + m].second].f;
        for (int c = 0; c < 3; ++c) first_at[vid[static_cast<std::size_t>(F(f, c))]] = kNone;
      }
      for (const auto& group : uf.groups()) {
        FlatPatch patch;
        patch.normal = u;
        double weighted = 0.0;
        for (std::size_t m : group) {
          const auto& [off, t] = by_offset[start + m];
          patch.area += tris[t].area;
          weighted += off * tris[t].area;
          for (int c = 0; c < 3; ++c) patch.points.push_back(V.row(F(tris[t].f, c)).transpose());
        }
        if (patch.area < kMinPatchAreaM2 * scale * scale) continue;
        patch.offset = weighted / patch.area;
        out.push_back(std::move(patch));
      }
      start = end;
    }
  }
  return out;
}

std::vector<ServoBody> find_servo_bodies(geometry::MeshRef mesh, const std::vector<ServoClass>& classes,
                                         double drawn_at) {
  // A scale to find (drawn_at 0): the patches and rims as drawn.
  const bool any_scale = !(drawn_at > 0.0);
  const double drawn = any_scale ? 1.0 : drawn_at;
  std::vector<ServoBody> out;
  const std::vector<FlatPatch> own = flat_patches(mesh, drawn);
  if (own.size() < 4) return out;
  std::vector<double> sizes;
  for (const auto& c : classes)
    sizes.insert(sizes.end(), {drawn * c.along_mm / 1000, drawn * c.across_mm / 1000, drawn * c.length_mm / 1000});
  const std::vector<Slab> slabs = find_slabs(own, sizes, any_scale, drawn);
  const std::vector<Vec> middle = centroids(own);
  const std::vector<PatchBall> balls = patch_balls(own, middle);
  const double square = std::sin(deg(kSquareDeg));
  const double facing = std::cos(deg(kPatchAngleDeg * 2.0));
  // The bodies each slab holds as the axis faces' slab, found for the slabs
  // side by side (a large part's search was one long serial step), then
  // kept in the slabs' order unless one already kept has the same boss.
  // The rim of each patch asked about, fitted once for all the slabs.
  std::vector<std::optional<RimCircle>> rims(own.size());
  const std::unique_ptr<std::once_flag[]> fitted(new std::once_flag[own.size()]);
  const auto rim_of = [&](std::size_t k) -> const std::optional<RimCircle>& {
    std::call_once(fitted[k], [&] { rims[k] = rim_circle(own[k], drawn); });
    return rims[k];
  };
  std::vector<std::vector<Found>> per_slab(slabs.size());
  parallel_for_index(slabs.size(), [&](std::size_t ia) {
    const Slab& sa = slabs[ia];
    std::vector<Found>& held = per_slab[ia];
    const double thick_a = sa.span.hi - sa.span.lo;
    // At a scale given, a slab that no class's size along the axis fits is
    // no body's axis slab, whatever slab crosses it.
    if (!any_scale && std::none_of(classes.begin(), classes.end(), [&](const ServoClass& c) {
          return size_fits(thick_a, drawn * c.along_mm / 1000, drawn);
        }))
      return;
    // The patches facing out of either face of the axis slab, with their
    // heights along its normal: the same for every slab across it and every
    // class, so gathered once (on first need) rather than per class.
    struct Facing {
      std::size_t patch;
      double at;
    };
    std::optional<std::array<std::vector<Facing>, 2>> facing_out;
    // Per slab across the length, whether it crosses both (asked on first
    // need, per pair of slabs); the entries asked are reset for the next pair.
    std::vector<signed char> crosses(slabs.size(), -1);
    std::vector<std::size_t> asked_crosses, along_l;
    for (const Slab& sw : slabs) {
      if (std::abs(sa.dir.dot(sw.dir)) > square) continue;
      const double thick_w = sw.span.hi - sw.span.lo;
      // The scale drawn at, or, to find one, the scale the two slabs give
      // together: every length of the class, and every tolerance in
      // length, is drawn at it; none where the two slabs' thicknesses are
      // not the class's at that scale.
      const auto scale_of = [&](const ServoClass& cls) -> std::optional<double> {
        const double scale =
            any_scale ? (thick_a + thick_w) / ((cls.along_mm + cls.across_mm) / 1000) : drawn;
        if (scale < kMinServoScale || scale > kMaxServoScale) return std::nullopt;
        if (!size_fits(thick_a, scale * cls.along_mm / 1000, scale) ||
            !size_fits(thick_w, scale * cls.across_mm / 1000, scale))
          return std::nullopt;
        return scale;
      };
      // A pair no class fits is not measured further.
      if (std::none_of(classes.begin(), classes.end(), [&](const ServoClass& c) { return scale_of(c).has_value(); }))
        continue;
      const Vec ua = sa.dir;
      const Vec uw = (sw.dir - sw.dir.dot(ua) * ua).normalized();
      const Vec ul = ua.cross(uw);
      // The two slabs cross: each one's faces lie within the other's span.
      if (!extent_overlaps(sa, own, balls, uw, sw.span) || !extent_overlaps(sw, own, balls, ua, sa.span)) continue;
      // What does not depend on the servo class, measured once for the
      // pair of slabs, each on first need: the axis faces' extent along the
      // length, and whether each slab across the length crosses both.
      Range face_l;
      for (const std::size_t m : asked_crosses) crosses[m] = -1;
      asked_crosses.clear();
      // The slabs square to the length: no class changes which, so they are
      // gathered once, for the first class whose sizes the pair fits.
      bool along_known = false;
      for (const ServoClass& cls : classes) {
        const std::optional<double> fitted_scale = scale_of(cls);
        if (!fitted_scale) continue;
        const double scale = *fitted_scale;
        const double A = scale * cls.along_mm / 1000, W = scale * cls.across_mm / 1000,
                     L = scale * cls.length_mm / 1000;
        std::optional<Range> length;
        double length_miss = 0.0, length_shared = 0.0;
        if (!along_known) {
          along_known = true;
          face_l = slab_extent(sa, own, ul);
          along_l.clear();
          for (std::size_t m = 0; m < slabs.size(); ++m)
            if (!(std::abs(std::abs(slabs[m].dir.dot(ul)) - 1.0) > 1.0 - std::cos(deg(kSquareDeg))))
              along_l.push_back(m);
        }
        for (const std::size_t m : along_l) {
          const Slab& sl = slabs[m];
          if (!size_fits(sl.span.hi - sl.span.lo, L, scale)) continue;
          const Range r = sl.dir.dot(ul) > 0 ? sl.span : Range{-sl.span.hi, -sl.span.lo};
          if (crosses[m] < 0) {
            crosses[m] = extent_overlaps(sl, own, balls, ua, sa.span) && extent_overlaps(sl, own, balls, uw, sw.span);
            asked_crosses.push_back(m);
          }
          if (!crosses[m]) continue;
          // The body's length holds most of its axis faces.
          const double shared = std::min(r.hi, face_l.hi) - std::max(r.lo, face_l.lo);
          if (shared < kLengthHoldsFace * (face_l.hi - face_l.lo)) continue;
          // Of several, the one nearest the class's length, then the one
          // holding most of the faces, then the one lower along the length:
          // a choice by shape, not by the order the slabs were found in
          // (which follows the mesh's listing, and so its rounding).
          const double miss = std::abs((r.hi - r.lo) - L);
          if (length && !first_of(miss, length_miss, length_shared, shared, r.mid(), length->mid())) continue;
          length = r;
          length_miss = miss;
          length_shared = shared;
        }
        if (!facing_out) {
          facing_out.emplace();
          for (int side : {+1, -1}) {
            const Vec out_dir = side * ua;
            for (std::size_t k = 0; k < own.size(); ++k)
              if (!(own[k].normal.dot(out_dir) < facing))
                (*facing_out)[side > 0 ? 0 : 1].push_back({k, ua.dot(middle[k])});
          }
        }
        std::optional<Boss> best;
        for (int side : {+1, -1}) {
          const Vec out_dir = side * ua;
          const double face = side > 0 ? sa.span.hi : sa.span.lo;
          for (const auto& [k, at] : (*facing_out)[side > 0 ? 0 : 1]) {
              const FlatPatch& p = own[k];
              const double rise = side * (at - face);
              if (rise < kBossMinRiseM * scale || rise > kBossMaxRiseM * scale) continue;
              // Its widest extent is the boss's diameter even where the
              // bracket it is merged into cuts the disc off on one side;
              // the diameter is measured as loosely as the body's sizes.
              const double dia_lo = kBossMinDiaFrac * W - servo_size_tol(W, scale),
                           dia_hi = kBossMaxDiaFrac * W + servo_size_tol(W, scale);
              // No extent of a patch is wider than its ball: most faces
              // at a boss's height (screw heads, ribs) are left without
              // projecting a corner, by a slack far beyond any rounding.
              const PatchBall& ball = balls[k];
              const double slack = 1e-9 * (1.0 + ball.centre.cwiseAbs().maxCoeff() + ball.radius);
              if (2.0 * (ball.radius + slack) < dia_lo) continue;
              const Range rw = project(p.points, uw), rl = project(p.points, ul);
              const double widest = std::max(rw.hi - rw.lo, rl.hi - rl.lo);
              if (widest < dia_lo || widest > dia_hi) continue;
              const std::optional<RimCircle>& rim = rim_of(k);
              if (!rim) continue;
              const double dia = 2.0 * rim->radius;
              const double cw = uw.dot(rim->centre), cl = ul.dot(rim->centre);
              if (dia < dia_lo || dia > dia_hi) continue;
              if (std::abs(cw - sw.span.mid()) > kBossCentreFrac * W) continue;
              if (length) {
                if (cl < length->lo || cl > length->hi) continue;
                if (std::abs(cl - length->mid()) < kBossOffCentreFrac * L) continue;
              } else if (cl < face_l.lo || cl > face_l.hi) {
                continue;
              }
              // Read at a scale no datasheet vouches for, the axis is the
              // boss face's own normal: the sides (drafted, or a housing's
              // taper) may lean off it.
              const Vec axis = scale != 1.0 ? p.normal : out_dir;
              const Boss boss{axis, at * ua + cw * uw + cl * ul, 0.5 * dia, p.area, rim->corners};
              if (best && !shows_better(boss, *best)) continue;
              best = boss;
          }
        }
        if (!best) continue;
        ServoBody body;
        body.cls = std::string(cls.name);
        body.axis = best->axis;
        body.boss_centre = best->centre;
        body.boss_radius = best->radius;
        const double lmid = length ? length->mid() : ul.dot(best->centre);
        body.body_centre = sa.span.mid() * ua + sw.span.mid() * uw + lmid * ul;
        body.along = thick_a;
        body.scale = scale;
        const double misfit = std::abs(thick_a - A) + std::abs(thick_w - W) + (length ? length_miss : 0.0);
        held.push_back({std::move(body), *best, static_cast<std::size_t>(&cls - classes.data()), misfit});
        break;
      }
    }
  });
  // One body for each boss line: the one with the largest boss face, then
  // the most corners on its rim, then the first class in table order, then
  // the body nearest its class's sizes. The slabs' order (which follows the
  // mesh's listing) only orders exact equals, so a turned or relisted copy
  // of the mesh keeps the same bodies. (Exact comparisons here keep the
  // order a strict one; one boss seen from several slabs has one area.)
  std::vector<Found> all;
  for (auto& held : per_slab)
    for (Found& f : held) all.push_back(std::move(f));
  std::stable_sort(all.begin(), all.end(), [](const Found& a, const Found& b) {
    return std::make_tuple(-a.boss.area, -static_cast<double>(a.boss.corners), a.cls_index, a.misfit) <
           std::make_tuple(-b.boss.area, -static_cast<double>(b.boss.corners), b.cls_index, b.misfit);
  });
  for (Found& f : all) {
    const ServoBody& body = f.body;
    const bool seen = std::any_of(out.begin(), out.end(), [&](const ServoBody& b) {
      const Vec d = body.boss_centre - b.boss_centre;
      return std::abs(b.axis.dot(body.axis)) > facing &&
             (d - d.dot(b.axis) * b.axis).norm() < kDimTolM * 3 * std::min(b.scale, body.scale);
    });
    if (!seen) out.push_back(std::move(f.body));
  }
  return out;
}

}  // namespace kinemora::features
