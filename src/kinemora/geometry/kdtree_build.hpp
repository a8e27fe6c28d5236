#pragma once
// The build of KdTree's index (kdtree.cpp), apart so that its tests can hold
// it against the library's own build. Internal to geometry.
//
// build_index(tree, blocks) leaves `tree`, a nanoflann
// KDTreeSingleIndexAdaptor over three dimensions made with
// SkipInitialBuildIndex, exactly as tree.buildIndex() would: the same order
// of points (vAcc), the same nodes (leaf ranges, cut axes, cut bounds) and
// the same root box, to the bit. The searches walk those nodes and meet
// equally near points in leaf order, so every search answers as over the
// library's own tree, ties included. The points are the rows of the blocks
// in turn (three finite coordinates a row, as the tree's dataset reads
// them); their number fits 32 bits. Costs a copy of the coordinates while it
// runs.
//
// Only the time differs. The library reads every coordinate through the
// point numbers and partitions with a compare-and-branch per point (its two
// passes of Hoare's scheme), which mispredicts on most points of a cell.
// Here the coordinates are moved with the point numbers, so each cell is
// read in place; and the partition finds the same swaps without a branch per
// point: Hoare's scheme swaps the k-th point from the left that belongs on
// the right with the k-th point from the right that belongs on the left, for
// as many as lie on the wrong side of the final boundary.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <numeric>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kinemora::geometry::detail {

// Rows of three coordinates, stored row after row.
struct RowBlock {
  const double* data;
  std::size_t rows;
};

template <class Tree>
class IndexBuilder {
 public:
  using Node = typename Tree::Node;
  using Offset = typename Tree::Offset;
  using BoundingBox = typename Tree::BoundingBox;
  static_assert(std::tuple_size_v<BoundingBox> == 3, "a three-dimensional tree");

  IndexBuilder(Tree& tree, std::initializer_list<RowBlock> blocks, std::size_t rows)
      : tree_(tree),
        leaf_(static_cast<Offset>(tree.m_leaf_max_size)),
        rows_(rows),
        coords_(new double[3 * rows]),
        scratch_(new std::uint32_t[2 * rows]) {
    double* x = coords_.get();
    double* y = x + rows;
    double* z = y + rows;
    for (const RowBlock& b : blocks)
      for (std::size_t r = 0; r < b.rows; ++r, ++x, ++y, ++z) {
        *x = b.data[3 * r];
        *y = b.data[3 * r + 1];
        *z = b.data[3 * r + 2];
      }
  }

  // The root box (the library's: the least and greatest coordinates, where
  // a zero's sign changes nothing, as below), then the nodes.
  void build() {
    BoundingBox& box = tree_.root_bbox;
    for (int a = 0; a < 3; ++a) min_max(axis(a), static_cast<Offset>(rows_), box[a].low, box[a].high);
    tree_.root_node = divide(0, static_cast<Offset>(rows_), box);
  }

 private:
  // The library's divideTree and middleSplit_, step for step.
  Node* divide(Offset left, Offset right, BoundingBox& box) {
    Node* node = tree_.pool.template allocate<Node>();
    const Offset count = right - left;
    if (count <= leaf_) {
      node->child1 = node->child2 = nullptr;
      node->node_type.lr.left = left;
      node->node_type.lr.right = right;
      // The library's own compares, in its order: a leaf's box is kept (the
      // nodes' cut bounds), zeros' signs and all.
      for (int a = 0; a < 3; ++a) {
        const double* v = axis(a);
        double lo = v[left], hi = v[left];
        for (Offset k = left + 1; k < right; ++k) {
          lo = lo > v[k] ? v[k] : lo;
          hi = hi < v[k] ? v[k] : hi;
        }
        box[a].low = lo;
        box[a].high = hi;
      }
      return node;
    }
    // The cut axis: of the axes whose cell side is within a part in 1e5 of
    // the longest, the one its points spread widest along (the first of
    // equals); the cut at the cell's middle, held within the points.
    constexpr double kEps = 0.00001;
    double max_span = box[0].high - box[0].low;
    for (int a = 1; a < 3; ++a) {
      const double span = box[a].high - box[a].low;
      if (span > max_span) max_span = span;
    }
    double max_spread = -1;
    int cut = 0;
    std::array<double, 3> mins{}, maxs{};
    std::array<bool, 3> measured{};
    for (int a = 0; a < 3; ++a) {
      const double span = box[a].high - box[a].low;
      if (span > (1 - kEps) * max_span) {
        min_max(a, left, count, mins[a], maxs[a]);
        measured[a] = true;
        const double spread = maxs[a] - mins[a];
        if (spread > max_spread) {
          cut = a;
          max_spread = spread;
        }
      }
    }
    const double split = (box[cut].low + box[cut].high) / 2;
    if (!measured[cut]) min_max(cut, left, count, mins[cut], maxs[cut]);
    double cut_value = split;
    if (split < mins[cut])
      cut_value = mins[cut];
    else if (split > maxs[cut])
      cut_value = maxs[cut];

    // The library's planeSplit: points below the cut first, then those at
    // it, then those above; lim1 and lim2 the two boundaries.
    Offset below = 0, at_or_below = 0;
    count_below(axis(cut) + left, count, cut_value, below, at_or_below);
    hoare_swaps(left, count, below, cut, [cut_value](double x) { return x < cut_value; });
    // Every point from `below` on lies at or above the cut: at it is <=.
    const Offset at = at_or_below - below;
    if (at > 0) hoare_swaps(left + below, count - below, at, cut, [cut_value](double x) { return x <= cut_value; });
    const Offset lim1 = below, lim2 = below + at;
    Offset index = count / 2;
    if (lim1 > count / 2)
      index = lim1;
    else if (lim2 < count / 2)
      index = lim2;

    node->node_type.sub.divfeat = cut;
    BoundingBox left_box(box);
    left_box[cut].high = cut_value;
    node->child1 = divide(left, left + index, left_box);
    BoundingBox right_box(box);
    right_box[cut].low = cut_value;
    node->child2 = divide(left + index, right, right_box);
    node->node_type.sub.divlow = left_box[cut].high;
    node->node_type.sub.divhigh = right_box[cut].low;
    for (int a = 0; a < 3; ++a) {
      box[a].low = std::min(left_box[a].low, right_box[a].low);
      box[a].high = std::max(left_box[a].high, right_box[a].high);
    }
    return node;
  }

  // The least and greatest of v[0, count) (count >= 1). Min and max do not
  // depend on the order of the values but for which of two zeros of
  // opposite sign they keep, and the build only compares these values or
  // halves their sums, where a zero's sign changes nothing: two values at a
  // time where the processor has the instructions.
  static void min_max(const double* v, Offset count, double& lo, double& hi) {
    Offset i = 0;
    lo = v[0];
    hi = v[0];
#if defined(__SSE2__)
    if (count >= 4) {
      __m128d l0 = _mm_loadu_pd(v), h0 = l0, l1 = _mm_loadu_pd(v + 2), h1 = l1;
      for (i = 4; i + 4 <= count; i += 4) {
        const __m128d x0 = _mm_loadu_pd(v + i), x1 = _mm_loadu_pd(v + i + 2);
        l0 = _mm_min_pd(x0, l0);
        h0 = _mm_max_pd(x0, h0);
        l1 = _mm_min_pd(x1, l1);
        h1 = _mm_max_pd(x1, h1);
      }
      l0 = _mm_min_pd(l0, l1);
      h0 = _mm_max_pd(h0, h1);
      lo = std::min(_mm_cvtsd_f64(l0), _mm_cvtsd_f64(_mm_unpackhi_pd(l0, l0)));
      hi = std::max(_mm_cvtsd_f64(h0), _mm_cvtsd_f64(_mm_unpackhi_pd(h0, h0)));
    }
#endif
    for (; i < count; ++i) {
      lo = v[i] < lo ? v[i] : lo;
      hi = v[i] > hi ? v[i] : hi;
    }
  }
  void min_max(int a, Offset left, Offset count, double& lo, double& hi) const {
    min_max(axis(a) + left, count, lo, hi);
  }

  // How many of v[0, count) lie below `cut` and how many at or below it.
  static void count_below(const double* v, Offset count, double cut, Offset& below, Offset& at_or_below) {
    Offset i = 0;
    below = 0;
    at_or_below = 0;
#if defined(__SSE2__)
    // Each lane of a compare is all ones (-1 as an integer) where it holds.
    const __m128d c = _mm_set1_pd(cut);
    __m128i lt = _mm_setzero_si128(), le = _mm_setzero_si128();
    for (; i + 2 <= count; i += 2) {
      const __m128d x = _mm_loadu_pd(v + i);
      lt = _mm_sub_epi64(lt, _mm_castpd_si128(_mm_cmplt_pd(x, c)));
      le = _mm_sub_epi64(le, _mm_castpd_si128(_mm_cmple_pd(x, c)));
    }
    std::int64_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), lt);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 2), le);
    below = static_cast<Offset>(lanes[0] + lanes[1]);
    at_or_below = static_cast<Offset>(lanes[2] + lanes[3]);
#endif
    for (; i < count; ++i) {
      below += static_cast<Offset>(v[i] < cut);
      at_or_below += static_cast<Offset>(v[i] <= cut);
    }
  }

  // One pass of the library's partition (Hoare's scheme) of the points
  // [base, base + count) by `goes_left` on axis `a`, which holds for
  // `left_count` of them. That scheme swaps the k-th point from the start
  // that does not go left with the k-th point from the end that does, while
  // the first lies before the second: for as many as lie before the
  // boundary and do not go left. Found here without a branch per point.
  template <class GoesLeft>
  void hoare_swaps(Offset base, Offset count, Offset left_count, int a, GoesLeft goes_left) {
    const double* v = axis(a) + base;
    std::uint32_t* stays = scratch_.get();
    std::uint32_t* goes = stays + rows_;
    std::uint32_t wrong = 0;
    for (Offset i = 0; i < left_count; ++i) {
      stays[wrong] = static_cast<std::uint32_t>(i);
      wrong += static_cast<std::uint32_t>(!goes_left(v[i]));
    }
    std::uint32_t found = 0;
    for (Offset i = count - 1; found < wrong; --i) {
      goes[found] = static_cast<std::uint32_t>(i);
      found += static_cast<std::uint32_t>(goes_left(v[i]));
    }
    auto* index = tree_.vAcc.data() + base;
    double* x = coords_.get() + base;
    double* y = x + rows_;
    double* z = y + rows_;
    for (std::uint32_t k = 0; k < wrong; ++k) {
      const std::uint32_t p = stays[k], q = goes[k];
      std::swap(index[p], index[q]);
      std::swap(x[p], x[q]);
      std::swap(y[p], y[q]);
      std::swap(z[p], z[q]);
    }
  }

  const double* axis(int a) const { return coords_.get() + static_cast<std::size_t>(a) * rows_; }

  Tree& tree_;
  Offset leaf_;
  std::size_t rows_;
  std::unique_ptr<double[]> coords_;          // per axis, each in the order of tree_.vAcc
  std::unique_ptr<std::uint32_t[]> scratch_;  // the partition's two lists of places
};

// Builds the index of `tree` over the rows of `blocks` as tree.buildIndex()
// does (see above).
template <class Tree>
void build_index(Tree& tree, std::initializer_list<RowBlock> blocks) {
  std::size_t rows = 0;
  for (const RowBlock& b : blocks) rows += b.rows;
  tree.m_size = rows;
  tree.m_size_at_index_build = rows;
  tree.vAcc.resize(rows);
  std::iota(tree.vAcc.begin(), tree.vAcc.end(), 0);
  tree.freeIndex(tree);
  if (rows == 0) return;
  IndexBuilder<Tree> builder(tree, blocks, rows);
  builder.build();
}

}  // namespace kinemora::geometry::detail
