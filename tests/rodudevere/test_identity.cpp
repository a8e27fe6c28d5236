// Joint identity across revisions: each stage pairs on its own evidence,
// ties break as documented, and every result keeps the one-to-one
// invariants on random row sets.
#include <gtest/gtest.h>

#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kinemora/rodudevere/identity.hpp"

namespace kinemora::rodudevere {
namespace {
using review::JointReview;

// A row without an axis becomes a fixed joint. The zero rotation set below means the axis numbers
// are directions in the world, which the tests of turned frames depend on.
JointReview row(const std::string& parent, const std::string& child, std::vector<double> at = {0, 0, 0},
                std::optional<std::vector<double>> axis = std::vector<double>{0, 0, 1}) {
  JointReview r;
  r.parent = parent;
  r.child = child;
  r.kind = axis ? "revolute" : "fixed";
  r.axis = std::move(axis);
  r.origin_xyz = std::move(at);
  r.origin_rpy = {0, 0, 0};
  return r;
}

// The names still matter here: name pairing comes first, so the signature cases use other names in
// the fresh rows to get as far as the signatures.
JointReview signed_row(const std::string& parent, const std::string& child, const std::string& ps,
                       const std::string& cs, std::vector<double> at = {0, 0, 0}) {
  JointReview r = row(parent, child, std::move(at));
  r.parent_sig = ps;
  r.child_sig = cs;
  return r;
}

// Carries the names of the parts in each link and leaves the signatures unset, so such rows pass
// the signature stage without a key.
JointReview parts_row(const std::string& parent, const std::string& child, std::vector<std::string> pp,
                      std::vector<std::string> cp, std::vector<double> at = {0, 0, 0}) {
  JointReview r = row(parent, child, std::move(at));
  r.parent_parts = std::move(pp);
  r.child_parts = std::move(cp);
  return r;
}

// Holds just what a case can write down: positions in the input lists and the stage that made the
// pair. Pointers and deltas are left out and tested separately.
struct Pairing {
  std::size_t old_index, new_index;
  std::string method;
  bool operator==(const Pairing&) const = default;
};

// Keeps the order of m.pairs, so the expected lists check the order of the result too.
std::vector<Pairing> pairings(const MatchResult& m) {
  std::vector<Pairing> out;
  for (const JointMatch& p : m.pairs) out.push_back({p.old_index, p.new_index, p.method});
  return out;
}

TEST(JointIdentity, StagesPairOnTheirOwnEvidence) {
  // tol comes last with a default, so cases that use the standard tolerances can leave it out.
  struct Case {
    const char* what;
    std::vector<JointReview> old, fresh;
    std::vector<Pairing> expected;
    MatchTolerances tol = {};
  };
  // slanted is 45 degrees from z and not of unit length. The boundary case takes its angle
  // tolerance from axis_angle_deg itself, so angle and limit are the same double and the test
  // shows that an equal value passes.
  const std::vector<double> z{0, 0, 1}, slanted{0, 1, 1};
  // Rows in the signature and constituent cases lie metres apart, so geometry cannot supply a pair
  // that an earlier stage missed. In the tie case the distances are 2, 1 and 1, and index 1 wins.
  // In the flipped case c1 matches fully once the ends are swapped and the other ends share
  // nothing, which makes one half. In the best-score case the second stored row has the same parts
  // as the fresh one and the first only two of its three child parts, so row 1 takes it.
  const std::vector<Case> cases = {
      {"name: a changed axis and origin are only recorded",
       {row("base", "arm", {0, 0, 0})},
       {row("base", "arm", {1, 0, 0}, std::vector<double>{1, 0, 0})},
       {{0, 0, "name"}}},
      {"name: of two fresh rows with one pair the first; the second is left",
       {row("base", "arm")},
       {row("base", "arm", {5, 5, 5}), row("base", "arm")},
       {{0, 0, "name"}}},
      {"name: of two stored rows the first; the second goes on by geometry",
       {row("base", "arm"), row("base", "arm", {0.01, 0, 0})},
       {row("base", "arm"), row("x", "y", {0.012, 0, 0})},
       {{0, 0, "name"}, {1, 1, "geometry"}}},
      {"signature: a re-rooted joint (names new, ends swapped) keeps its signatures",
       {signed_row("base", "arm", "s1", "s2")},
       {signed_row("arm_2", "base_2", "s2", "s1", {3, 0, 0})},
       {{0, 0, "signature"}}},
      {"signature: two identical links pair with the same doubled key",
       {signed_row("a", "b", "s", "s")},
       {signed_row("c", "d", "t", "s"), signed_row("e", "f", "s", "s", {9, 0, 0})},
       {{0, 1, "signature"}}},
      {"signature: smallest distance among candidates, lowest index on a tie",
       {signed_row("a", "b", "s1", "s2")},
       {signed_row("c", "d", "s1", "s2", {2, 0, 0}), signed_row("e", "f", "s1", "s2", {1, 0, 0}),
        signed_row("g", "h", "s1", "s2", {1, 0, 0})},
       {{0, 1, "signature"}}},
      {"signature: a signature on one link only is no key",
       {signed_row("a", "b", "s1", "")},
       {signed_row("c", "d", "s1", "", {5, 0, 0})},
       {}},
      {"constituents: a score exactly at parts_tol pairs, flipped ends count",
       {parts_row("a", "b", {"p1", "p2"}, {"c1"})},
       {parts_row("c", "d", {"c1"}, {"zz"}, {5, 0, 0})},
       {{0, 0, "constituents"}}},
      {"constituents: best score first, not row order",
       {parts_row("a", "b", {"p1"}, {"c1", "c2"}), parts_row("e", "f", {"p1"}, {"c1", "c2", "c3"})},
       {parts_row("x", "y", {"p1"}, {"c1", "c2", "c3"}, {5, 0, 0})},
       {{1, 0, "constituents"}}},
      {"geometry: a distance and an angle exactly at the tolerances pass",
       {row("a", "b", {0, 0, 0}, z)},
       {row("c", "d", {0.02, 0, 0}, slanted)},
       {{0, 0, "geometry"}},
       {0.02, axis_angle_deg(&z, &slanted), 0.5}},
      {"geometry: opposite axes are one axis; an axis-less row gates on distance",
       {row("a", "b", {0, 0, 0}, std::vector<double>{0, 0, 1}), row("a2", "b2", {1, 0, 0}, std::nullopt)},
       {row("c", "d", {0.001, 0, 0}, std::vector<double>{0, 0, -1}), row("e", "f", {1, 0, 0.01})},
       {{0, 0, "geometry"}, {1, 1, "geometry"}}},
      {"geometry: too far or turned too much is removed",
       {row("a", "b", {0, 0, 0}), row("a2", "b2", {1, 0, 0})},
       {row("c", "d", {0.03, 0, 0}), row("e", "f", {1, 0, 0}, std::vector<double>{1, 0, 0})},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MatchResult m = match_joints(c.old, c.fresh, c.tol);
    EXPECT_EQ(pairings(m), c.expected);
    // Each stored row ends in a pair or in removed, and each fresh row in a pair or in added. With
    // one stored and two fresh rows and one pair, removed is empty and added has one.
    EXPECT_EQ(m.pairs.size() + m.removed.size(), c.old.size());
    EXPECT_EQ(m.pairs.size() + m.added.size(), c.fresh.size());
  }
}

TEST(JointIdentity, PairsPointAtTheCallersRowsAndRecordTheirDeltas) {
  // The rows at x = 5 and x = 9 share no names, signatures or parts and are 4 m apart, so they
  // stay unpaired. The two base-arm rows stand at different indices, which shows a mixed-up index.
  const std::vector<JointReview> old = {row("base", "arm", {0, 0, 0}), row("gone", "x", {5, 0, 0})};
  const std::vector<JointReview> fresh = {row("new", "y", {9, 0, 0}), row("base", "arm", {0, 0.005, 0},
                                                                          std::vector<double>{0, 1, 0})};
  // The result points into old and fresh, so both vectors must stay alive and keep their size
  // while it is used.
  const MatchResult m = match_joints(old, fresh);
  ASSERT_EQ(m.pairs.size(), 1u);
  EXPECT_EQ(m.pairs[0].old, &old[0]);
  EXPECT_EQ(m.pairs[0].fresh, &fresh[1]);
  EXPECT_NEAR(m.pairs[0].pos_delta, 0.005, 1e-12);
  // From z to y is 90 degrees, and the rows pair all the same: a pair made by name records its
  // deltas but is not held to the geometry tolerances.
  EXPECT_NEAR(m.pairs[0].axis_delta_deg, 90.0, 1e-9);
  EXPECT_EQ(m.new_for_old(&old[0]), &fresh[1]);
  // An equal copy has another address. The lookup goes by address and not by value, so the copy is
  // not found.
  const JointReview same_value = old[0];
  EXPECT_EQ(m.new_for_old(&same_value), nullptr);
  EXPECT_EQ(m.removed, std::vector<const JointReview*>{&old[1]});
  EXPECT_EQ(m.added, std::vector<const JointReview*>{&fresh[0]});

  // With one side empty there is nothing to pair, and all rows of the other side come back as
  // added or removed.
  EXPECT_TRUE(match_joints(std::vector<JointReview>{}, fresh).pairs.empty());
  EXPECT_EQ(match_joints(std::vector<JointReview>{}, fresh).added.size(), 2u);
  EXPECT_EQ(match_joints(old, std::vector<JointReview>{}).removed.size(), 2u);
}

// A stored row whose joint frame a person turned writes its axis in that
// frame: the same line as a fresh row's in the world's, and it pairs by
// geometry as the robot moves, with no axis change between them.
TEST(JointIdentity, AxesCompareAsTheRobotMovesAboutThem) {
  JointReview turned = row("base", "arm", {0, 0, 0}, std::vector<double>{1, 0, 0});
  // A quarter turn about z takes (1, 0, 0) to (0, 1, 0).
  turned.origin_rpy = {0, 0, std::numbers::pi / 2};  // its x is the world's y
  const std::vector<JointReview> old = {turned};
  // The fresh rows have other names and no signatures or parts, so geometry is the one stage that
  // can pair them. At 5 mm the distance passes, which leaves the axis to decide.
  const std::vector<JointReview> along_y = {row("base2", "arm2", {0.005, 0, 0}, std::vector<double>{0, 1, 0})};
  const std::vector<JointReview> along_x = {row("base2", "arm2", {0.005, 0, 0}, std::vector<double>{1, 0, 0})};
  const MatchResult m = match_joints(old, along_y);
  // The axis numbers differ, (1, 0, 0) against (0, 1, 0), but the line in the world is the same.
  // Comparing the raw numbers would give 90 degrees and no pair.
  ASSERT_EQ(pairings(m), (std::vector<Pairing>{{0, 0, "geometry"}}));
  EXPECT_NEAR(m.pairs[0].axis_delta_deg, 0.0, 1e-9);
  // The numbers alike, the lines square to each other: no pair.
  EXPECT_TRUE(match_joints(old, along_x).pairs.empty());
}

// Random rows drawn from small pools of names, signatures, parts and
// positions, so that every stage gets work and collisions are common.
TEST(JointIdentity, InvariantsHoldOnRandomRowSets) {
  // The fixed seed makes a failure repeat with the same build. Another compiler or library may
  // draw other rows, as the distribution's algorithm and the order in which arguments are
  // evaluated are left open by the language.
  std::mt19937 rng(7);
  // The distribution includes both ends, so n - 1 keeps the result a valid index for n items.
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const auto random_row = [&]() {
    const std::string names[] = {"base", "arm", "tip", "wrist", "pin"};
    // Four x values and two z values 1 cm apart give only eight positions, so equal distances and
    // rows on the same spot are frequent.
    JointReview r = row(names[pick(5)], names[pick(5)], {pick(4) * 0.01, 0, pick(2) * 0.01});
    if (pick(3) == 0) r.axis = std::nullopt;
    if (pick(2) == 0) {
      // Three letters for each end often give equal signatures on both links, or the same two with
      // the ends swapped.
      r.parent_sig = std::string(1, static_cast<char>('a' + pick(3)));
      r.child_sig = std::string(1, static_cast<char>('a' + pick(3)));
    }
    if (pick(2) == 0) {
      // Both draws can hit the same name, so a list of parts may hold a duplicate.
      r.parent_parts = std::vector<std::string>{names[pick(5)], names[pick(5)]};
      r.child_parts = std::vector<std::string>{names[pick(5)]};
    }
    return r;
  };
  for (int trial = 0; trial < 300; ++trial) {
    // pick(8) gives 0 to 7 rows, so empty sides and sides of unequal length occur as well.
    std::vector<JointReview> old(pick(8)), fresh(pick(8));
    for (auto& r : old) r = random_row();
    for (auto& r : fresh) r = random_row();
    const MatchResult m = match_joints(old, fresh);

    // A multiset keeps repeats: a stored row that is both removed and paired would be counted
    // twice and fail the count below. A set would hide it.
    std::multiset<const JointReview*> olds(m.removed.begin(), m.removed.end());
    // Being a set, news drops a row listed twice in added. The sum of added and pairs is compared
    // with fresh.size() further down to catch that.
    std::set<const JointReview*> news(m.added.begin(), m.added.end());
    for (const JointMatch& p : m.pairs) {
      olds.insert(p.old);
      EXPECT_TRUE(news.insert(p.fresh).second) << "a fresh row used twice";
      // The index and the pointer of a pair are two ways to name one row and have to agree.
      EXPECT_EQ(p.old, &old[p.old_index]);
      EXPECT_EQ(p.fresh, &fresh[p.new_index]);
    }
    ASSERT_EQ(olds.size(), old.size());
    for (const JointReview& r : old) EXPECT_EQ(olds.count(&r), 1u);
    EXPECT_EQ(news.size(), fresh.size());
    EXPECT_EQ(m.added.size() + m.pairs.size(), fresh.size());
    // Pointers into one vector compare by position, so strictly rising addresses mean the caller's
    // order and no row listed twice.
    for (std::size_t i = 1; i < m.removed.size(); ++i) EXPECT_LT(m.removed[i - 1], m.removed[i]);
    for (std::size_t i = 1; i < m.added.size(); ++i) EXPECT_LT(m.added[i - 1], m.added[i]);
    // Same input, same pairs in the same order: a result that hung on hash order or on leftover
    // state would differ.
    EXPECT_EQ(pairings(match_joints(old, fresh)), pairings(m));
  }
}

}  // namespace
}  // namespace kinemora::rodudevere
