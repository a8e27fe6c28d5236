#include "kinemora/features/contact_measure.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <numbers>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <vector>

#include <Eigen/Geometry>

#include "kinemora/geometry/sample.hpp"

namespace kinemora::features {

using geometry::KdTree;
using geometry::Points;

namespace {

// The seeded samples of the cloud; none when sampling fails.
Points cloud_samples(geometry::MeshRef mesh, std::size_t n) {
  try {
    return geometry::sample_surface(mesh, n).points;
  } catch (const std::exception&) {
    return Points(0, 3);
  }
}

}  // namespace

Points surface_points(geometry::MeshRef mesh, std::size_t n) {
  const Points samples = cloud_samples(mesh, n);
  Points cloud(samples.rows() + mesh.vertices.rows(), 3);
  cloud.topRows(samples.rows()) = samples;
  cloud.bottomRows(mesh.vertices.rows()) = mesh.vertices;
  return cloud;
}

KdTree cloud_tree(geometry::MeshRef mesh, std::size_t n) { return KdTree(cloud_samples(mesh, n), mesh.vertices); }

std::vector<std::uint8_t> counted_points(const KdTree& cloud, geometry::MeshRef mesh) {
  const std::int64_t nv = mesh.num_vertices();
  const std::int64_t drawn = std::max<std::int64_t>(0, cloud.size() - nv);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(drawn + nv), 1);
  if (mesh.faces.rows() == 0) return out;
  // Each vertex's corner angles, summed over the faces it belongs to.
  std::vector<double> turn(static_cast<std::size_t>(nv), 0.0);
  for (Eigen::Index f = 0; f < mesh.faces.rows(); ++f) {
    const std::int64_t c[3] = {mesh.faces(f, 0), mesh.faces(f, 1), mesh.faces(f, 2)};
    if (std::any_of(c, c + 3, [&](std::int64_t v) { return v < 0 || v >= nv; })) continue;
    for (int k = 0; k < 3; ++k) {
      const Eigen::Vector3d p = mesh.vertices.row(c[k]).transpose();
      const Eigen::Vector3d u = mesh.vertices.row(c[(k + 1) % 3]).transpose() - p;
      const Eigen::Vector3d w = mesh.vertices.row(c[(k + 2) % 3]).transpose() - p;
      // A face with no extent at this corner turns the surface nowhere.
      if (u.squaredNorm() == 0.0 || w.squaredNorm() == 0.0) continue;
      const double angle = std::atan2(u.cross(w).norm(), u.dot(w));
      if (std::isfinite(angle)) turn[static_cast<std::size_t>(c[k])] += angle;
    }
  }
  for (std::int64_t v = 0; v < nv; ++v) {
    const double t = turn[static_cast<std::size_t>(v)];
    const double halves = std::round(t / std::numbers::pi);
    if (halves >= 1.0 && std::abs(t - halves * std::numbers::pi) <= kFlatVertexTurn)
      out[static_cast<std::size_t>(drawn + v)] = 0;
  }
  return out;
}

double aabb_gap(const geometry::Bounds& a, const geometry::Bounds& b) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double sep = std::max(0.0, std::max(a.min[k], b.min[k]) - std::min(a.max[k], b.max[k]));
    sum += sep * sep;
  }
  return std::sqrt(sum);
}

namespace {

// The first `take` of `rows` (take <= rows.size()) put in their order by
// `before`, in front, as a partial sort puts them: `before` orders every
// two rows one way (ties broken by the row), so those rows and their order
// are one whichever way they are found. Picked out first, then sorted,
// rather than held in a heap as each row is met: a few dozen of several
// hundred rows are taken.
template <class Before>
void nearest_first(std::vector<std::size_t>& rows, std::size_t take, const Before& before) {
  if (take == 0) return;
  const auto end = rows.begin() + static_cast<std::ptrdiff_t>(take);
  if (take < rows.size()) std::nth_element(rows.begin(), end - 1, rows.end(), before);
  std::sort(rows.begin(), end, before);
}

// Adds the midpoints of the (up to) 25 nearest points of one side.
void add_side_midpoints(const KdTree& from, const KdTree& to, const geometry::NearestResult& nn,
                        Eigen::Vector3d& sum, std::size_t& count) {
  const std::size_t n = nn.distance.size();
  const std::size_t take = std::min(kInterfacePointsPerSide, n);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  nearest_first(order, take, [&](std::size_t x, std::size_t y) {
    const double dx = nn.distance[x];
    const double dy = nn.distance[y];
    if (dx != dy) return dx < dy;
    return x < y;
  });
  for (std::size_t r = 0; r < take; ++r) {
    const std::size_t k = order[r];
    if (!std::isfinite(nn.distance[k]) || nn.index[k] < 0) continue;
    sum += 0.5 * (from.point(static_cast<std::int64_t>(k)) + to.point(nn.index[k]));
    ++count;
  }
}

// The interface at the mean of the `count` midpoints summed in `sum`
// (none where there are none or the mean is not finite).
void place_interface(ContactMeasurement& result, const Eigen::Vector3d& sum, std::size_t count) {
  if (count == 0) return;
  const Eigen::Vector3d mean = sum / static_cast<double>(count);
  if (mean.allFinite()) result.interface_xyz = {mean[0], mean[1], mean[2]};
}

using Counted = const std::vector<std::uint8_t>*;

// Whether point k of a cloud counts towards a strength (every point without
// counted points).
bool counts(Counted counted, std::size_t k) { return !counted || (*counted)[k] != 0; }

// The counted points of one side whose nearest distance is within `band`.
std::int64_t counted_within(const std::vector<double>& distance, Counted counted, double band) {
  std::int64_t n = 0;
  // Summed without a branch per point: which points lie within follows no pattern.
  if (counted == nullptr) {
    for (const double d : distance) n += static_cast<std::int64_t>(d <= band);
  } else {
    for (std::size_t k = 0; k < distance.size(); ++k)
      n += static_cast<std::int64_t>(distance[k] <= band) & static_cast<std::int64_t>((*counted)[k] != 0);
  }
  return n;
}

// The measurement as pair_contact_cached describes it, every point's
// nearest searched within the bound ub.
ContactMeasurement full_contact(const KdTree& tree_a, const KdTree& tree_b, double tol, double ub, double close,
                                Counted counted_a, Counted counted_b) {
  const geometry::NearestResult a_to_b = tree_b.nearest(tree_a, ub);
  const geometry::NearestResult b_to_a = tree_a.nearest(tree_b, ub);
  const double min_a = *std::min_element(a_to_b.distance.begin(), a_to_b.distance.end());
  const double min_b = *std::min_element(b_to_a.distance.begin(), b_to_a.distance.end());
  const double distance = std::min(min_a, min_b);
  if (!std::isfinite(distance)) return ContactMeasurement{};

  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  std::size_t count = 0;
  add_side_midpoints(tree_a, tree_b, a_to_b, sum, count);
  add_side_midpoints(tree_b, tree_a, b_to_a, sum, count);
  ContactMeasurement result;
  result.distance = distance;
  place_interface(result, sum, count);
  // std::max keeps tol when it is NaN; the band is then NaN and counts nothing.
  const double band = std::max(tol, distance) * 1.5 + 1e-9;
  const auto both_within = [&](double b) {
    return counted_within(a_to_b.distance, counted_a, b) + counted_within(b_to_a.distance, counted_b, b);
  };
  result.strength = both_within(band);
  if (close > 0.0 && distance <= 2.0 * close) {
    result.close_strength = both_within(std::max(close, distance) * 1.5 + 1e-9);
  } else if (close > 0.0) {
    result.even_strength = both_within(distance + 1.5 * close + 1e-9);
  }
  return result;
}

constexpr double kInf = std::numeric_limits<double>::infinity();
// How much wider each further pass of the touching measurement reaches.
constexpr double kTouchingReachGrowth = 2.0;

// The least squared distance whose root lies beyond `r` (finite, positive):
// a point whose nearest lies at a squared distance s counts as within r
// (sqrt(s) <= r) exactly when s is below this, the roots being rounded
// monotonically.
double squared_beyond(double r) {
  double x = r * r;
  while (x > 0.0 && std::sqrt(x) > r) x = std::nextafter(x, 0.0);
  while (std::sqrt(std::nextafter(x, kInf)) <= r) x = std::nextafter(x, kInf);
  return std::nextafter(x, kInf);
}

// The measurement of two clouds that touch (their least distance within
// twice the close share of tol), made as full_contact would make it,
// to the bit, but with far fewer full searches: each side's nearest points
// are looked for only within the widest close band (what the close count,
// the least distance and the 25 points that place the interface read), and
// the other points are asked only whether some point lies within the
// contact band (all the strength reads of them). On parts that meet on a
// face most points lie well inside that band and far from the other part's
// nearest, where a full nearest search reads most of the tree.
//
// The same numbers: a bounded search finds the same nearest point as a wider
// one wherever one lies within its bound (the first of the least distance in
// the tree's own order of descent, which no bound changes), and nothing
// where none does. That holds for any reach from the widest close band up to
// the measurement's bound `ub`. Apart (the full measurement is then made)
// where the parts do not touch; Unplaced where a side has too few points
// within `reach` to place the interface from them alone, which a wider reach
// may still do.
enum class Touching { Measured, Apart, Unplaced };
Touching touching_contact(const KdTree& tree_a, const KdTree& tree_b, double tol, double ub, double close,
                          double reach, Counted counted_a, Counted counted_b, ContactMeasurement* out) {
  if (!(reach > 0.0) || !std::isfinite(reach)) return Touching::Apart;
  const geometry::NearestResult a_to_b = tree_b.nearest(tree_a, reach);
  const geometry::NearestResult b_to_a = tree_a.nearest(tree_b, reach);
  const double min_a = *std::min_element(a_to_b.distance.begin(), a_to_b.distance.end());
  const double min_b = *std::min_element(b_to_a.distance.begin(), b_to_a.distance.end());
  // Points not found lie at least this far (a root no smaller than the
  // reach's squared bound's): none nearer than any point found.
  const double unfound = std::sqrt(reach * reach);
  const double distance = std::min(min_a, min_b);
  if (!(distance <= 2.0 * close)) return Touching::Apart;
  // The points that place the interface, of each side: its 25 nearest, all
  // found and nearer than any point not found, summed in the full
  // measurement's order (by distance, then row).
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  std::size_t count = 0;
  const auto place = [&](const KdTree& from, const KdTree& to, const geometry::NearestResult& nn) {
    std::vector<std::size_t> found;
    found.reserve(nn.distance.size());
    for (std::size_t k = 0; k < nn.distance.size(); ++k)
      if (nn.distance[k] < kInf) found.push_back(k);
    const std::size_t take = std::min(kInterfacePointsPerSide, nn.distance.size());
    if (found.size() < take) return false;
    const auto nearer = [&](std::size_t x, std::size_t y) {
      const double dx = nn.distance[x], dy = nn.distance[y];
      return dx != dy ? dx < dy : x < y;
    };
    nearest_first(found, take, nearer);
    if (take > 0 && !(nn.distance[found[take - 1]] < unfound)) return false;
    for (std::size_t r = 0; r < take; ++r) {
      const std::size_t k = found[r];
      if (nn.index[k] < 0) continue;
      sum += 0.5 * (from.point(static_cast<std::int64_t>(k)) + to.point(nn.index[k]));
      ++count;
    }
    return true;
  };
  if (!place(tree_a, tree_b, a_to_b) || !place(tree_b, tree_a, b_to_a)) return Touching::Unplaced;
  ContactMeasurement& result = *out;
  result = ContactMeasurement{};
  result.distance = distance;
  place_interface(result, sum, count);
  const double band = std::max(tol, distance) * 1.5 + 1e-9;
  // Within the band: a found point by its distance; any other by whether
  // some point lies below the band's squared bound (and below the search
  // bound, as the full measurement's search would find it).
  const double band_sq = std::min(ub * ub, squared_beyond(band));
  std::int64_t strength = 0;
  const auto within_band = [&](const KdTree& from, const KdTree& to, const geometry::NearestResult& nn,
                               Counted counted) {
    for (std::size_t k = 0; k < nn.distance.size(); ++k) {
      const double d = nn.distance[k];
      strength += static_cast<std::int64_t>(counts(counted, k)) & static_cast<std::int64_t>(d < kInf) &
                  static_cast<std::int64_t>(d <= band);
    }
    strength += to.count_within_squared(from, nn.index, band_sq, counted);
  };
  within_band(tree_a, tree_b, a_to_b, counted_a);
  within_band(tree_b, tree_a, b_to_a, counted_b);
  result.strength = strength;
  const double close_band = std::max(close, distance) * 1.5 + 1e-9;
  result.close_strength =
      counted_within(a_to_b.distance, counted_a, close_band) + counted_within(b_to_a.distance, counted_b, close_band);
  return Touching::Measured;
}

ContactMeasurement measure(const KdTree& tree_a, Counted counted_a, const KdTree& tree_b, Counted counted_b,
                           double tol) {
  if (tree_a.size() == 0 || tree_b.size() == 0)
    throw std::invalid_argument("cannot measure contact with an empty point cloud");
  const double ub = tol > 0.0 ? kMeasureReach * tol : std::numeric_limits<double>::infinity();
  const double close = kCloseShare * tol;
  if (close > 0.0 && std::isfinite(tol)) {
    // The close band is widest, 1.5 (2 close) + 1e-9, at the widest least
    // distance the touching path takes; its first reach holds every point
    // within it. Parts that touch along an edge or at a corner have few
    // points that near, though their next nearest lie only a little further:
    // the reach is doubled while it stays below the bound, each pass as
    // exact as the first, before every point is searched to the bound.
    ContactMeasurement touching;
    for (double reach = std::min(ub, (1.5 * (2.0 * close) + 1e-9) * (1.0 + 1e-12));;) {
      const Touching seen = touching_contact(tree_a, tree_b, tol, ub, close, reach, counted_a, counted_b, &touching);
      if (seen == Touching::Measured) return touching;
      if (seen == Touching::Apart || !(kTouchingReachGrowth * reach < ub)) break;
      reach *= kTouchingReachGrowth;
    }
  }
  return full_contact(tree_a, tree_b, tol, ub, close, counted_a, counted_b);
}

}  // namespace

ContactMeasurement pair_contact_cached(const KdTree& tree_a, const KdTree& tree_b, double tol) {
  return measure(tree_a, nullptr, tree_b, nullptr, tol);
}

ContactMeasurement pair_contact_cached(const KdTree& tree_a, const std::vector<std::uint8_t>& counted_a,
                                       const KdTree& tree_b, const std::vector<std::uint8_t>& counted_b, double tol) {
  if (counted_a.size() != static_cast<std::size_t>(tree_a.size()) ||
      counted_b.size() != static_cast<std::size_t>(tree_b.size()))
    throw std::invalid_argument("counted points and cloud differ in length");
  return measure(tree_a, &counted_a, tree_b, &counted_b, tol);
}

std::int64_t points_within(const KdTree& part, const KdTree& other, double reach) {
  if (!(reach > 0.0) || other.size() == 0) return 0;
  std::int64_t count = 0;
  for (std::int64_t k = 0; k < part.size(); ++k) count += other.any_within(part.point(k), reach) ? 1 : 0;
  return count;
}

ContactMeasurement pair_contact(geometry::MeshRef a, geometry::MeshRef b, std::size_t n,
                                double tol) {
  const KdTree tree_a = cloud_tree(a, n);
  const KdTree tree_b = cloud_tree(b, n);
  return pair_contact_cached(tree_a, counted_points(tree_a, a), tree_b, counted_points(tree_b, b), tol);
}

double pair_distance(geometry::MeshRef a, geometry::MeshRef b, std::size_t n) {
  const KdTree tree_a = cloud_tree(a, n);
  const KdTree tree_b = cloud_tree(b, n);
  if (tree_a.size() == 0 || tree_b.size() == 0)
    throw std::invalid_argument("cannot measure contact with an empty point cloud");
  // The least of both sides' nearest distances, as the full measurement
  // takes it: the root of the least squared one, the root being monotone.
  return std::sqrt(tree_a.least_squared_distance(tree_b, tree_b.least_squared_distance(tree_a)));
}

// Each part's tree holds its samples and reads the part's vertices in place.
struct CloudCache::Slots {
  explicit Slots(std::size_t n) : once(new std::once_flag[n]), trees(n), counted(n) {}
  std::unique_ptr<std::once_flag[]> once;
  std::vector<std::optional<KdTree>> trees;
  std::vector<std::vector<std::uint8_t>> counted;
  std::atomic<std::size_t> built{0};
};

CloudCache::CloudCache(geometry::MeshList meshes, std::size_t samples)
    : meshes_(meshes), samples_(samples), slots_(std::make_unique<Slots>(meshes.size())) {}

CloudCache::~CloudCache() = default;

const KdTree& CloudCache::tree(std::size_t idx) {
  if (idx >= meshes_.size()) throw std::out_of_range("part index out of range");
  std::call_once(slots_->once[idx], [&] {
    slots_->trees[idx].emplace(cloud_tree(meshes_[idx], samples_));
    slots_->counted[idx] = counted_points(*slots_->trees[idx], meshes_[idx]);
    slots_->built.fetch_add(1, std::memory_order_relaxed);
  });
  return *slots_->trees[idx];
}

const std::vector<std::uint8_t>& CloudCache::counted(std::size_t idx) {
  tree(idx);
  return slots_->counted[idx];
}

void CloudCache::release(std::size_t idx) {
  if (idx >= meshes_.size()) throw std::out_of_range("part index out of range");
  slots_->trees[idx].reset();
  slots_->counted[idx] = {};
}

std::size_t CloudCache::clouds_built() const { return slots_->built.load(std::memory_order_relaxed); }

}  // namespace kinemora::features
