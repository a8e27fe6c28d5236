/*
 * Checks the two filters that take parts out of an assembly by shape: one for solids flat along a
 * world axis, one for later copies of a part at the same place. The cases stretch and shift a unit
 * box into slabs, and each result is compared by name, the kept parts in their order as well as
 * the dropped ones. Several sizes lie exactly at a tolerance, so the tables also fix which side of
 * a limit counts.
 */
#include "kinemora/ingest/dedupe.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "ingest/mesh_fixtures.hpp"

namespace {

using kinemora::AssemblyPart;
using kinemora::ingest::drop_coincident_duplicates;
using kinemora::ingest::drop_degenerate_solids;
namespace fx = kinemora::testing;

std::vector<std::string> names_of(const std::vector<AssemblyPart>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.mesh.name);
  return out;
}

// A box of the given size per axis.
AssemblyPart slab(const std::string& name, double sx, double sy, double sz, std::array<double, 3> at = {0, 0, 0}) {
  auto p = fx::box_part(name, {0, 0, 0}, 1.0);
  // The unit box has its low corner at the origin, so scaling first and shifting after puts the
  // slab's low corner at the given place, with the shift itself unscaled.
  for (Eigen::Index r = 0; r < p.mesh.vertices.rows(); ++r) {
    p.mesh.vertices(r, 0) = at[0] + p.mesh.vertices(r, 0) * sx;
    p.mesh.vertices(r, 1) = at[1] + p.mesh.vertices(r, 1) * sy;
    p.mesh.vertices(r, 2) = at[2] + p.mesh.vertices(r, 2) * sz;
  }
  return p;
}

AssemblyPart named_empty(const std::string& name) {
  AssemblyPart p;
  p.mesh.name = name;
  return p;
}

TEST(DropDegenerateSolids, DropsPartsFlatAlongAWorldAxisButNeverEmptiesTheList) {
  struct Case {
    std::vector<AssemblyPart> parts;
    std::vector<std::string> kept, dropped;
  };
  auto tilted = slab("tilted", 1.0, 1.0, 0.00005);
  // Turn the thin plate 45 degrees about x, then about z: thick on every axis.
  for (Eigen::Index r = 0; r < tilted.mesh.vertices.rows(); ++r) {
    // Both old values are read before either is overwritten, as each new one needs both. The plate
    // ends about 0.7 thick in z, so its 0.00005 shows along no world axis.
    const double y = tilted.mesh.vertices(r, 1), z = tilted.mesh.vertices(r, 2);
    tilted.mesh.vertices(r, 1) = (y - z) / std::sqrt(2.0);
    tilted.mesh.vertices(r, 2) = (y + z) / std::sqrt(2.0);
    const double x = tilted.mesh.vertices(r, 0), y2 = tilted.mesh.vertices(r, 1);
    tilted.mesh.vertices(r, 0) = (x - y2) / std::sqrt(2.0);
    tilted.mesh.vertices(r, 1) = (x + y2) / std::sqrt(2.0);
  }
  // 0.00005 counts as flat and 0.0001 does not. A part without vertices is not flat either, and
  // keeping ghost is enough to leave the list non-empty, so a is dropped.
  const std::vector<Case> cases = {
      {{}, {}, {}},
      {{slab("body", 1, 1, 1), slab("sheet", 1, 1, 0.00005), slab("edge", 0.0001, 1, 1)},
       {"body", "edge"},
       {"sheet"}},
      {{slab("a", 1, 1, 0.00005), slab("b", 0.00001, 1, 1)}, {"a", "b"}, {}},  // all flat: input back
      {{slab("a", 1, 1, 0.00005), named_empty("ghost")}, {"ghost"}, {"a"}},
      {{tilted}, {"tilted"}, {}},
  };
  for (const auto& c : cases) {
    const auto result = drop_degenerate_solids(c.parts);
    EXPECT_EQ(names_of(result.kept), c.kept);
    EXPECT_EQ(result.dropped, c.dropped);
  }
}

TEST(DropCoincidentDuplicates, DropsLaterCopiesAtTheSamePlaceOnly) {
  struct Case {
    std::vector<AssemblyPart> parts;
    std::vector<std::string> kept, dropped;
    kinemora::ingest::DuplicateTolerances tol;
  };
  auto finer = slab("finer", 1, 1, 1);  // same place, one more vertex: never a duplicate
  // conservativeResize keeps the eight rows but leaves the ninth unset, so it is filled at once;
  // repeating a corner leaves the bounding box as it was.
  finer.mesh.vertices.conservativeResize(9, 3);
  finer.mesh.vertices.row(8) = finer.mesh.vertices.row(0);
  const std::vector<Case> cases = {
      {{}, {}, {}, {}},
      {{slab("a", 1, 1, 1), slab("b", 1, 1, 1), named_empty("e"), named_empty("e2")}, {"a", "e", "e2"}, {"b"}, {}},
      {{slab("w1", 1, 1, 1, {0, 0, 0}), slab("w2", 1, 1, 1, {2, 0, 0}), slab("w3", 1, 1, 1, {0, 2, 0}),
        slab("w4", 1, 1, 1, {2, 2, 0})},
       {"w1", "w2", "w3", "w4"},
       {},
       {}},
      {{slab("a", 1, 1, 1), finer}, {"a", "finer"}, {}, {}},
      // Chain: b is within 1 mm of a and dropped; c is within 1 mm of b only and stays.
      {{slab("a", 1, 1, 1), slab("b", 1, 1, 1, {0.0006, 0, 0}), slab("c", 1, 1, 1, {0.0012, 0, 0})},
       {"a", "c"},
       {"b"},
       {}},
      // Strict tests: a distance equal to the tolerance is not coincident.
      {{slab("a", 1, 1, 1), slab("b", 1, 1, 1, {0.5, 0, 0})}, {"a", "b"}, {}, {.centroid_tol = 0.5}},
      {{slab("a", 1, 1, 1), slab("b", 1, 1, 1, {0.25, 0, 0})}, {"a"}, {"b"}, {.centroid_tol = 0.5}},
      {{slab("a", 1, 1, 1), slab("b", 1, 1, 1.5)}, {"a", "b"}, {}, {.centroid_tol = 1.0, .bbox_tol = 0.5}},
      {{slab("a", 1, 1, 1), slab("b", 1, 1, 1.25)}, {"a"}, {"b"}, {.centroid_tol = 1.0, .bbox_tol = 0.5}},
  };
  for (const auto& c : cases) {
    // Of two coincident parts the earlier one stays. The sizes 0.5 and 0.25 are exact in binary,
    // so the equal-to-tolerance cases reach the filter unrounded.
    const auto result = drop_coincident_duplicates(c.parts, c.tol);
    EXPECT_EQ(names_of(result.kept), c.kept);
    EXPECT_EQ(result.dropped, c.dropped);
  }
}

}  // namespace
