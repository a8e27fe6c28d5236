#pragma once
// Nearest-point distances to a fixed set of points through a uniform grid,
// to the bit what the k-d tree gives (the same squared distance, summed over
// the axes in the same order); where the grid would read too many cells it
// says so and the caller asks the tree.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "kinemora/geometry/mesh.hpp"

namespace kinemora::joints {

// Squared distance summed over the axes in order, as the k-d tree sums it,
// so that either way of finding the nearest point gives the same number.
inline double target_distance_sq(const geometry::Vec3& q, const double* p) {
  const double dx = q.x() - p[0], dy = q.y() - p[1], dz = q.z() - p[2];
  double sum = dx * dx;
  sum += dy * dy;
  sum += dz * dz;
  return sum;
}

// The target points bucketed in a uniform grid, for the searches that turn
// the band by a little more or less each time: a turned point's nearest
// target point is then close to the one found for it the time before, and
// the grid looks only at the cells within that distance.
class TargetGrid {
 public:
  static constexpr double kNoPoint = std::numeric_limits<double>::infinity();
  static constexpr std::uint32_t kUnknown = std::numeric_limits<std::uint32_t>::max();
  // Past about this many cells (8 a side) the tree finds the point sooner
  // for the band search's points.
  static constexpr std::size_t kMaxCells = 512;

  // About `cells_per_point` cells per point over the points' box: more
  // cells make floor_sq's bound finer (it counts in whole cells).
  explicit TargetGrid(const geometry::Points& p, double cells_per_point = 1.0) {
    const auto n = static_cast<std::size_t>(p.rows());
    lo_ = p.colwise().minCoeff().transpose();
    hi_ = p.colwise().maxCoeff().transpose();
    const geometry::Vec3 extent = hi_ - lo_;
    // About one cell per point over the box (or as asked); flat boxes get one layer.
    double h = extent.maxCoeff();
    const auto cells_at = [&](double step) {
      double c = 1.0;
      for (int k = 0; k < 3; ++k) c *= std::floor(extent(k) / step) + 1.0;
      return c;
    };
    if (!(h > 0.0) || !std::isfinite(h)) h = 1.0;
    else
      for (int shrink = 0; shrink < 200 && cells_at(h * 0.8) <= cells_per_point * static_cast<double>(n); ++shrink)
        h *= 0.8;
    inv_h_ = 1.0 / h;
    for (int k = 0; k < 3; ++k) dims_[static_cast<std::size_t>(k)] = static_cast<int>(std::floor(extent(k) * inv_h_)) + 1;
    const std::size_t cells = static_cast<std::size_t>(dims_[0]) * static_cast<std::size_t>(dims_[1]) *
                              static_cast<std::size_t>(dims_[2]);
    std::vector<std::array<int, 3>> at(n);
    for (std::size_t i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) at[i][static_cast<std::size_t>(k)] = cell_index(p(static_cast<Eigen::Index>(i), k), k);
    choose_runs(at);
    std::vector<std::size_t> cell_of(n);
    start_.assign(cells + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
      cell_of[i] = flat(at[i][0], at[i][1], at[i][2]);
      ++start_[cell_of[i] + 1];
    }
    for (std::size_t c = 0; c < cells; ++c) start_[c + 1] += start_[c];
    by_slot_ = std::make_unique<geometry::Points>(static_cast<Eigen::Index>(n), 3);
    row_of_slot_.resize(n);
    std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t slot = fill[cell_of[i]]++;
      by_slot_->row(static_cast<Eigen::Index>(slot)) = p.row(static_cast<Eigen::Index>(i));
      row_of_slot_[slot] = static_cast<std::uint32_t>(i);
    }
  }

  // The row of the points the grid was made from that slot `slot` holds.
  std::uint32_t row_of(std::uint32_t slot) const { return row_of_slot_[slot]; }

  // The squared distance from q to the points' box, summed over the axes
  // in order as a point's is.
  double box_distance_sq(const geometry::Vec3& q) const {
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
      double d = 0.0;
      if (q(k) < lo_(k)) d = q(k) - lo_(k);
      else if (q(k) > hi_(k)) d = q(k) - hi_(k);
      sum += d * d;
    }
    return sum;
  }

  // The least squared distance from q to the points without a hint: the
  // nearest point of the first cells round q's own (grown a ring at a time)
  // that hold any stands in as the hint. The same answer as nearest_sq, kNoPoint
  // when none lies within kSeedRings rings or the search would span too many
  // cells; `slot` receives the nearest's slot otherwise.
  double seeded_nearest_sq(const geometry::Vec3& q, std::uint32_t* slot, std::size_t max_cells = kMaxCells) const {
    std::array<int, 3> at{};
    for (int k = 0; k < 3; ++k) at[static_cast<std::size_t>(k)] = cell_index(q(k), k);
    for (int ring = 0; ring <= kSeedRings; ++ring) {
      std::array<int, 3> from{}, to{};
      for (std::size_t k = 0; k < 3; ++k) {
        from[k] = std::max(0, at[k] - ring);
        to[k] = std::min(dims_[k] - 1, at[k] + ring);
      }
      double best = kNoPoint;
      std::uint32_t found = kUnknown;
      scan(q, from, to, &best, &found);
      if (found == kUnknown) continue;
      const double sq = nearest_sq(q, &found, max_cells);
      if (sq < kNoPoint) *slot = found;
      return sq;
    }
    return kNoPoint;
  }

  // The points by slot (row i is slot i), at one address for the grid's
  // life wherever the grid is moved: a tree may index them in place.
  const geometry::Points& by_slot() const { return *by_slot_; }

  // Makes floor_sq answer: per cell, how many cells away (the most along
  // any one axis) the nearest cell holding a point is.
  void index_clearance() {
    const std::size_t cells = start_.size() - 1;
    ring_.assign(cells, kFar);
    std::vector<std::size_t> wave, next;
    for (std::size_t c = 0; c < cells; ++c)
      if (start_[c + 1] > start_[c]) ring_[c] = 0, wave.push_back(c);
    // Breadth first over the 26 neighbours: the steps taken are the cells'
    // distance along the axis that differs most.
    for (std::uint32_t ring = 1; !wave.empty(); ++ring) {
      next.clear();
      for (const std::size_t c : wave) {
        std::array<int, 3> at{};
        for (const int k : {0, 1, 2}) {
          const auto kk = static_cast<std::size_t>(k);
          at[kk] = static_cast<int>((c / stride_[kk]) % static_cast<std::size_t>(dims_[kk]));
        }
        const int x = at[0], y = at[1], z = at[2];
        for (int i = std::max(0, x - 1); i <= std::min(dims_[0] - 1, x + 1); ++i)
          for (int j = std::max(0, y - 1); j <= std::min(dims_[1] - 1, y + 1); ++j)
            for (int k = std::max(0, z - 1); k <= std::min(dims_[2] - 1, z + 1); ++k) {
              const std::size_t n = flat(i, j, k);
              if (ring_[n] != kFar) continue;
              ring_[n] = ring;
              next.push_back(n);
            }
      }
      wave.swap(next);
    }
    const double size = std::max(lo_.cwiseAbs().maxCoeff(), hi_.cwiseAbs().maxCoeff());
    slack_ = 1e-9 * (size + static_cast<double>(std::max({dims_[0], dims_[1], dims_[2]})) / inv_h_);
  }

  // A number no larger than the squared distance from q to its nearest
  // point, from the grid alone (index_clearance first): a point k cells
  // from the nearest cell that holds any is at least k - 1 cells' widths
  // from every point (less a slack far beyond any rounding of where a
  // coordinate falls), and no nearer than the points' box.
  double floor_sq(const geometry::Vec3& q) const {
    std::array<int, 3> at{};
    for (int k = 0; k < 3; ++k) at[static_cast<std::size_t>(k)] = cell_index(q(k), k);
    const std::uint32_t ring = ring_[flat(at[0], at[1], at[2])];
    double gap = 0.0;
    if (ring >= 2 && ring != kFar) gap = std::max(0.0, static_cast<double>(ring - 1) / inv_h_ - slack_ - q.cwiseAbs().maxCoeff() * 1e-9);
    return std::max(gap * gap, box_distance_sq(q));
  }

  // Whether some point's squared distance to q lies strictly below
  // `bound_sq` (finite), as the tree's bounded search finds one: 1 or 0,
  // and -1 when the cells that may hold one span more than `max_cells`.
  // The cells of q's own row across the run are read first, and the scan
  // stops at the first such point.
  int any_below_sq(const geometry::Vec3& q, double bound_sq, std::size_t max_cells = kMaxCells) const {
    if (box_distance_sq(q) >= bound_sq) return 0;
    std::array<int, 3> from{}, to{};
    if (!cells_within(q, bound_sq, max_cells, &from, &to)) return -1;
    const double* xyz = by_slot_->data();
    const auto o = static_cast<std::size_t>(outer_), m = static_cast<std::size_t>(middle_),
               r = static_cast<std::size_t>(run_);
    const int own_i = std::clamp(cell_index(q(outer_), outer_), from[o], to[o]);
    const int own_j = std::clamp(cell_index(q(middle_), middle_), from[m], to[m]);
    const auto row_has = [&](int i, int j) {
      const std::size_t row = static_cast<std::size_t>(i) * stride_[o] + static_cast<std::size_t>(j) * stride_[m];
      for (std::uint32_t slot = start_[row + static_cast<std::size_t>(from[r])];
           slot < start_[row + static_cast<std::size_t>(to[r]) + 1]; ++slot)
        if (target_distance_sq(q, xyz + 3 * static_cast<std::size_t>(slot)) < bound_sq) return true;
      return false;
    };
    if (row_has(own_i, own_j)) return 1;
    for (int i = from[o]; i <= to[o]; ++i)
      for (int j = from[m]; j <= to[m]; ++j)
        if ((i != own_i || j != own_j) && row_has(i, j)) return 1;
    return 0;
  }

  // The least squared distance from q to the points strictly below
  // `bound_sq` (finite), as the tree's bounded search finds it: `bound_sq`
  // itself when none is. Every cell that can hold such a point is read.
  // Gives up (kNoPoint) when those span more than `max_cells` cells.
  double bounded_nearest_sq(const geometry::Vec3& q, double bound_sq, std::size_t max_cells = kMaxCells) const {
    std::uint32_t found = kUnknown;
    return bounded_nearest_sq(q, bound_sq, &found, max_cells);
  }
  // The same, the nearest's slot in `slot` (kUnknown where none lies below
  // the bound or the grid gives up).
  double bounded_nearest_sq(const geometry::Vec3& q, double bound_sq, std::uint32_t* slot,
                            std::size_t max_cells = kMaxCells) const {
    *slot = kUnknown;
    if (box_distance_sq(q) >= bound_sq) return bound_sq;
    std::array<int, 3> from{}, to{};
    if (!cells_within(q, bound_sq, max_cells, &from, &to)) return kNoPoint;
    double best = bound_sq;
    scan(q, from, to, &best, slot);
    return best;
  }

  // The least squared distance from q to the points, given the slot of one
  // of them (`hint`, replaced by the slot of the nearest). Exact: every cell
  // that can hold a point nearer than the hinted one is read. Gives up (kNoPoint,
  // the hint unchanged) when that distance spans more than `max_cells` cells.
  double nearest_sq(const geometry::Vec3& q, std::uint32_t* hint, std::size_t max_cells = kMaxCells) const {
    double best = target_distance_sq(q, by_slot_->data() + 3 * static_cast<std::size_t>(*hint));
    if (!(best > 0.0)) return best;
    // The cells round q that may hold a point nearer than the hinted one.
    std::array<int, 3> from{}, to{};
    if (!cells_within(q, best, max_cells, &from, &to)) return kNoPoint;
    std::uint32_t found = *hint;
    scan(q, from, to, &best, &found);
    *hint = found;
    return best;
  }

 private:
  static constexpr int kSeedRings = 1;

  // The cells of the box round q that holds the ball of squared radius
  // `bound_sq`, grown far beyond any rounding of the bounds; false when
  // they are more than `max_cells`.
  bool cells_within(const geometry::Vec3& q, double bound_sq, std::size_t max_cells, std::array<int, 3>* from,
                    std::array<int, 3>* to) const {
    const double r = std::sqrt(bound_sq);
    const double reach = r + 1e-9 * (r + q.cwiseAbs().maxCoeff());
    std::size_t count = 1;
    for (int k = 0; k < 3; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      (*from)[kk] = cell_index(q(k) - reach, k);
      (*to)[kk] = cell_index(q(k) + reach, k);
      count *= static_cast<std::size_t>((*to)[kk] - (*from)[kk] + 1);
    }
    return count <= max_cells;
  }

  // The cells are numbered with one axis (`run_`) the innermost: the
  // cells of a box that follow one another along it hold consecutive slots,
  // read as one run. A query's box cuts the sampled surface round it, and
  // along an axis that lies in the surface a run holds a strip of it, where
  // along the surface's normal each holds a few points: the axis along which
  // the points fill the fewest rows of cells is the one run along. Only the
  // time a search takes depends on it, never its answer.
  void choose_runs(const std::vector<std::array<int, 3>>& at) {
    std::size_t fewest = std::numeric_limits<std::size_t>::max();
    for (const int k : {2, 0, 1}) {
      const auto a = static_cast<std::size_t>((k + 1) % 3), b = static_cast<std::size_t>((k + 2) % 3);
      std::vector<char> filled(static_cast<std::size_t>(dims_[a]) * static_cast<std::size_t>(dims_[b]), 0);
      std::size_t rows = 0;
      for (const auto& c : at) {
        char& f = filled[static_cast<std::size_t>(c[a]) * static_cast<std::size_t>(dims_[b]) + static_cast<std::size_t>(c[b])];
        rows += f == 0 ? 1 : 0;
        f = 1;
      }
      if (rows < fewest) fewest = rows, run_ = k;
    }
    // The other two in their own order, outermost first.
    const int outer = run_ == 0 ? 1 : 0, middle = run_ == 2 ? 1 : 2;
    stride_[static_cast<std::size_t>(run_)] = 1;
    stride_[static_cast<std::size_t>(middle)] = static_cast<std::size_t>(dims_[static_cast<std::size_t>(run_)]);
    stride_[static_cast<std::size_t>(outer)] =
        stride_[static_cast<std::size_t>(middle)] * static_cast<std::size_t>(dims_[static_cast<std::size_t>(middle)]);
    outer_ = outer, middle_ = middle;
  }

  // The points of the cells from..to (inclusive, per axis) nearer to q than
  // `best`: the nearest of them goes to `best` and its slot to `found`.
  void scan(const geometry::Vec3& q, const std::array<int, 3>& from, const std::array<int, 3>& to, double* best,
            std::uint32_t* found) const {
    const double* xyz = by_slot_->data();
    const auto o = static_cast<std::size_t>(outer_), m = static_cast<std::size_t>(middle_),
               r = static_cast<std::size_t>(run_);
    for (int i = from[o]; i <= to[o]; ++i)
      for (int j = from[m]; j <= to[m]; ++j) {
        const std::size_t row = static_cast<std::size_t>(i) * stride_[o] + static_cast<std::size_t>(j) * stride_[m];
        for (std::uint32_t slot = start_[row + static_cast<std::size_t>(from[r])];
             slot < start_[row + static_cast<std::size_t>(to[r]) + 1]; ++slot) {
          const double d = target_distance_sq(q, xyz + 3 * static_cast<std::size_t>(slot));
          if (d < *best) *best = d, *found = slot;
        }
      }
  }

  // The cell of coordinate v along axis k, clamped to the grid: monotone in v.
  // Where 0 < t < last, truncation is the floor: no call to floor(), which
  // baseline x86-64 has no instruction for.
  int cell_index(double v, int k) const {
    const double t = (v - lo_(k)) * inv_h_;
    const int last = dims_[static_cast<std::size_t>(k)] - 1;
    if (!(t > 0.0)) return 0;
    return t >= static_cast<double>(last) ? last : static_cast<int>(t);
  }
  std::size_t flat(int x, int y, int z) const {
    return static_cast<std::size_t>(x) * stride_[0] + static_cast<std::size_t>(y) * stride_[1] +
           static_cast<std::size_t>(z) * stride_[2];
  }

  geometry::Vec3 lo_ = geometry::Vec3::Zero(), hi_ = geometry::Vec3::Zero();
  double inv_h_ = 1.0;
  std::array<int, 3> dims_{1, 1, 1};
  int run_ = 2, outer_ = 0, middle_ = 1;  // the axes, innermost (choose_runs), outermost and between
  std::array<std::size_t, 3> stride_{1, 1, 1};  // per axis, the step in cell number of one cell along it
  std::vector<std::uint32_t> start_;  // per cell, its first slot; one more at the end
  std::unique_ptr<geometry::Points> by_slot_;   // the points by slot
  std::vector<std::uint32_t> row_of_slot_;      // per slot, the row it came from
  static constexpr std::uint32_t kFar = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> ring_;  // per cell, its distance in cells to one with points (index_clearance)
  double slack_ = 0.0;
};

}  // namespace kinemora::joints
