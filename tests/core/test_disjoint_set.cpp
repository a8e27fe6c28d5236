// The one disjoint-set forest: groups in order of their smallest item,
// whatever the order of the unions; names map onto the same forest.
#include <gtest/gtest.h>

#include <stdexcept>

#include "kinemora/disjoint_set.hpp"

namespace kinemora {
namespace {

TEST(DisjointSet, GroupsAndRoots) {
  DisjointSet s(6);
  EXPECT_TRUE(s.unite(4, 1));
  EXPECT_TRUE(s.unite(1, 3));
  EXPECT_FALSE(s.unite(3, 4));
  EXPECT_TRUE(s.unite(5, 2));
  EXPECT_EQ(s.find(4), s.find(3));  // the second item's root leads the joined group
  EXPECT_EQ(s.find(5), 2u);
  EXPECT_EQ(s.groups(), (std::vector<std::vector<std::size_t>>{{0}, {1, 3, 4}, {2, 5}}));
  EXPECT_THROW(s.find(6), std::out_of_range);

  NamedDisjointSet n({"a", "b", "c"});
  EXPECT_TRUE(n.unite("a", "c"));
  EXPECT_EQ(n.find("a"), "c");
  EXPECT_EQ(n.find("b"), "b");
  EXPECT_THROW(n.unite("a", "zz"), std::out_of_range);
}

}  // namespace
}  // namespace kinemora
