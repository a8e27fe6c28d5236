#pragma once
// The build of KdTree's index (kdtree.cpp), apart so that its tests can hold
// it against the library's own build. Internal to geometry.
//
// build_index(tree, rows, coord) leaves `tree`, a nanoflann
// KDTreeSingleIndexAdaptor over three dimensions made with
// SkipInitialBuildIndex, exactly as tree.buildIndex() would: the same order
// of points (vAcc), the same nodes (leaf ranges, cut axes, cut bounds) and
// the same root box, to the bit. The searches walk those nodes and meet
// equally near points in leaf order, so every search answers as over the
// library's own tree, ties included. coord(row, axis) gives the coordinates
// (finite); rows fit the tree's point numbers. Costs a copy of the
// coordinates while it runs.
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
#include <memory>
#include <numeric>
#include <type_traits>
#include <utility>

namespace kinemora::geometry::detail {

template <class Tree>
class IndexBuilder {
 public:
  using Node = typename Tree::Node;
  using Offset = typename Tree::Offset;
  using BoundingBox = typename Tree::BoundingBox;
  static_assert(std::tuple_size_v<BoundingBox> == 3, "a three-dimensional tree");

  template <class Coord>
  IndexBuilder(Tree& tree, std::size_t rows, const Coord& coord)
      : tree_(tree),
        leaf_(static_cast<Offset>(tree.m_leaf_max_size)),
        rows_(rows),
        coords_(new double[3 * rows]),
        scratch_(new std::uint32_t[2 * rows]) {
    for (std::size_t r = 0; r < rows; ++r)
      for (int a = 0; a < 3; ++a) coords_[a * rows + r] = coord(r, a);
  }

  // The root box as the library computes it (first point, then each
  // coordinate below or above the box so far), then the nodes.
  void build() {
    BoundingBox& box = tree_.root_bbox;
    for (int a = 0; a < 3; ++a) {
      const double* v = axis(a);
      double lo = v[0], hi = v[0];
      for (std::size_t k = 1; k < rows_; ++k) {
        if (v[k] < lo) lo = v[k];
        if (v[k] > hi) hi = v[k];
      }
      box[a].low = lo;
      box[a].high = hi;
    }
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
      for (int a = 0; a < 3; ++a) {
        const double* v = axis(a);
        double lo = v[left], hi = v[left];
        for (Offset k = left + 1; k < right; ++k) {
          if (lo > v[k]) lo = v[k];
          if (hi < v[k]) hi = v[k];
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
    const double* v = axis(cut) + left;
    Offset below = 0, at_or_below = 0;
    for (Offset i = 0; i < count; ++i) {
      below += static_cast<Offset>(v[i] < cut_value);
      at_or_below += static_cast<Offset>(v[i] <= cut_value);
    }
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

  // The least and greatest coordinate `axis` of the points [left, left + count),
  // in four interleaved runs: min and max do not depend on the order (but
  // for which of two zeros of opposite sign they keep, and the build only
  // compares these values or halves their sums, where a zero's sign changes
  // nothing).
  void min_max(int a, Offset left, Offset count, double& lo, double& hi) const {
    const double* v = axis(a) + left;
    double l0 = v[0], l1 = v[0], l2 = v[0], l3 = v[0], h0 = v[0], h1 = v[0], h2 = v[0], h3 = v[0];
    Offset i = 1;
    for (; i + 4 <= count; i += 4) {
      l0 = v[i] < l0 ? v[i] : l0;
      h0 = v[i] > h0 ? v[i] : h0;
      l1 = v[i + 1] < l1 ? v[i + 1] : l1;
      h1 = v[i + 1] > h1 ? v[i + 1] : h1;
      l2 = v[i + 2] < l2 ? v[i + 2] : l2;
      h2 = v[i + 2] > h2 ? v[i + 2] : h2;
      l3 = v[i + 3] < l3 ? v[i + 3] : l3;
      h3 = v[i + 3] > h3 ? v[i + 3] : h3;
    }
    for (; i < count; ++i) {
      l0 = v[i] < l0 ? v[i] : l0;
      h0 = v[i] > h0 ? v[i] : h0;
    }
    lo = std::min(std::min(l0, l1), std::min(l2, l3));
    hi = std::max(std::max(h0, h1), std::max(h2, h3));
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
    for (std::uint32_t k = 0; k < wrong; ++k) {
      const Offset p = base + stays[k], q = base + goes[k];
      std::swap(tree_.vAcc[p], tree_.vAcc[q]);
      for (int b = 0; b < 3; ++b) std::swap(coords_[b * rows_ + p], coords_[b * rows_ + q]);
    }
  }

  const double* axis(int a) const { return coords_.get() + static_cast<std::size_t>(a) * rows_; }

  Tree& tree_;
  Offset leaf_;
  std::size_t rows_;
  std::unique_ptr<double[]> coords_;          // per axis, each in the order of tree_.vAcc
  std::unique_ptr<std::uint32_t[]> scratch_;  // the partition's two lists of places
};

// Builds the index of `tree` over its `rows` points as tree.buildIndex()
// does (see above).
template <class Tree, class Coord>
void build_index(Tree& tree, std::size_t rows, const Coord& coord) {
  tree.m_size = rows;
  tree.m_size_at_index_build = rows;
  tree.vAcc.resize(rows);
  std::iota(tree.vAcc.begin(), tree.vAcc.end(), 0);
  tree.freeIndex(tree);
  if (rows == 0) return;
  IndexBuilder<Tree> builder(tree, rows, coord);
  builder.build();
}

}  // namespace kinemora::geometry::detail
