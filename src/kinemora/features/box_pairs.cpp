#include "kinemora/features/box_pairs.hpp"

#include <algorithm>

#include "kinemora/features/contact_measure.hpp"

namespace kinemora::features {

std::vector<std::pair<std::int64_t, std::int64_t>> box_pairs_within(const std::vector<geometry::Bounds>& boxes,
                                                                    double tol) {
  const std::size_t n = boxes.size();
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  const auto add = [&](std::size_t a, std::size_t b) {
    if (!(aabb_gap(boxes[a], boxes[b]) > tol))
      pairs.emplace_back(static_cast<std::int64_t>(std::min(a, b)), static_cast<std::int64_t>(std::max(a, b)));
  };
  // Boxes swept in the order of their low x: past the first box whose low x
  // lies more than tol beyond a box's high x, every later one is further
  // along x alone than the gap allows, so the scan stops there. A box
  // without finite bounds is paired with every other, as a gap it cannot be
  // given never rules it out.
  std::vector<std::size_t> order, unbounded;
  for (std::size_t i = 0; i < n; ++i)
    (boxes[i].min.allFinite() && boxes[i].max.allFinite() ? order : unbounded).push_back(i);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (boxes[a].min.x() != boxes[b].min.x()) return boxes[a].min.x() < boxes[b].min.x();
    return a < b;
  });
  for (std::size_t p = 0; p < order.size(); ++p)
    for (std::size_t q = p + 1; q < order.size() && !(boxes[order[q]].min.x() - boxes[order[p]].max.x() > tol); ++q)
      add(order[p], order[q]);
  for (std::size_t u = 0; u < unbounded.size(); ++u) {
    for (const std::size_t i : order) add(unbounded[u], i);
    for (std::size_t v = u + 1; v < unbounded.size(); ++v) add(unbounded[u], unbounded[v]);
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

}  // namespace kinemora::features
