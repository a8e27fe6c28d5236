#include "kinemora/joints/nested_axis.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include "kinemora/bounded_cache.hpp"
#include "kinemora/content_digest.hpp"
#include "kinemora/determinism.hpp"
#include "kinemora/geometry/direction.hpp"
#include "kinemora/geometry/kdtree.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/sample.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/interface_axis.hpp"
#include "kinemora/joints/ray_winding.hpp"
#include "kinemora/joints/rough_atan.hpp"
#include "kinemora/joints/solid_angles.hpp"
#include "kinemora/joints/target_grid.hpp"
#include "kinemora/joints/winding_tree.hpp"

namespace kinemora::joints {

namespace {

using geometry::circle_centre;
using geometry::half_sphere;
using geometry::MeshRef;
using geometry::Points;
using geometry::Vec3;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

// What the winding sums at one point after another reuse: each face's two
// arc tangent arguments, and what the laid-out mesh makes them with.
struct Scratch {
  WindingTree::Scratch tree;
  FaceLayout::Scratch layout;
  std::vector<double> numerators, denominators;
};

// The winding sum (4 pi times the generalised winding number, signed) of
// the faces whose arguments the laid-out mesh made, each angle from
// `arc_tangent`, summed in the faces' order. False where `arc_tangent`
// declines a face.
template <class ArcTangent>
bool solid_angle_sum(const Scratch& scratch, const ArcTangent& arc_tangent, double* total) {
  double sum = 0.0;
  for (std::size_t f = 0; f < scratch.numerators.size(); ++f) {
    double angle = 0.0;
    if (!arc_tangent(scratch.numerators[f], scratch.denominators[f], &angle)) return false;
    sum += 2.0 * angle;
  }
  *total = sum;
  return true;
}

// Generalised winding number of the arguments' point about their mesh:
// about 1 inside, 0 outside, either orientation of the faces.
double winding(const Scratch& scratch) {
  double sum = 0.0;
  solid_angle_sum(scratch,
                  [](double y, double x, double* out) {
                    *out = std::atan2(y, x);
                    return true;
                  },
                  &sum);
  return std::abs(sum) / (4.0 * kPi);
}

// The inside threshold of a winding sum, and what besides a sum's own error
// can move it across: both sums' roundings (at most faces^2 units of the
// last place of 2 pi each) and a relative margin for the division.
constexpr double kInsideSum = 2.0 * kPi;
double rounding_margin(double faces) {
  return 2.0 * faces * faces * 2.0 * kInsideSum * std::numeric_limits<double>::epsilon() + 1e-9 * kInsideSum;
}

// Which side of the inside threshold `sum` lies on, where it lies clear of
// it by more than `error` and the rounding margin.
std::optional<bool> clear_side(double sum, double error, double faces) {
  const double margin = error + rounding_margin(faces);
  if (std::abs(sum) > kInsideSum + margin) return true;
  if (std::abs(sum) < kInsideSum - margin) return false;
  return std::nullopt;
}

// Whether the generalised winding number of `p` about `mesh` (the full sum,
// each angle from the library's arc tangent) exceeds 0.5: from the tree's
// bounded sum (where given), else from the coarse and then the rough arc
// tangent's sum over every face, where one lies clear of the threshold;
// from the full sum itself otherwise. The same answer each way: each sum is
// made of the full sum's own arguments, only the arc tangent differs.
// The tree is read only where at most half the faces lie near p (each face
// it reads makes its own corners' offsets, which the full sum shares), and a
// quick sum only where the tree gave none or counted some cluster as its
// dipole (its error then larger than the quick sum's own). The coarse sum,
// a third of the work of the rough one, decides nearly every point away
// from the surface; it is left out where its error over all the faces would
// keep it from deciding any.
bool winds_inside(MeshRef mesh, std::optional<FaceLayout>& layout, const WindingTree* tree, const Vec3& p,
                  Scratch& scratch) {
  const auto faces = static_cast<double>(mesh.faces.rows());
  std::optional<WindingTree::Bounded> bounded;
  if (tree) {
    const WindingTree::Settle settle{kInsideSum, rounding_margin(faces)};
    bounded = tree->bounded_sum(p, static_cast<std::size_t>(mesh.faces.rows()) / 2, scratch.tree, &settle);
  }
  if (bounded)
    if (const auto side = clear_side(bounded->sum, bounded->error, faces)) return *side;
  // Laid out only once some point needs every face.
  if (!layout) layout.emplace(mesh);
  const std::optional<double> coarse =
      layout->arguments_and_coarse_sum(p, scratch.numerators, scratch.denominators, scratch.layout);
  const double coarse_error = faces * 2.0 * kCoarseAtanError;
  const double rough_error = faces * 2.0 * kRoughAtanError;
  double quick = 0.0;
  if (coarse_error < kPi && (!bounded || bounded->error > coarse_error)) {
    // Where the coarse arc tangent declines a face, so does the rough one.
    if (!coarse) return winding(scratch) > 0.5;
    if (const auto side = clear_side(*coarse, coarse_error, faces)) return *side;
  }
  if ((!bounded || bounded->error > rough_error) && solid_angle_sum(scratch, rough_atan2, &quick))
    if (const auto side = clear_side(quick, rough_error, faces)) return *side;
  return winding(scratch) > 0.5;
}

struct Nested {
  Points points;
  std::vector<Vec3> normals;
  double share = 0.0;
  ContentDigest seen;  // which rows of both samples were found inside
};

bool inside_box(const Vec3& p, const Vec3& lo, const Vec3& hi) {
  return (p.array() >= lo.array()).all() && (p.array() <= hi.array()).all();
}

// A parent's winding tree, where `kept` over its own copy of the parent's
// arrays (the tree reads them), so that it outlives the pair that made it.
struct OwnedTree {
  OwnedTree(MeshRef parent, bool kept)
      : mesh(kept ? parent.copy() : geometry::TriMesh{}), tree(kept ? MeshRef(mesh) : parent) {}
  OwnedTree(const OwnedTree&) = delete;
  OwnedTree& operator=(const OwnedTree&) = delete;
  geometry::TriMesh mesh;
  WindingTree tree;
};

// The rays and the tree of a parent depend on its arrays alone, and a part
// is the parent of several pairs: a row of parts meets its neighbours on
// several sides. In the order the pairs are weighed (by child) a parent comes
// back after some hundreds of other pairs, so the last few hundred parents'
// are kept, by the parent's contents, bounded by count and by bytes (a
// large parent's rays and tree take megabytes). Made once, only read after.
// Only a parent of few faces is kept: a large one is seldom the parent of
// many pairs, and keying and holding it would cost more than it saves.
using RaysMemo = BoundedCache<ContentDigest, std::shared_ptr<const RayWinding>, ContentDigestHash>;
using TreeMemo = BoundedCache<ContentDigest, std::shared_ptr<const OwnedTree>, ContentDigestHash>;
constexpr std::size_t kParentMemoCapacity = 256;
constexpr std::size_t kParentMemoBytes = std::size_t{16} << 20;
constexpr Eigen::Index kParentMemoMaxFaces = 1024;
bool kept_parent(MeshRef parent) { return parent.faces.rows() <= kParentMemoMaxFaces; }

// The tree's dipole reach, by the parent's contents. The tree is read only
// where its reach is shorter than the parent's box's diagonal, and the reach
// is known only once the tree is made. For a parent of few large faces (a
// box) it is longer, so its tree would be made again and again only to learn
// that it is not read. One number per parent is kept for far more parents
// than the trees are.
using ReachMemo = BoundedCache<ContentDigest, double, ContentDigestHash>;
constexpr std::size_t kReachMemoCapacity = std::size_t{1} << 14;

ReachMemo& reach_memo() {
  static ReachMemo memo(kReachMemoCapacity);
  return memo;
}

RaysMemo& rays_memo() {
  static RaysMemo memo(kParentMemoCapacity, kParentMemoBytes);
  return memo;
}

TreeMemo& tree_memo() {
  static TreeMemo memo(kParentMemoCapacity, kParentMemoBytes);
  return memo;
}

// What inside_rows makes of the parent when a point first needs it, kept
// for the next pass: the rays that settle most points of a closed parent,
// the tree of its faces, read where some cluster of them can count as its
// dipole from a point in the box (both shared with the other pairs of the
// same parent), and the layout for the sums over every face.
struct ParentInside {
  std::optional<ContentDigest> parent;
  std::shared_ptr<const RayWinding> rays;
  std::shared_ptr<const OwnedTree> tree;
  std::optional<bool> read_tree;  // whether the tree's reach is shorter than the box's diagonal
  std::optional<FaceLayout> layout;

  const ContentDigest& key(MeshRef mesh) {
    if (!parent) parent = mesh_content_digest(mesh);
    return *parent;
  }
};

// The memo's entry for `parent`, made by `make` where it has none; made
// afresh and not kept for a parent of many faces.
template <class Value, class Make, class Weigh>
std::shared_ptr<const Value> kept_for(BoundedCache<ContentDigest, std::shared_ptr<const Value>, ContentDigestHash>& memo,
                                      ParentInside& made, MeshRef parent, const Make& make, const Weigh& weigh) {
  if (!kept_parent(parent)) return make();
  return memo.get_or_compute(made.key(parent), make, weigh);
}

// The rows of `drawn` inside `parent`; none where fewer than `least` of
// them lie in the parent's box, which holds every point inside it: the
// caller needs at least that many, and a pair that merely touches (a
// neighbour met at an edge or a corner) is then told so without a single
// winding sum.
std::vector<Eigen::Index> inside_rows(const geometry::SurfaceSample& drawn, MeshRef parent, ParentInside& made,
                                      std::size_t least) {
  const Vec3 lo = parent.vertices.colwise().minCoeff().transpose();
  const Vec3 hi = parent.vertices.colwise().maxCoeff().transpose();
  std::vector<Eigen::Index> boxed;
  for (Eigen::Index i = 0; i < drawn.points.rows(); ++i)
    if (inside_box(drawn.points.row(i).transpose(), lo, hi)) boxed.push_back(i);
  std::vector<Eigen::Index> in;
  if (boxed.size() < least) return in;
  Scratch scratch;
  for (const Eigen::Index i : boxed) {
    const Vec3 p = drawn.points.row(i).transpose();
    if (!made.rays)
      made.rays = kept_for(
          rays_memo(), made, parent, [&] { return std::make_shared<const RayWinding>(parent); },
          [](const std::shared_ptr<const RayWinding>& rays) { return rays->bytes(); });
    if (const auto settled = made.rays->winds_inside(p)) {
      if (*settled) in.push_back(i);
      continue;
    }
    const auto tree = [&]() -> const WindingTree& {
      if (!made.tree)
        made.tree = kept_for(
            tree_memo(), made, parent, [&] { return std::make_shared<const OwnedTree>(parent, kept_parent(parent)); },
            [](const std::shared_ptr<const OwnedTree>& owned) {
              return owned->tree.bytes() + static_cast<std::size_t>(owned->mesh.vertices.size()) * sizeof(double) +
                     static_cast<std::size_t>(owned->mesh.faces.size()) * sizeof(*owned->mesh.faces.data());
            });
      return made.tree->tree;
    };
    if (!made.read_tree) {
      const auto reach = [&] { return tree().dipole_reach(); };
      made.read_tree =
          (kept_parent(parent) ? reach_memo().get_or_compute(made.key(parent), reach) : reach()) < (hi - lo).norm();
    }
    if (winds_inside(parent, made.layout, *made.read_tree ? &tree() : nullptr, p, scratch)) in.push_back(i);
  }
  return in;
}

// The mesh's faces that meet the box of half extents `half` about
// `middle`, by the triangle itself and not by its own box: a large face
// slantwise beside the box would bring in samples that lie nowhere near
// the end, and so leave fewer on the end itself.
void faces_in_box(MeshRef mesh, const Vec3& middle, const Vec3& half, geometry::Faces& kept) {
  std::vector<Eigen::Index> near;
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    const auto corner = [&](int k) { return Vec3(mesh.vertices.row(mesh.faces(f, k)).transpose() - middle); };
    if (geometry::triangle_meets_box(corner(0), corner(1), corner(2), half)) near.push_back(f);
  }
  kept.resize(static_cast<Eigen::Index>(near.size()), 3);
  for (std::size_t k = 0; k < near.size(); ++k) kept.row(static_cast<Eigen::Index>(k)) = mesh.faces.row(near[k]);
}

// The sparse sample of the whole child, which depends on its mesh and the
// sampling seed alone. A child's pairs are weighed one after another on a
// thread (by child), so the last child's sample, held per thread, serves
// its next pairs; a mesh with other contents is sampled afresh. The sample
// is handed out shared rather than copied: a caller holds it whatever else
// the thread takes up meanwhile, as a new sample replaces only the thread's
// own handle.
std::shared_ptr<const geometry::SurfaceSample> whole_sample(MeshRef child) {
  struct Held {
    ContentDigest mesh;
    std::int64_t seed = 0;
    std::shared_ptr<const geometry::SurfaceSample> sample;
  };
  thread_local Held held;
  const ContentDigest mesh = mesh_content_digest(child);
  const std::int64_t seed = sample_seed();
  if (!held.sample || held.mesh != mesh || held.seed != seed) {
    // Not held while it is drawn: sampling may throw.
    held.sample.reset();
    held.sample = std::make_shared<const geometry::SurfaceSample>(geometry::sample_surface(child, kNestedSamples, seed));
    held.mesh = mesh;
    held.seed = seed;
  }
  return held.sample;
}

std::optional<Nested> nested_points(MeshRef child, MeshRef parent) {
  // A sparse sample of the whole child finds where it is sunk; the child's
  // faces there are then sampled densely, so that a small nested end is
  // read as finely as a large one.
  const std::shared_ptr<const geometry::SurfaceSample> whole = whole_sample(child);
  const geometry::SurfaceSample& seed = *whole;
  ParentInside made;
  const std::vector<Eigen::Index> seeds = inside_rows(seed, parent, made, kNestedDeepSeeds);
  const double share = seed.points.rows() == 0 ? 0.0 : static_cast<double>(seeds.size()) / seed.points.rows();
  if (seeds.size() < kNestedDeepSeeds) return std::nullopt;
  Vec3 lo = seed.points.row(seeds.front()).transpose(), hi = lo;
  for (Eigen::Index i : seeds) {
    lo = lo.cwiseMin(seed.points.row(i).transpose());
    hi = hi.cwiseMax(seed.points.row(i).transpose());
  }
  // Few seeds are a small share of a large part, which may still be an end
  // sunk deep in its parent (a hand's block in its wrist housing): where they
  // span much of the parent they are that end, not a slight overlap. Both
  // spans are taken along the parent's own principal directions, so that
  // they do not change as the parts turn.
  if (seeds.size() < kNestedMinSeeds) {
    Eigen::Matrix3d housing = Eigen::Matrix3d::Identity();
    {
      const Eigen::MatrixXd centred = parent.vertices.rowwise() - parent.vertices.colwise().mean();
      Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> spread(centred.transpose() * centred);
      if (spread.info() == Eigen::Success) housing = spread.eigenvectors();
    }
    const Eigen::MatrixXd along = parent.vertices * housing;
    const Vec3 plo = along.colwise().minCoeff().transpose(), phi = along.colwise().maxCoeff().transpose();
    Vec3 slo = housing.transpose() * seed.points.row(seeds.front()).transpose(), shi = slo;
    for (Eigen::Index i : seeds) {
      slo = slo.cwiseMin(housing.transpose() * seed.points.row(i).transpose());
      shi = shi.cwiseMax(housing.transpose() * seed.points.row(i).transpose());
    }
    if (!((shi - slo).norm() >= kNestedDeepSpan * (phi - plo).norm())) return std::nullopt;
  }
  const double grow = kNestedRegionGrowth * (hi - lo).norm();
  lo.array() -= grow;
  hi.array() += grow;
  geometry::Faces region;
  faces_in_box(child, 0.5 * (lo + hi), 0.5 * (hi - lo), region);
  const MeshRef local(child.vertices, region);
  if (local.empty()) return std::nullopt;
  const geometry::SurfaceSample drawn = geometry::sample_surface(local, kNestedSamples, 29);
  const std::vector<Eigen::Index> in = inside_rows(drawn, parent, made, kNestedMinPoints);
  if (in.size() < kNestedMinPoints) return std::nullopt;
  Nested n;
  n.share = share;
  {
    std::vector<Eigen::Index> rows = seeds;
    rows.push_back(-1);
    rows.insert(rows.end(), in.begin(), in.end());
    n.seen = content_digest(rows.data(), rows.size() * sizeof(Eigen::Index));
  }
  n.points.resize(static_cast<Eigen::Index>(in.size()), 3);
  for (std::size_t k = 0; k < in.size(); ++k) {
    const Eigen::Index i = in[k];
    n.points.row(static_cast<Eigen::Index>(k)) = drawn.points.row(i);
    const auto f = static_cast<Eigen::Index>(drawn.face_index[static_cast<std::size_t>(i)]);
    const Vec3 a = local.vertices.row(local.faces(f, 0)).transpose();
    const Vec3 b = local.vertices.row(local.faces(f, 1)).transpose();
    const Vec3 c = local.vertices.row(local.faces(f, 2)).transpose();
    const Vec3 cross = (b - a).cross(c - a);
    const double len = cross.norm();
    n.normals.push_back(len > 0.0 ? Vec3(cross / len) : Vec3::Zero());
  }
  return n;
}

double mean_square_distance(const geometry::KdTree& tree, const Points& q) {
  const auto hits = tree.nearest(q);
  double sum = 0.0;
  for (double d : hits.distance) sum += d * d;
  return sum / static_cast<double>(hits.distance.size());
}

// What the nested points are scored against: the denser sample of the
// whole child, and the unrotated points' mean squared distance to it (what
// a perfect solid of revolution scores with these samples), which is the
// same for every axis and so measured once. The sample is held in a grid,
// and the tree indexes the grid's copy of it (its rows are the grid's
// slots); per angle of the symmetry test and nested point, `hints` keeps
// the slot of the sample point found nearest the last time that point was
// turned by that angle, where the next nearby axis's search starts.
struct Target {
  const TargetGrid& grid;
  const geometry::KdTree& tree;
  const Points& points;
  double base = 0.0;
  std::vector<std::uint32_t>& hints;
  // Room for one angle's floors (TargetGrid::floor_sq) summed from each
  // point to the last.
  std::vector<double>& floors;
};

// Past this many cells the tree finds a turned point's nearest sooner than
// the grid: the points turned about a wrong axis land far from the surface.
constexpr std::size_t kGridCells = 64;

// The distance from `q` (nested point `row` turned by the angle numbered
// `angle`) to the target sample: what KdTree::nearest_distance gives, to the
// bit. The grid answers from the cells round q or, failing that, from the
// hint; the tree where the grid would read too many cells.
double target_distance(const Target& target, std::size_t angle, Eigen::Index row, const Vec3& q) {
  if (!q.allFinite()) return kInf;
  std::uint32_t& hint =
      target.hints[angle * static_cast<std::size_t>(target.points.rows()) + static_cast<std::size_t>(row)];
  double sq = target.grid.seeded_nearest_sq(q, &hint, kGridCells);
  if (!(sq < kInf) && hint != TargetGrid::kUnknown) sq = target.grid.nearest_sq(q, &hint, kGridCells);
  if (sq < kInf) return std::sqrt(sq);
  // The tree, bounded by the hinted point where there is one: the nearest
  // is no further, and the bound spares the branches beyond it.
  double bound = kInf;
  if (hint != TargetGrid::kUnknown) {
    const double hinted = target_distance_sq(q, target.grid.by_slot().data() + 3 * static_cast<std::size_t>(hint));
    if (!(hinted > 0.0)) return 0.0;
    bound = std::sqrt(hinted) * (1.0 + 1e-9);
  }
  const auto hit = target.tree.nearest(Points(q.transpose()), bound);
  if (hit.index[0] >= 0) hint = static_cast<std::uint32_t>(hit.index[0]);
  return hit.distance[0];
}

// The angles of the symmetry test, the wide turns first: they carry a
// point furthest from where it was, so an axis the end is not round about
// shows it soonest there.
constexpr std::array<double, 4> kAnglesWidestFirst{kSymmetryAnglesDeg[2], kSymmetryAnglesDeg[3],
                                                   kSymmetryAnglesDeg[1], kSymmetryAnglesDeg[0]};
static_assert(kSymmetryAnglesDeg.size() == 4);

// symmetry_excess of the target's points about the line along `axis`
// through `centre`, over `radius`, to the last bit; except that once it is
// sure to be at least `bound` it stops and returns what it has reached, a
// value at least `bound`. The sure part: the squared distances are summed
// in the same order as the whole sum, and a sum of non-negative terms
// never falls as terms are added, in floating point too; the mean, the
// difference, the root and the quotient taken of a partial sum are then no
// larger than those of the whole (rounding is monotone). The worst angle
// is a maximum, the same in any order of the angles. The bound is looked at
// after every point: a direction that will not rank is mostly shown so
// within its first few hundred points, and each nearest-point search it is
// spared is most of the cost.
//
// With a bound, the points' floors (a number no larger than each squared
// distance, from the grid alone) are summed from each point to the last
// first: the exact partial sum so far plus the floors of the points still
// to come is no larger than the whole sum either, but for rounding, which
// differs between the two orders of summing by far less than 1 -
// kSureShare of the sum for these few points. So a direction whose points
// turned land far from the surface (a wrong axis) is stopped at once, or
// after a few nearest-point searches, rather than after most of them.
constexpr double kSureShare = 1.0 - 1e-9;

double bounded_excess(const Target& target, const Vec3& axis, const Vec3& centre, double radius, double bound) {
  const Points& points = target.points;
  if (!(radius > 0.0) || points.rows() == 0) return kInf;
  const auto unit = normalize_direction(axis);
  if (!unit || !std::isfinite(target.base)) return kInf;
  const double count = static_cast<double>(points.rows());
  const auto excess_of = [&](double sum) { return std::sqrt(std::max(0.0, sum / count - target.base)) / radius; };
  const bool bounded = bound < kInf;
  double worst = 0.0;
  for (std::size_t angle = 0; angle < kAnglesWidestFirst.size(); ++angle) {
    const double deg = kAnglesWidestFirst[angle];
    const Eigen::Matrix3d r = Eigen::AngleAxisd(deg * kPi / 180.0, *unit).toRotationMatrix();
    Points rotated = (points.rowwise() - centre.transpose()) * r.transpose();
    rotated.rowwise() += centre.transpose();
    double sum = 0.0;
    const Eigen::Index last = rotated.rows() - 1;
    std::vector<double>& floors = target.floors;
    if (bounded) {
      floors.assign(static_cast<std::size_t>(rotated.rows()) + 1, 0.0);
      for (Eigen::Index i = last; i >= 0; --i)
        floors[static_cast<std::size_t>(i)] =
            floors[static_cast<std::size_t>(i) + 1] + target.grid.floor_sq(rotated.row(i).transpose());
      const double surely = std::max(worst, excess_of(floors[0] * kSureShare));
      if (surely >= bound) return surely;
    }
    for (Eigen::Index i = 0; i <= last; ++i) {
      const double d = target_distance(target, angle, i, rotated.row(i).transpose());
      sum += d * d;
      if (bounded && i < last) {
        const double reached = std::max(worst, excess_of(sum));
        if (reached >= bound) return reached;
        const double surely =
            std::max(worst, excess_of((sum + floors[static_cast<std::size_t>(i) + 1]) * kSureShare));
        if (surely >= bound) return surely;
      }
    }
    const double excess = excess_of(sum);
    worst = std::max(worst, std::isfinite(excess) ? excess : kInf);
    if (worst >= bound) return worst;
  }
  return worst;
}

struct Scored {
  double excess = kInf;
  Vec3 centre = Vec3::Zero();
};

// The nested points' excess about the line along `axis` through the centre
// of their circle seen along it; exact when below `bound`, else some value
// at least `bound` (bounded_excess).
Scored score(const Target& target, const Vec3& axis, double bound = kInf) {
  const Points& points = target.points;
  Scored s;
  s.centre = circle_centre(points, axis);
  const double radius = (points.rowwise() - s.centre.transpose()).rowwise().norm().maxCoeff();
  s.excess = bounded_excess(target, axis, s.centre, radius, bound);
  if (!std::isfinite(s.excess)) s.excess = kInf;
  return s;
}

// A shrinking pattern search from `axis`: a step is taken only where it
// scores below the best so far, so each trial is measured only as far as
// it takes to show it does not.
Vec3 refine(const Target& target, Vec3 axis, double* value) {
  double best = *value;
  for (double step_deg = 4.0; step_deg >= 0.25; step_deg /= 2.0) {
    bool moved = true;
    while (moved) {
      moved = false;
      const Vec3 e1 = axis.unitOrthogonal(), e2 = axis.cross(e1);
      const double t = std::tan(step_deg * kPi / 180.0);
      for (const Vec3& d : {e1, Vec3(-e1), e2, Vec3(-e2)}) {
        const Vec3 next = (axis + t * d).normalized();
        const double v = score(target, next, best).excess;
        if (v < best) {
          best = v;
          axis = next;
          moved = true;
          break;
        }
      }
    }
  }
  *value = best;
  return axis;
}

// The direction along which the part's vertices spread furthest, when
// that spread is at least kNestedElongation times the next one.
std::optional<Vec3> long_axis(MeshRef mesh) {
  const Eigen::MatrixXd centred = mesh.vertices.rowwise() - mesh.vertices.colwise().mean();
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(centred.transpose() * centred);
  if (solver.info() != Eigen::Success) return std::nullopt;
  double extent[3];
  for (int k = 0; k < 3; ++k) {
    const Eigen::VectorXd t = centred * solver.eigenvectors().col(k);
    extent[k] = t.maxCoeff() - t.minCoeff();
  }
  if (!(extent[2] >= kNestedElongation * extent[1])) return std::nullopt;
  return Vec3(solver.eigenvectors().col(2));
}

// The pairs whose search clearly found no direction the nested end is round
// about, or whose best direction clearly has flat walls round it (the
// tangential test below): a translate of one that keeps the same rows of
// both samples inside the parent holds the same points to within rounding,
// so its search is not made again. Clearly: the best excess, or the walls'
// tangential measure, at least kNestedClearFailure times its tolerance. A
// translate placed in single precision ends its search within a few parts
// in a thousand of the original's best at most (most within a few parts in
// a million; a row of overlapping boxes), so a tenth beyond the tolerance is
// far more than rounding, or a near tie sending a search to another minimum
// of the same points, moves it by.
constexpr double kNestedClearFailure = 1.1;

TranslateFailures& nested_failures() {
  static TranslateFailures memo;
  return memo;
}

std::optional<NestedAxis> measured_nested_axis(MeshRef child, MeshRef parent) {
  const auto nested = nested_points(child, parent);
  if (!nested) return std::nullopt;
  if (nested_failures().holds(child, parent, nested->seen)) return std::nullopt;
  Points sample = geometry::sample_surface(child, kNestedTargetSamples, 17).points;
  // With nothing to land on, every direction's excess is infinite.
  if (sample.rows() == 0) return std::nullopt;
  TargetGrid grid(sample);
  grid.index_clearance();
  const geometry::KdTree tree(Points(0, 3), grid.by_slot());
  const Points& pts = nested->points;
  std::vector<std::uint32_t> hints(kAnglesWidestFirst.size() * static_cast<std::size_t>(pts.rows()),
                                   TargetGrid::kUnknown);
  std::vector<double> floors;
  const Target target{grid, tree, pts, mean_square_distance(tree, pts), hints, floors};

  std::vector<Vec3> dirs = half_sphere(kNestedDirections);
  {
    const Eigen::MatrixXd centred = pts.rowwise() - pts.colwise().mean();
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> by_points(centred.transpose() * centred);
    Eigen::Matrix3d nn = Eigen::Matrix3d::Zero();
    for (const Vec3& n : nested->normals) nn += n * n.transpose();
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> by_normals(nn);
    for (int k = 0; k < 3; ++k) {
      if (by_points.info() == Eigen::Success) dirs.push_back(by_points.eigenvectors().col(k));
      if (by_normals.info() == Eigen::Success) dirs.push_back(by_normals.eigenvectors().col(k));
    }
  }
  // The kNestedRefined best directions, best first, ties to the earlier:
  // only they are refined, so a direction is measured only until it is
  // sure to rank after the last of them. The principal directions (the
  // last ones) are measured first: they are often among the best, and the
  // sooner the last of the best is low, the sooner the others are cut short.
  // Which directions are kept and in what order does not depend on the
  // order they are measured in: the rank is by excess, then by position.
  std::vector<std::pair<double, std::size_t>> ranked;
  std::vector<std::size_t> order(dirs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kNestedDirections), order.end());
  for (const std::size_t i : order) {
    if (!(dirs[i].norm() > 0.5)) continue;
    dirs[i] = geometry::canonical_sign(dirs[i].normalized());
    // Beyond the last kept one: a larger excess, or an equal one further on.
    double bound = kInf;
    if (ranked.size() == kNestedRefined)
      bound = i < ranked.back().second ? std::nextafter(ranked.back().first, kInf) : ranked.back().first;
    const double value = score(target, dirs[i], bound).excess;
    if (!(value < bound)) continue;
    const std::pair<double, std::size_t> entry{value, i};
    ranked.insert(std::upper_bound(ranked.begin(), ranked.end(), entry), entry);
    if (ranked.size() > kNestedRefined) ranked.pop_back();
  }
  std::optional<std::pair<double, Vec3>> best;
  for (const auto& [first, index] : ranked) {
    double value = first;
    if (!std::isfinite(value)) break;
    const Vec3 axis = geometry::canonical_sign(refine(target, dirs[index], &value));
    if (!best || value < best->first) best = std::make_pair(value, axis);
  }
  if (!best || !(best->first <= kNestedExcessTol)) {
    if (best && !(best->first < kNestedClearFailure * kNestedExcessTol))
      nested_failures().insert(child, parent, nested->seen);
    return std::nullopt;
  }

  const Vec3 axis = best->second;
  // A rod sunk in a tube is round about its own length, and so is a ball
  // end in a socket along the leg: neither is a hinge across the limb.
  for (MeshRef part : {child, parent})
    if (const auto along = long_axis(part))
      if (std::abs(along->dot(axis)) >= std::cos(kNestedLongAxisDeg * kPi / 180.0)) return std::nullopt;
  // The walls round the axis, which need no measure of symmetry, first.
  std::size_t walls = 0;
  for (const Vec3& n : nested->normals)
    if (std::abs(n.dot(axis)) < kWallCos) ++walls;
  if (static_cast<double>(walls) < kNestedMinWallShare * static_cast<double>(nested->normals.size()))
    return std::nullopt;
  const Vec3 centre = circle_centre(pts, axis);
  // Flat walls about the best axis (the faces of a box sunk in a box) are as
  // clear a failure as a search that found no axis: a translate's best axis
  // is as near the original's as its excess, and their walls the same.
  if (const double tangential = tangential_normal_rms(pts, nested->normals, axis, centre);
      !(tangential <= kNestedTangentialTol)) {
    if (!(tangential < kNestedClearFailure * kNestedTangentialTol)) nested_failures().insert(child, parent, nested->seen);
    return std::nullopt;
  }
  const Scored about = score(target, axis);
  const Vec3 e1 = axis.unitOrthogonal(), e2 = axis.cross(e1);
  const double radius = (pts.rowwise() - about.centre.transpose()).rowwise().norm().maxCoeff();
  const double wrong = std::min(bounded_excess(target, e1, about.centre, radius, kInf),
                                bounded_excess(target, e2, about.centre, radius, kInf));
  if (!(about.excess <= kNestedContrast * wrong)) return std::nullopt;
  return NestedAxis{axis, about.centre, about.excess, wrong, nested->share};
}

// The answers given so far, by both meshes' contents and the sampling seed,
// which are all the answer depends on: the passes that weigh a pair ask of
// it more than once. An entry is a few dozen bytes.
struct Answer {
  bool found = false;
  NestedAxis axis{Vec3::Zero(), Vec3::Zero()};
};
using NestedMemo = BoundedCache<ContentDigest, Answer, ContentDigestHash>;
constexpr std::size_t kNestedMemoCapacity = std::size_t{1} << 14;

NestedMemo& nested_memo() {
  static NestedMemo memo(kNestedMemoCapacity);
  return memo;
}

std::atomic<std::size_t> measures_run{0};

}  // namespace

std::optional<NestedAxis> nested_axis(MeshRef child, MeshRef parent) {
  if (child.empty() || parent.empty()) return std::nullopt;
  if (parent.faces.rows() > kNestedMaxParentFaces) return std::nullopt;
  const Answer answer = nested_memo().get_or_compute(pair_content_digest(child, parent), [&] {
    measures_run.fetch_add(1, std::memory_order_relaxed);
    const auto measured = measured_nested_axis(child, parent);
    return measured ? Answer{true, *measured} : Answer{};
  });
  if (!answer.found) return std::nullopt;
  return answer.axis;
}

std::size_t nested_axis_measures() { return measures_run.load(std::memory_order_relaxed); }

void clear_nested_axis_memo() {
  nested_memo().clear();
  nested_failures().clear();
  rays_memo().clear();
  tree_memo().clear();
  reach_memo().clear();
}

}  // namespace kinemora::joints
