/*
 * Checks that names handed out do not repeat, both through an object that remembers what it issued
 * or reserved and through a free function that asks the caller's predicate whether a candidate is
 * held. In the first two tests the order of calls matters, because each issued name changes what
 * later calls return.
 */
#include "kinemora/unique_names.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kinemora {
namespace {

// The issuer is taken by value, so each case counts on its own copy and no case sees names from
// another.
std::vector<std::string> issue_all(UniqueNames names, const std::vector<std::string>& bases) {
  std::vector<std::string> out;
  for (const auto& b : bases) out.push_back(names.issue(b));
  return out;
}

TEST(UniqueNames, NamesAreUniqueAgainstEveryIssuedName) {
  struct Case {
    long long first;
    std::vector<std::string> bases, expected;
  };
  // With a first number of 2, the issued "bolt_2" makes the second "bolt" skip to "bolt_3", and
  // asking for "bolt_2" again extends the whole name to "bolt_2_2".
  const std::vector<Case> cases = {
      {1, {"bolt", "bolt", "bolt", "nut"}, {"bolt", "bolt_1", "bolt_2", "nut"}},
      {1, {"bolt", "bolt", "bolt_1"}, {"bolt", "bolt_1", "bolt_1_1"}},
      {1, {"bolt_1", "bolt", "bolt"}, {"bolt_1", "bolt", "bolt_2"}},
      {2, {"bolt", "bolt", "bolt", "nut"}, {"bolt", "bolt_2", "bolt_3", "nut"}},
      {2, {"bolt_2", "bolt", "bolt", "bolt_2"}, {"bolt_2", "bolt", "bolt_3", "bolt_2_2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(issue_all(UniqueNames(c.first), c.bases), c.expected);
}

TEST(UniqueNames, ReservedNamesStayTakenAndNumberedNamesAlwaysCarryASuffix) {
  UniqueNames names(1);
  names.reserve("wheel_2");
  names.reserve("arm");
  EXPECT_TRUE(names.taken("arm"));
  EXPECT_EQ(names.issue("arm"), "arm_1");
  EXPECT_EQ(names.issue_numbered("wheel"), "wheel_1");
  // The reserved "wheel_2" is stepped over. Numbered issues leave the bare "wheel" free for the
  // next call.
  EXPECT_EQ(names.issue_numbered("wheel"), "wheel_3");
  EXPECT_EQ(names.issue("wheel"), "wheel");
  EXPECT_EQ(names.issue("wheel"), "wheel_4");
}

TEST(UniqueNames, FirstFreeNameAsksTheCallersRecord) {
  const std::map<std::string, std::string> owner = {{"a.stl", "l1"}, {"a_2.stl", "l2"}};
  // The inner lambda copies the link because it outlives this call's argument. A file owned by the
  // asking link counts as free, so l1 gets "a" back while l3 passes two held names.
  const auto held_by_another = [&](const std::string& link) {
    return [&owner, link](const std::string& stem) {
      const auto it = owner.find(stem + ".stl");
      return it != owner.end() && it->second != link;
    };
  };
  EXPECT_EQ(first_free_name("a", 2, held_by_another("l1")), "a");
  EXPECT_EQ(first_free_name("a", 2, held_by_another("l2")), "a_2");
  EXPECT_EQ(first_free_name("a", 2, held_by_another("l3")), "a_3");
  EXPECT_EQ(first_free_name("b", 2, held_by_another("l3")), "b");
}

}  // namespace
}  // namespace kinemora
