// Left and right limbs hung alike: the robot's mirror found from its parts,
// and a side the contact tree hung unlike its twin hung again as the twin;
// a part hung from its own copy hung as the copy is, mirror or none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/joints/contact_walk.hpp"
#include "kinemora/joints/mirror_tree.hpp"
#include "kinemora/joints/repeat_copy.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::joints {
namespace {

using features::ContactEdge;
using features::ContactTree;
using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

TriMesh mm(const TriMesh& m) { return shapes::from_millimetres(m); }

// A pin bore along z at (x, y).
TriMesh bore(double x, double y) { return shapes::translated(shapes::open_tube(1.0, 10.0, 24), Vec3(x, y, 0.0)); }

// Parts, millimetres: 0 a body across the plane y = 0, then each leg of
// hip, shin and foot running along x, pinned at x = 40 and x = 80: 1-3 the
// left leg (y = 50), 4-6 the right (y = -50). `right_shin` stretches the
// right shin and its foot: a robot whose two sides differ.
std::vector<TriMesh> legs(double right_shin = 40.0) {
  const auto leg = [](double y, double shin) {
    const double knee = 40.0, ankle = knee + shin;
    return std::vector<TriMesh>{
        shapes::concatenate({shapes::box_between({0, y - 8, -6}, {knee + 2, y + 8, 6}), bore(knee, y)}),
        shapes::concatenate({shapes::box_between({knee - 2, y - 5, -4}, {ankle + 2, y + 5, 4}), bore(knee, y),
                             bore(ankle, y)}),
        shapes::concatenate({shapes::box_between({ankle - 2, y - 12, -3}, {ankle + 30, y + 12, 3}), bore(ankle, y)})};
  };
  std::vector<TriMesh> parts{shapes::box_between({-30, -70, -10}, {0, 70, 10})};
  for (const TriMesh& m : leg(50.0, 40.0)) parts.push_back(m);
  for (const TriMesh& m : leg(-50.0, right_shin)) parts.push_back(m);
  for (auto& p : parts) p = mm(p);
  return parts;
}

ContactEdge edge(std::int64_t p, std::int64_t c, double d = 0.0002) { return ContactEdge{p, c, {0.0, 0.0, 0.0}, d}; }

std::vector<std::pair<std::int64_t, std::int64_t>> pairs(const std::vector<ContactEdge>& edges) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const ContactEdge& e : edges) out.emplace_back(e.parent_index, e.child_index);
  return out;
}

// The left foot hangs from its shin; the right foot from the hip it brushes,
// its own ankle pin left out as a loop.
ContactTree right_foot_on_hip() {
  ContactTree t;
  t.root = 0;
  t.edges = {edge(0, 1), edge(0, 4), edge(1, 2), edge(4, 5), edge(4, 6), edge(2, 3)};
  t.loops = {edge(5, 6)};
  return t;
}

// The right foot hung from the left foot it is pressed against (as a closed
// gripper's fingertips are), its own ankle left out as a loop.
ContactTree right_foot_on_left_foot() {
  ContactTree t;
  t.root = 0;
  t.edges = {edge(0, 1), edge(0, 4), edge(1, 2), edge(4, 5), edge(2, 3), edge(3, 6)};
  t.loops = {edge(5, 6)};
  return t;
}

TEST(MirrorTree, FindsTheRobotsMirrorAndEachPartsTwin) {
  const MirrorTwins m = mirror_twins(legs());
  ASSERT_TRUE(m.found);
  EXPECT_NEAR(std::abs(m.normal[1]), 1.0, 1e-6);
  EXPECT_NEAR(m.offset, 0.0, 1e-6);
  EXPECT_EQ(m.twin, (std::vector<std::int64_t>{0, 4, 5, 6, 1, 2, 3}));
  // A field of like bolts beside the body, each two of them mirror images
  // about planes of their own: the limbs still name the robot's mirror.
  std::vector<TriMesh> bolted = legs();
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 9; ++k)
      bolted.push_back(mm(shapes::box_between({200.0 + 6 * i, 100.0 + 6 * k, 0}, {202.0 + 6 * i, 102.0 + 6 * k, 2})));
  const MirrorTwins amid_bolts = mirror_twins(bolted);
  ASSERT_TRUE(amid_bolts.found);
  EXPECT_NEAR(std::abs(amid_bolts.normal[1]), 1.0, 1e-6);
  std::vector<std::int64_t> want{0, 4, 5, 6, 1, 2, 3};
  want.resize(bolted.size(), -1);
  EXPECT_EQ(amid_bolts.twin, want);
  // The same parts with one side changed mirror only the hips: too few.
  const MirrorTwins lopsided = mirror_twins(legs(60.0));
  EXPECT_FALSE(lopsided.found);
  EXPECT_EQ(lopsided.twin, std::vector<std::int64_t>(7, -1));
}

TEST(MirrorTree, EveryTwinOfAManyPartRobotIsFound) {
  // Two mirrored walls of 520 small cubes each beside the legs (far enough
  // apart that no two cubes but twins propose a plane near the robot's):
  // more parts than the search draws samples for at once, far more small
  // ones than large, and the body, many times their size, across the plane.
  std::vector<TriMesh> parts = legs();
  const std::size_t first = parts.size();
  constexpr int kColumns = 26, kLayers = 20;
  for (const double y : {100.0, -102.0})
    for (int i = 0; i < kColumns; ++i)
      for (int k = 0; k < kLayers; ++k)
        parts.push_back(mm(shapes::box_between({200.0 + 20 * i, y, 20.0 * k}, {202.0 + 20 * i, y + 2, 20.0 * k + 2})));
  const MirrorTwins m = mirror_twins(parts);
  ASSERT_TRUE(m.found);
  EXPECT_NEAR(std::abs(m.normal[1]), 1.0, 1e-6);
  std::vector<std::int64_t> want{0, 4, 5, 6, 1, 2, 3};
  const auto wall = static_cast<std::int64_t>(kColumns * kLayers);
  for (std::int64_t k = 0; k < 2 * wall; ++k)
    want.push_back(static_cast<std::int64_t>(first) + (k < wall ? k + wall : k - wall));
  EXPECT_EQ(m.twin, want);
}

TEST(MirrorTree, SideHungUnlikeItsTwinIsHungAsTheTwin) {
  const std::vector<TriMesh> parts = legs();
  int swaps = -1;
  const ContactTree out = mirror_tree(right_foot_on_hip(), parts, 0.01, &swaps);
  EXPECT_EQ(swaps, 1);
  {
    // The parts' shapes are measured side by side: the tree is the one a single thread makes.
    const testing::ScopedEnv one("KINEMORA_THREADS", "1");
    EXPECT_EQ(mirror_tree(right_foot_on_hip(), parts, 0.01), out);
  }
  EXPECT_EQ(out.root, 0);
  EXPECT_EQ(pairs(out.edges), (std::vector<std::pair<std::int64_t, std::int64_t>>{
                                  {0, 1}, {0, 4}, {1, 2}, {4, 5}, {2, 3}, {5, 6}}));
  // The contact the right foot hung by is a loop now, shallow end first.
  EXPECT_EQ(pairs(out.loops), (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 6}}));
  // The same the other way round: the left side hung wrong, the right right.
  ContactTree left_wrong;
  left_wrong.root = 0;
  left_wrong.edges = {edge(0, 1), edge(0, 4), edge(1, 2), edge(1, 3), edge(4, 5), edge(5, 6)};
  left_wrong.loops = {edge(2, 3)};
  const ContactTree fixed = mirror_tree(left_wrong, parts, 0.01, &swaps);
  EXPECT_EQ(swaps, 1);
  EXPECT_EQ(pairs(fixed.edges), (std::vector<std::pair<std::int64_t, std::int64_t>>{
                                    {0, 1}, {0, 4}, {1, 2}, {4, 5}, {2, 3}, {5, 6}}));
}

TEST(MirrorTree, APartHungFromItsOwnTwinHangsOnItsOwnSide) {
  const ContactTree on_twin = right_foot_on_left_foot();
  int swaps = -1;
  const ContactTree out = mirror_tree(on_twin, legs(), 0.01, &swaps);
  EXPECT_EQ(swaps, 1);
  EXPECT_EQ(pairs(out.edges), (std::vector<std::pair<std::int64_t, std::int64_t>>{
                                  {0, 1}, {0, 4}, {1, 2}, {4, 5}, {2, 3}, {5, 6}}));
  EXPECT_EQ(pairs(out.loops), (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 6}}));
  // Its own ankle not touching: nothing else to hang by, the tree stays.
  ContactTree apart = on_twin;
  apart.loops = {edge(5, 6, 0.005)};
  EXPECT_EQ(mirror_tree(apart, legs(), 0.01, &swaps), apart);
  EXPECT_EQ(swaps, 0);
}

TEST(MirrorTree, TreesLeftAsTheyWere) {
  int swaps = -1;
  // Sides already alike.
  ContactTree alike;
  alike.root = 0;
  alike.edges = {edge(0, 1), edge(0, 4), edge(1, 2), edge(4, 5), edge(2, 3), edge(5, 6)};
  alike.loops = {edge(4, 6)};
  EXPECT_EQ(mirror_tree(alike, legs(), 0.01, &swaps), alike);
  EXPECT_EQ(swaps, 0);
  // A robot whose sides differ keeps the tree its contacts made.
  EXPECT_EQ(mirror_tree(right_foot_on_hip(), legs(60.0), 0.01, &swaps), right_foot_on_hip());
  EXPECT_EQ(swaps, 0);
  // The image of the left ankle is no contact at all: nothing to hang by.
  ContactTree no_contact = right_foot_on_hip();
  no_contact.loops.clear();
  no_contact.loops.push_back(edge(3, 6));
  EXPECT_EQ(mirror_tree(no_contact, legs(), 0.01, &swaps), no_contact);
  EXPECT_EQ(swaps, 0);
}

TEST(MirrorTree, APartHungFromItsCopyHangsFromTheCopyOfItsHolder) {
  // The right knee and ankle each drawn 8 mm apart along their pins: the
  // robot's mirror no longer pairs the sides, and the right foot hangs from
  // the left foot it is pressed against.
  std::vector<TriMesh> parts = legs();
  for (const std::size_t k : {5, 6}) parts[k] = shapes::translated(parts[k], Vec3(0.0, 0.0, 0.008));
  parts[6] = shapes::translated(parts[6], Vec3(0.0, 0.0, 0.008));
  ASSERT_FALSE(mirror_twins(parts).found);
  const ContactTree on_twin = right_foot_on_left_foot();
  int swaps = -1;
  EXPECT_EQ(mirror_tree(on_twin, parts, 0.01, &swaps), on_twin);
  EXPECT_EQ(swaps, 0);
  const ContactTree out = hang_like_copies(on_twin, parts, 0.01, &swaps);
  EXPECT_EQ(swaps, 1);
  EXPECT_EQ(pairs(out.edges), (std::vector<std::pair<std::int64_t, std::int64_t>>{
                                  {0, 1}, {0, 4}, {1, 2}, {4, 5}, {2, 3}, {5, 6}}));
  EXPECT_EQ(pairs(out.loops), (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 6}}));
  // Left as they are: the foot's own ankle not touching; the part it touches
  // no copy of the shin its twin hangs from (the left hip); a tree already
  // hung alike.
  ContactTree apart = on_twin;
  apart.loops = {edge(5, 6, 0.005)};
  ContactTree on_hip = on_twin;
  on_hip.loops = {edge(1, 6)};
  ContactTree alike;
  alike.root = 0;
  alike.edges = {edge(0, 1), edge(0, 4), edge(1, 2), edge(4, 5), edge(2, 3), edge(5, 6)};
  alike.loops = {edge(3, 6)};
  for (const ContactTree& t : {apart, on_hip, alike}) {
    EXPECT_EQ(hang_like_copies(t, parts, 0.01, &swaps), t);
    EXPECT_EQ(swaps, 0);
  }
}

// A field of like boxes laid out as the many-parts benchmark lays them: rows
// along x of boxes a little longer in some columns, each touching or
// overlapping its neighbours. The tree hangs each box from the one before
// it along y, the first row's from the one before along x, each layer's
// first box from the layer below; every other neighbour touches as a loop.
ContactTree field_tree(int nx, int ny, int nz) {
  const auto index = [&](int x, int y, int z) { return static_cast<std::int64_t>((z * ny + y) * nx + x); };
  ContactTree t;
  t.root = 0;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const std::int64_t k = index(x, y, z);
        const std::int64_t below[3] = {y > 0 ? index(x, y - 1, z) : -1, x > 0 ? index(x - 1, y, z) : -1,
                                       z > 0 ? index(x, y, z - 1) : -1};
        bool hung = k == 0;
        for (const std::int64_t b : below) {
          if (b < 0) continue;
          if (!hung) t.edges.push_back(edge(b, k, 0.0));
          else t.loops.push_back(edge(b, k, 0.0));
          hung = true;
        }
      }
  return t;
}

std::vector<TriMesh> field_parts(int nx, int ny, int nz) {
  std::vector<TriMesh> parts;
  for (int k = 0; k < nx * ny * nz; ++k) {
    const int x = k % nx, y = (k / nx) % ny, z = k / (nx * ny);
    const double s = 1.0 + 0.02 * ((k * 7) % 5);
    parts.push_back(shapes::box_between(Vec3(1.1 * x, 1.1 * y, 1.0 * z), Vec3(1.1 * x + 1.1 * s, 1.1 * y + 1.1, z + 1.0)));
  }
  return parts;
}

// The re-hang as first written: after every swap the tree is walked again
// from its root and every part is asked again (the copy tests' answers
// kept, as they are pure).
ContactTree hang_like_copies_asking_every_part(const ContactTree& tree, geometry::MeshList meshes, double tol) {
  using Pair = ContactPair;
  const std::size_t n = meshes.size();
  std::map<Pair, ContactEdge> edges, loops;
  for (const ContactEdge& e : tree.edges) edges.emplace(contact_key(e.parent_index, e.child_index), e);
  std::map<std::int64_t, std::vector<std::int64_t>> touching;
  for (const ContactEdge& l : tree.loops) {
    loops.emplace(contact_key(l.parent_index, l.child_index), l);
    if (l.distance > kMirrorCloseShare * tol) continue;
    touching[l.parent_index].push_back(l.child_index);
    touching[l.child_index].push_back(l.parent_index);
  }
  const auto spread = [&](std::int64_t i) { return geometry::surface_spread(meshes[static_cast<std::size_t>(i)]); };
  const auto alike = [&](std::int64_t a, std::int64_t b) {
    const geometry::SurfaceSpread sa = spread(a), sb = spread(b);
    return sa.ok && sb.ok && std::abs(sa.area - sb.area) <= kRepeatShapeTol * std::max(sa.area, sb.area);
  };
  std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::vector<Triple>> carried;
  std::map<Pair, bool> same;
  std::set<Pair> settled;
  int made = 0;
  for (bool changed = true; changed;) {
    changed = false;
    const ContactWalk w = walk_contacts(n, tree.root, edges);
    for (const std::int64_t v : w.order) {
      const auto near = touching.find(v);
      if (v == tree.root || near == touching.end()) continue;
      const std::int64_t u = w.parent[static_cast<std::size_t>(v)];
      const std::int64_t p = u < 0 ? -1 : w.parent[static_cast<std::size_t>(u)];
      if (p < 0 || settled.count(contact_key(u, v)) || !alike(u, v) || !spread(p).ok) continue;
      for (const std::int64_t x : near->second) {
        if (x == u || x == p || settled.count(contact_key(x, v)) || !loops.count(contact_key(x, v))) continue;
        if (hangs_below(w, x, v) || w.depth[static_cast<std::size_t>(x)] < 0 || !alike(p, x)) continue;
        const auto key = std::make_tuple(u, v, p);
        if (!carried.count(key)) {
          const geometry::Vec3 c = spread(p).centre;
          carried[key] = copied_points(meshes[static_cast<std::size_t>(u)], meshes[static_cast<std::size_t>(v)],
                                       {c.x(), c.y(), c.z()});
        }
        const std::vector<Triple>& holders = carried[key];
        if (holders.empty()) break;
        const auto& pv = meshes[static_cast<std::size_t>(p)].vertices;
        const double reach = kCopyHolderShare * (pv.colwise().maxCoeff() - pv.colwise().minCoeff()).norm();
        const geometry::Vec3 cx = spread(x).centre;
        if (std::none_of(holders.begin(), holders.end(),
                         [&](const Triple& h) { return (geometry::Vec3(h[0], h[1], h[2]) - cx).norm() <= reach; }))
          continue;
        if (!same.count({p, x}))
          same[{p, x}] = one_shape(meshes[static_cast<std::size_t>(p)], meshes[static_cast<std::size_t>(x)]);
        if (!same[{p, x}]) continue;
        const Pair across = contact_key(u, v), put = contact_key(x, v);
        settled.insert({across, put});
        loops.emplace(across, edges.at(across));
        edges.erase(across);
        edges.emplace(put, loops.at(put));
        loops.erase(put);
        ++made;
        changed = true;
        break;
      }
      if (changed) break;
    }
  }
  return made == 0 ? tree : oriented_tree(n, tree.root, edges, {}, tree.loops, loops);
}

// A small seeded generator, so each random tree is the same on every run.
struct Lcg {
  std::uint64_t r;
  std::uint64_t operator()(std::uint64_t below) {
    r = r * 6364136223846793005ull + 1442695040888963407ull;
    return (r >> 33) % below;
  }
};

// The climb from a to the root, past b or not: what hangs_below must answer.
bool climbs_to(const ContactWalk& w, std::int64_t a, std::int64_t b) {
  for (; a >= 0; a = w.parent[static_cast<std::size_t>(a)])
    if (a == b) return true;
  return false;
}

TEST(ContactWalk, HangsBelowAnswersAsTheClimbToTheRoot) {
  // Trees of every shape the walks meet: long chains, bushes, and parts
  // the root does not reach (a second tree of their own, or none).
  for (const std::uint64_t seed : {1u, 2u, 3u, 4u}) {
    const std::size_t n = 80;
    Lcg next{seed};
    std::map<ContactPair, ContactEdge> edges;
    for (std::size_t k = 1; k < n; ++k) {
      if (k % 13 == 0) continue;  // a part left apart; those after it may hang from it
      // Mostly the part before (a chain), sometimes any earlier part.
      const std::int64_t holder = next(4) == 0 ? static_cast<std::int64_t>(next(k)) : static_cast<std::int64_t>(k - 1);
      edges.emplace(contact_key(holder, static_cast<std::int64_t>(k)), edge(holder, static_cast<std::int64_t>(k)));
    }
    const ContactWalk w = walk_contacts(n, 0, edges);
    ASSERT_LT(w.order.size(), n);
    for (std::int64_t a = -1; a < static_cast<std::int64_t>(n); ++a)
      for (std::int64_t b = -1; b < static_cast<std::int64_t>(n); ++b)
        ASSERT_EQ(hangs_below(w, a, b), climbs_to(w, a, b)) << seed << ": " << a << " below " << b;
  }
}

TEST(ContactWalk, AKeptWalkMovesBranchesAsAFreshWalkOfTheReHungTree) {
  // Random trees (chains, bushes, parts the root does not reach) and random
  // re-hangs of a branch from any reached part outside it, deep to shallow
  // and back: after each, the kept depths, parents, order and answers of
  // which part hangs below which must be a fresh walk's, and the marked parts
  // must come out first to last in its order.
  for (const std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    const std::size_t n = 60;
    Lcg next{seed};
    std::map<ContactPair, ContactEdge> edges;
    for (std::size_t k = 1; k < n; ++k) {
      if (k % 17 == 0) continue;
      const auto holder = static_cast<std::int64_t>(next(3) == 0 ? k - 1 : next(k));
      edges.emplace(contact_key(holder, static_cast<std::int64_t>(k)), edge(holder, static_cast<std::int64_t>(k)));
    }
    const std::int64_t root = seed % 2 == 0 ? 0 : 5;
    KeptWalk kept(walk_contacts(n, root, edges));
    std::set<std::int64_t> marked;
    for (int move = 0; move < 80; ++move) {
      const ContactWalk fresh = walk_contacts(n, root, edges);
      ASSERT_EQ(kept.order(), fresh.order) << seed << " after " << move;
      ASSERT_EQ(kept.walk().depth, fresh.depth) << seed << " after " << move;
      ASSERT_EQ(kept.walk().parent, fresh.parent) << seed << " after " << move;
      for (std::int64_t a = -1; a < static_cast<std::int64_t>(n); ++a)
        for (std::int64_t b = -1; b < static_cast<std::int64_t>(n); ++b)
          ASSERT_EQ(kept.hangs_below(a, b), hangs_below(fresh, a, b)) << seed << " after " << move << ": " << a << " below " << b;
      // Mark a few parts (unreached ones too, which never come out) and
      // take some, comparing with the first marked in the fresh order.
      for (int m = 0; m < 4; ++m) {
        const auto a = static_cast<std::int64_t>(next(n));
        kept.mark(a);
        if (fresh.depth[static_cast<std::size_t>(a)] >= 0) marked.insert(a);
      }
      for (int t = 0; t < 2; ++t) {
        const auto first = std::find_if(fresh.order.begin(), fresh.order.end(),
                                        [&](std::int64_t a) { return marked.count(a) > 0; });
        const std::int64_t want = first == fresh.order.end() ? -1 : *first;
        ASSERT_EQ(kept.take_first_marked(), want) << seed << " after " << move;
        marked.erase(want);
      }
      // A branch re-hung from a reached part outside it.
      const auto v = static_cast<std::int64_t>(next(n));
      if (v == root || fresh.depth[static_cast<std::size_t>(v)] < 0) continue;
      std::vector<std::int64_t> outside;
      for (const std::int64_t x : fresh.order)
        if (!hangs_below(fresh, x, v)) outside.push_back(x);
      const std::int64_t x = outside[next(outside.size())];
      if (x == fresh.parent[static_cast<std::size_t>(v)]) continue;
      edges.erase(contact_key(fresh.parent[static_cast<std::size_t>(v)], v));
      edges.emplace(contact_key(x, v), edge(x, v));
      kept.rehang(v, x);
    }
    // What is still marked comes out in order, then nothing.
    const ContactWalk fresh = walk_contacts(n, root, edges);
    for (const std::int64_t a : fresh.order)
      if (marked.count(a)) ASSERT_EQ(kept.take_first_marked(), a) << seed;
    EXPECT_EQ(kept.take_first_marked(), -1) << seed;
  }
}

TEST(MirrorTree, AFieldOfLikeCopiesHangsAsAskingEveryPartAfterEverySwapHangsIt) {
  // Many swaps, each walk resumed from kept refusals, the walk order kept
  // through the swaps and the copy tests asked by index: the tree must come
  // out as a walk that asks every part again after every swap hangs it.
  for (const auto& [nx, ny, nz] : {std::tuple{5, 3, 2}, std::tuple{10, 3, 1}, std::tuple{5, 4, 2}}) {
    const std::vector<TriMesh> parts = field_parts(nx, ny, nz);
    const ContactTree tree = field_tree(nx, ny, nz);
    int swaps = -1;
    const ContactTree out = hang_like_copies(tree, parts, 0.01, &swaps);
    EXPECT_GT(swaps, 0) << nx << "x" << ny << "x" << nz;
    EXPECT_EQ(out, hang_like_copies_asking_every_part(tree, parts, 0.01)) << nx << "x" << ny << "x" << nz;
  }
}

}  // namespace
}  // namespace kinemora::joints
