#pragma once
// Contact trees as the re-hang suites build them: an edge of a given gap,
// and the shape a re-hang that swaps one contact leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "kinemora/features/contact_tree.hpp"

namespace kinemora::testing {

inline features::ContactEdge contact_edge(std::int64_t parent, std::int64_t child, double distance) {
  return {parent, child, {0.0, 0.0, 0.0}, distance};
}

// Every tree contact of `out` hangs from `root`, and its one loop joins a and b.
inline void expect_hung_from_with_loop(const features::ContactTree& out, std::int64_t root, std::int64_t a,
                                       std::int64_t b) {
  for (const auto& e : out.edges) EXPECT_EQ(e.parent_index, root);
  ASSERT_EQ(out.loops.size(), 1u);
  EXPECT_EQ(std::min(out.loops[0].parent_index, out.loops[0].child_index), std::min(a, b));
  EXPECT_EQ(std::max(out.loops[0].parent_index, out.loops[0].child_index), std::max(a, b));
}

}  // namespace kinemora::testing
