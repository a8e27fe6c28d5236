// Pairs exported a clearance apart, read as drawn touching: the surface
// grown back out by half the least gap, and the joint a lap hinge shows
// touching found again across the gap.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/shapes.hpp"
#include "joints/test_infer_fixtures.hpp"
#include "kinemora/features/contact_measure.hpp"
#include "kinemora/features/contact_tree.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/joints/closed_clearance.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/infer.hpp"

namespace kinemora::joints {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
using namespace testing;
namespace shapes = kinemora::geometry::shapes;

// The contact tree of a drawing of four parts, each edge as measured: the
// pair under test (0 above 1) and two blocks bolted under the first (0
// above 2 above 3), the contacts that make the drawing one that touches.
features::ContactTree measured_tree(const std::vector<geometry::MeshRef>& meshes) {
  const auto edge = [&](std::int64_t parent, std::int64_t child) {
    const features::ContactMeasurement m =
        features::pair_contact(meshes[static_cast<std::size_t>(parent)], meshes[static_cast<std::size_t>(child)]);
    return features::ContactEdge{parent, child, m.interface_xyz, m.distance};
  };
  return features::ContactTree{0, {edge(0, 1), edge(0, 2), edge(2, 3)}, {}};
}

// A box's faces move their full depth, at its edges and corners too, either
// way; a sphere's radius grows by the depth; a box wound inside out or cut
// into a triangle soup grows as the plain one does.
TEST(ClosedClearance, SurfaceMovesItsFullDepthEveryWhere) {
  const TriMesh box = shapes::box_between({0, 0, 0}, {0.03, 0.02, 0.01});
  for (const double depth : {0.001, -0.001}) {
    for (const TriMesh& drawn : {box, shapes::inverted(box), shapes::soup(box)}) {
      const geometry::Bounds b = geometry::bounds(grown_by(drawn, depth));
      EXPECT_NEAR(b.min.minCoeff(), -depth, 1e-12);
      EXPECT_NEAR((b.max - Vec3(0.03, 0.02, 0.01)).maxCoeff(), depth, 1e-12);
    }
  }
  const TriMesh ball = grown_by(shapes::uv_sphere(0.01, 24, 48), 0.002);
  for (Eigen::Index i = 0; i < ball.vertices.rows(); ++i) EXPECT_NEAR(ball.vertices.row(i).norm(), 0.012, 2e-4);
  EXPECT_EQ(grown_by(box, 0.0).vertices, box.vertices);
}

// Vertices at one position move as one, to the bit, however the mesh
// shares them: a triangle soup (every face its own corners, some of its
// zeros written -0) moves each corner as the shared mesh moves that vertex,
// and a stray vertex of NaNs on no face changes none of that.
TEST(ClosedClearance, CopiesOfOnePositionMoveAsOne) {
  for (const TriMesh& shared : {shapes::box_between({-0.01, -0.02, 0.0}, {0.03, 0.0, 0.01}),
                                shapes::uv_sphere(0.01, 12, 24)}) {
    TriMesh split = shapes::soup(shared);
    for (Eigen::Index r = 1; r < split.vertices.rows(); r += 2)
      for (int k = 0; k < 3; ++k)
        if (split.vertices(r, k) == 0.0) split.vertices(r, k) = -0.0;
    TriMesh stray = split;
    stray.vertices.conservativeResize(split.vertices.rows() + 1, 3);
    stray.vertices.row(split.vertices.rows()).setConstant(std::numeric_limits<double>::quiet_NaN());
    for (const double depth : {0.001, -0.0005}) {
      const TriMesh moved = grown_by(shared, depth);
      for (const TriMesh& drawn : {split, stray}) {
        const TriMesh grown = grown_by(drawn, depth);
        for (Eigen::Index f = 0; f < shared.faces.rows(); ++f)
          for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
              ASSERT_EQ(grown.vertices(split.faces(f, k), c), moved.vertices(shared.faces(f, k), c))
                  << "face " << f << " corner " << k;
      }
    }
  }
}

// A clearance is a small gap beside the parts: not a touch read within its
// samples' spacing, not a part standing well off its neighbour.
TEST(ClosedClearance, OnlyASmallGapBesideThePartsIsAClearance) {
  EXPECT_TRUE(closable_clearance(0.002, 0.06));
  EXPECT_FALSE(closable_clearance(0.0003, 0.06));
  EXPECT_FALSE(closable_clearance(0.03, 0.06));
  EXPECT_FALSE(closable_clearance(std::numeric_limits<double>::infinity(), 0.06));
  EXPECT_FALSE(closable_clearance(0.002, 0.0));
  // An assembly exported apart stands most of its contacts apart.
  EXPECT_TRUE(exported_with_clearance(1, 1));
  EXPECT_TRUE(exported_with_clearance(5, 10));
  EXPECT_FALSE(exported_with_clearance(4, 10));
  EXPECT_FALSE(exported_with_clearance(0, 0));
}

// An assembly's clearance read from its contacts' least gaps: its contacts'
// own clearances where most stand one; else one gap most of them share (big
// parts drawn back a millimetre, a pair that overlapped as drawn still
// touching, one standing off); parts drawn touching, their gaps spread from
// nought, share none.
TEST(ClosedClearance, AssemblyClearanceIsTheGapItsContactsShare) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::vector<ContactGap> contacts;
    double clearance;
  };
  const std::vector<Case> cases{
      {"own clearances", {{0.002, 0.06}, {0.0021, 0.06}, {0.0001, 0.06}, {inf, 0.06}}, 0.0021},
      {"shared by big parts",
       {{0.0009, 0.17}, {0.0008, 0.2}, {0.001, 0.15}, {0.0011, 0.17}, {0.0001, 0.05}, {0.014, 0.05}},
       0.001},
      {"touching", {{0.0, 0.17}, {0.00005, 0.2}, {0.0002, 0.15}, {0.0004, 0.17}, {0.0006, 0.1}}, 0.0},
      {"drawn on one plane", {{1.4e-17, 0.05}, {1.4e-17, 0.05}, {1.4e-17, 0.05}}, 0.0},
      {"none", {{inf, 0.1}}, 0.0},
      {"empty", {}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(assembly_clearance(c.contacts), c.clearance);
  }
}

// A plate standing an even gap over a block, a stud of the block reaching
// up into it (drawn overlapping there, so the pair's least gap is nought):
// the faces that face each other give the gap itself, in millimetres and
// turned off the world axes; drawn touching, nought. A facing clearance is
// closed above a touch and up to a part standing off.
TEST(ClosedClearance, FacingClearanceIsTheGapTheFacesStandApart) {
  Eigen::Isometry3d place = geometry::make_transform({0.1, -0.2, 0.05}, {0.3, 0.2, -0.4});
  place.linear() *= 1e-3;
  for (const double gap_mm : {0.0, 1.0, 2.0}) {
    SCOPED_TRACE(std::to_string(gap_mm) + " mm apart");
    const TriMesh block = geometry::transform_mesh(
        shapes::concatenate({shapes::box_between({0, 0, 0}, {40, 30, 10}),
                             shapes::box_between({18, 13, 10}, {22, 17, 10.5 + gap_mm})}),
        place);
    const TriMesh plate = geometry::transform_mesh(shapes::box_between({0, 0, 10 + gap_mm}, {40, 30, 20 + gap_mm}), place);
    const auto facing = facing_clearance(block, plate);
    ASSERT_TRUE(facing);
    EXPECT_NEAR(*facing, gap_mm * 1e-3, 1e-4);
  }
  const TriMesh far = geometry::transform_mesh(shapes::box_between({0, 0, 40}, {40, 30, 50}), place);
  EXPECT_FALSE(facing_clearance(geometry::transform_mesh(shapes::box_between({0, 0, 0}, {40, 30, 10}), place), far));
  EXPECT_TRUE(closable_facing_clearance(0.001, 0.05));
  EXPECT_FALSE(closable_facing_clearance(0.0, 0.05));
  EXPECT_FALSE(closable_facing_clearance(-0.001, 0.05));
  EXPECT_FALSE(closable_facing_clearance(0.02, 0.05));
  EXPECT_FALSE(closable_facing_clearance(std::numeric_limits<double>::quiet_NaN(), 0.05));
}

// A plate standing 3 mm over a block, a wide tongue of the block drawn sunk
// 1 mm into it: most of the plate's face that faces the block overlaps it,
// so the middle of all facing pairs reads no clearance, while the faces
// standing apart read the gap. Drawn touching beside the tongue, no face
// stands apart.
TEST(ClosedClearance, FacesStandingApartReadTheGapPastFacesSunkIntoEachOther) {
  Eigen::Isometry3d place = geometry::make_transform({0.1, -0.2, 0.05}, {0.3, 0.2, -0.4});
  place.linear() *= 1e-3;
  const auto pair = [&](double gap_mm) {
    const TriMesh block = geometry::transform_mesh(
        shapes::concatenate({shapes::box_between({0, 0, 0}, {40, 30, 10}),
                             shapes::box_between({0, 0, 10}, {40, 20, 11 + gap_mm})}),
        place);
    const TriMesh plate = geometry::transform_mesh(shapes::box_between({0, 0, 10 + gap_mm}, {40, 30, 20 + gap_mm}), place);
    return std::make_pair(block, plate);
  };
  const auto [block, plate] = pair(3.0);
  const auto all = facing_clearance(plate, block);
  EXPECT_FALSE(all && *all > kTouchingGap);
  const auto apart = facing_clearance_apart(plate, block, 0.1);
  ASSERT_TRUE(apart);
  EXPECT_NEAR(*apart, 3e-3, 1e-4);
  const auto [touching_block, touching_plate] = pair(0.0);
  EXPECT_FALSE(facing_clearance_apart(touching_plate, touching_block, 0.1));
}

// Read only for a clearance above a floor, a pair gives the facing
// clearance itself wherever that is above the floor, and none only where it
// is not: faces drawn touching or overlapping give none before anything is
// sampled, and a floor above the gap refuses it.
TEST(ClosedClearance, FacingClearanceOverAFloorIsTheClearanceWhereItCouldExceedIt) {
  Eigen::Isometry3d place = geometry::make_transform({0.1, -0.2, 0.05}, {0.3, 0.2, -0.4});
  place.linear() *= 1e-3;
  const TriMesh block = geometry::transform_mesh(shapes::box_between({0, 0, 0}, {40, 30, 10}), place);
  struct Case {
    double plate_at_mm, floor;
    bool none;
  };
  for (const Case& c : {Case{10.0, kTouchingGap, true}, Case{9.0, kTouchingGap, true}, Case{11.0, kTouchingGap, false},
                        Case{12.0, kTouchingGap, false}, Case{11.0, 0.0015, true}, Case{12.0, 0.0015, false},
                        Case{40.0, kTouchingGap, true}}) {
    SCOPED_TRACE("plate at " + std::to_string(c.plate_at_mm) + " mm, floor " + std::to_string(c.floor));
    const TriMesh plate =
        geometry::transform_mesh(shapes::box_between({0, 0, c.plate_at_mm}, {40, 30, c.plate_at_mm + 10}), place);
    const auto all = facing_clearance(block, plate);
    const auto over = facing_clearance_over(block, plate, c.floor);
    EXPECT_EQ(!over, c.none);
    if (over) {
      ASSERT_TRUE(all);
      EXPECT_EQ(*over, *all);  // the same samples, bit for bit
    } else if (all) {
      EXPECT_LE(*all, c.floor);
    }
  }
}

// A cup seated over a round boss on a base plate, turned, moved and in
// metres; drawn `apart` mm off along the boss's line, with a rib reaching
// down beside the boss to the base where asked. The ring stands round the
// boss with nothing across its line.
struct CupOverBoss {
  Eigen::Isometry3d place = geometry::make_transform({0.1, -0.2, 0.05}, {0.3, 0.2, -0.4});
  TriMesh base;
  CupOverBoss() {
    place.linear() *= 1e-3;
    base = placed(shapes::concatenate(
        {shapes::box_between({0, 0, 0}, {60, 60, 10}), shapes::translated(shapes::cylinder(15.0, 8.0, 64), Vec3(30, 30, 14))}));
  }
  TriMesh placed(const TriMesh& m) const { return geometry::transform_mesh(m, place); }
  TriMesh cup(double apart, bool rib) const {
    std::vector<TriMesh> pieces = {shapes::translated(bored_cylinder(15.3, 22.0, 8.0, 64), Vec3(30, 30, 14 + apart)),
                                   shapes::translated(shapes::cylinder(22.0, 4.0, 64), Vec3(30, 30, 20 + apart))};
    if (rib) pieces.push_back(shapes::box_between({52, 28, 11}, {56, 32, 22 + apart}));
    return placed(shapes::concatenate(pieces));
  }
  TriMesh ring() const { return placed(shapes::translated(bored_cylinder(18.0, 22.0, 8.0, 64), Vec3(30, 30, 14))); }
};

// A cup seated over a round boss, drawn apart along the boss's line (an
// exploded joint): the cup's walls stay beside the boss while its rim and
// its cap stand the seam's gap off the base and the boss's top. The seam's
// move seats it back along the line. A ring round a shaft standing apart
// across the line only, a cup with a rib standing nearer the base than the
// seam, and a seam far from the assembly's clearance show none.
TEST(ClosedClearance, SeamClosingSeatsAPartBackAcrossItsSeam) {
  const CupOverBoss f;
  const auto cup = [&](double apart, bool rib) { return f.cup(apart, rib); };
  const TriMesh& base = f.base;
  const Vec3 line = f.place.linear().col(2).normalized();
  for (const double apart : {3.0, 6.0}) {
    SCOPED_TRACE(std::to_string(apart) + " mm apart");
    const auto move = seam_closing(cup(apart, false), base, apart * 1e-3);
    ASSERT_TRUE(move);
    EXPECT_NEAR(move->norm(), apart * 1e-3, 2e-4);
    EXPECT_GT(-move->normalized().dot(line), std::cos(2.0 * M_PI / 180.0));
  }
  EXPECT_FALSE(seam_closing(cup(3.0, true), base, 0.003));
  EXPECT_FALSE(seam_closing(cup(3.0, false), base, 0.008));
  const TriMesh ring = f.ring();
  EXPECT_FALSE(seam_closing(ring, base, 0.003));
}

// A pair's own seam: the even gap the faces across its joint stand apart by,
// also where a rib reaching across makes its least gap a millimetre and where
// the seam is wider than the facing reach of a clearance; never one wider than
// the reach asked, none below the least asked, and none for a ring whose only
// faces near the other part are walls round its boss (their normals cancel).
TEST(ClosedClearance, OwnSeamGapIsTheEvenGapAcrossTheJoint) {
  const CupOverBoss f;
  const auto cup = [&](double apart, bool rib) { return f.cup(apart, rib); };
  const TriMesh& base = f.base;
  for (const double apart : {6.0, 15.0})
    for (const bool rib : {false, true}) {
      SCOPED_TRACE(std::to_string(apart) + " mm apart" + (rib ? ", a rib reaching across" : ""));
      const auto gap = own_seam_gap(cup(apart, rib), base, 0.002, 0.02);
      ASSERT_TRUE(gap);
      EXPECT_NEAR(*gap, apart * 1e-3, 3e-4);
    }
  const auto within = own_seam_gap(cup(15.0, false), base, 0.002, 0.01);
  EXPECT_TRUE(!within || *within <= 0.01);
  EXPECT_FALSE(own_seam_gap(cup(6.0, false), base, 0.008, 0.02));
  const TriMesh ring = f.ring();
  EXPECT_FALSE(own_seam_gap(ring, base, 0.001, 0.02));
}

// A plate standing an even gap over a block, drawn plain, wound inside out
// or turned and in millimetres: its own seam is that gap wherever the least
// gap asked lies below it, however near, and the seam seats it back down;
// asked for more than the gap, none. Blocks side by side (their faces along
// one another, none turned across a gap) show no seam, nor a seam to close.
TEST(ClosedClearance, FlatFacesStandingApartGiveTheirSeam) {
  const double gap = 3.0;  // mm
  Eigen::Isometry3d turned = geometry::make_transform({0.1, -0.2, 0.05}, {0.3, 0.2, -0.4});
  turned.linear() *= 1e-3;
  Eigen::Isometry3d plain = Eigen::Isometry3d::Identity();
  plain.linear() *= 1e-3;
  struct Case {
    const char* name;
    Eigen::Isometry3d place;
    bool inverted;
  };
  for (const Case& c : {Case{"plain", plain, false}, Case{"wound inside out", plain, true},
                        Case{"turned", turned, false}, Case{"turned, inside out", turned, true}}) {
    SCOPED_TRACE(c.name);
    const auto placed = [&](const TriMesh& m) {
      return geometry::transform_mesh(c.inverted ? shapes::inverted(m) : m, c.place);
    };
    const TriMesh block = placed(shapes::box_between({0, 0, 0}, {40, 30, 10}));
    const TriMesh plate = placed(shapes::box_between({0, 0, 10 + gap}, {40, 30, 20 + gap}));
    for (const double least_mm : {1.0, 2.9}) {
      const auto seam = own_seam_gap(plate, block, least_mm * 1e-3, 0.02);
      ASSERT_TRUE(seam) << least_mm << " mm least";
      EXPECT_NEAR(*seam, gap * 1e-3, 1e-6);
    }
    EXPECT_FALSE(own_seam_gap(plate, block, 3.1e-3, 0.02));
    const auto move = seam_closing(plate, block, gap * 1e-3);
    ASSERT_TRUE(move);
    EXPECT_NEAR(move->norm(), gap * 1e-3, 1e-6);
    EXPECT_GT(-move->normalized().dot(c.place.linear().col(2).normalized()), std::cos(1.0 * M_PI / 180.0));
    const TriMesh beside = placed(shapes::box_between({40, 0, 0}, {80, 30, 10}));
    EXPECT_FALSE(own_seam_gap(beside, block, 0.5e-3, 0.02));
    EXPECT_FALSE(seam_closing(beside, block, gap * 1e-3));
  }
}

// A block standing over a floor beside a wall, both faces across the same
// gap: its seam's normals, a large face down and a smaller one sideways,
// average short of one way, and the block is seated back down on the face
// it lay on most, the floor. Drawn turned and in metres, and wound inside out.
TEST(ClosedClearance, SeamOfTwoFacesAtOneGapSeatsOnTheFullerFace) {
  const double gap = 3.0;  // mm
  Eigen::Isometry3d place = geometry::make_transform({0.1, -0.2, 0.05}, {0.3, 0.2, -0.4});
  place.linear() *= 1e-3;
  for (const bool inverted : {false, true}) {
    SCOPED_TRACE(inverted ? "wound inside out" : "plain");
    const auto placed = [&](const TriMesh& m) { return geometry::transform_mesh(inverted ? shapes::inverted(m) : m, place); };
    const TriMesh floor_and_wall = placed(shapes::concatenate(
        {shapes::box_between({0, 0, 0}, {60, 40, 10}), shapes::box_between({60, 0, 0}, {70, 40, 40})}));
    const TriMesh block = placed(shapes::box_between({0, 0, 10 + gap}, {60 - gap, 40, 24 + gap}));
    const auto move = seam_closing(block, floor_and_wall, gap * 1e-3);
    ASSERT_TRUE(move);
    EXPECT_NEAR(move->norm(), gap * 1e-3, 1e-4);
    EXPECT_GT(-move->normalized().dot(place.linear().col(2).normalized()), std::cos(2.0 * M_PI / 180.0));
  }
}

// Two seams of a block near one gap, down onto a floor and sideways to a wall
// a little further off: every move that passes is given, the one
// seam_closing takes first, the other after it.
TEST(ClosedClearance, SeamClosingsGiveEverySeamThatPassesTheChosenFirst) {
  Eigen::Isometry3d place = geometry::make_transform({0.1, -0.2, 0.05}, {0.3, 0.2, -0.4});
  place.linear() *= 1e-3;
  const auto placed = [&](const TriMesh& m) { return geometry::transform_mesh(m, place); };
  const TriMesh floor_and_wall = placed(shapes::concatenate(
      {shapes::box_between({0, 0, 0}, {60, 40, 10}), shapes::box_between({60, 0, 0}, {70, 40, 40})}));
  const TriMesh block = placed(shapes::box_between({0, 0, 13}, {56.4, 40, 35}));
  const std::vector<Vec3> moves = seam_closings(block, floor_and_wall, 3e-3);
  ASSERT_EQ(moves.size(), 2u);
  const auto first = seam_closing(block, floor_and_wall, 3e-3);
  ASSERT_TRUE(first);
  EXPECT_EQ(moves.front(), *first);
  const Vec3 down = -place.linear().col(2).normalized(), sideways = place.linear().col(0).normalized();
  const auto along = [](const Vec3& move, const Vec3& way) { return move.normalized().dot(way) > std::cos(2.0 * M_PI / 180.0); };
  EXPECT_TRUE((along(moves[0], down) && along(moves[1], sideways)) || (along(moves[0], sideways) && along(moves[1], down)));
  for (const Vec3& m : moves) EXPECT_NEAR(m.norm(), along(m, down) ? 3e-3 : 3.6e-3, 1e-4);
  EXPECT_TRUE(seam_closings(placed(shapes::box_between({80, 0, 0}, {120, 40, 10})), floor_and_wall, 3e-3).empty());
}

// The clearance a pair is read closed by: the even gap its faces stand apart
// by where a spot drawn nearer (a rib reaching across) makes the least gap a
// touch; the least gap where the faces stand apart wider than the facing
// reach sees; none for parts drawn touching or standing well off.
TEST(ClosedClearance, PairClearanceIsTheFacingGapElseTheLeastGap) {
  Eigen::Isometry3d place = geometry::make_transform({0.1, -0.2, 0.05}, {0.3, 0.2, -0.4});
  place.linear() *= 1e-3;
  const auto at = [&](const TriMesh& m) { return geometry::transform_mesh(m, place); };
  const TriMesh block = at(shapes::box_between({0, 0, 0}, {40, 30, 10}));
  struct Case {
    const char* what;
    TriMesh a, b;
    double clearance_mm;  // negative: none
  };
  const std::vector<Case> cases = {
      {"faces 2 mm apart, a rib touching",
       at(shapes::concatenate({shapes::box_between({0, 0, 0}, {40, 30, 10}), shapes::box_between({18, 13, 10}, {22, 17, 12})})),
       at(shapes::box_between({0, 0, 12}, {40, 30, 22})), 2.0},
      // Just over the least share of the parts' size that a clearance closes
      // (1 % of their boxes' diagonal, 71 mm as they are turned), then just
      // under it: faces that near are still read.
      {"faces 0.8 mm apart, a rib touching",
       at(shapes::concatenate({shapes::box_between({0, 0, 0}, {40, 30, 10}), shapes::box_between({18, 13, 10}, {22, 17, 10.8})})),
       at(shapes::box_between({0, 0, 10.8}, {40, 30, 20.8})), 0.8},
      {"faces 0.6 mm apart, a rib touching",
       at(shapes::concatenate({shapes::box_between({0, 0, 0}, {40, 30, 10}), shapes::box_between({18, 13, 10}, {22, 17, 10.6})})),
       at(shapes::box_between({0, 0, 10.6}, {40, 30, 20.6})), -1.0},
      {"faces 8 mm apart", block, at(shapes::box_between({0, 0, 18}, {40, 30, 28})), 8.0},
      {"drawn touching", block, at(shapes::box_between({0, 0, 10}, {40, 30, 20})), -1.0},
      {"standing well off", block, at(shapes::box_between({0, 0, 40}, {40, 30, 50})), -1.0},
  };
  // A pair moved elsewhere whole (a translate, which meets the same way and
  // may be answered from what the first showed) reads as the first.
  const Vec3 shift(0.7, -0.4, 0.25);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Vec3& by : {Vec3(Vec3::Zero()), shift}) {
      const auto clearance = pair_clearance(shapes::translated(c.a, by), shapes::translated(c.b, by));
      if (c.clearance_mm < 0.0) {
        EXPECT_FALSE(clearance);
        continue;
      }
      ASSERT_TRUE(clearance);
      EXPECT_NEAR(*clearance, c.clearance_mm * 1e-3, 0.25e-3);
    }
  }
  // The touching pair's none is no answer for the same two blocks drawn 2 mm
  // apart, nearly where it lay.
  const auto opened = pair_clearance(block, at(shapes::box_between({0, 0, 12}, {40, 30, 22})));
  ASSERT_TRUE(opened);
  EXPECT_NEAR(*opened, 2e-3, 0.25e-3);
  EXPECT_FALSE(pair_clearance(block, TriMesh{}));
}

// The least gap the contact tree measured of a pair, handed down, reads as
// the one pair_clearance samples itself: the same two clouds, whichever is
// searched from, to the bit. The second part stands off the first's faces
// further than the facing reach and to one side, so the least gap runs
// between samples, not between corners the two drawings share.
TEST(ClosedClearance, PairClearanceTakesTheContactTreesLeastGap) {
  Eigen::Isometry3d place = geometry::make_transform({0.1, -0.2, 0.05}, {0.3, 0.2, -0.4});
  place.linear() *= 1e-3;
  const auto at = [&](const TriMesh& m) { return geometry::transform_mesh(m, place); };
  const TriMesh block = at(shapes::box_between({0, 0, 0}, {40, 30, 10}));
  const TriMesh off = at(shapes::box_between({3.3, 2.1, 18}, {43.3, 32.1, 28}));
  for (const bool block_first : {true, false}) {
    SCOPED_TRACE(block_first ? "block first" : "block second");
    const geometry::MeshRef a = block_first ? geometry::MeshRef(block) : geometry::MeshRef(off);
    const geometry::MeshRef b = block_first ? geometry::MeshRef(off) : geometry::MeshRef(block);
    clear_exported_clearance_memo();
    const auto sampled = pair_clearance(a, b);
    ASSERT_TRUE(sampled);
    EXPECT_NEAR(*sampled, 8e-3, 0.5e-3);
    // The graph's pairs in index order: the pair is measured from the other
    // side too, as the tree may hang it either way.
    for (const bool same_order : {true, false}) {
      const std::vector<geometry::MeshRef> meshes = same_order ? std::vector{a, b} : std::vector{b, a};
      const features::ContactGraph graph = features::build_contact_graph(meshes, 0.5);
      ASSERT_EQ(graph.contacts.size(), 1u);
      clear_exported_clearance_memo();
      const auto handed = pair_clearance(a, b, graph.contacts[0].measurement.distance);
      ASSERT_TRUE(handed);
      EXPECT_EQ(*handed, *sampled);
    }
  }
  clear_exported_clearance_memo();
}

// The clearance an assembly stands apart by is read from its joints' pairs:
// a chain of blocks drawn a few millimetres apart gives the gap, drawn
// touching none. The pairs' gaps are remembered by the parts' contents: the
// same names and joints over parts moved further apart read the new gap.
TEST(ClosedClearance, ExportedClearanceIsTheGapOfTheJointsPairs) {
  const auto chain = [](double gap) {
    std::vector<AssemblyPart> parts;
    for (int k = 0; k < 4; ++k) {
      const double x = k * (0.04 + gap);
      parts.push_back(part("block" + std::to_string(k), shapes::box_between({x, 0.0, 0.0}, {x + 0.04, 0.03, 0.02})));
    }
    return parts;
  };
  std::vector<JointPrediction> joints;
  for (int k = 0; k < 3; ++k) {
    JointPrediction j;
    j.parent = "block" + std::to_string(k);
    j.child = "block" + std::to_string(k + 1);
    joints.push_back(j);
  }
  EXPECT_EQ(exported_clearance(chain(0.0), joints), 0.0);
  for (const double gap : {0.002, 0.004, 0.002}) {
    SCOPED_TRACE(gap);
    const double read = exported_clearance(chain(gap), joints);
    EXPECT_GE(read, gap - 1e-9);
    EXPECT_LT(read, gap + 5e-4);
  }
  // A joint naming a part the assembly lacks counts for nothing.
  JointPrediction stray;
  stray.parent = "block0";
  stray.child = "missing";
  joints.push_back(stray);
  EXPECT_EQ(exported_clearance(chain(0.0), joints), 0.0);
}

// An assembly of more parts than one wave of measured pairs holds reads
// every pair's gap, the pairs met after the first wave as well: a chain of
// a few waves whose first thousand pairs stand narrower apart than the rest
// reads the wider gap (the later waves lost would leave the narrower one
// the middle).
TEST(ClosedClearance, ExportedClearanceReadsEveryPairOfAManyPartAssembly) {
  constexpr int kBlocks = 2600, kNarrow = 1000;
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
  double x = 0.0;
  for (int k = 0; k < kBlocks; ++k) {
    parts.push_back(part("block" + std::to_string(k), shapes::box_between({x, 0.0, 0.0}, {x + 0.04, 0.03, 0.02})));
    x += 0.04 + (k < kNarrow ? 0.002 : 0.003);
    if (k == 0) continue;
    JointPrediction j;
    j.parent = "block" + std::to_string(k - 1);
    j.child = "block" + std::to_string(k);
    joints.push_back(j);
  }
  const double read = exported_clearance(parts, joints);
  EXPECT_GE(read, 0.003 - 1e-9);
  EXPECT_LT(read, 0.003 + 5e-4);
}

// Two flat links lapped at their rounded ends (a pendulum's elbow), the
// pivot the ends' common line, drawn touching and exported 2 mm apart (each
// surface moved back by 1 mm). Apart, the pair's own tests see two flat
// faces standing off each other and leave it rigid; read closed, the lap
// turns about its pivot as it does touching. Turned off the world axes.
TEST(ClosedClearance, LapHingeExportedApartTurnsAsDrawnTouching) {
  const Eigen::Isometry3d place = geometry::make_transform({0.2, -0.1, 0.3}, {0.01, 0.02, -0.01});
  const auto link = [&](double z0, double z1, double toward) {
    const TriMesh bar = shapes::box_between({std::min(0.0, toward), -0.006, z0}, {std::max(0.0, toward), 0.006, z1});
    const TriMesh end = shapes::translated(shapes::cylinder(0.006, z1 - z0, 64), Vec3(0.0, 0.0, 0.5 * (z0 + z1)));
    const TriMesh tail = shapes::translated(shapes::cylinder(0.006, z1 - z0, 64), Vec3(toward, 0.0, 0.5 * (z0 + z1)));
    return geometry::transform_mesh(shapes::concatenate({bar, end, tail}), place);
  };
  const TriMesh upper = link(0.0, 0.004, -0.06), lower = link(0.004, 0.008, 0.05);
  const Vec3 axis = place.linear() * Vec3::UnitZ();
  const Vec3 pivot = place.translation();
  for (const double clearance : {0.0, 0.002}) {
    SCOPED_TRACE(std::to_string(clearance * 1000.0) + " mm apart");
    std::vector<AssemblyPart> parts{part("upper_link", grown_by(upper, -0.5 * clearance)),
                                    part("lower_link", grown_by(lower, -0.5 * clearance))};
    const auto meshes = part_meshes(parts);
    const features::ContactMeasurement contact = features::pair_contact(meshes[0], meshes[1]);
    const features::ContactTree tree{0, {{0, 1, contact.interface_xyz, contact.distance}}, {}};
    const auto joints = infer_joints_from_tree(parts, meshes, tree);
    ASSERT_EQ(joints.size(), 1u);
    ASSERT_EQ(joints[0].kind, JointKind::REVOLUTE) << joints[0].source;
    ASSERT_TRUE(joints[0].axis);
    EXPECT_GT(std::abs(vec(*joints[0].axis).dot(axis)), std::cos(3.0 * M_PI / 180.0));
    EXPECT_LT(line_distance(pivot, vec(joints[0].origin_xyz), vec(*joints[0].axis).normalized()), 1e-3);
    if (clearance > 0.0) {
      // What the pair's own tests give across the gap.
      const JointPrediction apart = classify_joint("upper_link", "lower_link", meshes[1], contact.interface_xyz,
                                                   std::nullopt, meshes[0]);
      EXPECT_EQ(apart.kind, JointKind::FIXED) << apart.source;
    }
  }
  // The same pair standing apart in a drawing whose other contacts touch
  // (two blocks bolted under the upper link) was drawn apart on purpose:
  // two levers lapped at their eyes, each reaching from the pivot along its
  // length, not lying about it. It is left as it reads.
  std::vector<AssemblyPart> parts{part("upper_link", grown_by(upper, -0.001)), part("lower_link", grown_by(lower, -0.001)),
                                  part("bracket", geometry::transform_mesh(shapes::box_between({-0.05, -0.004, -0.01}, {-0.03, 0.004, 0.001}), place)),
                                  part("plate", geometry::transform_mesh(shapes::box_between({-0.05, -0.004, -0.02}, {-0.03, 0.004, -0.01}), place))};
  const auto meshes = part_meshes(parts);
  const features::ContactTree tree = measured_tree(meshes);
  ASSERT_LT(tree.edges[1].distance, 1e-4);
  ASSERT_LT(tree.edges[2].distance, 1e-4);
  const auto joints = infer_joints_from_tree(parts, meshes, tree);
  ASSERT_EQ(joints.size(), 3u);
  EXPECT_EQ(joints[0].kind, JointKind::FIXED) << joints[0].source;
}

// Whether some line near a way lets both parts lie evenly about it: never
// false where a line within the angle passes centring_about for both (the
// lines searched over the angle, round the way and across the parts), on
// lapped levers, crossed blades, a drum on a flange and random bars turned
// every way and standing anywhere about each other; false where the parts
// plainly share no middle (the levers, blocks side by side).
TEST(ClosedClearance, NoLineBothPartsLieEvenlyAboutIsOnlyRefusedWhereNoneExists) {
  const auto lever = [](double z0, double z1, double toward) {
    return shapes::concatenate({shapes::box_between({std::min(0.0, toward), -0.006, z0}, {std::max(0.0, toward), 0.006, z1}),
                                shapes::translated(shapes::cylinder(0.006, z1 - z0, 32), Vec3(0.0, 0.0, 0.5 * (z0 + z1)))});
  };
  const auto blade = [](double z0, double z1, double turn) {
    return geometry::transform_mesh(
        shapes::concatenate({shapes::box_between({-0.05, -0.006, z0}, {0.05, 0.006, z1}),
                             shapes::translated(shapes::cylinder(0.01, z1 - z0, 32), Vec3(0.0, 0.0, 0.5 * (z0 + z1)))}),
        geometry::make_transform({0.0, 0.0, 0.0}, {0.0, 0.0, turn}));
  };
  struct Case {
    std::string what;
    TriMesh a, b;
    Vec3 way;
    int expected;  // 1 true, 0 false, -1 either
  };
  std::vector<Case> cases{
      {"lapped levers", lever(0.0, 0.004, -0.06), lever(0.006, 0.01, 0.05), Vec3::UnitZ(), 0},
      {"crossed blades", blade(0.0, 0.004, 0.0), blade(0.006, 0.01, 0.5), Vec3::UnitZ(), 1},
      {"drum on a flange", shapes::cylinder(0.03, 0.01, 32),
       shapes::translated(shapes::cylinder(0.02, 0.04, 32), Vec3(0.0, 0.0, 0.027)), Vec3(0.05, 0.1, 1.0).normalized(), 1},
      {"blocks side by side", shapes::box_between({0.0, 0.0, 0.0}, {0.02, 0.01, 0.01}),
       shapes::box_between({0.0, 0.015, 0.0}, {0.02, 0.025, 0.01}), Vec3::UnitX(), 0}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0), size(0.005, 0.08);
  const auto random_bar = [&] {
    const TriMesh bar = shapes::box(Vec3(size(rng), size(rng), size(rng)));
    return geometry::transform_mesh(bar, geometry::make_transform({unit(rng) * 0.05, unit(rng) * 0.05, unit(rng) * 0.05},
                                                                  {unit(rng) * M_PI, unit(rng) * M_PI, unit(rng) * M_PI}));
  };
  for (int k = 0; k < 24; ++k) {
    TriMesh a = random_bar(), b = random_bar();
    cases.push_back({"random bars " + std::to_string(k), a, b, Vec3(unit(rng), unit(rng), unit(rng)).normalized(), -1});
  }
  int passing = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Vec3 w = c.way.normalized(), u = w.unitOrthogonal(), v = w.cross(u);
    const geometry::Bounds ba = geometry::bounds(c.a), bb = geometry::bounds(c.b);
    const Vec3 lo = ba.min.cwiseMin(bb.min), hi = ba.max.cwiseMax(bb.max), mid = 0.5 * (lo + hi);
    const double reach = 0.5 * (hi - lo).norm();
    bool some = false;
    for (const double tilt : {0.0, 5.0, 10.0, 14.9})
      for (int az = 0; az < 360 && !some; az += tilt == 0.0 ? 360 : 20) {
        const double t = tilt * M_PI / 180.0, f = az * M_PI / 180.0;
        const Vec3 line = std::cos(t) * w + std::sin(t) * (std::cos(f) * u + std::sin(f) * v);
        const Vec3 p = line.unitOrthogonal(), q = line.cross(p);
        for (int i = -20; i <= 20 && !some; ++i)
          for (int j = -20; j <= 20 && !some; ++j) {
            const Vec3 at = mid + reach * (i / 20.0) * p + reach * (j / 20.0) * q;
            some = centring_about(c.a, at, line) >= kSeamCentring && centring_about(c.b, at, line) >= kSeamCentring;
          }
      }
    const bool maybe = may_centre_both(c.a, c.b, c.way, kSeamAxisDeg);
    if (some) {
      EXPECT_TRUE(maybe);
    }
    if (c.expected >= 0) {
      EXPECT_EQ(maybe, c.expected == 1);
    }
    passing += some ? 1 : 0;
  }
  // The random bars hold both kinds.
  EXPECT_GT(passing, 3);
  EXPECT_LT(passing, static_cast<int>(cases.size()) - 3);
  EXPECT_TRUE(may_centre_both(TriMesh(), cases[0].b, Vec3::UnitZ(), kSeamAxisDeg));
}

// Two scissor blades crossed at their eyes (each a bar reaching both ways
// from a round eye on the pivot) standing 2 mm apart in a drawing whose
// other contacts touch (two blocks bolted under the upper blade), as an
// exploded view slides a joint open along its line. As drawn the pair reads
// rigid; both blades lie evenly about the pivot, so seated back across their
// gap they turn about it, where two levers lapped at their eyes stay as
// drawn (above).
TEST(ClosedClearance, CrossedBladesDrawnApartInATouchingDrawingTurn) {
  const Eigen::Isometry3d place = geometry::make_transform({0.2, -0.1, 0.3}, {0.01, 0.02, -0.01});
  const auto blade = [&](double z0, double z1, double turn) {
    const TriMesh bar = shapes::box_between({-0.05, -0.006, z0}, {0.05, 0.006, z1});
    const TriMesh eye = shapes::translated(shapes::cylinder(0.01, z1 - z0, 64), Vec3(0.0, 0.0, 0.5 * (z0 + z1)));
    return geometry::transform_mesh(shapes::concatenate({bar, eye}), place * Eigen::AngleAxisd(turn, Vec3::UnitZ()));
  };
  std::vector<AssemblyPart> parts{
      part("upper_blade", grown_by(blade(0.0, 0.004, 0.0), -0.001)),
      part("lower_blade", grown_by(blade(0.004, 0.008, 0.5), -0.001)),
      part("bracket", geometry::transform_mesh(shapes::box_between({-0.05, -0.004, -0.01}, {-0.03, 0.004, 0.001}), place)),
      part("plate", geometry::transform_mesh(shapes::box_between({-0.05, -0.004, -0.02}, {-0.03, 0.004, -0.01}), place))};
  const auto meshes = part_meshes(parts);
  const features::ContactTree tree = measured_tree(meshes);
  ASSERT_NEAR(tree.edges[0].distance, 2e-3, 2.5e-4);
  const JointPrediction apart =
      classify_joint("upper_blade", "lower_blade", meshes[1], tree.edges[0].interface_xyz, std::nullopt, meshes[0]);
  EXPECT_EQ(apart.kind, JointKind::FIXED) << apart.source;
  const auto joints = infer_joints_from_tree(parts, meshes, tree);
  ASSERT_EQ(joints.size(), 3u);
  ASSERT_EQ(joints[0].kind, JointKind::REVOLUTE) << joints[0].source;
  ASSERT_TRUE(joints[0].axis);
  const Vec3 axis = place.linear() * Vec3::UnitZ();
  EXPECT_GT(std::abs(vec(*joints[0].axis).dot(axis)), std::cos(3.0 * M_PI / 180.0));
  EXPECT_LT(line_distance(place.translation(), vec(joints[0].origin_xyz), vec(*joints[0].axis).normalized()), 1e-3);
  EXPECT_EQ(joints[1].kind, JointKind::FIXED) << joints[1].source;
}

// A small hub (a round foot and a lug) seated on a base's round seat, in a
// drawing whose other contacts touch (two blocks bolted under the base),
// slid 8 mm off along the seat's line, more than a clearance of the hub's
// size (its box about 20 mm across): its foot still stands evenly across
// that gap from the seat, and seated back the pair turns about the line.
TEST(ClosedClearance, SmallPartSlidOffItsSeatTurnsAboutTheLine) {
  const Eigen::Isometry3d place = geometry::make_transform({0.2, -0.1, 0.3}, {0.01, 0.02, -0.01});
  const auto placed = [&](const TriMesh& m) { return geometry::transform_mesh(shapes::from_millimetres(m), place); };
  const double slid = 8.0;
  std::vector<AssemblyPart> parts{
      part("base", placed(shapes::concatenate({shapes::box_between({-20, -20, -10}, {20, 20, 0}),
                                               shapes::translated(shapes::cylinder(5.0, 1.0, 64), Vec3(0, 0, 0.5))}))),
      part("hub", placed(shapes::concatenate({shapes::translated(shapes::cylinder(5.0, 3.0, 64), Vec3(0, 0, 2.5 + slid)),
                                              shapes::box_between({4, -2, 3 + slid}, {12, 2, 4 + slid})}))),
      part("bracket", placed(shapes::box_between({-20, -20, -20}, {-10, 20, -10}))),
      part("plate", placed(shapes::box_between({-20, -20, -30}, {-10, 20, -20})))};
  const auto meshes = part_meshes(parts);
  const features::ContactTree tree = measured_tree(meshes);
  ASSERT_NEAR(tree.edges[0].distance, slid * 1e-3, 3e-4);
  const auto joints = infer_joints_from_tree(parts, meshes, tree);
  ASSERT_EQ(joints.size(), 3u);
  ASSERT_EQ(joints[0].kind, JointKind::REVOLUTE) << joints[0].source;
  ASSERT_TRUE(joints[0].axis);
  const Vec3 line = place.linear() * Vec3::UnitZ();
  EXPECT_GT(std::abs(vec(*joints[0].axis).dot(line)), std::cos(3.0 * M_PI / 180.0));
  EXPECT_LT(line_distance(place.translation(), vec(joints[0].origin_xyz), vec(*joints[0].axis).normalized()), 1e-3);
}

// A leg's rigid round foot exported 2 mm apart from its shank: a ball pushed
// onto a square bar's end (the end sits in the ball's socket) and a rubber
// cap over a rod's rounded end. Read closed, the foot is as rigid as drawn touching:
// what rounds it is its own ball or dome on the shank's line, no pin across
// the leg. Millimetres along x, turned off the world axes, scaled to metres.
TEST(ClosedClearance, RoundFootOnAShankStaysFixedAsDrawnTouching) {
  const Eigen::Isometry3d place = [] {
    Eigen::Isometry3d p = geometry::make_transform({0.01, 0.02, -0.03}, {0.4, -0.3, 0.2});
    p.linear() *= 1e-3;
    return p;
  }();
  const auto ball_profile = [](double xc, double r, double from_deg, double to_deg) {
    std::vector<std::pair<double, double>> out;
    for (double t = from_deg; t >= to_deg - 1e-9; t -= 4.0)
      out.emplace_back(xc + r * std::cos(t * M_PI / 180.0), r * std::sin(t * M_PI / 180.0));
    return out;
  };
  const auto shank_with = [](std::vector<std::pair<double, double>> end, double radius) {
    end.emplace_back(40.0, radius);
    end.emplace_back(160.0, radius);
    return shapes::revolved(end, 48);
  };
  const TriMesh bar = shapes::box_between({-5.0, -6.0, -6.0}, {160.0, 6.0, 6.0});
  const TriMesh ball = shapes::concatenate({shapes::revolved(ball_profile(-10.0, 15.0, 179.0, 1.0), 48),
                                            shapes::inverted(shapes::box_between({-5.0, -6.0, -6.0}, {4.0, 6.0, 6.0}))});
  const TriMesh rounded = shank_with(ball_profile(8.0, 8.0, 179.0, 90.0), 8.0);
  std::vector<std::pair<double, double>> outer = ball_profile(8.0, 12.0, 179.0, 90.0), inner = ball_profile(8.0, 8.0, 179.0, 90.0);
  outer.emplace_back(20.0, 12.0);
  inner.emplace_back(20.0, 8.0);
  const TriMesh cap = shapes::concatenate({shapes::revolved(outer, 48), shapes::inverted(shapes::revolved(inner, 48))});
  struct Case {
    const char* what;
    TriMesh shank, foot;
  };
  for (const Case& c : {Case{"ball on a bar", bar, ball}, Case{"cap on a rounded end", rounded, cap}})
    for (const double clearance : {0.0, 0.002}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(clearance * 1000.0) + " mm apart");
      std::vector<AssemblyPart> parts{
          part("shank", grown_by(geometry::transform_mesh(c.shank, place), -0.5 * clearance)),
          part("foot", grown_by(geometry::transform_mesh(c.foot, place), -0.5 * clearance))};
      const auto meshes = part_meshes(parts);
      const features::ContactMeasurement contact = features::pair_contact(meshes[0], meshes[1]);
      const features::ContactTree tree{0, {{0, 1, contact.interface_xyz, contact.distance}}, {}};
      const auto joints = infer_joints_from_tree(parts, meshes, tree);
      ASSERT_EQ(joints.size(), 1u);
      EXPECT_EQ(joints[0].kind, JointKind::FIXED) << joints[0].source;
    }
}

}  // namespace
}  // namespace kinemora::joints

