#include "kinemora/joints/interface_axis.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/Geometry>
#include <Eigen/LU>

#include "kinemora/bounded_cache.hpp"
#include "kinemora/content_digest.hpp"
#include "kinemora/determinism.hpp"
#include "kinemora/geometry/clean.hpp"
#include "kinemora/geometry/direction.hpp"
#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/sample.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/target_grid.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {

namespace {

using geometry::circle_centre;
using geometry::half_sphere;
using geometry::Mat3;
using geometry::MeshRef;
using geometry::Points;
using geometry::Vec3;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;
constexpr std::size_t kRegionSamples = 3000;
constexpr std::size_t kTargetSamples = 5000;
constexpr std::size_t kCoarsePoints = 100;
constexpr std::size_t kFinePoints = 300;
constexpr std::size_t kRefined = 6;
// Coarse directions per run scored on one thread.
constexpr std::size_t kCoarseRun = 48;
constexpr double kWallCosBand = 0.34;
constexpr double kRimEdgeDeg = 30.0;
constexpr double kRimTangentDeg = 10.0;
constexpr double kRimRadiusTol = 0.06;
constexpr double kRimStepFraction = 0.1;
constexpr std::size_t kRimSectors = 36;
// Points per slice of a score that may stop early.
constexpr Eigen::Index kScoreSlice = 25;

struct Sampled {
  Points points;
  std::vector<Vec3> normals;
};

// The faces of `mesh` whose box reaches into [lo, hi].
std::vector<Eigen::Index> faces_reaching(MeshRef mesh, const Vec3& lo, const Vec3& hi) {
  std::vector<Eigen::Index> faces;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    Vec3 tlo = Vec3::Constant(kInf), thi = Vec3::Constant(-kInf);
    for (int k = 0; k < 3; ++k) {
      const Vec3 v = mesh.vertices.row(mesh.faces(f, k)).transpose();
      tlo = tlo.cwiseMin(v);
      thi = thi.cwiseMax(v);
    }
    if ((tlo.array() <= hi.array()).all() && (lo.array() <= thi.array()).all()) faces.push_back(f);
  }
  return faces;
}

// Where a region sample keeps the point p drawn on faces[face] (of the faces
// reaching the box): inside the box, on a face of some area. Its face's
// normal (not unit length) then; none where the point is dropped. Each
// face's normal is found the first time a point of it is kept and held for
// the sample's other points on it (a sample draws thousands of points on
// a few hundred faces), with its unit length where the sample asks for it.
// Where the faces outnumber the sample's draws, holding a slot a face would
// cost more than it saves: each point's normal is then found on its own.
class KeptNormals {
 public:
  KeptNormals(MeshRef mesh, const std::vector<Eigen::Index>& faces, const Vec3& lo, const Vec3& hi,
              std::size_t draws)
      : mesh_(mesh), faces_(faces), lo_(lo), hi_(hi), held_(faces.size() <= draws) {
    if (held_) state_.assign(faces.size(), kUnread), normals_.resize(faces.size());
  }
  // The face's normal where p is kept, else null.
  const Vec3* kept(const Vec3& p, std::int64_t face) {
    if (!((p.array() >= lo_.array()).all() && (p.array() <= hi_.array()).all())) return nullptr;
    const auto k = static_cast<std::size_t>(face);
    if (!held_) {
      last_ = normal_of(k);
      return last_.norm() > 0.0 ? &last_ : nullptr;
    }
    if (state_[k] == kUnread) {
      normals_[k] = normal_of(k);
      state_[k] = normals_[k].norm() > 0.0 ? kRead : kNone;
    }
    return state_[k] == kNone ? nullptr : &normals_[k];
  }
  // The unit normal of the face kept() last gave a normal for.
  Vec3 unit(std::int64_t face) {
    if (!held_) return last_.normalized();
    const auto k = static_cast<std::size_t>(face);
    if (state_[k] != kUnit) {
      normals_[k] = normals_[k].normalized();
      state_[k] = kUnit;
    }
    return normals_[k];
  }

 private:
  Vec3 normal_of(std::size_t k) const {
    const Eigen::Index f = faces_[k];
    const Vec3 a = mesh_.vertices.row(mesh_.faces(f, 0)).transpose();
    const Vec3 b = mesh_.vertices.row(mesh_.faces(f, 1)).transpose();
    const Vec3 c = mesh_.vertices.row(mesh_.faces(f, 2)).transpose();
    return (b - a).cross(c - a);
  }
  // kUnit: the normal held is the unit one (kept() gives it then, which
  // only its presence is asked of).
  enum : unsigned char { kUnread, kNone, kRead, kUnit };
  MeshRef mesh_;
  const std::vector<Eigen::Index>& faces_;
  Vec3 lo_, hi_;
  bool held_;
  std::vector<unsigned char> state_;
  std::vector<Vec3> normals_;
  Vec3 last_ = Vec3::Zero();
};

// Points on the faces of `mesh` that reach into [lo, hi], those inside kept,
// with their face normals unless `with_normals` is false (the same points either
// way: a point of a face without a normal is left out).
Sampled region_sample(MeshRef mesh, const Vec3& lo, const Vec3& hi, std::size_t n, std::int64_t seed,
                      bool with_normals = true) {
  Sampled out;
  const std::vector<Eigen::Index> faces = faces_reaching(mesh, lo, hi);
  if (faces.empty()) return out;
  geometry::Faces sub(static_cast<Eigen::Index>(faces.size()), 3);
  for (std::size_t i = 0; i < faces.size(); ++i) sub.row(static_cast<Eigen::Index>(i)) = mesh.faces.row(faces[i]);
  // The sample's points visited as they are drawn (the same points as
  // sample_surface's, in order), only those in the box kept.
  std::vector<Vec3> kept;
  KeptNormals normals(mesh, faces, lo, hi, n);
  try {
    geometry::validate_mesh(mesh.vertices, sub);
    geometry::visit_surface_sample(MeshRef(mesh.vertices, sub), n, seed, [&](const Vec3& p, std::int64_t face) {
      if (!normals.kept(p, face)) return true;
      kept.push_back(p);
      if (with_normals) out.normals.push_back(normals.unit(face));
      return true;
    });
  } catch (const geometry::InvalidMeshError&) {
    return Sampled{};
  }
  out.points.resize(static_cast<Eigen::Index>(kept.size()), 3);
  for (std::size_t i = 0; i < kept.size(); ++i) out.points.row(static_cast<Eigen::Index>(i)) = kept[i].transpose();
  return out;
}

// Whether region_sample(mesh, lo, hi, n, seed) keeps at least `need` points:
// the same points, drawn only until that many are kept.
bool region_sample_reaches(MeshRef mesh, const Vec3& lo, const Vec3& hi, std::size_t n, std::int64_t seed,
                           std::size_t need) {
  if (need == 0) return true;
  const std::vector<Eigen::Index> faces = faces_reaching(mesh, lo, hi);
  if (faces.empty()) return false;
  geometry::Faces sub(static_cast<Eigen::Index>(faces.size()), 3);
  for (std::size_t i = 0; i < faces.size(); ++i) sub.row(static_cast<Eigen::Index>(i)) = mesh.faces.row(faces[i]);
  std::size_t kept = 0;
  KeptNormals normals(mesh, faces, lo, hi, n);
  try {
    geometry::validate_mesh(mesh.vertices, sub);
    geometry::visit_surface_sample(MeshRef(mesh.vertices, sub), n, seed, [&](const Vec3& p, std::int64_t face) {
      if (normals.kept(p, face)) ++kept;
      return kept < need;
    });
  } catch (const geometry::InvalidMeshError&) {
    return false;
  }
  return kept >= need;
}

// The surface of `mesh` inside [lo, hi]: each face reaching into the box cut
// to it (a face inside is kept whole), as a triangle soup. Faces of no area
// are left out.
geometry::TriMesh region_surface(MeshRef mesh, const Vec3& lo, const Vec3& hi) {
  std::vector<std::array<Vec3, 3>> pieces;
  std::vector<Vec3> poly, next;
  for (const Eigen::Index f : faces_reaching(mesh, lo, hi)) {
    poly.clear();
    for (int k = 0; k < 3; ++k) poly.push_back(mesh.vertices.row(mesh.faces(f, k)).transpose());
    if (!((poly[1] - poly[0]).cross(poly[2] - poly[0]).norm() > 0.0)) continue;
    // Cut by each of the box's six planes in turn; a corner made on a plane
    // is put on it exactly.
    for (int axis = 0; axis < 3 && poly.size() >= 3; ++axis) {
      for (const bool low : {true, false}) {
        const double bound = low ? lo(axis) : hi(axis);
        const auto inside = [&](const Vec3& p) { return low ? p(axis) >= bound : p(axis) <= bound; };
        next.clear();
        for (std::size_t i = 0; i < poly.size(); ++i) {
          const Vec3& p = poly[i];
          const Vec3& q = poly[(i + 1) % poly.size()];
          if (inside(p)) next.push_back(p);
          if (inside(p) != inside(q)) {
            Vec3 x = p + (bound - p(axis)) / (q(axis) - p(axis)) * (q - p);
            x(axis) = bound;
            next.push_back(x);
          }
        }
        poly.swap(next);
        if (poly.size() < 3) break;
      }
    }
    for (std::size_t k = 1; k + 1 < poly.size(); ++k) pieces.push_back({poly[0], poly[k], poly[k + 1]});
  }
  geometry::TriMesh out;
  out.vertices.resize(static_cast<Eigen::Index>(3 * pieces.size()), 3);
  out.faces.resize(static_cast<Eigen::Index>(pieces.size()), 3);
  for (std::size_t i = 0; i < pieces.size(); ++i)
    for (std::size_t k = 0; k < 3; ++k) {
      const auto row = static_cast<Eigen::Index>(3 * i + k);
      out.vertices.row(row) = pieces[i][k].transpose();
      out.faces(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(k)) = row;
    }
  return out;
}

// `n` points on the surface of `mesh` inside [lo, hi] (region_surface),
// area-weighted: none where that surface has no area. Their spacing is set by
// the surface in the region alone, never by how far its facets run on
// outside it or how finely it is cut.
Points surface_sample_in(MeshRef mesh, const Vec3& lo, const Vec3& hi, std::size_t n, std::int64_t seed) {
  const geometry::TriMesh region = region_surface(mesh, lo, hi);
  if (region.faces.rows() == 0) return Points(0, 3);
  try {
    return geometry::sample_surface(region, n, seed).points;
  } catch (const geometry::InvalidMeshError&) {
    return Points(0, 3);
  }
}

// One part's band next to the other, and a denser sample of the part there
// for the turned points to land on.
struct Band {
  Points points;
  std::vector<Vec3> normals;
  // The target's points, bucketed; the tree indexes the grid's copy of them
  // (its rows are the grid's slots), so it is declared after the grid and
  // goes first.
  std::optional<TargetGrid> grid;
  std::optional<geometry::KdTree> target;
  // The other part's surface near the interface, and how far from it the
  // band reaches.
  std::optional<geometry::KdTree> other;
  double reach = 0.0;
  double smallest = 0.0;     // the least gap of the part's points to the other
  std::vector<double> gaps;  // per band point, its gap to the other part
  Vec3 lo, hi;  // the region both parts were sampled in
};

// The least distance from the points `q` to the tree's, and the distance
// of each point whose own lies within `reach(least)` of the tree's points
// (+infinity for the others, whose distances go unread): what the tree's
// unbounded nearest() gives for those, to the bit. The least is found with
// each slice of points bounded by the least of the slices before it, and
// the distances then with the reach as the bound, both bounds widened far
// beyond any rounding of a square: a point far from the other part, as most
// of a region's are, is then ruled out at once instead of searched for.
struct Gaps {
  double smallest = kInf;
  std::vector<double> distance;
};
template <class Reach>
Gaps gaps_within(const geometry::KdTree& tree, const Points& q, const Reach& reach) {
  constexpr double kWiden = 1.0 + 1e-9;
  // Below this a bound's square would lose the widening to underflow.
  constexpr double kLeastBound = 1e-100;
  constexpr Eigen::Index kFirst = 8, kSlice = 64;
  const auto bound = [&](double d) { return d > kLeastBound && std::isfinite(d * kWiden) ? d * kWiden : kInf; };
  Gaps out;
  for (Eigen::Index from = 0; from < q.rows() && out.smallest > 0.0;) {
    const Eigen::Index count = std::min(from == 0 ? kFirst : kSlice, q.rows() - from);
    const auto hits = tree.nearest(q.middleRows(from, count), bound(out.smallest));
    for (const double d : hits.distance) out.smallest = std::min(out.smallest, d);
    from += count;
  }
  const double limit = reach(out.smallest);
  if (std::isfinite(out.smallest) && std::isfinite(bound(limit)))
    out.distance = tree.nearest(q, bound(limit)).distance;
  else
    out.distance = tree.nearest(q).distance;
  return out;
}

// gaps_within's numbers, to the bit, read through a grid of the tree's
// points (TargetGrid: the same squared distances, summed as the tree sums
// them, each search reading every cell that can hold a nearer point) instead
// of a tree over them: for a band whose other side is not searched again,
// whose tree would be built for this alone. The least is the least of every
// point's distance whatever order they are read in, so the points the grid
// finds nothing near within a cell or so are read last, bounded by the least
// of the others; a point whose search would span too many cells is read
// from a tree over the same points after all, built the first time one is.
//
// With `only_within` the distances past the least are not wanted, only which
// points lie within the reach: each such point's distance reads as the reach
// itself and every other's as +infinity. A point is within where some target
// point's square lies below the least square whose root passes the reach,
// which the grid answers at the first such point instead of seeking the
// nearest; the same points as comparing each distance with the reach.
template <class Reach>
Gaps grid_gaps_within(const Points& other, const Points& q, const Reach& reach, bool only_within = false) {
  constexpr double kWiden = 1.0 + 1e-9;
  constexpr double kLeastBound = 1e-100;
  const auto bound = [&](double d) { return d > kLeastBound && std::isfinite(d * kWiden) ? d * kWiden : kInf; };
  const TargetGrid grid(other);
  std::optional<geometry::KdTree> tree;
  // The tree's nearest(q, upper) for the one point q.
  const auto tree_distance = [&](const Vec3& p, double upper) {
    if (!tree) tree.emplace(other);
    Points one(1, 3);
    one.row(0) = p.transpose();
    return tree->nearest(one, upper).distance[0];
  };
  // The same through the grid where it can.
  const auto distance_within = [&](const Vec3& p, double upper) {
    if (!std::isfinite(upper)) {
      std::uint32_t slot = TargetGrid::kUnknown;
      const double sq = grid.seeded_nearest_sq(p, &slot);
      return sq < TargetGrid::kNoPoint ? std::sqrt(sq) : tree_distance(p, upper);
    }
    if (!(upper > 0.0)) return kInf;
    const double bound_sq = upper * upper;
    const double sq = grid.bounded_nearest_sq(p, bound_sq);
    if (sq == TargetGrid::kNoPoint) return tree_distance(p, upper);
    return sq < bound_sq ? std::sqrt(sq) : kInf;
  };
  Gaps out;
  const auto row = [&](Eigen::Index i) { return Vec3(q.row(i).transpose()); };
  std::vector<Eigen::Index> far;
  for (Eigen::Index i = 0; i < q.rows() && out.smallest > 0.0; ++i) {
    const Vec3 p = row(i);
    if (!std::isfinite(out.smallest)) {
      std::uint32_t slot = TargetGrid::kUnknown;
      const double sq = grid.seeded_nearest_sq(p, &slot);
      if (sq < TargetGrid::kNoPoint) out.smallest = std::min(out.smallest, std::sqrt(sq));
      else far.push_back(i);
      continue;
    }
    out.smallest = std::min(out.smallest, distance_within(p, bound(out.smallest)));
  }
  for (const Eigen::Index i : far) {
    if (!(out.smallest > 0.0)) break;
    out.smallest = std::min(out.smallest, distance_within(row(i), bound(out.smallest)));
  }
  const double limit = reach(out.smallest);
  const double upper = std::isfinite(out.smallest) && std::isfinite(bound(limit)) ? bound(limit) : kInf;
  out.distance.resize(static_cast<std::size_t>(q.rows()));
  if (only_within && std::isfinite(upper * upper) && limit > 0.0) {
    // The least square whose root exceeds the reach, and no more than the
    // bound the distances are searched within.
    double below = limit * limit;
    while (std::sqrt(below) <= limit) below = std::nextafter(below, kInf);
    while (below > 0.0 && std::sqrt(std::nextafter(below, 0.0)) > limit) below = std::nextafter(below, 0.0);
    below = std::min(below, upper * upper);
    for (Eigen::Index i = 0; i < q.rows(); ++i) {
      const Vec3 p = row(i);
      const int hit = grid.any_below_sq(p, below);
      const bool within = hit < 0 ? distance_within(p, upper) <= limit : hit == 1;
      out.distance[static_cast<std::size_t>(i)] = within ? limit : kInf;
    }
    return out;
  }
  for (Eigen::Index i = 0; i < q.rows(); ++i)
    out.distance[static_cast<std::size_t>(i)] = distance_within(row(i), upper);
  return out;
}

// Without `searchable` the target is sampled (a band needs one) but not
// indexed: the callers that only read the band's points and normals skip
// the tree and the grid. A positive `clearance_cap` reads the band across a
// clearance too: parts exported a clearance apart, or drawn overlapping and
// so standing apart by less where they overlapped, meet on faces up to about
// twice their least gap apart, so where that gap is wider than the band
// itself the band reaches it (at most the cap) further. Without `keep_gaps`
// an unsearched band is made without its points' gaps (left empty), for a
// caller that reads only its points, normals and least gap.
std::optional<Band> band_of(MeshRef self, MeshRef other, const Vec3& lo, const Vec3& hi, double width,
                            std::int64_t seed, bool searchable, double clearance_cap = 0.0, bool keep_gaps = true) {
  Sampled near_other = region_sample(other, lo, hi, kTargetSamples, seed + 7, false);
  const Sampled own = region_sample(self, lo, hi, kRegionSamples, seed);
  if (near_other.points.rows() < 3 || own.points.rows() < static_cast<Eigen::Index>(kMinBandPoints))
    return std::nullopt;
  Band band;
  // A clearance within the band's own width is read already.
  const auto across_of = [&](double smallest) {
    return clearance_cap > 0.0 && smallest > width ? std::min(smallest, clearance_cap) : 0.0;
  };
  const auto reach_of = [&](double smallest) { return smallest + across_of(smallest) + width; };
  // The other part's tree is kept only for a band that is searched.
  Gaps gaps;
  if (searchable) {
    band.other.emplace(std::move(near_other.points));
    gaps = gaps_within(*band.other, own.points, reach_of);
  } else {
    gaps = grid_gaps_within(near_other.points, own.points, reach_of, !keep_gaps);
  }
  const double smallest = gaps.smallest;
  const double across = across_of(smallest);
  std::vector<Eigen::Index> in;
  for (std::size_t i = 0; i < gaps.distance.size(); ++i)
    if (gaps.distance[i] <= smallest + across + width) in.push_back(static_cast<Eigen::Index>(i));
  if (in.size() < kMinBandPoints) return std::nullopt;
  band.reach = smallest + width;
  band.smallest = smallest;
  band.lo = lo;
  band.hi = hi;
  band.points.resize(static_cast<Eigen::Index>(in.size()), 3);
  for (std::size_t k = 0; k < in.size(); ++k) {
    band.points.row(static_cast<Eigen::Index>(k)) = own.points.row(in[k]);
    band.normals.push_back(own.normals[static_cast<std::size_t>(in[k])]);
    if (searchable || keep_gaps) band.gaps.push_back(gaps.distance[static_cast<std::size_t>(in[k])]);
  }
  // Unsearched, the target is only counted.
  if (!searchable) {
    if (!region_sample_reaches(self, lo, hi, kTargetSamples, seed + 1, kMinBandPoints)) return std::nullopt;
    return band;
  }
  const Sampled target = region_sample(self, lo, hi, kTargetSamples, seed + 1, false);
  if (target.points.rows() < static_cast<Eigen::Index>(kMinBandPoints)) return std::nullopt;
  band.grid.emplace(target.points);
  band.target.emplace(Points(0, 3), band.grid->by_slot());
  return band;
}

// Whether band_of(self, other, lo, hi, width, seed, ...) gives a band, for a
// caller that reads only the other side's band and needs this one to exist:
// the same samples and counts, without the band itself. Every point nearer
// the other part than `width` lies in the band whatever the least gap is, so
// when enough of them do, the unbounded gaps are not needed.
bool band_exists(MeshRef self, MeshRef other, const Vec3& lo, const Vec3& hi, double width, std::int64_t seed) {
  Sampled near_other = region_sample(other, lo, hi, kTargetSamples, seed + 7, false);
  const Sampled own = region_sample(self, lo, hi, kRegionSamples, seed, false);
  if (near_other.points.rows() < 3 || own.points.rows() < static_cast<Eigen::Index>(kMinBandPoints)) return false;
  const geometry::KdTree other_tree(std::move(near_other.points));
  // Counted only until there are enough: a point counts where its nearest
  // distance, the root of a squared one below the squared width, is itself
  // below the width, that is where its squared distance is below the least
  // square whose root reaches the width.
  std::size_t close = 0;
  if (!std::isfinite(width * width)) {
    for (const double d : other_tree.nearest(own.points, width).distance) close += d < width ? 1 : 0;
  } else if (width > 0.0) {
    const double bound_sq = width * width;
    double reach = bound_sq;
    if (std::sqrt(reach) >= width) {
      while (reach > 0.0 && std::sqrt(std::nextafter(reach, 0.0)) >= width) reach = std::nextafter(reach, 0.0);
    } else {
      while (std::sqrt(reach) < width) reach = std::nextafter(reach, kInf);
    }
    const double below = std::min(bound_sq, reach);
    for (Eigen::Index i = 0; i < own.points.rows() && close < kMinBandPoints; ++i)
      close += other_tree.any_within_squared(own.points.row(i).transpose(), below) ? 1 : 0;
  }
  if (close < kMinBandPoints) {
    const Gaps gaps = gaps_within(other_tree, own.points, [&](double smallest) { return smallest + width; });
    close = 0;
    for (const double d : gaps.distance) close += d <= gaps.smallest + width ? 1 : 0;
    if (close < kMinBandPoints) return false;
  }
  return region_sample_reaches(self, lo, hi, kTargetSamples, seed + 1, kMinBandPoints);
}

// Every `step`-th row so that at most `cap` remain.
Points thinned(const Points& p, std::size_t cap) {
  const auto n = static_cast<std::size_t>(p.rows());
  if (n <= cap) return p;
  Points out(static_cast<Eigen::Index>(cap), 3);
  for (std::size_t k = 0; k < cap; ++k) out.row(static_cast<Eigen::Index>(k)) = p.row(static_cast<Eigen::Index>(k * n / cap));
  return out;
}

double rms_nearest(const geometry::KdTree& tree, const Points& q) {
  const auto hits = tree.nearest(q);
  double sum = 0.0;
  for (double d : hits.distance) sum += d * d;
  return std::sqrt(sum / static_cast<double>(hits.distance.size()));
}

// The band points `q` turned about the line (`axis` through `centre`) by
// each of `angles`: the mean over the angles of the root mean square
// distance from the turned points to the band's target, over `base`.
//
// With a finite `limit` the sums stop once `offset` plus the score can no
// longer come below it, and kInf is returned instead: a search that only asks
// whether a trial beats the best so far learns the same. Exact, not an
// estimate: each angle's squares are summed in the same order either way,
// the unread squares count as zero, and adding non-negative terms, square
// roots and division by positive counts are monotone in floating point, so
// a partial score never exceeds the full one.
// The distance from p to the nearest target point by the tree, its grid slot
// (the tree's row) kept in `slot`.
double tree_nearest(const Band& band, const Vec3& p, std::uint32_t* slot) {
  const auto hit = band.target->nearest(Points(p.transpose()));
  if (hit.index[0] >= 0) *slot = static_cast<std::uint32_t>(hit.index[0]);
  return hit.distance[0];
}

// For a search that scores the same points again and again about nearby
// axes: per angle and point, the grid slot of the target point found nearest
// about the search's current axis (`slot`), and about the axis scored last
// (`next`), which becomes the current one when the search moves there.
struct Hints {
  std::vector<std::uint32_t> slot, next;
  void accept() { slot.swap(next); }
};

template <std::size_t N>
double score_about(const Band& band, const Points& q, const Vec3& axis, const Vec3& centre, double base,
                   const std::array<double, N>& angles, double limit = kInf, double offset = 0.0,
                   Hints* hints = nullptr) {
  const Eigen::Index n = q.rows();
  if (hints != nullptr && hints->slot.size() != N * static_cast<std::size_t>(n)) {
    hints->slot.assign(N * static_cast<std::size_t>(n), TargetGrid::kUnknown);
    hints->next = hints->slot;
  }
  std::array<Points, N> turned;
  for (std::size_t a = 0; a < N; ++a) {
    const Mat3 r = Eigen::AngleAxisd(angles[a] * kPi / 180.0, axis).toRotationMatrix();
    turned[a] = (q.rowwise() - centre.transpose()) * r.transpose();
    turned[a].rowwise() += centre.transpose();
  }
  std::array<double, N> squares{};
  const auto score = [&] {
    double sum = 0.0;
    for (const double s : squares) sum += std::sqrt(s / static_cast<double>(n));
    return sum / static_cast<double>(N) / base;
  };
  // Without hints the axes are far apart (the coarse directions), and many
  // turned points leave the target's box: no target point is nearer to such
  // a point than the box, which bounds its square before it is read
  // (`floors`, squared the way a distance is; each is replaced by the square
  // read). The box distance sums per-axis terms no larger than a point's, in
  // the same order, so the bound holds in floating point too.
  std::array<std::vector<double>, N> floors;
  const bool floored = std::isfinite(limit) && hints == nullptr;
  const auto floored_score = [&] {
    double sum = 0.0;
    for (const auto& f : floors) {
      double s = 0.0;
      for (const double t : f) s += t;
      sum += std::sqrt(s / static_cast<double>(n));
    }
    return sum / static_cast<double>(N) / base;
  };
  if (floored) {
    for (std::size_t a = 0; a < N; ++a) {
      floors[a].resize(static_cast<std::size_t>(n));
      for (Eigen::Index i = 0; i < n; ++i) {
        const double b = std::sqrt(band.grid->box_distance_sq(turned[a].row(i).transpose()));
        floors[a][static_cast<std::size_t>(i)] = b * b;
      }
    }
    if (offset + floored_score() >= limit) return kInf;
  }
  // The angles are read a slice of points at a time, all of them per slice,
  // so that the partial score grows evenly.
  const Eigen::Index slice = std::isfinite(limit) ? kScoreSlice : std::max<Eigen::Index>(n, 1);
  for (Eigen::Index start = 0; start < n; start += slice) {
    const Eigen::Index len = std::min(slice, n - start);
    for (std::size_t a = 0; a < N; ++a) {
      if (hints != nullptr) {
        const std::uint32_t* slot = hints->slot.data() + a * static_cast<std::size_t>(n);
        std::uint32_t* next = hints->next.data() + a * static_cast<std::size_t>(n);
        for (Eigen::Index i = start; i < start + len; ++i) {
          const Vec3 p = turned[a].row(i).transpose();
          next[i] = slot[i];
          const double sq = next[i] == TargetGrid::kUnknown ? band.grid->seeded_nearest_sq(p, &next[i])
                                                            : band.grid->nearest_sq(p, &next[i]);
          // The tree when there is no hint yet or it lies too far off.
          const double d = sq < kInf ? std::sqrt(sq) : tree_nearest(band, p, &next[i]);
          squares[a] += d * d;
        }
        continue;
      }
      // The grid where it answers, the tree for the rest, kScoreSlice points
      // at a time; the squares are summed in the points' order.
      for (Eigen::Index from = start; from < start + len; from += kScoreSlice) {
        const Eigen::Index count = std::min(kScoreSlice, start + len - from);
        std::array<double, static_cast<std::size_t>(kScoreSlice)> near{};
        std::array<Eigen::Index, static_cast<std::size_t>(kScoreSlice)> rest{};
        std::size_t rests = 0;
        for (Eigen::Index k = 0; k < count; ++k) {
          std::uint32_t slot = TargetGrid::kUnknown;
          const double sq = band.grid->seeded_nearest_sq(turned[a].row(from + k).transpose(), &slot);
          if (sq < kInf) near[static_cast<std::size_t>(k)] = std::sqrt(sq);
          else rest[rests++] = k;
        }
        if (rests > 0) {
          Points far(static_cast<Eigen::Index>(rests), 3);
          for (std::size_t k = 0; k < rests; ++k) far.row(static_cast<Eigen::Index>(k)) = turned[a].row(from + rest[k]);
          const auto hits = band.target->nearest(far);
          for (std::size_t k = 0; k < rests; ++k) near[static_cast<std::size_t>(rest[k])] = hits.distance[k];
        }
        for (Eigen::Index k = 0; k < count; ++k) {
          const double d = near[static_cast<std::size_t>(k)];
          squares[a] += d * d;
          if (floored) floors[a][static_cast<std::size_t>(from + k)] = d * d;
        }
      }
    }
    if (start + len < n && offset + (floored ? floored_score() : score()) >= limit) return kInf;
  }
  const double s = score();
  return std::isfinite(s) ? s : kInf;
}

// Shrinking pattern search from `start` (steps of 4 degrees down to a
// quarter) for the direction of least `objective`, first improvement taken.
// objective(direction, limit) may answer kInf for a direction whose value is
// not below `limit`; moved_to_last() is called whenever the search moves to the
// direction scored last. The search ends early, once the steps of
// kGiveUpStepDeg are done, where the value is still above `give_up`. A
// caller that has just scored `a` itself (objective(a, kInf), the last
// direction scored) passes that value as `scored`.
constexpr double kGiveUpStepDeg = 2.0;
template <class F, class M>
Vec3 pattern_search(Vec3 a, double* value, const F& objective, const M& moved_to_last, double give_up = kInf,
                    const double* scored = nullptr) {
  double s = scored != nullptr ? *scored : objective(a, kInf);
  moved_to_last();
  for (double step = 4.0; step >= 0.25; step /= 2.0) {
    if (step < kGiveUpStepDeg && !(s <= give_up)) break;
    bool moved = true;
    while (moved) {
      moved = false;
      const Vec3 u = a.unitOrthogonal(), v = a.cross(u);
      for (const Vec3& dir : {u, Vec3(-u), v, Vec3(-v)}) {
        const Vec3 trial = (a + std::tan(step * kPi / 180.0) * dir).normalized();
        const double ts = objective(trial, s);
        if (ts < s) {
          a = trial, s = ts;
          moved_to_last();
          moved = true;
          break;
        }
      }
    }
  }
  *value = s;
  return a;
}

struct Found {
  Vec3 axis = Vec3::Zero(), centre = Vec3::Zero();
  double score = kInf, wrong = kInf;
};

// The principal directions of the points and of the normals (up to six): a
// disc or ring shows its axis as the points' least spread, a bore's or a
// shaft's wall as the normals' least spread.
std::vector<Vec3> principal_directions(const Points& points, const std::vector<Vec3>& normals) {
  std::vector<Vec3> out;
  if (points.rows() == 0) return out;
  const Vec3 mean = points.colwise().mean().transpose();
  Mat3 spread = Mat3::Zero(), normal_spread = Mat3::Zero();
  for (Eigen::Index i = 0; i < points.rows(); ++i) {
    const Vec3 d = points.row(i).transpose() - mean;
    spread += d * d.transpose();
  }
  for (const Vec3& n : normals) normal_spread += n * n.transpose();
  for (const Mat3& m : {spread, normal_spread}) {
    const Eigen::SelfAdjointEigenSolver<Mat3> es(m);
    if (es.info() == Eigen::Success)
      for (int c = 0; c < 3; ++c) out.push_back(es.eigenvectors().col(c).normalized());
  }
  return out;
}

// The band's contact patch: its points (and their normals) within
// kPatchBandScale of the band's width of the least gap, where the two parts
// actually meet.
Sampled contact_patch(const Band& band) {
  Sampled out;
  const double limit = band.smallest + kPatchBandScale * (band.reach - band.smallest);
  std::vector<Eigen::Index> in;
  for (std::size_t i = 0; i < band.gaps.size(); ++i)
    if (band.gaps[i] <= limit) in.push_back(static_cast<Eigen::Index>(i));
  out.points.resize(static_cast<Eigen::Index>(in.size()), 3);
  for (std::size_t k = 0; k < in.size(); ++k) {
    out.points.row(static_cast<Eigen::Index>(k)) = band.points.row(in[k]);
    out.normals.push_back(band.normals[static_cast<std::size_t>(in[k])]);
  }
  return out;
}

// What the interface itself shows of a turning axis, in this order: the
// principal directions of the band (the first six, as principal_directions
// gives them), of its contact patch (the patch's plane normal is the axis
// of a flange's circle, its normals' least spread that of a shaft in its
// bore), then the same of the other part's band and patch (a round part
// meeting a flat one shows its axis on its own side only). Directions
// within kSameCandidateDeg of an earlier one are left out.
constexpr double kSameCandidateDeg = 1.0;
constexpr std::size_t kMinPatchPoints = 10;
std::vector<Vec3> candidate_axes(const Band& band, const Band& other) {
  std::vector<Vec3> out = principal_directions(band.points, band.normals);
  const double same = std::cos(kSameCandidateDeg * kPi / 180.0);
  const auto add = [&](const std::vector<Vec3>& dirs) {
    for (const Vec3& d : dirs) {
      if (!d.allFinite() || !(d.norm() > 0.0)) continue;
      bool seen = false;
      for (const Vec3& o : out) seen = seen || std::abs(o.dot(d)) >= same;
      if (!seen) out.push_back(d);
    }
  };
  for (const Band* b : {&band, &other}) {
    if (b == &other) add(principal_directions(other.points, other.normals));
    const Sampled patch = contact_patch(*b);
    if (patch.points.rows() >= static_cast<Eigen::Index>(kMinPatchPoints))
      add(principal_directions(patch.points, patch.normals));
  }
  return out;
}

// Whether a band's axis passes the band's own test: round about it, and
// not about the axes across it.
bool band_passes(double score, double wrong) { return score <= kBandScoreTol && score <= kBandContrast * wrong; }

// Whether `value` misses the limit `limit` by kClearFailure of it (see
// FailedMemo).
constexpr double kClearFailure = 1.001;
bool clearly_above(double value, double limit) { return !(value <= kClearFailure * limit); }

// A band's refinement still scoring kHopelessScore once its steps of
// kGiveUpStepDeg are done is given up: the finer steps turn the axis by a
// degree or two, which lowers a score by much less than half, so it would
// not come down to the band's tolerance.
constexpr double kHopelessScore = 2.0 * kBandScoreTol;

// The refined candidates at most this many, each at least kDistinctSeedDeg
// from those before it (seeds nearer than that end in one minimum).
constexpr std::size_t kCandidateRefined = 3;
constexpr double kDistinctSeedDeg = 6.0;

// The ends of the refinements made for one band, by the seed's exact
// direction: the sweep refines some of the candidates again.
using Refinements = std::vector<std::pair<Vec3, std::pair<Vec3, double>>>;

// With `sweep` false, the directions the interface shows (candidate_axes):
// scored coarsely, the best few distinct ones refined one at a time, the
// first that passes the band's own test taken, else the best of them. With
// `sweep`, kSearchDirections directions over the half sphere and the band's
// principal directions, the kRefined best refined, the best of them taken.
std::optional<Found> best_axis(const Band& band, const Band& other, bool sweep, Refinements& refinements) {
  const Points coarse = thinned(band.points, kCoarsePoints);
  const Points fine = thinned(band.points, kFinePoints);
  const double base_coarse = rms_nearest(*band.target, coarse);
  const double base_fine = rms_nearest(*band.target, fine);
  if (!(base_coarse > 0.0) || !(base_fine > 0.0)) return std::nullopt;
  constexpr std::array<double, 2> kCoarseAngles{25.0, 115.0};

  const auto refine_all = [&](const std::vector<Vec3>& seeds) {
    std::vector<std::pair<Vec3, double>> ends(seeds.size());
    std::vector<char> known(seeds.size(), 0);
    for (std::size_t k = 0; k < seeds.size(); ++k)
      for (const auto& [seed, end] : refinements)
        if (!known[k] && seed == seeds[k]) ends[k] = end, known[k] = 1;
    parallel_for_index(seeds.size(), [&](std::size_t k) {
      if (known[k]) return;
      Hints hints;
      ends[k].second = kInf;
      ends[k].first = pattern_search(
          seeds[k], &ends[k].second,
          [&](const Vec3& d, double limit) {
            return score_about(band, fine, d, circle_centre(fine, d), base_fine, kBandAnglesDeg, limit, 0.0, &hints);
          },
          [&] { hints.accept(); }, kHopelessScore);
    });
    for (std::size_t k = 0; k < seeds.size(); ++k)
      if (!known[k]) refinements.emplace_back(seeds[k], ends[k]);
    return ends;
  };
  // The best of refined ends, first on ties, with the better score about
  // the two axes across it.
  const auto best_of = [&](const std::vector<std::pair<Vec3, double>>& ends) -> std::optional<Found> {
    Found best;
    for (const auto& [a, s] : ends)
      if (s < best.score) best = Found{a, circle_centre(fine, a), s, kInf};
    if (!std::isfinite(best.score)) return std::nullopt;
    // A score clearly past the band's tolerance fails the band's test, and
    // clearly, whatever the axes across it give: they are left unscored.
    if (clearly_above(best.score, kBandScoreTol)) return best;
    const Vec3 u = best.axis.unitOrthogonal(), v = best.axis.cross(u);
    const double about_u = score_about(band, fine, u, best.centre, base_fine, kBandAnglesDeg);
    best.wrong = std::min(about_u, score_about(band, fine, v, best.centre, base_fine, kBandAnglesDeg, about_u));
    return best;
  };

  const std::vector<Vec3> principal = principal_directions(band.points, band.normals);
  if (!sweep) {
    const std::vector<Vec3> candidates = candidate_axes(band, other);
    using Ranked = std::pair<double, std::size_t>;
    std::vector<Ranked> ranked(candidates.size());
    parallel_for_index(candidates.size(), [&](std::size_t i) {
      ranked[i] = {score_about(band, coarse, candidates[i], circle_centre(coarse, candidates[i]), base_coarse,
                               kCoarseAngles),
                   i};
    });
    std::sort(ranked.begin(), ranked.end());
    std::vector<Vec3> seeds;
    const double distinct = std::cos(kDistinctSeedDeg * kPi / 180.0);
    for (const auto& [s, i] : ranked) {
      if (!(s < kInf) || seeds.size() == kCandidateRefined) break;
      bool near = false;
      for (const Vec3& d : seeds) near = near || std::abs(d.dot(candidates[i])) >= distinct;
      if (!near) seeds.push_back(candidates[i]);
    }
    std::optional<Found> best;
    for (const Vec3& seed : seeds) {
      const auto found = best_of(refine_all({seed}));
      if (found && band_passes(found->score, found->wrong)) return found;
      if (found && (!best || found->score < best->score)) best = found;
    }
    return best;
  }

  std::vector<Vec3> dirs = half_sphere(kSearchDirections);
  dirs.insert(dirs.end(), principal.begin(), principal.end());
  // Only the kRefined best directions are refined, best by score and then by
  // index: a direction that cannot come before the kRefined-th best of the
  // directions already scored is not among them, and is left at kInf. The
  // principal directions, often near the answer, are scored first and in
  // full, so every run starts with their scores to beat; the runs are then
  // scored side by side, sharing the best found so far by any of them. Any
  // kRefined directions scored in full make a bound, so which a run has seen
  // changes which others are left at kInf, never which are refined.
  using Ranked = std::pair<double, std::size_t>;
  std::vector<Ranked> ranked(dirs.size());
  const std::size_t spiral = kSearchDirections;
  parallel_for_index(dirs.size() - spiral, [&](std::size_t k) {
    const std::size_t i = spiral + k;
    ranked[i] = {score_about(band, coarse, dirs[i], circle_centre(coarse, dirs[i]), base_coarse, kCoarseAngles), i};
  });
  std::vector<Ranked> seeds;  // ascending by score, then index
  for (std::size_t i = spiral; i < dirs.size(); ++i)
    if (ranked[i].first < kInf) seeds.push_back(ranked[i]);
  std::sort(seeds.begin(), seeds.end());
  if (seeds.size() > kRefined) seeds.resize(kRefined);
  const std::size_t runs = (spiral + kCoarseRun - 1) / kCoarseRun;
  std::vector<Ranked> leaders = seeds;
  std::mutex leading;
  parallel_for_index(runs, [&](std::size_t run) {
    for (std::size_t i = run * kCoarseRun; i < std::min(spiral, (run + 1) * kCoarseRun); ++i) {
      // A direction tying the last leader comes before it when its index is
      // smaller: then only a larger score rules it out.
      double limit = kInf;
      {
        std::lock_guard lock(leading);
        if (leaders.size() == kRefined) {
          const Ranked& last = leaders.back();
          limit = last.second > i ? std::nextafter(last.first, kInf) : last.first;
        }
      }
      const Vec3 c = circle_centre(coarse, dirs[i]);
      const double s = score_about(band, coarse, dirs[i], c, base_coarse, kCoarseAngles, limit);
      ranked[i] = {s, i};
      if (s < limit) {
        std::lock_guard lock(leading);
        leaders.insert(std::upper_bound(leaders.begin(), leaders.end(), ranked[i]), ranked[i]);
        if (leaders.size() > kRefined) leaders.pop_back();
      }
    }
  });
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The refinements are independent: run side by side, taken in rank order.
  // A seed within kDistinctSeedDeg of a seed refined before (here or among
  // the candidates) or of where such a refinement ended lies in a minimum
  // already found: that refinement's end stands for it.
  const double distinct = std::cos(kDistinctSeedDeg * kPi / 180.0);
  const auto near = [&](const Vec3& a, const Vec3& b) { return std::abs(a.dot(b)) >= distinct; };
  std::vector<std::pair<Vec3, double>> ends;
  std::vector<Vec3> fresh;
  for (std::size_t k = 0; k < std::min(kRefined, ranked.size()); ++k) {
    const Vec3& seed = dirs[ranked[k].second];
    bool covered = false;
    for (const auto& [from, end] : refinements)
      if (!covered && (near(seed, from) || near(seed, end.first))) ends.push_back(end), covered = true;
    for (const Vec3& f : fresh) covered = covered || near(seed, f);
    if (!covered) fresh.push_back(seed);
  }
  for (const auto& end : refine_all(fresh)) ends.push_back(end);
  return best_of(ends);
}

// The axis searches already made, by band: the classifier and the name
// promotion search the same bands of a pair, and the search is the costly
// step. A band depends on the two meshes, the band scale, the side and the
// sampling seed, which make the key; the answer depends on the band alone.
// An entry is a few dozen bytes.
struct Searched {
  bool found = false;
  Found best;
  Refinements refined;  // of the candidates: where the sweep need not look again
};
using SearchMemo = BoundedCache<ContentDigest, Searched, ContentDigestHash>;
constexpr std::size_t kSearchMemoCapacity = std::size_t{1} << 14;

SearchMemo& search_memo() {
  static SearchMemo memo(kSearchMemoCapacity);
  return memo;
}

// What a pair's bands are made of: both meshes and the seed; and, where the
// pair has a size, the same meshes as placed relative to the pair's own
// corner (`placed`, see Placement). `compared` remembers, for the one call
// that made the key, which placements held by the failure memo `placed` was
// compared with and whether they were the same (FailedMemo::holds).
struct Placement;
struct PairKey {
  std::array<ContentDigest, 4> meshes;
  std::int64_t seed = 0;
  std::shared_ptr<const Placement> placed;
  mutable std::vector<std::pair<std::shared_ptr<const Placement>, bool>> compared;
};

// A pair's geometry relative to the low corner of its box, by which a
// translate of the pair (identical parts repeated along a row, each meeting
// the next the same way) is known. The mesh reader places parts in single
// precision, so a translate's vertices differ from the original's, relative
// to the corner, by a few single-precision steps at the size of the
// coordinates: far more than a double's rounding, and on any grid fine
// enough to tell pairs apart some of the hundreds of coordinates would fall
// on either side of a grid line. So `kind` is coarse (both meshes' faces
// and vertex counts, the pair's box and the child's box in it on a grid of
// 1/64 of the binade of the pair's size: two translates share it unless one
// of those few measures lies next to a grid line), and `relative` decides:
// every vertex of both meshes within kTranslateSteps single-precision steps
// at the larger of the two pairs' largest |coordinate| (same_placement).
struct Placement {
  ContentDigest kind;
  std::array<ContentDigest, 2> faces;
  std::array<Eigen::Index, 2> counts{};
  std::vector<float> relative;  // child's vertices then parent's, minus the corner
  double magnitude = 0.0;       // the largest |coordinate| of either mesh
};

// Steps of single precision at the largest |coordinate| within which two
// placements are the same: the reader's rounding of both copies and the
// rounding of the stored relative coordinates to single precision.
constexpr double kTranslateSteps = 4.0;
constexpr int kKindGridBits = 6;

// placement_of from both parts' boxes, where the caller has them.
std::shared_ptr<const Placement> placement_within(MeshRef child, MeshRef parent, const geometry::Bounds& bc,
                                                  const geometry::Bounds& bp, const ContentDigest& child_faces,
                                                  const ContentDigest& parent_faces, bool coordinates);

// Without `coordinates`, only the kind, the faces, the counts and the
// magnitude are made (`relative` is left empty): all that the placement
// waves read.
std::shared_ptr<const Placement> placement_of(MeshRef child, MeshRef parent, const ContentDigest& child_faces,
                                              const ContentDigest& parent_faces, bool coordinates = true) {
  const geometry::Bounds bc = geometry::bounds(child), bp = geometry::bounds(parent);
  return placement_within(child, parent, bc, bp, child_faces, parent_faces, coordinates);
}

std::shared_ptr<const Placement> placement_within(MeshRef child, MeshRef parent, const geometry::Bounds& bc,
                                                  const geometry::Bounds& bp, const ContentDigest& child_faces,
                                                  const ContentDigest& parent_faces, bool coordinates) {
  const Vec3 corner = bc.min.cwiseMin(bp.min);
  const Vec3 far = bc.max.cwiseMax(bp.max);
  const double span = (far - corner).maxCoeff();
  if (!(span > 0.0) || !std::isfinite(span)) return nullptr;
  auto out = std::make_shared<Placement>();
  out->faces = {child_faces, parent_faces};
  out->counts = {child.vertices.rows(), parent.vertices.rows()};
  out->magnitude = std::max(corner.cwiseAbs().maxCoeff(), far.cwiseAbs().maxCoeff());
  if (coordinates) {
    out->relative.reserve(3 * static_cast<std::size_t>(child.vertices.rows() + parent.vertices.rows()));
    for (const MeshRef& mesh : {child, parent})
      for (Eigen::Index i = 0; i < mesh.vertices.rows(); ++i)
        for (int k = 0; k < 3; ++k) out->relative.push_back(static_cast<float>(mesh.vertices(i, k) - corner(k)));
  }
  const int exponent = std::ilogb(span);
  const double inv_step = std::ldexp(1.0, kKindGridBits - exponent);
  std::vector<std::int64_t> packed{out->counts[0], out->counts[1], exponent};
  for (const ContentDigest& d : out->faces)
    for (const std::uint64_t w : {d.first, d.second, d.bytes}) packed.push_back(static_cast<std::int64_t>(w));
  for (const Vec3& v : {Vec3(far - corner), Vec3(bc.min - corner), Vec3(bc.max - corner)})
    for (int k = 0; k < 3; ++k) packed.push_back(std::llround(v(k) * inv_step));
  out->kind = content_digest(packed.data(), packed.size() * sizeof(std::int64_t));
  return out;
}

bool same_placement(const Placement& a, const Placement& b) {
  if (a.faces != b.faces || a.counts != b.counts || a.relative.size() != b.relative.size()) return false;
  const double largest = std::max(a.magnitude, b.magnitude);
  const double tol = kTranslateSteps * std::ldexp(1.0, std::ilogb(largest) - (std::numeric_limits<float>::digits - 1));
  for (std::size_t i = 0; i < a.relative.size(); ++i)
    if (!(std::abs(static_cast<double>(a.relative[i]) - static_cast<double>(b.relative[i])) <= tol)) return false;
  return true;
}

}  // namespace

// What a PairHold keeps: its pair's four arrays (child's vertices and
// faces, parent's vertices and faces) as the matrix objects, where their
// numbers lay and how many rows they had when it was made, and what has
// been made of them so far.
struct PairHold::Held {
  std::array<const void*, 4> arrays{};
  std::array<const void*, 4> data{};
  std::array<Eigen::Index, 4> rows{};
  std::array<std::optional<ContentDigest>, 4> digests;
  bool placed = false;
  std::shared_ptr<const Placement> placement;
  Held* outer = nullptr;
};

namespace {

thread_local PairHold::Held* held_pair = nullptr;

// Which of the held pair's arrays `m` is (0 to 3), else -1: the very
// matrix object, its numbers where they lay and as many rows. The hold's
// arrays outlive it unchanged, so such an `m` holds the same numbers.
template <class M>
int held_array(const M& m) {
  if (held_pair == nullptr) return -1;
  for (int k = 0; k < 4; ++k)
    if (held_pair->arrays[k] == static_cast<const void*>(&m) && held_pair->data[k] == m.data() &&
        held_pair->rows[k] == m.rows())
      return k;
  return -1;
}

template <class M>
ContentDigest array_digest(const M& m) {
  const int k = held_array(m);
  if (k >= 0 && held_pair->digests[k]) return *held_pair->digests[k];
  const ContentDigest made = array_content_digest(m);
  if (k >= 0) held_pair->digests[k] = made;
  return made;
}

// placement_of the pair with its own faces' digests, made once per
// PairHold where the pair is the hold's, child and parent in that order.
std::shared_ptr<const Placement> pair_placement_of(MeshRef child, MeshRef parent) {
  const bool held = held_array(child.vertices) == 0 && held_array(child.faces) == 1 &&
                    held_array(parent.vertices) == 2 && held_array(parent.faces) == 3;
  if (held && held_pair->placed) return held_pair->placement;
  auto made = placement_of(child, parent, array_digest(child.faces), array_digest(parent.faces));
  if (held) {
    held_pair->placement = made;
    held_pair->placed = true;
  }
  return made;
}

PairKey pair_key(MeshRef child, MeshRef parent, bool placed = false) {
  PairKey key{{array_digest(child.vertices), array_digest(child.faces), array_digest(parent.vertices),
               array_digest(parent.faces)},
              sample_seed(),
              nullptr,
              {}};
  if (placed) key.placed = pair_placement_of(child, parent);
  return key;
}

// pair_key(child, parent, true) in two steps: the faces and the placement,
// which are all the failure memo reads, and then (digest_vertices) the
// vertices, which only the memos of bands and searches read.
PairKey placed_pair_key(MeshRef child, MeshRef parent) {
  PairKey key{{ContentDigest{}, array_digest(child.faces), ContentDigest{}, array_digest(parent.faces)},
              sample_seed(),
              nullptr,
              {}};
  key.placed = pair_placement_of(child, parent);
  return key;
}

void digest_vertices(PairKey& key, MeshRef child, MeshRef parent) {
  key.meshes[0] = array_digest(child.vertices);
  key.meshes[2] = array_digest(parent.vertices);
}

// The key of what is made from a pair's bands at one band scale, for one
// side (`side` tells apart the uses of one memo).
ContentDigest band_key(const PairKey& pair, double scale, std::uint64_t side) {
  struct Packed {
    std::array<std::uint64_t, 12> meshes;
    std::int64_t seed;
    double scale;
    std::uint64_t side;
  } packed{};
  for (std::size_t i = 0; i < pair.meshes.size(); ++i) {
    packed.meshes[3 * i] = pair.meshes[i].first;
    packed.meshes[3 * i + 1] = pair.meshes[i].second;
    packed.meshes[3 * i + 2] = pair.meshes[i].bytes;
  }
  packed.seed = pair.seed;
  packed.scale = scale;
  packed.side = side;
  return content_digest(&packed, sizeof packed);
}

// The bands that gave no axis, by where the pair meets rather than where it
// lies (PairKey::placed): a translate of such a pair gives none either, and
// its search and tests are skipped. Only failures are kept, and only clear
// ones: each measure that failed missed its limit by kClearFailure of it, a
// tenth of a per cent (a rim arc, counted in sectors, by two sectors). A
// translate's measures differ from the original's by rounding: placed in
// single precision, by a few parts in ten million (a row of boxes' band
// scores), thousands of times less than that margin; and where a
// near tie of two directions sends its search another way, the tie comes of
// a symmetry that gives the other way the same score; so its answer is the
// same no-axis. An axis found is never taken from a translate, since it must
// come from the pair's own coordinates to be the same to the last bit.
//
// Per key (the placement's kind, the band scale, the evidence and the side)
// the placements that failed so far; a translate is one of them by
// same_placement. At most kSearchMemoCapacity keys and kFailedMemoBytes of
// stored coordinates (counted once per key holding them), the oldest keys
// dropped first. A pair's placement is made afresh each time the pair is
// asked again (the classifier, the name promotion, the later passes), and
// one pair fails at several keys (band scales, evidence, sides): a placement
// equal to one already held, coordinate for coordinate, is stored as that
// one, so the memo holds each pair's coordinates once (on a quadruped, 6 MB
// where it held 10).
constexpr std::size_t kFailedMemoBytes = std::size_t{64} << 20;
class FailedMemo {
 public:
  // With `compared`, the placements held that were compared with this one
  // before (each kept alive there, so known by its address) are not compared
  // again: one pair is asked under several keys (both sides, each band
  // scale), and held_copy makes those keys hold one copy of a placement.
  using Compared = std::vector<std::pair<std::shared_ptr<const Placement>, bool>>;
  bool holds(const ContentDigest& key, const Placement& placement, Compared* compared = nullptr) const {
    std::vector<std::shared_ptr<const Placement>> held;
    {
      std::lock_guard lock(mutex_);
      const auto it = entries_.find(key);
      if (it == entries_.end()) return false;
      held = it->second;
    }
    for (const auto& p : held) {
      if (compared == nullptr) {
        if (same_placement(*p, placement)) return true;
        continue;
      }
      const auto seen = std::find_if(compared->begin(), compared->end(), [&](const auto& c) { return c.first == p; });
      const bool same = seen != compared->end() ? seen->second : compared->emplace_back(p, same_placement(*p, placement)).second;
      if (same) return true;
    }
    return false;
  }

  void insert(const ContentDigest& key, const std::shared_ptr<const Placement>& placement) {
    if (holds(key, *placement)) return;
    std::lock_guard lock(mutex_);
    auto [it, added] = entries_.try_emplace(key);
    if (added) order_.push_back(key);
    it->second.push_back(held_copy(placement));
    bytes_ += placement->relative.size() * sizeof(float);
    while (order_.size() > 1 && (order_.size() > kSearchMemoCapacity || bytes_ > kFailedMemoBytes)) {
      const auto old = entries_.find(order_.front());
      for (const auto& p : old->second) bytes_ -= p->relative.size() * sizeof(float);
      entries_.erase(old);
      order_.pop_front();
    }
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    order_.clear();
    stored_.clear();
    bytes_ = 0;
  }

 private:
  // The placement already held that equals this one exactly, else this one
  // (then known by its kind for the next); under the lock. Placements no key
  // holds any more are forgotten on the way.
  std::shared_ptr<const Placement> held_copy(const std::shared_ptr<const Placement>& placement) {
    auto& alike = stored_[placement->kind];
    std::erase_if(alike, [](const std::weak_ptr<const Placement>& w) { return w.expired(); });
    for (const auto& w : alike)
      if (auto p = w.lock(); p && identical(*p, *placement)) return p;
    alike.push_back(placement);
    return placement;
  }

  static bool identical(const Placement& a, const Placement& b) {
    return a.faces == b.faces && a.counts == b.counts && a.magnitude == b.magnitude && a.relative == b.relative;
  }

  mutable std::mutex mutex_;
  std::unordered_map<ContentDigest, std::vector<std::shared_ptr<const Placement>>, ContentDigestHash> entries_;
  std::deque<ContentDigest> order_;
  std::unordered_map<ContentDigest, std::vector<std::weak_ptr<const Placement>>, ContentDigestHash> stored_;
  std::size_t bytes_ = 0;
};
constexpr double kClearRimShortDeg = 2.0 * 360.0 / static_cast<double>(kRimSectors);

FailedMemo& failed_memo() {
  static FailedMemo memo;
  return memo;
}

std::optional<ContentDigest> placed_band_key(const PairKey& pair, double scale, BandEvidence evidence,
                                             bool parent_side) {
  if (!pair.placed) return std::nullopt;
  PairKey placed{{pair.placed->kind, {}, {}, {}}, pair.seed, nullptr, {}};
  const std::uint64_t kind = evidence == BandEvidence::Both ? 0 : evidence == BandEvidence::One ? 2 : 4;
  return band_key(placed, scale, (parent_side ? 1 : 0) + kind);
}

bool known_to_fail(const PairKey& pair, double scale, BandEvidence evidence, bool parent_side) {
  const auto key = placed_band_key(pair, scale, evidence, parent_side);
  return key && failed_memo().holds(*key, *pair.placed, &pair.compared);
}

std::atomic<std::size_t> searches_run{0};

std::optional<Found> best_axis_of(const Band& band, const Band& other, const PairKey& pair, double scale,
                                  bool parent_side, bool sweep, Refinements& refinements) {
  const std::uint64_t side = (parent_side ? 1 : 0) + (sweep ? 0 : 8);
  // The sweep is given the candidates' refinements as remembered with them,
  // so that what it finds depends on the band alone.
  const Searched searched = search_memo().get_or_compute(band_key(pair, scale, side), [&] {
    searches_run.fetch_add(1, std::memory_order_relaxed);
    Refinements made = sweep ? refinements : Refinements{};
    const auto found = best_axis(band, other, sweep, made);
    Searched out = found ? Searched{true, *found, {}} : Searched{};
    if (!sweep) out.refined = std::move(made);
    return out;
  });
  if (!sweep) refinements = searched.refined;
  if (!searched.found) return std::nullopt;
  return searched.best;
}

double wall_share(const Band& band, const Vec3& axis) {
  if (band.normals.empty()) return 0.0;
  std::size_t wall = 0;
  for (const Vec3& n : band.normals)
    if (std::abs(n.dot(axis)) < kWallCosBand) ++wall;
  return static_cast<double>(wall) / static_cast<double>(band.normals.size());
}

// Whether `mesh` is drawn in the band as a coarse export draws a round
// wall about the line. The faces the band lies on that lean between a wall
// and a face across the line (no walls as wall_share counts them, yet
// turned across the line as far as tangential_normal_rms reads a normal)
// are mostly broad: at least half their area on faces whose corners span
// kCoarseSideDeg or more about the line (a rim drawn with at most 16 sides;
// a fine drawing's chamfers and fillets are cut into narrow faces). And the
// walls' own faces are mostly the sides of one round wall: at least half
// their area on faces whose corners stand at one distance from the line
// (within kRimRadiusTol of their mean; a flat wall's corners, or a round
// one's about another line, stand at several), that distance the middle
// one of such faces (within kRimRadiusTol; a round wall about a line beside
// this one stands nearer it on one side than on the other), and the circle
// through their corners centred within kRimRadiusTol of that distance of
// the line.
constexpr double kCoarseSideDeg = 360.0 / 16.0;

bool coarse_round_walls(MeshRef mesh, const Band& band, const Vec3& axis, const Vec3& centre) {
  const Vec3 u = axis.unitOrthogonal(), v = axis.cross(u);
  double broad = 0.0, leaning = 0.0, walls = 0.0;
  // The wall faces whose own corners stand at one distance: that distance
  // and the face's area (twice); and their corners, across the line.
  std::vector<std::pair<double, double>> sides;
  std::vector<Eigen::Vector2d> side_corners;
  for (const Eigen::Index f : faces_reaching(mesh, band.lo, band.hi)) {
    std::array<Vec3, 3> c;
    for (int k = 0; k < 3; ++k) c[static_cast<std::size_t>(k)] = mesh.vertices.row(mesh.faces(f, k)).transpose();
    const Vec3 n = (c[1] - c[0]).cross(c[2] - c[0]);
    const double twice = n.norm();
    if (!(twice > 0.0)) continue;
    // Only faces the band lies on: a corner or the middle within its reach
    // of the other part.
    if (band.other) {
      bool in_band = band.other->nearest_distance((c[0] + c[1] + c[2]) / 3.0) <= band.reach;
      for (std::size_t k = 0; k < 3 && !in_band; ++k) in_band = band.other->nearest_distance(c[k]) <= band.reach;
      if (!in_band) continue;
    }
    const double along = std::abs(n.dot(axis)) / twice;
    std::array<double, 3> turn{}, radius{};
    for (std::size_t k = 0; k < 3; ++k) {
      const Vec3 d = c[k] - centre;
      turn[k] = std::atan2(d.dot(v), d.dot(u));
      radius[k] = (d - d.dot(axis) * axis).norm();
    }
    if (along < kWallCosBand) {
      const double mean = (radius[0] + radius[1] + radius[2]) / 3.0;
      const double spread = *std::max_element(radius.begin(), radius.end()) -
                            *std::min_element(radius.begin(), radius.end());
      walls += twice;
      if (mean > 0.0 && spread <= kRimRadiusTol * mean) {
        sides.emplace_back(mean, twice);
        for (const Vec3& p : c) side_corners.emplace_back((p - centre).dot(u), (p - centre).dot(v));
      }
      continue;
    }
    if (std::sqrt(std::max(0.0, 1.0 - along * along)) < 0.3) continue;
    // The turn its corners span about the line, from the first corner's.
    double lo = 0.0, hi = 0.0;
    for (std::size_t k = 1; k < 3; ++k) {
      const double t = std::remainder(turn[k] - turn[0], 2.0 * kPi);
      lo = std::min(lo, t), hi = std::max(hi, t);
    }
    leaning += twice;
    if (hi - lo >= kCoarseSideDeg * kPi / 180.0) broad += twice;
  }
  if (!(leaning > 0.0) || broad < 0.5 * leaning || !(walls > 0.0)) return false;
  // The sides of one round wall stand at one distance from the line too: the
  // middle distance of the sides by area, and the area of those within
  // kRimRadiusTol of it.
  std::sort(sides.begin(), sides.end());
  double sides_area = 0.0;
  for (const auto& [r, a] : sides) sides_area += a;
  double below = 0.0, middle = 0.0;
  for (const auto& [r, a] : sides) {
    middle = r;
    if ((below += a) >= 0.5 * sides_area) break;
  }
  double round = 0.0;
  for (const auto& [r, a] : sides)
    if (std::abs(r - middle) <= kRimRadiusTol * middle) round += a;
  if (round < 0.5 * walls) return false;
  // And the circle through those corners (least squares, x^2 + y^2 + D x +
  // E y + F = 0) is centred on the line: a wall showing an arc only stands
  // at nearly one distance from a line moved along the arc's middle too.
  Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
  Eigen::Vector3d rhs = Eigen::Vector3d::Zero();
  for (const Eigen::Vector2d& q : side_corners) {
    const Eigen::Vector3d row(q.x(), q.y(), 1.0);
    m += row * row.transpose();
    rhs -= row * q.squaredNorm();
  }
  const Eigen::Vector3d def = m.fullPivLu().solve(rhs);
  const Eigen::Vector2d off(-0.5 * def.x(), -0.5 * def.y());
  return def.allFinite() && off.norm() <= kRimRadiusTol * middle;
}

// How far a band's normals miss the line (tangential_normal_rms): over all
// its points, or, where that misses `tol` and the band's part is drawn
// coarse there (coarse_round_walls), over its walls alone (the points
// wall_share counts) where they miss it no more than an octagon's walls do
// (kCoarseWallsMiss, and within `tol`). A coarse export cuts the edge where
// a face across the line meets a rim or bore into broad triangles leaning
// between the two, each facing its own way about the line; the walls
// themselves still face it as a polygon of 8 sides or more does. A
// flat-sided peg's walls miss it as before.
constexpr double kCoarseWallsMiss = 0.228;

double walls_miss(MeshRef mesh, const Band& band, const Vec3& axis, const Vec3& centre, double tol) {
  const double all = tangential_normal_rms(band.points, band.normals, axis, centre);
  if (all <= tol) return all;
  std::vector<Eigen::Index> rows;
  std::vector<Vec3> normals;
  for (std::size_t i = 0; i < band.normals.size(); ++i)
    if (std::abs(band.normals[i].dot(axis)) < kWallCosBand) {
      rows.push_back(static_cast<Eigen::Index>(i));
      normals.push_back(band.normals[i]);
    }
  if (rows.size() < kMinBandPoints) return all;
  Points walls(static_cast<Eigen::Index>(rows.size()), 3);
  for (std::size_t k = 0; k < rows.size(); ++k) walls.row(static_cast<Eigen::Index>(k)) = band.points.row(rows[k]);
  const double on_walls = tangential_normal_rms(walls, normals, axis, centre);
  if (!(on_walls <= std::min(tol, kCoarseWallsMiss)) || !coarse_round_walls(mesh, band, axis, centre)) return all;
  return on_walls;
}

// Whether a band whose normals miss the line (walls_miss above its
// tolerance, by `miss`) is still round about it, its part being drawn too
// coarsely there to show a round wall: a low-resolution export cuts a
// flange or bearing seat into a few broad faces that lean every way, so
// that no wall faces the line, yet the band still turns onto itself about
// the line far better than about any other (its score at most
// kCoarseBandContrast of its score about the axes across it, `wrong`). Only
// where the part has at most kCoarseBandFaces faces reaching the band's
// region (a fine drawing of such a seat has thousands there), and its
// normals miss the line less than a square's walls do (kCoarseBandMiss).
constexpr std::size_t kCoarseBandFaces = 300;
constexpr double kCoarseBandContrast = 0.15;
constexpr double kCoarseBandMiss = 0.5;

bool coarse_round_band(MeshRef mesh, const Band& band, double miss, double score, double wrong) {
  if (!(miss <= kCoarseBandMiss) || !(score <= kCoarseBandContrast * wrong)) return false;
  return faces_reaching(mesh, band.lo, band.hi).size() <= kCoarseBandFaces;
}

// The longest arc of a circle about the line (`axis` through `centre`)
// that the part's own sharp edges draw next to the other part: the rim of
// a round end, collar or flange seen as an edge loop. Edges are those
// whose two faces turn by more than kRimEdgeDeg, or that bound the surface;
// each is cut into pieces of kRimStepFraction of the band's reach, and a piece
// counts when it lies inside the band's region, within the band's reach of
// the other part, and runs round the axis (within kRimTangentDeg). Pieces
// whose distances from the axis agree within kRimRadiusTol of each other are
// one circle; the arc is the longest run of the kRimSectors angular sectors
// that one circle's pieces reach, in degrees.
double rim_arc(MeshRef mesh, const Band& band, const Vec3& axis, const Vec3& centre) {
  if (!band.other || !(band.reach > 0.0)) return 0.0;
  const Vec3& lo = band.lo;
  const Vec3& hi = band.hi;
  const double step = std::max(1e-12, kRimStepFraction * band.reach);
  // Faces reaching into the region, on welded corners.
  geometry::WeldGroups groups(1024, std::max(1e-12, 1e-4 * band.reach));
  struct Edge {
    std::uint32_t a, b;  // welded corners, a < b
    std::size_t face;    // into face_normals
    Vec3 pa, pb;
  };
  std::vector<Edge> edges;
  std::vector<Vec3> face_normals;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    Vec3 tlo = Vec3::Constant(kInf), thi = Vec3::Constant(-kInf);
    std::array<Vec3, 3> v;
    for (int k = 0; k < 3; ++k) {
      v[static_cast<std::size_t>(k)] = mesh.vertices.row(mesh.faces(f, k)).transpose();
      tlo = tlo.cwiseMin(v[static_cast<std::size_t>(k)]);
      thi = thi.cwiseMax(v[static_cast<std::size_t>(k)]);
    }
    if (!((tlo.array() <= hi.array()).all() && (lo.array() <= thi.array()).all())) continue;
    const Vec3 n = (v[1] - v[0]).cross(v[2] - v[0]);
    if (!(n.norm() > 0.0)) continue;
    const std::size_t face = face_normals.size();
    face_normals.push_back(n.normalized());
    std::array<std::uint32_t, 3> g;
    for (std::size_t k = 0; k < 3; ++k) g[k] = groups.group_of(v[k].x(), v[k].y(), v[k].z());
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t j = (k + 1) % 3;
      if (g[k] == g[j]) continue;
      if (g[k] < g[j]) edges.push_back({g[k], g[j], face, v[k], v[j]});
      else edges.push_back({g[j], g[k], face, v[j], v[k]});
    }
  }
  std::stable_sort(edges.begin(), edges.end(),
                   [](const Edge& x, const Edge& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
  const double sharp = std::cos(kRimEdgeDeg * kPi / 180.0);
  const double along = std::cos(kRimTangentDeg * kPi / 180.0);
  const Vec3 u = axis.unitOrthogonal(), v = axis.cross(u);
  struct Piece {
    double radius, angle;
  };
  std::vector<Piece> candidates;
  std::vector<Vec3> mids;
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i + 1;
    while (j < edges.size() && edges[j].a == edges[i].a && edges[j].b == edges[i].b) ++j;
    // One face: a border; two: sharp when they turn far; more: skipped.
    const bool feature = j - i == 1 || (j - i == 2 && face_normals[edges[i].face].dot(face_normals[edges[i + 1].face]) < sharp);
    const Edge& e = edges[i];
    i = j;
    if (!feature) continue;
    const Vec3 d = e.pb - e.pa;
    const double len = d.norm();
    if (!(len > 0.0)) continue;
    const Vec3 t = d / len;
    const int n = std::max(1, static_cast<int>(std::ceil(len / step)));
    for (int k = 0; k < n; ++k) {
      const Vec3 m = e.pa + (static_cast<double>(k) + 0.5) / static_cast<double>(n) * d;
      if (!((m.array() >= lo.array()).all() && (m.array() <= hi.array()).all())) continue;
      const Vec3 off = m - centre;
      const Vec3 radial = off - off.dot(axis) * axis;
      const double r = radial.norm();
      if (!(r > 1e-12)) continue;
      if (std::abs(t.dot(axis.cross(radial / r))) < along) continue;
      candidates.push_back({r, std::atan2(radial.dot(v), radial.dot(u))});
      mids.push_back(m);
    }
  }
  if (candidates.empty()) return 0.0;
  Points at(static_cast<Eigen::Index>(mids.size()), 3);
  for (std::size_t k = 0; k < mids.size(); ++k) at.row(static_cast<Eigen::Index>(k)) = mids[k].transpose();
  const auto near = band.other->nearest(at);
  std::vector<Piece> pieces;
  for (std::size_t k = 0; k < candidates.size(); ++k)
    if (near.distance[k] <= band.reach) pieces.push_back(candidates[k]);
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& x, const Piece& y) { return x.radius < y.radius; });
  std::size_t best = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::array<char, kRimSectors> hit{};
    for (std::size_t k = i; k < pieces.size() && pieces[k].radius <= pieces[i].radius * (1.0 + kRimRadiusTol); ++k) {
      const double turn = (pieces[k].angle + kPi) / (2.0 * kPi);
      const auto sector = std::min(kRimSectors - 1, static_cast<std::size_t>(turn * static_cast<double>(kRimSectors)));
      hit[sector] = 1;
    }
    // The longest run of sectors round the circle (a sector missed
    // between two reached ones counts): a polygon's straight edges each
    // reach a sector or two, apart.
    std::size_t run = 0;
    for (std::size_t k = 0; k < 2 * kRimSectors; ++k) {
      const bool on = hit[k % kRimSectors] != 0 ||
                      (hit[(k + kRimSectors - 1) % kRimSectors] != 0 && hit[(k + 1) % kRimSectors] != 0);
      run = on ? run + 1 : 0;
      best = std::max(best, std::min(run, kRimSectors));
    }
  }
  return 360.0 * static_cast<double>(best) / static_cast<double>(kRimSectors);
}

struct Bands {
  Band child, parent;
};

// The sphere a band's points lie on, where they lie on one no larger than
// twice the band's reach from its mean: the least-squares sphere
// (|p|^2 = 2 c.p + k) leaves a radial spread below kSphereSpreadTol of its
// radius.
constexpr double kSphereSpreadTol = 0.03;
struct BandSphere {
  Vec3 centre;
  double radius = 0.0;
};
std::optional<BandSphere> band_sphere(const Points& p) {
  const Eigen::Index n = p.rows();
  if (n < 10) return std::nullopt;
  const Vec3 mean = p.colwise().mean().transpose();
  Eigen::MatrixXd lhs(n, 4);
  Eigen::VectorXd rhs(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const Vec3 d = p.row(i).transpose() - mean;
    lhs.row(i) << 2.0 * d.x(), 2.0 * d.y(), 2.0 * d.z(), 1.0;
    rhs(i) = d.squaredNorm();
  }
  const Eigen::Vector4d x = lhs.colPivHouseholderQr().solve(rhs);
  const Vec3 c(x(0), x(1), x(2));
  const double r2 = x(3) + c.squaredNorm();
  if (!(r2 > 0.0) || !std::isfinite(r2)) return std::nullopt;
  const double r = std::sqrt(r2);
  // A flat band fits a sphere of any large radius: only a sphere about as
  // large as the band itself is a ball.
  double extent = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) extent = std::max(extent, (p.row(i).transpose() - mean).norm());
  if (!(r <= 2.0 * extent)) return std::nullopt;
  double sq = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    const double e = (p.row(i).transpose() - mean - c).norm() - r;
    sq += e * e;
  }
  if (!(std::sqrt(sq / static_cast<double>(n)) <= kSphereSpreadTol * r)) return std::nullopt;
  return BandSphere{mean + c, r};
}

bool is_spherical_band(const Points& p) { return band_sphere(p).has_value(); }

// Whether a band is a ball's surface about `axis`: on one sphere
// (band_sphere) and spread over its latitudes, at least kBallZoneBins of the
// kBallHeightBins equal slices of the sphere's height along the axis each
// holding a share of the points. Coaxial rings lie on a sphere too (a
// bearing's two rims, one short collar), but fill a slice or two each.
constexpr int kBallHeightBins = 8;
constexpr int kBallZoneBins = 4;
constexpr double kBallBinShare = 0.03;
bool is_ball_band(const Points& p, const Vec3& axis) {
  const auto sphere = band_sphere(p);
  if (!sphere) return false;
  const Vec3 a = axis.normalized();
  std::array<std::size_t, kBallHeightBins> count{};
  for (Eigen::Index i = 0; i < p.rows(); ++i) {
    const double h = (p.row(i).transpose() - sphere->centre).dot(a) / sphere->radius;
    const int bin = std::clamp(static_cast<int>(std::floor((h + 1.0) / 2.0 * kBallHeightBins)), 0, kBallHeightBins - 1);
    ++count[static_cast<std::size_t>(bin)];
  }
  int filled = 0;
  for (const std::size_t c : count) filled += static_cast<double>(c) >= kBallBinShare * static_cast<double>(p.rows()) ? 1 : 0;
  return filled >= kBallZoneBins;
}

// The region both bands of a pair are sampled in, and the band's width.
struct BandRegion {
  Vec3 lo, hi;
  double width = 0.0;
  double smaller = 0.0;  // the smaller part's box diagonal
};

std::optional<BandRegion> band_region(MeshRef child, MeshRef parent, double width_scale) {
  if (child.empty() || parent.empty()) return std::nullopt;
  const geometry::Bounds bc = geometry::bounds(child), bp = geometry::bounds(parent);
  const double smaller = std::min((bc.max - bc.min).norm(), (bp.max - bp.min).norm());
  const double width = width_scale * kBandFraction * smaller;
  if (!(width > 0.0) || !std::isfinite(width)) return std::nullopt;
  const double margin = 2.0 * width;
  const Vec3 lo = bc.min.cwiseMax(bp.min) - Vec3::Constant(margin);
  const Vec3 hi = bc.max.cwiseMin(bp.max) + Vec3::Constant(margin);
  if (!(lo.array() <= hi.array()).all()) return std::nullopt;
  return BandRegion{lo, hi, width, smaller};
}

// The child's band alone, where bands_of(child, parent, width_scale, false)
// gives both, with the region it was read in: made before the parent's band
// is looked for, which must exist too (parent_band_exists) for the two to be
// what bands_of gives; the parent's band is only checked for, and only once
// the child's is made and its caller still needs it. Its points' gaps are
// not kept (no caller of it reads them).
// With `across_clearance` the band is read across a clearance (see band_of),
// up to a full band's width of it (kBandFraction of the smaller diagonal);
// where the parts stand further apart than the band is wide, the region is
// grown by that clearance (at most the cap) and both sampled again, so the
// faces across it are in the region too.
struct UncheckedBand {
  Band band;
  BandRegion region;
  std::int64_t seed = 0;
};
std::optional<UncheckedBand> unchecked_child_band(MeshRef child, MeshRef parent, double width_scale,
                                                  bool across_clearance) {
  auto region = band_region(child, parent, width_scale);
  if (!region) return std::nullopt;
  const double clearance_cap = across_clearance ? kBandFraction * region->smaller : 0.0;
  const std::int64_t seed = sample_seed();
  auto band = band_of(child, parent, region->lo, region->hi, region->width, seed, false, clearance_cap, false);
  if (band && clearance_cap > 0.0 && band->smallest > region->width) {
    const Vec3 by = Vec3::Constant(std::min(band->smallest, clearance_cap));
    region->lo -= by;
    region->hi += by;
    band = band_of(child, parent, region->lo, region->hi, region->width, seed, false, clearance_cap, false);
  }
  if (!band) return std::nullopt;
  return UncheckedBand{std::move(*band), *region, seed};
}

// Whether the parent's band next to the child's band `made` exists.
bool parent_band_exists(MeshRef child, MeshRef parent, const UncheckedBand& made) {
  return band_exists(parent, child, made.region.lo, made.region.hi, made.region.width, made.seed + 101);
}

std::optional<Bands> bands_of(MeshRef child, MeshRef parent, double width_scale = 1.0, bool searchable = true) {
  const auto region = band_region(child, parent, width_scale);
  if (!region) return std::nullopt;
  const Vec3& lo = region->lo;
  const Vec3& hi = region->hi;
  const double width = region->width;
  const std::int64_t seed = sample_seed();
  // The two bands are independent: sampled side by side. A failure of the
  // parent's counts only where the child's band was made, as when the parent's
  // was sampled after it.
  std::array<std::optional<Band>, 2> made;
  std::array<std::exception_ptr, 2> failed;
  parallel_for_index(2, [&](std::size_t side) {
    try {
      made[side] = side == 0 ? band_of(child, parent, lo, hi, width, seed, searchable)
                             : band_of(parent, child, lo, hi, width, seed + 101, searchable);
    } catch (...) {
      failed[side] = std::current_exception();
    }
  });
  for (std::size_t side = 0; side < 2; ++side) {
    if (failed[side]) std::rethrow_exception(failed[side]);
    if (!made[side]) return std::nullopt;
  }
  return Bands{std::move(*made[0]), std::move(*made[1])};
}

// The bands made last, by what they are made of (both meshes, the seed and
// the band scale): the classifier measures a pair's bands for the plain
// test and then again for the housing test, at each scale. Bands are the
// same whoever makes them, so a pair's second test reads the first's. The
// memo holds the two scales of the last pair or two, kBandsMemoEntries and
// no more than kBandsMemoBytes in all (the samples, trees and grid of both
// bands, as estimated by band_bytes), the oldest dropped first, so that it
// adds little to the stage's peak: on many threads at once a pair's bands
// are often gone by its second test and made again. Cleared with the
// search memo.
using BandsMemo = BoundedCache<ContentDigest, std::shared_ptr<const Bands>, ContentDigestHash>;
constexpr std::size_t kBandsMemoEntries = 4;
constexpr std::size_t kBandsMemoBytes = std::size_t{8} << 20;
constexpr std::uint64_t kBandsSide = 16;

BandsMemo& bands_memo() {
  static BandsMemo memo(kBandsMemoEntries, kBandsMemoBytes);
  return memo;
}

std::size_t band_bytes(const Band& b) {
  // Per point: its coordinates, normal and gap; per target point its
  // coordinates in the grid (which the tree indexes in place), the grid's
  // cell and the tree's index; per point of the other part, the tree's.
  const auto rows = [](const std::optional<geometry::KdTree>& t) {
    return t ? static_cast<std::size_t>(t->size()) : std::size_t{0};
  };
  return static_cast<std::size_t>(b.points.rows()) * 56 + rows(b.target) * 44 + rows(b.other) * 40;
}

// What a BandsHold keeps: the bands of the thread's last pair, one entry per
// band scale at most (a new pair's first entry drops the oldest).
struct HeldBands {
  std::vector<std::pair<ContentDigest, std::shared_ptr<const Bands>>> entries;
};
thread_local HeldBands* held_bands = nullptr;

std::shared_ptr<const Bands> shared_bands(MeshRef child, MeshRef parent, const PairKey& pair, double scale) {
  const ContentDigest key = band_key(pair, scale, kBandsSide);
  if (held_bands != nullptr)
    for (const auto& [k, bands] : held_bands->entries)
      if (k == key) return bands;
  auto bands = bands_memo().get_or_compute(
      key,
      [&]() -> std::shared_ptr<const Bands> {
        auto made = bands_of(child, parent, scale);
        return made ? std::make_shared<const Bands>(std::move(*made)) : nullptr;
      },
      [](const std::shared_ptr<const Bands>& b) { return b ? band_bytes(b->child) + band_bytes(b->parent) : 0; });
  if (held_bands != nullptr) {
    auto& entries = held_bands->entries;
    if (entries.size() >= kBandScales.size()) entries.erase(entries.begin());
    entries.emplace_back(key, bands);
  }
  return bands;
}

}  // namespace

namespace {

// The classifier asks for the same pair's patch twice (the slide test, then
// the flange snap of the axis found): each thread keeps its last few, by
// what they are made of.
struct RecentPatch {
  ContentDigest key;
  std::optional<InterfacePatch> patch;
};
constexpr std::size_t kRecentPatches = 4;

}  // namespace

std::optional<InterfacePatch> interface_patch(MeshRef self, MeshRef other, double width_scale) {
  return interface_patch_where(self, other, width_scale, [](const InterfacePatch&) { return true; });
}

std::optional<InterfacePatch> interface_patch_where(MeshRef self, MeshRef other, double width_scale,
                                                    const std::function<bool(const InterfacePatch&)>& keep) {
  if (self.empty() || other.empty()) return std::nullopt;
  const ContentDigest key = band_key(pair_key(self, other), width_scale, 2);
  thread_local std::vector<RecentPatch> recent;
  for (const RecentPatch& r : recent)
    if (r.key == key) return r.patch && keep(*r.patch) ? r.patch : std::nullopt;
  const auto remember = [&](std::optional<InterfacePatch> patch) {
    if (recent.size() == kRecentPatches) recent.erase(recent.begin());
    recent.push_back({key, std::move(patch)});
  };
  // A patch (a fraction of the band) reads where the faces meet, across a
  // clearance as well.
  auto made = unchecked_child_band(self, other, width_scale, width_scale < 1.0);
  if (!made) {
    remember(std::nullopt);
    return std::nullopt;
  }
  InterfacePatch patch{std::move(made->band.points), std::move(made->band.normals)};
  // What the patch would be is not known until the other side's band is
  // looked for: a patch the caller refuses is not remembered.
  if (!keep(patch)) return std::nullopt;
  if (!parent_band_exists(self, other, *made)) {
    remember(std::nullopt);
    return std::nullopt;
  }
  remember(patch);
  return patch;
}

PlacementWaves placement_waves(std::size_t count, const PairOf& pair_of) {
  std::vector<char> asked(count, 0);
  std::vector<std::optional<ContentDigest>> placement(count);
  std::vector<std::optional<std::pair<MeshRef, MeshRef>>> pairs(count);
  parallel_for_index(count, [&](std::size_t k) {
    if (auto pair = pair_of(k)) pairs[k].emplace(*pair);
  });
  // A part meets several others (its parent, its children, the parts of its
  // loops): its faces' digest and its box are made once for all its pairs,
  // by the very arrays the pairs name.
  struct Own {
    std::size_t pair = 0, side = 0;  // the first pair naming it, and which of its two
    ContentDigest faces;
    std::optional<geometry::Bounds> box;  // none where measuring it threw: its pairs measure it again
  };
  std::vector<Own> own;
  std::map<std::tuple<const void*, Eigen::Index, const void*, Eigen::Index>, std::size_t> own_at;
  std::vector<std::array<std::size_t, 2>> sides(count);
  for (std::size_t k = 0; k < count; ++k) {
    if (!pairs[k]) continue;
    for (std::size_t side = 0; side < 2; ++side) {
      const MeshRef& m = side == 0 ? pairs[k]->first : pairs[k]->second;
      const auto [it, added] = own_at.try_emplace(
          std::make_tuple(static_cast<const void*>(m.vertices.data()), m.vertices.rows(),
                          static_cast<const void*>(m.faces.data()), m.faces.rows()),
          own.size());
      if (added) own.push_back(Own{k, side, {}, std::nullopt});
      sides[k][side] = it->second;
    }
  }
  parallel_for_index(own.size(), [&](std::size_t x) {
    Own& o = own[x];
    const MeshRef& m = o.side == 0 ? pairs[o.pair]->first : pairs[o.pair]->second;
    o.faces = array_content_digest(m.faces);
    try {
      o.box = geometry::bounds(m);
    } catch (...) {
      o.box.reset();
    }
  });
  parallel_for_index(count, [&](std::size_t k) {
    if (!pairs[k]) return;
    asked[k] = 1;
    const Own &child = own[sides[k][0]], &parent = own[sides[k][1]];
    if (!child.box || !parent.box) {
      placement[k] = pair_placement(pairs[k]->first, pairs[k]->second);
      return;
    }
    const auto placed = placement_within(pairs[k]->first, pairs[k]->second, *child.box, *parent.box, child.faces,
                                         parent.faces, false);
    if (placed) placement[k] = placed->kind;
  });
  PlacementWaves waves;
  std::unordered_set<ContentDigest, ContentDigestHash> seen;
  for (std::size_t k = 0; k < count; ++k) {
    if (!asked[k]) continue;
    (!placement[k] || seen.insert(*placement[k]).second ? waves.first : waves.rest).push_back(k);
  }
  return waves;
}

ContentDigest mesh_content_digest(MeshRef mesh) {
  const ContentDigest v = array_digest(mesh.vertices), f = array_digest(mesh.faces);
  const std::array<std::uint64_t, 6> packed{v.first, v.second, v.bytes, f.first, f.second, f.bytes};
  return content_digest(packed.data(), sizeof packed);
}

ContentDigest pair_content_digest(MeshRef child, MeshRef parent) { return band_key(pair_key(child, parent), 0.0, 0); }

std::optional<ContentDigest> pair_placement(MeshRef child, MeshRef parent) {
  const auto placed = placement_of(child, parent, array_digest(child.faces), array_digest(parent.faces), false);
  if (!placed) return std::nullopt;
  return placed->kind;
}

struct TranslateFailures::Memo {
  FailedMemo failed;
  static std::optional<std::pair<ContentDigest, std::shared_ptr<const Placement>>> key_of(MeshRef child,
                                                                                          MeshRef parent,
                                                                                          const ContentDigest& seen) {
    auto placed = pair_placement_of(child, parent);
    if (!placed) return std::nullopt;
    const std::array<std::uint64_t, 7> packed{placed->kind.first, placed->kind.second, placed->kind.bytes,
                                              seen.first,         seen.second,         seen.bytes,
                                              static_cast<std::uint64_t>(sample_seed())};
    return std::make_pair(content_digest(packed.data(), sizeof packed), std::move(placed));
  }
};

TranslateFailures::TranslateFailures() : memo_(std::make_unique<Memo>()) {}
TranslateFailures::~TranslateFailures() = default;

bool TranslateFailures::holds(MeshRef child, MeshRef parent, const ContentDigest& seen) const {
  const auto key = Memo::key_of(child, parent, seen);
  return key && memo_->failed.holds(key->first, *key->second);
}

void TranslateFailures::insert(MeshRef child, MeshRef parent, const ContentDigest& seen) {
  if (const auto key = Memo::key_of(child, parent, seen)) memo_->failed.insert(key->first, key->second);
}

void TranslateFailures::clear() { memo_->failed.clear(); }

PairHold::PairHold(MeshRef child, MeshRef parent) : held_(std::make_unique<Held>()) {
  const std::array<const void*, 4> arrays{&child.vertices, &child.faces, &parent.vertices, &parent.faces};
  const std::array<const void*, 4> data{child.vertices.data(), child.faces.data(), parent.vertices.data(),
                                        parent.faces.data()};
  const std::array<Eigen::Index, 4> rows{child.vertices.rows(), child.faces.rows(), parent.vertices.rows(),
                                         parent.faces.rows()};
  held_->arrays = arrays;
  held_->data = data;
  held_->rows = rows;
  held_->outer = held_pair;
  held_pair = held_.get();
}

PairHold::~PairHold() { held_pair = held_->outer; }

BandsHold::BandsHold() : owner_(held_bands == nullptr) {
  if (owner_) held_bands = new HeldBands;
}

BandsHold::~BandsHold() {
  if (!owner_) return;
  delete held_bands;
  held_bands = nullptr;
}

std::size_t interface_axis_searches() { return searches_run.load(std::memory_order_relaxed); }

void clear_interface_axis_memo() {
  search_memo().clear();
  failed_memo().clear();
  bands_memo().clear();
}

std::optional<BandWalls> band_walls(MeshRef child, MeshRef parent, const Vec3& axis) {
  const auto bands = bands_of(child, parent, 1.0, false);
  const auto unit = axis.norm() > 0.0 ? std::optional<Vec3>(axis.normalized()) : std::nullopt;
  if (!bands || !unit) return std::nullopt;
  return BandWalls{wall_share(bands->child, *unit), wall_share(bands->parent, *unit)};
}

namespace {

// The point of the axis line about which the band turns onto itself best:
// from `centre` (the fitted circle's), a shrinking compass search across
// the axis on the band's own score (score_about at kBandAnglesDeg). The
// fitted circle is pulled toward whatever part of the band lies off the
// round (a band covering a flange and the arc of a housing the other part
// comes near only on one side, which side depending on how far the joint
// is turned); the score is not, as an arc off the round matches itself about
// no centre. Steps start at kCentreStepShare of the band's root mean square
// radius about the line and end below 1/64 of that. Deterministic.
constexpr double kCentreStepShare = 0.05;

Vec3 symmetry_centre(const Band& band, const Vec3& axis, const Vec3& centre) {
  const Points fine = thinned(band.points, kFinePoints);
  if (fine.rows() == 0) return centre;
  const double base = rms_nearest(*band.target, fine);
  if (!(base > 0.0)) return centre;
  double squares = 0.0;
  for (Eigen::Index i = 0; i < fine.rows(); ++i) {
    const Vec3 d = fine.row(i).transpose() - centre;
    squares += (d - d.dot(axis) * axis).squaredNorm();
  }
  const double first = kCentreStepShare * std::sqrt(squares / static_cast<double>(fine.rows()));
  const Vec3 u = axis.unitOrthogonal(), v = axis.cross(u);
  const std::array<Vec3, 4> steps{u, Vec3(-u), v, Vec3(-v)};
  Vec3 c = centre;
  double best = score_about(band, fine, axis, c, base, kBandAnglesDeg);
  for (double step = first; step > first / 64.0;) {
    bool moved = false;
    for (const Vec3& d : steps) {
      const Vec3 next = c + step * d;
      if (const double s = score_about(band, fine, axis, next, base, kBandAnglesDeg, best); s < best) {
        best = s;
        c = next;
        moved = true;
        break;
      }
    }
    if (!moved) step *= 0.5;
  }
  return c;
}

// The axis one side's band gives at one band scale, when it passes.
// The axis `found` (one side's band's best) gives when it passes the tests
// below; `*clear` tells whether a failure was clear (see FailedMemo).
//
// With `rival`, the pair is already known to turn (the other band gave an
// axis that passed every test) and only the direction is in question: the
// other band, the weaker reading, is then held to the housing test's
// tolerances (kHousingOtherScoreTol, kHousingOtherTangentialTol) rather than
// the plain ones.
std::optional<InterfaceAxis> checked_axis(MeshRef child, MeshRef parent, const Bands& bands,
                                          const std::optional<Found>& found, BandEvidence evidence,
                                          bool parent_side, bool* clear, bool rival = false) {
  const Band* child_band = &bands.child;
  const Band* parent_band = &bands.parent;
  const Band& band = parent_side ? *parent_band : *child_band;
  *clear = false;
  const auto fails = [&](bool is_clear) -> std::optional<InterfaceAxis> {
    *clear = is_clear;
    return std::nullopt;
  };
  if (!found) return fails(true);
  if (!(found->score <= kBandScoreTol) || !(found->score <= kBandContrast * found->wrong))
    return fails(clearly_above(found->score, kBandScoreTol) ||
                 clearly_above(found->score, kBandContrast * found->wrong));
  // Flat walls round the axis (a square or hexagonal peg) are no bearing.
  const double walls_tol = evidence == BandEvidence::Both  ? kBandTangentialTol
                           : evidence == BandEvidence::One ? kNamedBandTangentialTol
                                                           : kHousingTangentialTol;
  if (const double walls = evidence == BandEvidence::Both
                               ? walls_miss(parent_side ? parent : child, band, found->axis, found->centre, walls_tol)
                               : tangential_normal_rms(band.points, band.normals, found->axis, found->centre);
      !(walls <= walls_tol) &&
      !(evidence == BandEvidence::Both &&
        coarse_round_band(parent_side ? parent : child, band, walls, found->score, found->wrong)))
    return fails(clearly_above(walls, walls_tol));
  // A ball is round about every line through its centre: whichever line
  // the search settled on, its band shows no axis. Asked for one band, the
  // direction rests on that band alone (the other is asked only to turn
  // onto itself, which a socket round the ball does about any line); where
  // both are asked, the other band's walls or rim read it on their own.
  if (evidence == BandEvidence::One && is_ball_band(band.points, found->axis)) return fails(true);
  InterfaceAxis out;
  out.axis = geometry::canonical_sign(found->axis);
  out.center = found->centre;
  // Where the other band is round about nearly the same axis too (coaxial
  // rims), the axis both agree on is the better one.
  {
    const Band& other = parent_side ? *child_band : *parent_band;
    const Points own_fine = thinned(band.points, kFinePoints), other_fine = thinned(other.points, kFinePoints);
    const double own_base = rms_nearest(*band.target, own_fine), other_base = rms_nearest(*other.target, other_fine);
    Hints own_hints, other_hints;
    const auto both = [&](const Vec3& d, double limit) {
      const Vec3 centre = circle_centre(own_fine, d);
      const double own = score_about(band, own_fine, d, centre, own_base, kBandAnglesDeg, limit, 0.0, &own_hints);
      if (!(own < kInf)) return kInf;
      return own + score_about(other, other_fine, d, centre, other_base, kBandAnglesDeg, limit, own, &other_hints);
    };
    // both(found->axis, kInf), with the band's own part kept: the other
    // band's reading below and the search on both start from them.
    const Vec3 found_centre = circle_centre(own_fine, found->axis);
    const double own_first =
        score_about(band, own_fine, found->axis, found_centre, own_base, kBandAnglesDeg, kInf, 0.0, &own_hints);
    const double together = own_first < kInf ? own_first + score_about(other, other_fine, found->axis, found_centre,
                                                                       other_base, kBandAnglesDeg, kInf, own_first,
                                                                       &other_hints)
                                             : kInf;
    const double other_alone = together - found->score;
    // Whether the other band turns onto itself is decided on all its points,
    // read against a sample of the other part's surface in the region drawn
    // at a set count: the score is in units of that sample's spacing, so it
    // reads the surface there, not its facets (the band's own target is drawn
    // over whole faces, whose spacing in the region depends on how far they
    // run on outside it), nor the few points a thinned band keeps. Whether
    // the axis is refined on both bands together stays with the bands' own
    // reading, which that refinement scores.
    double other_read = other_alone;
    {
      const MeshRef other_mesh = parent_side ? child : parent;
      Band read;
      const Points surface = surface_sample_in(other_mesh, other.lo, other.hi, kOtherReadSamples,
                                               sample_seed() + (parent_side ? 1 : 102));
      if (surface.rows() >= static_cast<Eigen::Index>(kMinBandPoints)) {
        read.grid.emplace(surface);
        read.target.emplace(Points(0, 3), read.grid->by_slot());
        const double read_base = rms_nearest(*read.target, other.points);
        if (read_base > 0.0 && own_first < kInf)
          other_read = own_first +
                       score_about(read, other.points, found->axis, found_centre, read_base, kBandAnglesDeg) -
                       found->score;
      }
    }
    // Both parts must turn onto themselves about the axis: a box lying on
    // a round column's end is round on one side only.
    if (!(other_base > 0.0)) return std::nullopt;
    const double other_tol =
        evidence == BandEvidence::Housing || rival ? kHousingOtherScoreTol : kOtherBandScoreTol;
    if (!(other_read <= other_tol)) return fails(clearly_above(other_read, other_tol));
    // The other part is round there when its walls meet the axis or, where
    // its band also takes in flat sides, when its own edges draw a long
    // arc about the axis (the rounded end of a link, a collar's rim); a
    // flat face lying on a round part has neither.
    if (evidence == BandEvidence::Housing) {
      if (const double walls = tangential_normal_rms(other.points, other.normals, found->axis, found->centre);
          !(walls <= kHousingOtherTangentialTol))
        return fails(clearly_above(walls, kHousingOtherTangentialTol));
      // A ball seated in its socket is round about the socket's axis too,
      // and about every other: it is no housing.
      if (is_spherical_band(band.points) || is_spherical_band(other.points)) return fails(true);
    }
    // The other band drawn too coarsely to show its walls is read as round
    // the way the band that gave the axis is (coarse_round_band), on its own
    // score about the axis against its score about the axes across it, and
    // only where that band is as clearly round.
    const auto other_coarse_round = [&](double walls) {
      if (!(found->score <= kCoarseBandContrast * found->wrong) || !(other_alone < kInf)) return false;
      const Vec3 u = found->axis.unitOrthogonal(), v = found->axis.cross(u);
      const double about_u = score_about(other, other_fine, u, found_centre, other_base, kBandAnglesDeg);
      const double other_wrong =
          std::min(about_u, score_about(other, other_fine, v, found_centre, other_base, kBandAnglesDeg, about_u));
      return coarse_round_band(parent_side ? child : parent, other, walls, other_alone, other_wrong);
    };
    if (evidence == BandEvidence::Both) {
      const double walls_tol = rival ? kHousingOtherTangentialTol : kBandTangentialTol;
      if (const double walls = walls_miss(parent_side ? child : parent, other, found->axis, found->centre, walls_tol);
          !(walls <= walls_tol) && !other_coarse_round(walls)) {
        // A ball's band reads no line of its own, so only the other part's
        // walls round the line can give it; the arc a link's edge draws
        // about a line through the ball's centre does not.
        if (is_ball_band(band.points, found->axis)) return fails(clearly_above(walls, walls_tol));
        if (const double arc = rim_arc(parent_side ? child : parent, other, found->axis, found->centre);
            !(arc >= kMinRimArcDeg))
          return fails(clearly_above(walls, walls_tol) && arc <= kMinRimArcDeg - kClearRimShortDeg);
      }
    }
    if (other_alone <= kBandScoreTol) {
      double joint_score = kInf;
      const Vec3 a = pattern_search(
          found->axis, &joint_score, both,
          [&] {
            own_hints.accept();
            other_hints.accept();
          },
          kInf, &together);
      if (std::abs(a.dot(found->axis)) >= std::cos(10.0 * kPi / 180.0)) {
        out.axis = geometry::canonical_sign(a);
        out.center = circle_centre(own_fine, a);
      }
    }
  }
  // Flanges meet on a flat ring or disc across their axis: when the
  // contact patch is flat and its normal near the axis found, the normal
  // is the sharper reading of the direction.
  if (const auto patch = interface_patch(child, parent, kPatchBandScale);
      patch && patch->points.rows() >= static_cast<Eigen::Index>(kMinBandPoints)) {
    const Vec3 mean = patch->points.colwise().mean().transpose();
    Mat3 spread = Mat3::Zero();
    for (Eigen::Index i = 0; i < patch->points.rows(); ++i) {
      const Vec3 d = patch->points.row(i).transpose() - mean;
      spread += d * d.transpose();
    }
    const Eigen::SelfAdjointEigenSolver<Mat3> es(spread);
    if (es.info() == Eigen::Success && es.eigenvalues()(0) >= 0.0 &&
        std::sqrt(es.eigenvalues()(0)) <= kFlatPatchTol * std::sqrt(es.eigenvalues()(1))) {
      const Vec3 normal = es.eigenvectors().col(0).normalized();
      if (std::abs(normal.dot(out.axis)) >= std::cos(kPatchSnapDeg * kPi / 180.0)) out.axis = geometry::canonical_sign(normal);
    }
  }
  // A caller asking for one band takes the line from that band alone, so
  // its point is where that band is round about, not where its circle fits.
  // So too a housing's band, which mixes round walls with the flat faces and
  // bolt heads round them: the other part comes near it on one side or the
  // other as the joint is turned, and its fitted circle follows that side.
  if (evidence == BandEvidence::One || evidence == BandEvidence::Housing)
    out.center = symmetry_centre(band, out.axis, out.center);
  out.score = found->score;
  out.wrong = found->wrong;
  out.wall_share = wall_share(*child_band, out.axis);
  out.other_wall_share = wall_share(*parent_band, out.axis);
  out.from_parent = parent_side;
  return out;
}

// The axis one side's band gives at one band scale, when it passes: first
// from the directions the interface shows, then, where those give none that
// passes, from the sweep.
std::optional<InterfaceAxis> side_axis(MeshRef child, MeshRef parent, const Bands& bands, const PairKey& pair,
                                       double scale, BandEvidence evidence, bool parent_side) {
  if (known_to_fail(pair, scale, evidence, parent_side)) return std::nullopt;
  const Band& band = parent_side ? bands.parent : bands.child;
  const Band& other = parent_side ? bands.child : bands.parent;
  Refinements refinements;
  bool clear = true;
  // Whether every failure was the band's own test of the axis searched: the
  // search and that test do not depend on the evidence asked for, so the
  // pair fails so under every evidence.
  bool band_failed = true;
  for (const bool sweep : {false, true}) {
    const auto found = best_axis_of(band, other, pair, scale, parent_side, sweep, refinements);
    bool clear_here = true;
    if (auto out = checked_axis(child, parent, bands, found, evidence, parent_side, &clear_here)) return out;
    clear = clear && clear_here;
    const bool failed_here = !found || !band_passes(found->score, found->wrong);
    band_failed = band_failed && failed_here;
    // Where no direction the interface shows is round enough, the band is
    // not round about any: the sweep is for a band round about one that
    // failed the tests on both parts, whose minimum may lie a little aside.
    if (failed_here) break;
  }
  // No axis; remembered for the pair's translates when every failure was
  // clear, for every evidence where the band's own test failed it.
  if (clear) {
    const auto remember = [&](BandEvidence e) {
      if (const auto key = placed_band_key(pair, scale, e, parent_side)) failed_memo().insert(*key, pair.placed);
    };
    if (band_failed)
      for (const BandEvidence e : {BandEvidence::Both, BandEvidence::One, BandEvidence::Housing}) remember(e);
    else
      remember(evidence);
  }
  return std::nullopt;
}

// Where one band gave an axis (`given`), the other band's own reading, when
// it is the stronger one and points elsewhere: the direction that band is round about (the directions the
// interface shows, refined), at least kRivalAxisDeg from the given axis,
// passing the band's own test, with more of the band round wall about it
// than the given band shows about its own axis and a score no worse. A
// housing whose wall runs all round the joint then decides over a part that
// meets it with a short arc of wall, which is round about a line tilted
// toward its flat faces. The other tests hold as checked_axis holds them
// for a rival.
constexpr double kRivalAxisDeg = 10.0;

std::optional<InterfaceAxis> rival_axis(MeshRef child, MeshRef parent, const Bands& bands, const PairKey& pair,
                                        double scale, BandEvidence evidence, const InterfaceAxis& given) {
  const bool parent_side = !given.from_parent;
  const Band& band = parent_side ? bands.parent : bands.child;
  const Band& other = parent_side ? bands.child : bands.parent;
  Refinements refinements;
  const auto found = best_axis_of(band, other, pair, scale, parent_side, false, refinements);
  if (!found || !band_passes(found->score, found->wrong)) return std::nullopt;
  if (std::abs(found->axis.normalized().dot(given.axis)) > std::cos(kRivalAxisDeg * kPi / 180.0)) return std::nullopt;
  const double given_walls = given.from_parent ? given.other_wall_share : given.wall_share;
  if (!(wall_share(band, found->axis) > given_walls) || !(found->score <= given.score)) return std::nullopt;
  // A failure here is not remembered: these are not the side's plain tests.
  bool clear = false;
  return checked_axis(child, parent, bands, found, evidence, parent_side, &clear, true);
}

// The child's band first, then the parent's, one after the other: the
// parent's is searched for an axis of its own only where the child's gives
// none (each search spreads its own directions and refinements over the
// threads); where the child's gives one, the parent's reading is taken
// instead when it is the stronger (rival_axis).
std::optional<InterfaceAxis> interface_axis_at(MeshRef child, MeshRef parent, const PairKey& pair, double scale,
                                               BandEvidence evidence) {
  const auto bands = shared_bands(child, parent, pair, scale);
  if (!bands) return std::nullopt;
  auto given = side_axis(child, parent, *bands, pair, scale, evidence, false);
  if (!given) return side_axis(child, parent, *bands, pair, scale, evidence, true);
  if (auto stronger = rival_axis(child, parent, *bands, pair, scale, evidence, *given)) return stronger;
  return given;
}

}  // namespace

std::optional<InterfaceAxis> interface_axis(MeshRef child, MeshRef parent, BandEvidence evidence) {
  // A long part's band reaches along its sides, which need not be round
  // about the joint: a narrower band is tried when the first finds nothing.
  // A scale at which both bands of a translate of the pair gave no axis
  // gives none (FailedMemo): that is asked before the pair's vertices are
  // digested, which only the bands and their searches are known by.
  PairKey pair = placed_pair_key(child, parent);
  bool digested = false;
  for (const double scale : kBandScales) {
    if (known_to_fail(pair, scale, evidence, false) && known_to_fail(pair, scale, evidence, true)) continue;
    if (!digested) {
      digest_vertices(pair, child, parent);
      digested = true;
    }
    if (auto found = interface_axis_at(child, parent, pair, scale, evidence)) return found;
  }
  return std::nullopt;
}

}  // namespace kinemora::joints
