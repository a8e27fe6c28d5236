// Spanning-tree enforcement and the remapping of raw-part facts onto links.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <sstream>

#include "kinemora/pipeline/remap.hpp"
#include "kinemora/pipeline/spanning_tree.hpp"
#include "pipeline/fixtures.hpp"

namespace kinemora::pipeline {
namespace {

Parts parts_named(const std::vector<std::string>& names) {
  Parts parts;
  double x = 0.0;
  for (const auto& n : names) {
    parts.push_back(testing::box_part({n, {x, 0, 0}, {x + 1, 1, 1}}));
    x += 2.0;
  }
  return parts;
}

// "P>C r0.9" : parent, child, kind letter (r revolute, f fixed, p prismatic),
// confidence; a trailing "m" adds a mimic coupling. Each joint gets the id
// "j<k>" as its source and axis (k, 0, 1).
Joints parse(const std::vector<std::string>& specs) {
  Joints out;
  for (std::size_t k = 0; k < specs.size(); ++k) {
    const std::string& s = specs[k];
    const auto gt = s.find('>');
    const auto sp = s.find(' ');
    JointPrediction j;
    j.parent = s.substr(0, gt);
    j.child = s.substr(gt + 1, sp - gt - 1);
    const char kind = s[sp + 1];
    j.kind = kind == 'r' ? JointKind::REVOLUTE : kind == 'p' ? JointKind::PRISMATIC : JointKind::FIXED;
    j.confidence = std::stod(s.substr(sp + 2));
    if (s.back() == 'm') j.mimic = std::make_pair(std::string("lead"), 1.0);
    j.source = "j" + std::to_string(k);
    j.axis = Triple{static_cast<double>(k), 0.0, 1.0};
    out.push_back(j);
  }
  return out;
}

// "P>C:id" per joint, in order.
std::string shown(const Joints& joints) {
  std::string out;
  for (const auto& j : joints) out += (out.empty() ? "" : " ") + j.parent + ">" + j.child + ":" + j.source;
  return out;
}

// One root, one parent per part, every part reached, no joint to a missing
// part or to itself.
void expect_rooted_tree(const Parts& parts, const Joints& tree) {
  std::set<std::string> names;
  for (const auto& p : parts) names.insert(p.mesh.name);
  std::map<std::string, std::vector<std::string>> children;
  std::map<std::string, int> parents;
  for (const auto& j : tree) {
    EXPECT_TRUE(names.count(j.parent) && names.count(j.child) && j.parent != j.child) << j.parent << ">" << j.child;
    EXPECT_EQ(++parents[j.child], 1) << j.child;
    children[j.parent].push_back(j.child);
  }
  if (names.empty()) return;
  std::vector<std::string> roots;
  for (const auto& n : names)
    if (!parents.count(n)) roots.push_back(n);
  ASSERT_EQ(roots.size(), 1u);
  std::set<std::string> seen{roots[0]};
  std::deque<std::string> queue{roots[0]};
  while (!queue.empty()) {
    const std::string u = queue.front();
    queue.pop_front();
    for (const auto& c : children[u])
      if (seen.insert(c).second) queue.push_back(c);
  }
  EXPECT_EQ(seen, names);
}

TEST(SpanningTree, AnyJointSetBecomesARootedTreePlusLoopJoints) {
  struct Case {
    const char* what;
    std::vector<std::string> parts;
    std::vector<std::string> joints;
    std::string tree;
    std::string cuts;
    bool rebuilt;
  };
  const std::string island = std::string(kIslandSource);
  const std::vector<Case> cases = {
      {"no parts", {}, {"A>B r0.9"}, "", "", true},
      {"one part", {"A"}, {}, "", "", false},
      {"clean chain kept as given", {"A", "B", "C"}, {"B>C f1", "A>B r0.5"}, "B>C:j0 A>B:j1", "", false},
      {"joint to a missing part dropped", {"A", "B", "C"}, {"A>B r0.9", "B>C r0.9", "C>X r0.9"},
       "B>A:j0 B>C:j1", "", true},
      {"self-joint dropped", {"A", "B"}, {"A>A r0.9", "A>B r0.9"}, "A>B:j1", "", true},
      {"duplicate pair, equal weight: first stays", {"A", "B"}, {"A>B r0.9", "B>A r0.9"}, "A>B:j0", "B>A:j1", true},
      {"movable outranks fixed", {"A", "B"}, {"A>B f1", "A>B r0.1"}, "A>B:j1", "A>B:j0", true},
      {"triangle cuts its weakest", {"A", "B", "C"}, {"A>B r0.9", "B>C r0.8", "C>A r0.7"},
       "B>A:j0 B>C:j1", "C>A:j2", true},
      {"star turned away from its hub", {"A", "B", "C", "H"}, {"A>H r0.9", "B>H r0.9", "C>H r0.9"},
       "H>A:j0 H>B:j1 H>C:j2", "", true},
      // A coupled joint keeps its direction while that leaves every part
      // one parent: C>B makes C the root; the second coupled joint into H
      // must turn.
      {"mimic joint keeps its direction", {"A", "B", "C"}, {"A>B r0.9", "C>B r0.9m", "A>C f0.1"},
       "C>B:j1 B>A:j0", "A>C:j2", true},
      {"two mimic joints into one part", {"A", "B", "H"}, {"A>H r0.9m", "B>H r0.9m"}, "A>H:j0 H>B:j1", "", true},
      {"equal degree: earlier part is root", {"A", "B", "C", "D"}, {"A>B r0.9", "B>C r0.9", "C>D r0.9", "D>A f0.1"},
       "B>A:j0 B>C:j1 C>D:j2", "D>A:j3", true},
      // Each part below the lone root has one parent, but C and D only reach
      // each other: a cycle cut off from the root is no tree.
      {"cycle cut off from the root", {"A", "B", "C", "D"}, {"A>B r0.9", "C>D r0.9", "D>C r0.8"},
       "A>B:j0 A>C:" + island + " C>D:j1", "D>C:j2", true},
      // Islands hang from the root of the largest group.
      {"disconnected islands", {"E", "A", "B", "C", "D"}, {"A>B r0.9", "B>C r0.9"},
       "B>A:j0 B>C:j1 B>E:" + island + " B>D:" + island, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Parts parts = parts_named(c.parts);
    const Joints given = parse(c.joints);
    const SpanningTree t = enforce_spanning_tree(parts, given);
    EXPECT_EQ(shown(t.tree), c.tree);
    EXPECT_EQ(shown(t.cuts), c.cuts);
    EXPECT_EQ(t.rebuilt, c.rebuilt);
    expect_rooted_tree(parts, t.tree);
    for (const auto& j : t.cuts) EXPECT_TRUE(j.is_loop);
    // Reversing changes only the ends: axis and the rest stay with the joint.
    for (const auto& j : t.tree) {
      EXPECT_FALSE(j.is_loop);
      if (j.source == island) {
        EXPECT_EQ(j.kind, JointKind::FIXED);
        EXPECT_DOUBLE_EQ(j.confidence, kIslandConfidence);
        continue;
      }
      const auto& g = given[std::stoul(j.source.substr(1))];
      EXPECT_EQ(j.axis, g.axis);
      EXPECT_EQ(j.kind, g.kind);
      EXPECT_EQ(std::set<std::string>({j.parent, j.child}), std::set<std::string>({g.parent, g.child}));
    }
  }
}

TEST(SpanningTree, IslandJointSitsAtTheIslandRootsCentre) {
  const Parts parts = parts_named({"A", "B", "C"});  // C spans x 4..5
  const SpanningTree t = enforce_spanning_tree(parts, parse({"A>B r0.9"}));
  ASSERT_EQ(t.tree.size(), 2u);
  EXPECT_EQ(t.tree[1].origin_xyz, (Triple{4.5, 0.5, 0.5}));
}

Parts merged(const std::vector<std::pair<std::string, std::vector<std::string>>>& links) {
  Parts parts = [&] {
    std::vector<std::string> names;
    for (const auto& l : links) names.push_back(l.first);
    return parts_named(names);
  }();
  for (std::size_t i = 0; i < links.size(); ++i) parts[i].mesh.merged_from = links[i].second;
  return parts;
}

TEST(Remap, PairsFollowTheirPartsIntoLinks) {
  const Parts parts = merged({{"A", {"A", "B"}}, {"C", {}}});
  EXPECT_TRUE(remap_pairs({}, parts).empty());
  EXPECT_EQ(remap_pairs({name_pair("A", "B")}, parts), NamePairs{});
  EXPECT_EQ(remap_pairs({name_pair("B", "C"), name_pair("A", "C")}, parts), NamePairs{name_pair("A", "C")});
  // A name nobody knows passes through.
  EXPECT_EQ(remap_pairs({name_pair("B", "Z")}, parts), NamePairs{name_pair("A", "Z")});
  // A raw name claimed by two links belongs to the later one.
  const Parts twice = merged({{"A", {"B"}}, {"C", {"B"}}});
  EXPECT_EQ(remap_pairs({name_pair("B", "A")}, twice), NamePairs{name_pair("A", "C")});
}

// Links A (with B merged in), C, D, E; loop joints of every kind the remap drops.
struct RemapFixture {
  Parts parts = merged({{"A", {"A", "B"}}, {"C", {}}, {"D", {}}, {"E", {}}});
  Joints tree = parse({"A>C r0.9", "C>D r0.9", "C>E r0.9"});
  Joints loops = [] {
    Joints l = parse({"B>D r0.9",    // -> A>D, kept
                      "A>B r0.9",    // one link
                      "D>C p0.9",    // tree pair, reversed
                      "A>D r0.5",    // same pair as the first
                      "D>E f1",      // fixed
                      "D>X r0.9",    // X gone
                      "E>B p0.4",    // -> E>A, kept
                      "B>C r0.9"});  // -> A>C, a tree pair once mapped
    l[0].origin_xyz = {1, 2, 3};
    return l;
  }();
};

TEST(Remap, LoopJointsKeepOnlyRealLoopsBetweenLiveLinks) {
  const auto [parts, tree, loops] = RemapFixture{};
  const Joints out = remap_loop_joints(loops, parts, tree);
  EXPECT_EQ(shown(out), "A>D:j0 E>A:j6");
  for (const auto& j : out) EXPECT_TRUE(j.is_loop);
  EXPECT_EQ(out[0].origin_xyz, (Triple{1, 2, 3}));
  EXPECT_EQ(out[1].kind, JointKind::PRISMATIC);
  EXPECT_EQ(out[1].axis, loops[6].axis);
  // Kept fixed, the contact that closes a loop no joint was read for yet.
  EXPECT_EQ(shown(remap_loop_joints(loops, parts, tree, true)), "A>D:j0 D>E:j4 E>A:j6");
}

// Remapped in place, the list reads as the copy does, and is put back exactly
// as it was (dropped joints, first names and order), fixed ones kept or not.
TEST(Remap, LoopJointsRemappedInPlaceReadAsCopiedAndPutBackAsTheyWere) {
  const auto [parts, tree, loops] = RemapFixture{};
  for (const bool keep_fixed : {false, true}) {
    SCOPED_TRACE(keep_fixed);
    const Joints copied = remap_loop_joints(loops, parts, tree, keep_fixed);
    EXPECT_EQ(remap_loop_joints(Joints(loops), parts, tree, keep_fixed), copied);
    Joints list = loops;
    LoopsTaken taken = remap_loop_joints_in_place(list, parts, tree, keep_fixed);
    EXPECT_EQ(list, copied);
    put_back_loop_joints(list, std::move(taken));
    EXPECT_EQ(list, loops);
  }
}

}  // namespace
}  // namespace kinemora::pipeline
