// Knuckles (a pin line both parts carry round walls about) and the closed
// four-bar linkages of adaptive grippers (cut at the rocker's pivot, coupled
// to the crank with the ratios of the linkage's geometry).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <Eigen/Geometry>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/joints/knuckle.hpp"
#include "kinemora/joints/geometric.hpp"
#include "kinemora/joints/linkage.hpp"
#include "kinemora/joints/round_seat.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::joints {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = kinemora::geometry::shapes;

// A bore (the open wall of a pin hole) along z through (x, y), millimetres.
TriMesh bore(double x, double y, double radius = 1.0) {
  return shapes::translated(shapes::open_tube(radius, 10.0, 24), Vec3(x, y, 0.0));
}

// Two finger segments meeting end to end along y, 4 mm of overlap round
// y = 0, each with the bores `parent_holes` / `child_holes`; turned off the
// world axes and scaled to metres.
struct Knuckle {
  TriMesh parent, child;
  Eigen::Isometry3d place;
};
Knuckle knuckle(const std::vector<TriMesh>& parent_holes, const std::vector<TriMesh>& child_holes) {
  std::vector<TriMesh> p{shapes::box_between({-4, -20, -5}, {4, 2, 5})}, c{shapes::box_between({-4, -2, -5}, {4, 20, 5})};
  p.insert(p.end(), parent_holes.begin(), parent_holes.end());
  c.insert(c.end(), child_holes.begin(), child_holes.end());
  Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {0.3, -0.2, 0.5});
  place.linear() *= 1e-3;  // millimetres to metres
  return {geometry::transform_mesh(shapes::concatenate(p), place), geometry::transform_mesh(shapes::concatenate(c), place),
          place};
}

TEST(Knuckle, PinLineThroughBothPartsIsTheHinge) {
  const Knuckle k = knuckle({bore(0, 0)}, {bore(0, 0), bore(0, 0, 3.0)});  // the child's rounded end too
  const auto found = knuckle_axis(k.child, k.parent);
  ASSERT_TRUE(found);
  const Vec3 axis = (k.place.linear() * Vec3::UnitZ()).normalized();
  EXPECT_GT(std::abs(found->axis.dot(axis)), std::cos(2.0 * M_PI / 180.0));
  const Vec3 to_line = found->point - k.place.translation();
  EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.2e-3);
  EXPECT_GE(std::min(found->child_arc_deg, found->parent_arc_deg), 300.0);

  const auto hinge = knuckle_prediction("palm", "finger", k.child, k.parent, {0.01, 0.02, -0.03});
  ASSERT_TRUE(hinge);
  EXPECT_EQ(hinge->kind, JointKind::REVOLUTE);
  EXPECT_EQ(hinge->source, kSourceKnuckle);
  EXPECT_LT(hinge->confidence, 0.85);  // a person confirms it
}

TEST(Knuckle, RoundLinesOfOnePairReadEachDirectionAsAFreshReading) {
  // One reader asked in turn about the pin's direction, across it, a slant,
  // no direction at all and the pin's again answers each as a reading of
  // its own would, as drawn and in the parts' own frames; parts apart have
  // no zone, whatever is asked.
  const Knuckle k = knuckle({bore(0, 0), bore(2, -10)}, {bore(0, 0), bore(-2, 12, 1.5)});
  const Vec3 pin = k.place.linear() * Vec3::UnitZ();
  const std::vector<Vec3> asked{pin, k.place.linear() * Vec3::UnitX(), pin + k.place.linear() * Vec3(0.3, 0.1, 0.0),
                                Vec3::Zero(), -pin};
  const auto same = [](const std::vector<KnuckleAxis>& a, const std::vector<KnuckleAxis>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const KnuckleAxis& x, const KnuckleAxis& y) {
             return x.axis == y.axis && x.point == y.point && x.child_arc_deg == y.child_arc_deg &&
                    x.parent_arc_deg == y.parent_arc_deg && x.child_radius == y.child_radius &&
                    x.parent_radius == y.parent_radius;
           });
  };
  for (const bool world_boxes : {false, true}) {
    RoundLines reader(k.child, k.parent, world_boxes);
    std::vector<std::vector<KnuckleAxis>> read;
    for (const Vec3& d : asked) {
      read.push_back(reader.along(d));
      EXPECT_TRUE(same(read.back(), round_lines_along(k.child, k.parent, d, world_boxes))) << world_boxes;
    }
    EXPECT_FALSE(read.front().empty());
    EXPECT_FALSE(same(read[0], read[1]));  // each direction its own lines
    EXPECT_TRUE(read[3].empty());
  }
  const TriMesh away = geometry::transform_mesh(k.child, geometry::make_transform({0, 0, 0}, {1.0, 0.0, 0.0}));
  RoundLines apart(away, k.parent);
  for (const Vec3& d : asked) EXPECT_TRUE(apart.along(d).empty());
}

TEST(Knuckle, PartCurvesTellEachPartAsMayCurveDoesFromAnyThread) {
  // Flat parts (boxes, a plate), curved ones, a part of one facet and one of
  // none, each asked many times over from several threads at once.
  const std::vector<TriMesh> parts{shapes::box(Vec3(1, 2, 3)),           shapes::cylinder(1.0, 2.0, 24),
                                   shapes::thin_plate(4.0, 3.0, 0.1),     shapes::uv_sphere(1.0, 8, 12),
                                   shapes::open_tube(0.5, 3.0, 16),       shapes::cut_in_four(shapes::unit_cube()),
                                   shapes::from_lists({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}),
                                   TriMesh{}};
  std::vector<char> want(parts.size());
  for (std::size_t k = 0; k < parts.size(); ++k) want[k] = may_curve(parts[k]) ? 1 : 0;
  ASSERT_NE(std::count(want.begin(), want.end(), 1), 0);
  ASSERT_NE(std::count(want.begin(), want.end(), 0), 0);
  const PartCurves curves(parts);
  constexpr std::size_t kAsks = 4000;
  std::vector<char> got(kAsks);
  parallel_for_index(kAsks, [&](std::size_t q) { got[q] = curves.may_curve((q * 7) % parts.size()) ? 1 : 0; });
  for (std::size_t q = 0; q < kAsks; ++q) EXPECT_EQ(got[q], want[(q * 7) % parts.size()]) << "ask " << q;
  for (std::size_t a = 0; a < parts.size(); ++a)
    for (std::size_t b = 0; b < parts.size(); ++b) EXPECT_EQ(curves.both_flat(a, b), !want[a] && !want[b]);
  EXPECT_THROW(curves.may_curve(parts.size()), std::out_of_range);
}

TEST(Knuckle, PartCurvesAreSharedOnlyWithTheListTheyTell) {
  // A flat part and a curved one, and the same two the other way round: by
  // index the two lists disagree, so answers told of one never serve the other.
  const std::vector<TriMesh> parts{shapes::box(Vec3(1, 2, 3)), shapes::cylinder(1.0, 2.0, 24)};
  const std::vector<TriMesh> swapped{parts[1], parts[0]};
  ASSERT_FALSE(may_curve(parts[0]));
  ASSERT_TRUE(may_curve(parts[1]));
  const std::vector<TriMesh> copy = swapped;
  const std::vector<geometry::MeshRef> views(swapped.begin(), swapped.end());
  const PartCurves told(swapped);
  struct Case {
    const char* what;
    geometry::MeshList list;
    const PartCurves* given;
    bool shared;
  };
  const std::vector<Case> cases = {
      {"none given", parts, nullptr, false},
      {"given for these very parts", swapped, &told, true},
      {"given for views of those very parts", views, &told, true},
      {"given for another list", parts, &told, false},
      {"given for an equal copy of the list", copy, &told, false},
  };
  for (const Case& c : cases) {
    std::optional<PartCurves> own;
    const PartCurves& got = PartCurves::of(c.list, c.given, own);
    EXPECT_EQ(&got == c.given, c.shared) << c.what;
    EXPECT_EQ(own.has_value(), !c.shared) << c.what;
    for (std::size_t k = 0; k < c.list.size(); ++k) EXPECT_EQ(got.may_curve(k), may_curve(c.list[k])) << c.what;
  }
}

TEST(Knuckle, RigidLookAlikesGiveNoHinge) {
  struct Case {
    const char* what;
    std::vector<TriMesh> parent, child;
  };
  const std::vector<Case> cases = {
      {"plain blocks", {}, {}},
      {"a bore on one part only", {bore(0, 0)}, {}},
      {"bores that are not coaxial", {bore(0, 0)}, {bore(0, 1.5)}},
      {"two bolts through both parts", {bore(-2.5, 0), bore(2.5, 0)}, {bore(-2.5, 0), bore(2.5, 0)}},
  };
  for (const Case& c : cases) {
    const Knuckle k = knuckle(c.parent, c.child);
    EXPECT_FALSE(knuckle_axis(k.child, k.parent)) << c.what;
  }
}

// A pin of one part drawn slid across its line off the other part's bore
// (a posed or exploded finger on its palm's pin): each ring full about its
// own centre, neither shared, yet one pin. A pin and its bore overlapping as
// seen along the line hinge on it; the same rings both facing out are two
// pins beside each other (see above), and a bore clear of the pin is none.
TEST(Knuckle, PinSlidOffItsBoreIsStillTheHinge) {
  const auto bore_wall = [](double x, double y, double radius) {
    return shapes::translated(shapes::tube_arc(radius, 10.0, 24, 360.0, true), Vec3(x, y, 0.0));
  };
  struct Case {
    const char* what;
    double slid;
    bool inward, hinge;
  };
  for (const Case& c : {Case{"a bore slid its radius off the pin", 1.0, true, true},
                        Case{"a bore slid past its own radius", 1.4, true, true},
                        Case{"a pin beside another pin", 1.4, false, false},
                        Case{"a bore clear of the pin", 2.5, true, false}}) {
    const TriMesh child_ring = c.inward ? bore_wall(0.0, c.slid, 1.0) : bore(0.0, c.slid);
    const Knuckle k = knuckle({bore(0, 0)}, {child_ring});
    const auto found = knuckle_axis(k.child, k.parent);
    ASSERT_EQ(found.has_value(), c.hinge) << c.what;
    if (!found) continue;
    const Vec3 axis = (k.place.linear() * Vec3::UnitZ()).normalized();
    EXPECT_GT(std::abs(found->axis.dot(axis)), std::cos(2.0 * M_PI / 180.0)) << c.what;
    const Vec3 to_line = found->point - k.place.translation();
    EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.6e-3 * c.slid + 0.2e-3) << c.what;
  }
}

// A palm's pin drawn slanted off its finger's bore and slid off it. Read
// along either part's line, the other part's short wall still rings full
// about a centre beside it, though that wall does not run along the line:
// a pin turned off its bore is no pin slid off it, and no hinge.
TEST(Knuckle, PinSlantedOffItsBoreIsNoHinge) {
  const TriMesh pin =
      geometry::transform_mesh(shapes::open_tube(1.0, 4.0, 24), geometry::make_transform({0.0, 0.0, 0.0}, {8.0 * M_PI / 180.0, 0.0, 0.0}));
  for (const double slid : {1.0, 1.4}) {
    const Knuckle k = knuckle({pin}, {shapes::translated(shapes::tube_arc(1.0, 4.0, 24, 360.0, true), Vec3(0.0, slid, 0.0))});
    EXPECT_FALSE(knuckle_axis(k.child, k.parent)) << "slid " << slid << " mm";
  }
}

// The facets of a 10 mm tube of `radius` along z whose middles `keep`
// takes, moved by `shift` (millimetres).
template <class Keep>
TriMesh tube_part(double radius, Keep&& keep, const Vec3& shift = Vec3::Zero()) {
  const TriMesh tube = shapes::open_tube(radius, 10.0, 72);
  std::vector<Vec3> points;
  std::vector<std::array<std::int64_t, 3>> tris;
  for (Eigen::Index f = 0; f < tube.faces.rows(); ++f) {
    Vec3 mid = Vec3::Zero();
    for (int k = 0; k < 3; ++k) mid += tube.vertices.row(tube.faces(f, k)).transpose() / 3.0;
    if (!keep(mid)) continue;
    std::array<std::int64_t, 3> t{};
    for (int k = 0; k < 3; ++k) {
      t[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(points.size());
      points.push_back(tube.vertices.row(tube.faces(f, k)).transpose() + shift);
    }
    tris.push_back(t);
  }
  return shapes::from_lists(points, tris);
}

// The part of a bore's wall (along z through (x, y), millimetres) that lies
// within `deg` degrees of turn from +x.
TriMesh wall_arc(double x, double y, double radius, double deg) {
  return shapes::translated(shapes::tube_arc(radius, 10.0, 72, deg), Vec3(x, y, 0.0));
}

// A housing's wall fitted a little off the pin's centre is the same round
// surface, not a bolt beside the pin: a second shared line whose wall
// encircles the pin's leaves the hinge standing (two bolts, whose small
// bores lie apart, still hold the parts rigidly: see above).
TEST(Knuckle, WallAroundThePinIsNoBoltPattern) {
  const Knuckle k = knuckle({bore(0, 0), wall_arc(1.2, 0, 3.0, 220)}, {bore(0, 0), wall_arc(1.2, 0, 3.0, 220)});
  const auto found = knuckle_axis(k.child, k.parent);
  ASSERT_TRUE(found);
  const Vec3 axis = (k.place.linear() * Vec3::UnitZ()).normalized();
  EXPECT_GT(std::abs(found->axis.dot(axis)), std::cos(2.0 * M_PI / 180.0));
  const Vec3 to_line = found->point - k.place.translation();
  EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.2e-3);
}

// A smaller eye beside the pin (half its radius, ringed by one part and
// edged less than half round by the other, as a turned pin leaves it) is
// another feature and leaves the hinge standing; a second line is a bolt
// where it is of the pin's own size, or where each part wraps it at least
// half round (a screw through both).
TEST(Knuckle, UnlikeEyeBesideThePinIsNoBoltPattern) {
  const Vec3 axis_z = Vec3::UnitZ();
  struct Case {
    const char* what;
    double eye_radius, child_arc_deg;
    bool hinge;
  };
  for (const Case& c : {Case{"an eye of half the pin's radius", 0.5, 160.0, true},
                        Case{"a bore of the pin's size", 1.0, 160.0, false},
                        Case{"a small screw through both parts", 0.5, 360.0, false},
                        Case{"a small bore half round in the other part", 0.5, 200.0, false}}) {
    const Knuckle k =
        knuckle({bore(0, 0), bore(3.0, 0, c.eye_radius)}, {bore(0, 0), wall_arc(3.0, 0, c.eye_radius, c.child_arc_deg)});
    const auto found = knuckle_axis(k.child, k.parent);
    ASSERT_EQ(found.has_value(), c.hinge) << c.what;
    if (!found) continue;
    const Vec3 axis = (k.place.linear() * axis_z).normalized();
    EXPECT_GT(std::abs(found->axis.dot(axis)), std::cos(2.0 * M_PI / 180.0)) << c.what;
    const Vec3 to_line = found->point - k.place.translation();
    EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.2e-3) << c.what;
  }
}

// The part of a wall about the line along x through (0, y, z), millimetres,
// within `deg` degrees of turn from +y, `length` long.
TriMesh wall_arc_along_x(double y, double z, double radius, double deg, double length = 6.0) {
  const TriMesh arc = wall_arc(0.0, 0.0, radius, deg);
  Eigen::Matrix3d to_x;
  to_x << 0, 0, length / 10.0, 1, 0, 0, 0, 1, 0;  // z (the arc's axis) to x, +x (its start) to +y
  geometry::Vertices v = arc.vertices;
  for (Eigen::Index r = 0; r < v.rows(); ++r) v.row(r) = (to_x * v.row(r).transpose() + Vec3(0.0, y, z)).transpose();
  return geometry::make_mesh(std::move(v), arc.faces);
}

// One pin read from a coarse mesh as two centres 0.8 mm apart: the child's
// bore a full ring about one and only part of a wall about the other, the
// parent's the other way round. A line across it elsewhere in the zone
// carries two middling walls, whose parent wall turns 140 degrees in one
// drawing and 195 in another (a few facets more or less fall in its band as
// the coordinates round). The pin wins either way: its full rings outrank
// the middling walls; ranking each centre by its own walls alone gave the
// line across in the second drawing.
TEST(Knuckle, PinReadAsTwoCentresOutranksMiddlingWallsAcross) {
  for (const double across_parent_deg : {140.0, 195.0}) {
    SCOPED_TRACE(across_parent_deg);
    const Knuckle k = knuckle({bore(2.4, -1.0, 1.5), wall_arc(1.2, -1.0, 1.5, 160), wall_arc_along_x(1.0, 2.5, 1.2, across_parent_deg)},
                              {bore(1.2, -1.0, 1.5), wall_arc(2.4, -1.0, 1.5, 155), wall_arc_along_x(1.0, 2.5, 1.0, 215)});
    for (const KnuckleWalls walls : {KnuckleWalls::within_cells, KnuckleWalls::facing}) {
      const auto found = knuckle_axis(k.child, k.parent, walls);
      ASSERT_TRUE(found);
      const Vec3 axis = (k.place.linear() * Vec3::UnitZ()).normalized();
      EXPECT_GT(std::abs(found->axis.dot(axis)), std::cos(2.0 * M_PI / 180.0));
      const Vec3 to_line = found->point - k.place * Vec3(1.8, -1.0, 0.0);
      EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.8e-3);
    }
  }
}

// Round walls about a line across the pin, through the same point, on both
// parts: at the pin walls' radius they are one ball (no pin); at another
// radius they are the next housing of a compound joint (a hip's axes meet
// in one point), and either line is a hinge of it. The same pair drawn
// square to the world axes and turned (about the pin, and every way, as a
// posed limb is) reads the same: the lines across are looked for along the
// parts' own curvature, not only along two directions the world's axes pick.
TEST(Knuckle, AcrossWallsOfAnotherRadiusAreACompoundJointNotABall) {
  const auto pair = [](double across_radius, const Triple& rpy) {
    const TriMesh across = geometry::transform_mesh(shapes::open_tube(across_radius, 10.0, 24),
                                                    geometry::make_transform({0, 0, 0}, {0, M_PI / 2, 0}));
    Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, rpy);
    place.linear() *= 1e-3;
    const TriMesh parent = shapes::concatenate({shapes::box_between({-4, -20, -5}, {4, 2, 5}), bore(0, 0), across});
    const TriMesh child = shapes::concatenate({shapes::box_between({-4, -2, -5}, {4, 20, 5}), bore(0, 0), across});
    return std::make_tuple(geometry::transform_mesh(child, place), geometry::transform_mesh(parent, place), place);
  };
  const std::vector<Triple> turns{{0.0, 0.0, 0.0}, {0.0, 0.0, M_PI / 6}, {0.0, 0.0, M_PI / 4}, {0.3, -0.5, 0.7}};
  for (const Triple& rpy : turns) {
    SCOPED_TRACE(testing::Message() << "turned by rpy " << rpy[0] << " " << rpy[1] << " " << rpy[2]);
    const auto [ball_child, ball_parent, ball_place] = pair(1.0, rpy);
    EXPECT_FALSE(knuckle_axis(ball_child, ball_parent));

    const auto [child, parent, place] = pair(3.0, rpy);
    const auto found = knuckle_axis(child, parent);
    ASSERT_TRUE(found);
    const Vec3 pin = (place.linear() * Vec3::UnitZ()).normalized(), across = (place.linear() * Vec3::UnitX()).normalized();
    EXPECT_GT(std::max(std::abs(found->axis.dot(pin)), std::abs(found->axis.dot(across))), std::cos(2.0 * M_PI / 180.0));
    const Vec3 to_line = found->point - place.translation();
    EXPECT_LT((to_line - to_line.dot(found->axis) * found->axis).norm(), 0.2e-3);
  }
}

// Walls that turn under half round on both parts about one line read as a
// pin where nothing else is round; where the child also carries a full
// housing about a line across it through the same point (a neck's pitch and
// yaw), wrapped in part by the parent, they are read as that housing's
// outline and the knuckle reading gives no hinge.
TEST(Knuckle, HalfRoundWallsBesideAFullHousingAcrossAreNoPin) {
  for (const bool housing : {false, true}) {
    SCOPED_TRACE(housing ? "beside a housing across" : "alone");
    std::vector<TriMesh> parent_walls{wall_arc(0, 0, 1.5, 170)}, child_walls{wall_arc(0, 0, 1.3, 165)};
    if (housing) {
      parent_walls.push_back(wall_arc_along_x(0.0, 0.0, 3.4, 120));
      child_walls.push_back(wall_arc_along_x(0.0, 0.0, 3.0, 360));
    }
    const Knuckle k = knuckle(parent_walls, child_walls);
    const Vec3 at = k.place.translation();
    const auto hinge = knuckle_prediction("parent", "child", k.child, k.parent, {at.x(), at.y(), at.z()});
    ASSERT_EQ(hinge.has_value(), !housing);
    if (hinge) {
      const Vec3 axis = (k.place.linear() * Vec3::UnitZ()).normalized();
      EXPECT_GT(std::abs(axis.dot(Vec3((*hinge->axis)[0], (*hinge->axis)[1], (*hinge->axis)[2]))),
                std::cos(2.0 * M_PI / 180.0));
    }
  }
}

// A finger posed into the palm: the round back of the finger (a bar round
// about its own length, 7 mm, seen 200 degrees round where the two meet)
// beside the palm's rounded edge of about its size, both facing out. Neither
// is a pin nor a bore, and the finger lies within a few radii of the line:
// no hinge. The same two walls at the rounded end of a lever that runs on
// far from the line (a lever's end beside another's) still hinge on it.
// Millimetres along z, turned off the world axes and scaled to metres.
TEST(Knuckle, RoundBackOfAFingerSunkIntoThePalmIsNoPin) {
  const auto placed = [](const TriMesh& m) {
    Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {0.3, -0.2, 0.5});
    place.linear() *= 1e-3;
    return geometry::transform_mesh(m, place);
  };
  const auto along = [](const TriMesh& m, double z) { return shapes::translated(m, Vec3(0.0, 0.0, z)); };
  const TriMesh palm = shapes::concatenate({shapes::tube_arc(7.5, 16.0, 72, 160.0),
                                            shapes::box_between({-12, -12, -30}, {12, 12, -8})});
  for (const bool lever : {false, true}) {
    SCOPED_TRACE(lever ? "the rounded end of a long lever" : "a finger's round back");
    std::vector<TriMesh> child{along(shapes::tube_arc(7.0, 23.0, 72, 200.0), 8.5)};
    if (lever) child.push_back(shapes::box_between({-2, -45, 4}, {2, -7, 18}));
    const TriMesh c = placed(shapes::concatenate(child)), p = placed(palm);
    ASSERT_TRUE(knuckle_axis(c, p, KnuckleWalls::facing));
    EXPECT_EQ(knuckle_prediction("palm", "finger", c, p, {0.01, 0.02, -0.03}).has_value(), lever);
  }
}

// A round housing (the child's full wall about the pin line) seated in a
// part that wraps only some of it turns in it; a wrap too narrow, a wall of
// another size, or a joint another rule made rigid stays fixed.
TEST(RoundSeat, HousingWrappedInPartTurnsInIt) {
  const auto joint = [](const Knuckle& k, const std::string& source) {
    JointPrediction j;
    j.parent = "link";
    j.child = "housing";
    j.kind = JointKind::FIXED;
    const Vec3 at = k.place.translation();
    j.origin_xyz = {at.x(), at.y(), at.z()};
    j.confidence = 0.5;
    j.source = source;
    return j;
  };
  const auto seat = [&](const Knuckle& k, const std::string& source) {
    const std::vector<AssemblyPart> parts{AssemblyPart{shapes::as_part("link", k.parent)},
                                          AssemblyPart{shapes::as_part("housing", k.child)}};
    std::vector<JointPrediction> joints{joint(k, source)};
    const std::size_t turned = seat_round_housings(parts, joints);
    EXPECT_EQ(turned, joints[0].kind == JointKind::FIXED ? 0u : 1u);
    return joints[0];
  };

  const Knuckle k = knuckle({wall_arc(0, 0, 1.8, 120)}, {bore(0, 0, 1.5)});
  EXPECT_FALSE(knuckle_axis(k.child, k.parent));  // no pin: the wrap is too narrow for one
  const JointPrediction hinge = seat(k, std::string(kSourceFixedDefault));
  ASSERT_EQ(hinge.kind, JointKind::REVOLUTE);
  EXPECT_EQ(hinge.source, kSourceRoundSeat);
  EXPECT_LT(hinge.confidence, 0.85);
  EXPECT_FALSE(hinge.evidence.empty());
  const Vec3 axis = (k.place.linear() * Vec3::UnitZ()).normalized();
  ASSERT_TRUE(hinge.axis);
  EXPECT_GT(std::abs(axis.dot(Vec3((*hinge.axis)[0], (*hinge.axis)[1], (*hinge.axis)[2]))), std::cos(2.0 * M_PI / 180.0));
  const Vec3 to_line = Vec3(hinge.origin_xyz[0], hinge.origin_xyz[1], hinge.origin_xyz[2]) - k.place.translation();
  EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.2e-3);

  struct Case {
    const char* what;
    Knuckle pair;
    std::string source;
  };
  const std::vector<Case> fixed = {
      {"a wrap of a few degrees", knuckle({wall_arc(0, 0, 1.8, 40)}, {bore(0, 0, 1.5)}), std::string(kSourceFixedDefault)},
      {"no wrap at all", knuckle({}, {bore(0, 0, 1.5)}), std::string(kSourceFixedDefault)},
      {"a wall of another size", knuckle({wall_arc(0, 0, 4.0, 120)}, {bore(0, 0, 1.5)}), std::string(kSourceFixedDefault)},
      {"a wall of one housing's size off the ring's opening, round none of it",
       knuckle({geometry::transform_mesh(shapes::tube_arc(2.6, 10.0, 72, 60.0),
                                         geometry::make_transform({0, 0, 0}, {0, 0, 300.0 * M_PI / 180.0}))},
               {shapes::tube_arc(1.5, 10.0, 72, 300.0)}),
       std::string(kSourceFixedDefault)},
      {"made rigid by another rule", knuckle({wall_arc(0, 0, 1.8, 120)}, {bore(0, 0, 1.5)}), "fastener:clamped"},
  };
  for (const Case& c : fixed) {
    const JointPrediction j = seat(c.pair, c.source);
    EXPECT_EQ(j.kind, JointKind::FIXED) << c.what;
    EXPECT_EQ(j.source, c.source) << c.what;
  }
}

// A ball is round about every line through its centre, so a full ring it
// shows names no line of its own: seated in a cup whose rim wraps only a
// little of it, it turns every way there and no housing line is read. A cup
// that wraps as much as a pin's wall names the line itself, a narrow wall
// standing well off the ball is no cup that holds it, and a round housing
// (round about its own line only) in the narrow cup is still seated.
TEST(RoundSeat, BallInANarrowCupIsNoHousing) {
  struct Case {
    const char* what;
    Knuckle pair;
    bool seated;
  };
  const std::vector<Case> cases = {
      {"a ball in a narrow cup", knuckle({wall_arc(0, 0, 1.8, 120)}, {shapes::uv_sphere(1.5, 24, 48)}), false},
      {"a ball in a cup wrapping most of it", knuckle({wall_arc(0, 0, 1.8, 200)}, {shapes::uv_sphere(1.5, 24, 48)}),
       true},
      {"a narrow wall standing well off the ball", knuckle({wall_arc(0, 0, 2.4, 120)}, {shapes::uv_sphere(1.5, 24, 48)}),
       true},
      {"a round housing in the narrow cup", knuckle({wall_arc(0, 0, 1.8, 120)}, {bore(0, 0, 1.5)}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto seat = housing_axis(c.pair.child, c.pair.parent);
    ASSERT_EQ(seat.has_value(), c.seated);
    if (!seat) continue;
    const Vec3 axis = (c.pair.place.linear() * Vec3::UnitZ()).normalized();
    EXPECT_GT(std::abs(seat->axis.dot(axis)), std::cos(2.0 * M_PI / 180.0));
  }
}

// The joint between two parts as inference leaves it for want of evidence,
// which the round-seat pass reads.
JointPrediction left_fixed(const std::string& parent, const std::string& child, const Vec3& at) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.origin_xyz = {at.x(), at.y(), at.z()};
  j.source = std::string(kSourceFixedDefault);
  return j;
}

// The facets of a tube of `radius` along z between heights z0 and z1 that
// lie within `deg` degrees of turn from +x (millimetres), facing out, or in
// (a bore's wall) where `inward`.
TriMesh arc_band(double radius, double deg, double z0, double z1, bool inward = false) {
  return shapes::translated(shapes::tube_arc(radius, z1 - z0, 72, deg, inward), Vec3(0.0, 0.0, 0.5 * (z0 + z1)));
}

// A housing's bore is a full ring only about its own line; read slantwise,
// the ring thins to an ellipse. The part seated in it may carry a rim off to
// one side along a slant (the edge of a part drawn lifted off along the
// line) that turns further about the slant than its wall does about the true
// line, and the smaller arc alone would then rank the slant first: the line
// is the one the bore rings fullest about.
TEST(RoundSeat, HousingLineIsWhereTheBoreRingsFullest) {
  struct Case {
    const char* what;
    double rim_deg;  // 0: no rim
    double rim_along;
  };
  const std::vector<Case> cases = {
      {"a journal's arc alone", 0.0, 0.0},
      {"a wide rim slanted off to one side", 260.0, 3.0},
      {"a rim slanted further off", 200.0, 4.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TriMesh> child{wall_arc(0, 0, 3.2, 60)};
    if (c.rim_deg > 0.0)
      child.push_back(
          geometry::transform_mesh(shapes::translated(shapes::tube_arc(3.1, 1.0, 72, c.rim_deg), Vec3(0, 0, c.rim_along)),
                                   geometry::make_transform({0, 0, 0}, {16.0 * M_PI / 180.0, 0, 0})));
    const Knuckle k = knuckle({shapes::open_tube(3.0, 1.0, 48)}, child);
    const auto seat = housing_axis(k.child, k.parent);
    ASSERT_TRUE(seat);
    const Vec3 axis = (k.place.linear() * Vec3::UnitZ()).normalized();
    EXPECT_GT(std::abs(seat->axis.dot(axis)), std::cos(2.0 * M_PI / 180.0));
    const Vec3 to_line = seat->point - k.place.translation();
    EXPECT_LT((to_line - to_line.dot(seat->axis) * seat->axis).norm(), 0.2e-3);
  }
}

// A full ring on the part before it and the part's own rounded outline
// (facing away from the line) next to it along the line, not round it, is a
// cap standing on a rim: nothing wraps the ring, so the pair stays fixed.
// The same outline round the ring at its height is a cradle, and a bore's
// ring is one the part turns in whatever stands beside it: both turn.
TEST(RoundSeat, RoundedOutlineBesideTheRingIsNoCradle) {
  struct Case {
    const char* what;
    double outline_from, outline_to;
    bool bore;
    bool turns;
  };
  const std::vector<Case> cases = {
      {"round the ring at its height", -5.0, -1.0, false, true},
      {"beside the ring along the line", 1.0, 5.0, false, false},
      {"beside a bore along the line", 1.0, 5.0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Knuckle k =
        knuckle({arc_band(1.5, 360.0, -5.0, -1.0, c.bore)}, {arc_band(1.8, 120.0, c.outline_from, c.outline_to)});
    const std::vector<AssemblyPart> parts{AssemblyPart{shapes::as_part("palm", k.parent)},
                                          AssemblyPart{shapes::as_part("thumb", k.child)}};
    std::vector<JointPrediction> joints{left_fixed("palm", "thumb", k.place.translation())};
    seat_round_housings(parts, joints);
    EXPECT_EQ(joints[0].kind == JointKind::REVOLUTE, c.turns);
  }
}

// A journal of the child inside the round bore of the part before it, drawn
// with a wide clearance (a 2 mm journal in a 5 mm bore: radii past the one
// housing's bound as drawn). The ring-shaped gap is even all round, so the
// pair turns about the bore's line; the same journal slid off the bore's
// centre leaves a gap that swings round the line, and stays fixed, as does a
// journal whose bore wraps only a quarter of it.
TEST(RoundSeat, JournalInABoreAcrossAnEvenClearanceTurns) {
  Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {0.3, -0.2, 0.5});
  place.linear() *= 1e-3;
  const auto seated = [&](double off_centre, double wrap_deg) {
    const TriMesh ring = wrap_deg >= 360.0
                             ? shapes::skirt(-4.0, 4.0, 7.0, 5.0, 0.0, 0.0)
                             : wall_arc_along_x(0.0, 0.0, 5.0, wrap_deg, 8.0);
    const TriMesh before = shapes::concatenate({ring, shapes::box_between({-14, -10, -10}, {-4, 10, 10})});
    const TriMesh journal = shapes::concatenate(
        {shapes::translated(shapes::revolved({{-3.5, 2.0}, {10.0, 2.0}}, 96), {0.0, off_centre, 0.0}),
         shapes::box_between({6, -9, -9}, {14, 9, 9})});
    const std::vector<AssemblyPart> parts{
        AssemblyPart{shapes::as_part("frame", geometry::transform_mesh(before, place))},
        AssemblyPart{shapes::as_part("rotor", geometry::transform_mesh(journal, place))}};
    JointPrediction j = left_fixed("frame", "rotor", place.translation());
    j.confidence = 0.5;
    std::vector<JointPrediction> joints{j};
    seat_round_housings(parts, joints);
    return joints[0];
  };
  const JointPrediction hinge = seated(0.0, 360.0);
  ASSERT_EQ(hinge.kind, JointKind::REVOLUTE);
  EXPECT_EQ(hinge.source, kSourceRoundSeat);
  ASSERT_TRUE(hinge.axis);
  const Vec3 axis = (place.linear() * Vec3::UnitX()).normalized();
  EXPECT_GT(std::abs(axis.dot(Vec3((*hinge.axis)[0], (*hinge.axis)[1], (*hinge.axis)[2]))), std::cos(2.0 * M_PI / 180.0));
  const Vec3 to_line = Vec3(hinge.origin_xyz[0], hinge.origin_xyz[1], hinge.origin_xyz[2]) - place.translation();
  EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.3e-3);

  struct Case {
    const char* what;
    double off_centre, wrap_deg;
  };
  for (const Case& c : {Case{"off the bore's centre", 1.5, 360.0}, Case{"a bore wrapping a quarter", 0.0, 90.0}}) {
    const JointPrediction still = seated(c.off_centre, c.wrap_deg);
    EXPECT_EQ(still.kind, JointKind::FIXED) << c.what;
    EXPECT_EQ(still.source, kSourceFixedDefault) << c.what;
  }
}

// A neck's middle piece: full rings about two lines that cross in one point,
// its pitch housing (about y) seated in the part before it and its yaw
// housing (about z) carrying the head, the part before it wrapping some of
// each and a little more of the yaw ring. With the head already turning
// about z, the seat is the pitch line however the neck is turned; with no
// joint on the yaw line (or one on another line), the wider wrap still wins.
// Where the part before wraps the yaw ring far off it (no seat of one
// housing), that line refuses the pair as before, the head turning or not.
TEST(RoundSeat, HousingOfTheNextJointIsNotTheSeat) {
  const auto along_y = [](const TriMesh& m) {
    return geometry::transform_mesh(m, geometry::make_transform({0, 0, 0}, {M_PI / 2, 0, 0}));
  };
  const auto ring_y = [&](double radius, double length) { return along_y(shapes::open_tube(radius, length, 48)); };
  const TriMesh middle = shapes::concatenate(
      {shapes::box_between({-4, -2, -5}, {4, 20, 5}), shapes::open_tube(1.5, 10.0, 48), ring_y(3.0, 4.0)});
  const auto before = [&](double yaw_wrap_radius) {
    return shapes::concatenate({shapes::box_between({-4, -20, -5}, {4, 2, 5}), wall_arc(0, 0, yaw_wrap_radius, 130),
                                along_y(wall_arc(0, 0, 3.4, 100))});
  };
  const auto seated = [&](const Triple& rpy, const std::optional<Vec3>& next_axis, double yaw_wrap_radius = 1.8) {
    Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, rpy);
    place.linear() *= 1e-3;
    const std::vector<AssemblyPart> parts{
        AssemblyPart{shapes::as_part("torso", geometry::transform_mesh(before(yaw_wrap_radius), place))},
        AssemblyPart{shapes::as_part("neck", geometry::transform_mesh(middle, place))}};
    const Vec3 at = place.translation();
    const JointPrediction j = left_fixed("torso", "neck", at);
    std::vector<JointPrediction> joints{j};
    if (next_axis) {
      const Vec3 a = (place.linear() * *next_axis).normalized();
      joints.push_back(revolute_prediction("neck", "head", a, at, at, 0.7, "geometric:interface-symmetry"));
    }
    seat_round_housings(parts, joints);
    if (!joints[0].axis) return std::optional<Vec3>();
    const Triple& a = *joints[0].axis;
    return std::optional<Vec3>((place.linear().transpose() * Vec3(a[0], a[1], a[2])).normalized());  // the neck's frame
  };
  const double close = std::cos(3.0 * M_PI / 180.0);
  const std::vector<Triple> turns{{0.0, 0.0, 0.0}, {0.0, 0.0, 0.45}, {0.12, -0.05, -0.46}, {0.3, -0.5, 0.7}};
  for (const Triple& rpy : turns) {
    SCOPED_TRACE(testing::Message() << "turned by rpy " << rpy[0] << " " << rpy[1] << " " << rpy[2]);
    const auto behind_head = seated(rpy, Vec3::UnitZ()), alone = seated(rpy, std::nullopt),
               beside_other = seated(rpy, Vec3::UnitX());
    ASSERT_TRUE(behind_head && alone && beside_other);
    EXPECT_GT(std::abs(behind_head->y()), close);
    EXPECT_GT(std::abs(alone->z()), close);
    EXPECT_GT(std::abs(beside_other->z()), close);
    EXPECT_FALSE(seated(rpy, std::nullopt, 4.0));
    EXPECT_FALSE(seated(rpy, Vec3::UnitZ(), 4.0));
  }
}

// A round boss in a square pocket: no housing wraps it and the pocket is
// not round, but the boss's band turns onto itself about its axis and both
// sides show walls round it, so the pair turns about the boss's axis; the
// same boss on a flat face (no wall on the other side) stays fixed. Hung
// the other way round (the boss the part before the block, as a base's round
// top under the link it carries), the pair reads the same.
TEST(RoundSeat, BossInAPocketWithWallsOnBothSidesTurns) {
  Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {0.3, -0.2, 0.5});
  place.linear() *= 1e-3;
  const TriMesh boss = shapes::concatenate(
      {shapes::box_between({-10, 0, -10}, {10, 40, 10}),
       geometry::transform_mesh(shapes::cylinder(6.0, 6.0, 48), geometry::make_transform({0, -3, 0}, {M_PI / 2, 0, 0}))});
  const auto parent_of = [](bool pocket) {
    std::vector<TriMesh> m{shapes::box_between({-12, -30, -12}, {12, -6, 12})};
    if (pocket)
      m.insert(m.end(), {shapes::box_between({-8, -6, -8}, {-7, 0, 8}), shapes::box_between({7, -6, -8}, {8, 0, 8}),
                         shapes::box_between({-7, -6, -8}, {7, 0, -7}), shapes::box_between({-7, -6, 7}, {7, 0, 8})});
    return shapes::concatenate(m);
  };
  for (const bool boss_first : {false, true}) {
    for (const bool pocket : {true, false}) {
      SCOPED_TRACE(boss_first ? "boss before the block" : "block before the boss");
      const std::vector<AssemblyPart> parts{
          AssemblyPart{shapes::as_part("block", geometry::transform_mesh(parent_of(pocket), place))},
          AssemblyPart{shapes::as_part("boss", geometry::transform_mesh(boss, place))}};
      const JointPrediction j =
          left_fixed(boss_first ? "boss" : "block", boss_first ? "block" : "boss", place * Vec3(0, -3, 0));
      std::vector<JointPrediction> joints{j};
      seat_round_housings(parts, joints);
      if (!pocket) {
        EXPECT_EQ(joints[0].kind, JointKind::FIXED);
        continue;
      }
      ASSERT_EQ(joints[0].kind, JointKind::REVOLUTE) << joints[0].source;
      EXPECT_EQ(joints[0].source, kSourceBandWalls);
      const Vec3 axis = (place.linear() * Vec3::UnitY()).normalized();
      const Triple& a = *joints[0].axis;
      EXPECT_GT(std::abs(axis.dot(Vec3(a[0], a[1], a[2]))), std::cos(3.0 * M_PI / 180.0));
      const Vec3 to_line = Vec3(joints[0].origin_xyz[0], joints[0].origin_xyz[1], joints[0].origin_xyz[2]) - place.translation();
      EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.5e-3);
    }
  }
  // Below the base only the child's band is asked: a boss that hangs from a
  // part of its own is no base, and the block on it stays fixed.
  const std::vector<AssemblyPart> parts{
      AssemblyPart{shapes::as_part("block", geometry::transform_mesh(parent_of(true), place))},
      AssemblyPart{shapes::as_part("boss", geometry::transform_mesh(boss, place))}};
  const JointPrediction j = left_fixed("boss", "block", place * Vec3(0, -3, 0));
  JointPrediction above;
  above.parent = "stand";
  above.child = "boss";
  above.kind = JointKind::REVOLUTE;
  above.source = "geometric:interface-symmetry";
  std::vector<JointPrediction> joints{above, j};
  seat_round_housings(parts, joints);
  EXPECT_EQ(joints[1].kind, JointKind::FIXED);
}

// A small boss (a finger's cross piece) pinned between the two cheeks of a
// fork: the cheeks lie beside the boss along the pin, outside where the
// parts' boxes meet. Millimetres, pin along z through the origin.
TEST(Knuckle, BossHeldInAForkBesideTheBoxes) {
  const auto ring = [](double z0, double z1, double radius) {
    return shapes::translated(shapes::open_tube(radius, z1 - z0, 24), Vec3(0, 0, (z0 + z1) / 2.0));
  };
  const TriMesh boss = shapes::concatenate({shapes::box_between({-2, -2, -2.5}, {2, 2, 2.5}), ring(-2.5, 2.5, 1.0)});
  const auto fork = [&](bool both_cheeks) {
    std::vector<TriMesh> m{shapes::box_between({-3, -30, -5}, {3, -6, 5}), shapes::box_between({-3, -6, 3}, {3, 3, 5}), ring(3, 5, 1.0),
                           ring(3, 5, 3.0)};
    if (both_cheeks) m.insert(m.end(), {shapes::box_between({-3, -6, -5}, {3, 3, -3}), ring(-5, -3, 1.0), ring(-5, -3, 3.0)});
    return shapes::concatenate(m);
  };
  // Kept square to the world axes, so that the boxes meet round the boss alone.
  Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {0.0, 0.0, 0.0});
  place.linear() *= 1e-3;
  const TriMesh child = geometry::transform_mesh(boss, place);
  const auto found = knuckle_axis(child, geometry::transform_mesh(fork(true), place));
  ASSERT_TRUE(found);
  const Vec3 axis = (place.linear() * Vec3::UnitZ()).normalized();
  EXPECT_GT(std::abs(found->axis.dot(axis)), std::cos(2.0 * M_PI / 180.0));
  const Vec3 to_line = found->point - place.translation();
  EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.2e-3);
  // One cheek alone holds no boss between walls.
  EXPECT_FALSE(knuckle_axis(child, geometry::transform_mesh(fork(false), place)));
}

// A finger's rounded end turning in the palm's socket, the two walls half
// turns about z through the origin (the end and the socket face -y), drawn
// touching and exported `clearance` mm apart (each surface moved back by
// half of it). Apart, the parts' boxes overlap by less than the socket's
// wall reaches round the end: the hinge is read across the clearance. An
// end standing far back in a wide socket (`socket_extra`), touching nothing,
// is no hinge. Millimetres, turned off the world
// axes and scaled to metres.
TEST(Knuckle, RoundEndInASocketAcrossAClearance) {
  const auto half_turn = [](double radius) { return tube_part(radius, [](const Vec3& mid) { return mid.y() <= 0.0; }); };
  const Eigen::Isometry3d place = [] {
    Eigen::Isometry3d p = geometry::make_transform({0.01, 0.02, -0.03}, {0.3, -0.2, 0.5});
    p.linear() *= 1e-3;
    return p;
  }();
  const auto pair = [&](double clearance, double socket_extra = 0.0) {
    const double h = clearance / 2.0, end = 5.0 - h, socket = 5.0 + h + socket_extra;
    const TriMesh child = shapes::concatenate({shapes::box_between({-end, 0, -5 + h}, {end, 20 - h, 5 - h}), half_turn(end)});
    const TriMesh parent =
        shapes::concatenate({shapes::box_between({-socket - 3, -25 + h, -5 + h}, {socket + 3, -socket, 5 - h}), half_turn(socket)});
    return std::pair{geometry::transform_mesh(child, place), geometry::transform_mesh(parent, place)};
  };
  const Vec3 axis = (place.linear() * Vec3::UnitZ()).normalized();
  for (const double clearance : {0.0, 2.0}) {
    const auto [child, parent] = pair(clearance);
    const auto found = knuckle_axis(child, parent, KnuckleWalls::facing);
    ASSERT_TRUE(found) << clearance << " mm apart";
    EXPECT_GT(std::abs(found->axis.dot(axis)), std::cos(2.0 * M_PI / 180.0)) << clearance << " mm apart";
    const Vec3 to_line = found->point - place.translation();
    EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.2e-3) << clearance << " mm apart";
  }
  const auto [child, parent] = pair(2.0, 8.0);
  EXPECT_FALSE(knuckle_axis(child, parent, KnuckleWalls::facing));
}

// A leg's rigid foot on its shank's end, drawn touching and exported 2 mm
// apart (each surface moved back by 1 mm, the round walls keeping their
// centres): a ball pushed onto a rod's end (the rod's end sits in the
// ball's bore) and a rubber cap over a rod's rounded end (the cap's inner
// hemisphere and skirt round the rod's). Every wall that meets is round
// about the shank's own line or about a point (the ball, the cap's dome),
// so no pin crosses the leg and the foot stays fixed however far apart the
// export stands it. Millimetres along x, turned off the world axes and
// scaled to metres.
TEST(Knuckle, FootOnAShankEndStaysFixedAcrossAClearance) {
  const Eigen::Isometry3d place = [] {
    Eigen::Isometry3d p = geometry::make_transform({0.01, 0.02, -0.03}, {0.4, -0.3, 0.2});
    p.linear() *= 1e-3;
    return p;
  }();
  // A sphere's profile about x (centre xc, radius r), poles left open by a
  // hair so every radius is positive.
  const auto ball_profile = [](double xc, double r, double from_deg = 179.0, double to_deg = 1.0) {
    std::vector<std::pair<double, double>> out;
    for (double t = from_deg; t >= to_deg - 1e-9; t -= 4.0) {
      const double a = t * M_PI / 180.0;
      out.emplace_back(xc + r * std::cos(a), r * std::sin(a));
    }
    return out;
  };
  const auto shank_with = [&](std::vector<std::pair<double, double>> end, double radius) {
    end.emplace_back(40.0, radius);
    end.emplace_back(120.0, radius);
    return shapes::revolved(end, 48);
  };
  const auto ball_foot = [&](double h) {
    const double r = 8.0 - h;
    const TriMesh shank = shank_with({{-5.0 + h, r}}, r);
    const TriMesh ball = shapes::revolved(ball_profile(-10.0, 15.0 - h), 48);
    const TriMesh bore = shapes::inverted(shapes::revolved({{-5.0 - h, 8.0 + h}, {4.0, 8.0 + h}}, 48));
    return std::pair{shank, shapes::concatenate({ball, bore})};
  };
  const auto capped_end = [&](double h) {
    const double r = 8.0 - h;
    std::vector<std::pair<double, double>> end = ball_profile(8.0, r, 179.0, 90.0);
    const TriMesh shank = shank_with(end, r);
    std::vector<std::pair<double, double>> outer = ball_profile(8.0, 12.0 - h, 179.0, 90.0);
    outer.emplace_back(20.0 - h, 12.0 - h);
    std::vector<std::pair<double, double>> inner = ball_profile(8.0, 8.0 + h, 179.0, 90.0);
    inner.emplace_back(20.0 - h, 8.0 + h);
    return std::pair{shank, shapes::concatenate({shapes::revolved(outer, 48), shapes::inverted(shapes::revolved(inner, 48))})};
  };
  for (const auto& [name, foot_of] :
       std::vector<std::pair<std::string, std::function<std::pair<TriMesh, TriMesh>(double)>>>{
           {"ball", ball_foot}, {"cap", capped_end}})
    for (const double clearance : {0.0, 2.0}) {
      const auto [shank, foot] = foot_of(clearance / 2.0);
      const TriMesh s = geometry::transform_mesh(shank, place), f = geometry::transform_mesh(foot, place);
      for (const KnuckleWalls walls : {KnuckleWalls::within_cells, KnuckleWalls::facing}) {
        EXPECT_FALSE(knuckle_axis(f, s, walls)) << name << ", " << clearance << " mm apart, foot as child";
        EXPECT_FALSE(knuckle_axis(s, f, walls)) << name << ", " << clearance << " mm apart, shank as child";
      }
    }
}

// A pin knuckle with a small square rib beside the pin through both parts,
// and the rigid look-alikes, drawn at their own cut and with every facet cut
// into four once and twice: the surface is the same, so the answer must be.
// Cut finer, the rib's faces put many facets within the centre cells'
// tolerance of its middle; unless a wall's facets must face its centre, the
// rib rings as a second line beside the pin (a bolt pattern) and the hinge
// is lost.
TEST(Knuckle, SameAnswerWhenEveryFacetIsCutInFour) {
  const auto cut = [](const TriMesh& m, int times) {
    TriMesh out = m;
    for (int k = 0; k < times; ++k) out = shapes::cut_in_four(out);
    return out;
  };
  const auto hole = [](double x) { return shapes::translated(shapes::open_tube(1.0, 10.0, 48), Vec3(x, 0, 0)); };
  const TriMesh rib = shapes::translated(shapes::open_tube(0.3, 10.0, 4), Vec3(2.5, 0, 0));
  const Knuckle pin = knuckle({hole(0), rib}, {hole(0), rib});
  const Vec3 axis = (pin.place.linear() * Vec3::UnitZ()).normalized();
  const Triple at{0.01, 0.02, -0.03};
  for (int times = 0; times <= 2; ++times) {
    const auto hinge = knuckle_prediction("palm", "finger", cut(pin.child, times), cut(pin.parent, times), at);
    ASSERT_TRUE(hinge) << "cut " << times << " times";
    ASSERT_TRUE(hinge->axis);
    const Vec3 found((*hinge->axis)[0], (*hinge->axis)[1], (*hinge->axis)[2]);
    EXPECT_GT(std::abs(found.dot(axis)), std::cos(2.0 * M_PI / 180.0)) << "cut " << times << " times";
    const Vec3 to_line = Vec3(hinge->origin_xyz[0], hinge->origin_xyz[1], hinge->origin_xyz[2]) - pin.place.translation();
    EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.2e-3) << "cut " << times << " times";
  }
  const Knuckle bolts = knuckle({hole(-2.5), hole(2.5)}, {hole(-2.5), hole(2.5)});
  const Knuckle offset = knuckle({hole(0)}, {hole(1.5)});
  for (const auto& [what, k] : {std::pair{"two bolts", &bolts}, std::pair{"offset bores", &offset}})
    for (int times = 0; times <= 2; ++times)
      EXPECT_FALSE(knuckle_prediction("palm", "finger", cut(k->child, times), cut(k->parent, times), at))
          << what << ", cut " << times << " times";
}

// A plain pin knuckle, its bores drawn as few long facets, cut into four up
// to three times. The pieces of one facet lie in its plane and crowd round
// each other: the hinge must be read from the neighbours that turn, not
// from the nearest facets whatever they are.
TEST(Knuckle, CoarseBoresCutFinerGiveTheSameHinge) {
  const auto cut = [](const TriMesh& m, int times) {
    TriMesh out = m;
    for (int k = 0; k < times; ++k) out = shapes::cut_in_four(out);
    return out;
  };
  const Triple at{0.01, 0.02, -0.03};
  for (const int segments : {12, 24}) {
    const auto hole = [&](double radius) { return shapes::open_tube(radius, 10.0, segments); };
    const Knuckle k = knuckle({hole(1.0)}, {hole(1.0), hole(3.0)});
    const Vec3 axis = (k.place.linear() * Vec3::UnitZ()).normalized();
    for (int times = 0; times <= 3; ++times) {
      const auto hinge = knuckle_prediction("palm", "finger", cut(k.child, times), cut(k.parent, times), at);
      EXPECT_TRUE(hinge && hinge->axis) << segments << " segments, cut " << times << " times";
      if (!hinge || !hinge->axis) continue;
      const Vec3 found((*hinge->axis)[0], (*hinge->axis)[1], (*hinge->axis)[2]);
      EXPECT_GT(std::abs(found.dot(axis)), std::cos(2.0 * M_PI / 180.0)) << segments << " segments, cut " << times << " times";
      const Vec3 to_line = Vec3(hinge->origin_xyz[0], hinge->origin_xyz[1], hinge->origin_xyz[2]) - k.place.translation();
      EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.2e-3) << segments << " segments, cut " << times << " times";
    }
  }
}

// A palm and a finger segment, each a 10 mm block holding `hole`, overlapping
// 12 mm round it, placed by `place`.
std::vector<AssemblyPart> palm_and_finger_round(const TriMesh& hole, const Eigen::Isometry3d& place) {
  const TriMesh parent =
      geometry::transform_mesh(shapes::concatenate({shapes::box_between({-5, -20, -5}, {5, 6, 5}), hole}), place);
  const TriMesh child =
      geometry::transform_mesh(shapes::concatenate({shapes::box_between({-5, -6, -5}, {5, 20, 5}), hole}), place);
  return {AssemblyPart{shapes::as_part("palm", parent)}, AssemblyPart{shapes::as_part("finger", child)}};
}

// The fixed default joint palm -> finger that nothing else moved.
JointPrediction palm_finger_left_fixed() {
  JointPrediction fixed;
  fixed.parent = "palm";
  fixed.child = "finger";
  fixed.kind = JointKind::FIXED;
  fixed.origin_xyz = {0.01, 0.02, -0.03};
  fixed.source = std::string(kSourceFixedDefault);
  return fixed;
}

// `hinge` turns within 2 degrees of `axis`, its line within 0.2 mm of the one through `through`.
void expect_hinged_along(const JointPrediction& hinge, const Vec3& axis, const Vec3& through, int segments) {
  ASSERT_EQ(hinge.kind, JointKind::REVOLUTE) << segments << " sides";
  ASSERT_TRUE(hinge.axis) << segments << " sides";
  const Vec3 found((*hinge.axis)[0], (*hinge.axis)[1], (*hinge.axis)[2]);
  EXPECT_GT(std::abs(found.normalized().dot(axis)), std::cos(2.0 * M_PI / 180.0)) << segments << " sides";
  const Vec3 to_line = Vec3(hinge.origin_xyz[0], hinge.origin_xyz[1], hinge.origin_xyz[2]) - through;
  EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.2e-3) << segments << " sides";
}

// A coarse export's pin hole: an octagon (or a polygon of a few more
// sides) whose broad sides stand further apart than the facets a finer cut
// puts next to one another, through two finger segments overlapping 12 mm
// round it. The pin reading as drawn leaves the pair fixed; read once more
// with each broad side one facet at its middle covering its own turn, and
// sides meeting at an edge neighbours however broad, the bore still rings
// the pin's line on both parts and the pair is hinged there. A pair already
// hinged, or fixed by evidence of its own, is left as it was.
TEST(Knuckle, BroadSidedBoreOfACoarseExportIsHingedWhereNothingElseMovedIt) {
  Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {0.3, -0.2, 0.5});
  place.linear() *= 1e-3;  // millimetres to metres
  const Vec3 axis = (place.linear() * Vec3::UnitZ()).normalized();
  for (const int segments : {8, 12, 16}) {
    const std::vector<AssemblyPart> parts = palm_and_finger_round(shapes::open_tube(3.0, 10.0, segments), place);
    const JointPrediction fixed = palm_finger_left_fixed();
    JointPrediction held = fixed;
    held.source = "geometric:flush-faces";
    const JointPrediction hinged = revolute_prediction("palm", "finger", Vec3::UnitX(), place.translation(),
                                                       place.translation(), 0.6, "geometric:fork-rims");
    std::vector<JointPrediction> joints{fixed, held, hinged};
    EXPECT_EQ(turn_coarse_knuckles(parts, joints), 1u) << segments << " sides";
    expect_hinged_along(joints[0], axis, place.translation(), segments);
    EXPECT_EQ(joints[1].kind, JointKind::FIXED) << segments << " sides";
    EXPECT_EQ(joints[2].source, "geometric:fork-rims") << segments << " sides";
  }
}

// A decimated bore: each broad side of the prism leans along the pin's line
// its own way, by up to about 8.5 degrees (its rim wider at one end than the
// bore's radius and narrower at the other), as a coarse export's sides do.
// The sides still face the line from their middles, but neighbouring sides
// cross about directions well off it, so the vote lands beside the pin:
// read along the vote alone the octagon's pair is missed. Both
// parts are drawn square to the pin, and that axis of theirs near the vote
// is read too, so the hinge lies along the pin.
TEST(Knuckle, LeaningSidesOfADecimatedBoreAreReadAlongTheAxisThePartsAreDrawnSquareTo) {
  Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {0.3, -0.2, 0.5});
  place.linear() *= 1e-3;  // millimetres to metres
  const Vec3 axis = (place.linear() * Vec3::UnitZ()).normalized();
  // How far each side's rim stands off the bore's radius at its lower end,
  // as a share of it (the upper end as far the other way).
  const std::array<double, 16> lean{0.25, 0.25, 0.125, -0.25, -0.125, 0.25, 0.25, -0.075,
                                    -0.25, -0.15, -0.05, -0.25, -0.25, -0.1, 0.2, 0.175};
  const auto leaning_bore = [&lean](int segments) {
    std::vector<Vec3> points;
    std::vector<std::array<std::int64_t, 3>> tris;
    for (int i = 0; i < segments; ++i) {
      const double a = 2.0 * M_PI * i / segments, b = 2.0 * M_PI * (i + 1) / segments;
      const double off = lean[static_cast<std::size_t>(i) % lean.size()];
      const double lo = 3.0 * (1.0 + off), hi = 3.0 * (1.0 - off);
      const auto k = static_cast<std::int64_t>(points.size());
      points.emplace_back(lo * std::cos(a), lo * std::sin(a), -5.0);
      points.emplace_back(lo * std::cos(b), lo * std::sin(b), -5.0);
      points.emplace_back(hi * std::cos(b), hi * std::sin(b), 5.0);
      points.emplace_back(hi * std::cos(a), hi * std::sin(a), 5.0);
      tris.push_back({k, k + 1, k + 2});
      tris.push_back({k, k + 2, k + 3});
    }
    return shapes::from_lists(points, tris);
  };
  for (const int segments : {8, 12, 16}) {
    const std::vector<AssemblyPart> parts = palm_and_finger_round(leaning_bore(segments), place);
    std::vector<JointPrediction> joints{palm_finger_left_fixed()};
    EXPECT_EQ(turn_coarse_knuckles(parts, joints), 1u) << segments << " sides";
    expect_hinged_along(joints[0], axis, place.translation(), segments);
  }
}

// A coarse export's short bore round a pin: the pin rings its line full on
// one part, and the other part keeps a third of a turn of the bore round it,
// short of the knuckle's own arc, drawn in broad sides. The pair is hinged
// about the pin's line, unless that line is the line of another turning
// joint of either part (a part's housing about its other joint's line is
// that joint's), or the round the other part rings is wider than the bore
// (a boss that could not turn in it), or the ring faces into the line as the
// bore does (two holes on one line), or the short bore is drawn finely (a
// wall that turns a third of a round in many narrow facets is that short); a
// quarter turn of bore is still no pin.
TEST(Knuckle, ThirdOfATurnOfCoarseBoreRoundAFullPinIsHingedOffAnotherJointsLine) {
  Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {0.3, -0.2, 0.5});
  place.linear() *= 1e-3;  // millimetres to metres
  const Vec3 axis = (place.linear() * Vec3::UnitZ()).normalized();
  const auto parts_of = [&](double bore_deg, double bore_radius, double pin_radius, int bore_segments = 24,
                            bool hole = false) {
    const TriMesh parent = geometry::transform_mesh(
        shapes::concatenate({shapes::box_between({-6, -20, -5}, {6, 6, 5}),
                             shapes::tube_arc(bore_radius, 10.0, bore_segments, bore_deg, true)}),
        place);
    const TriMesh child = geometry::transform_mesh(
        shapes::concatenate({shapes::box_between({-6, -6, -5}, {6, 20, 5}),
                             hole ? shapes::tube_arc(pin_radius, 10.0, 24, 360.0, true)
                                  : shapes::open_tube(pin_radius, 10.0, 24)}),
        place);
    return std::vector<AssemblyPart>{AssemblyPart{shapes::as_part("palm", parent)},
                                     AssemblyPart{shapes::as_part("finger", child)}};
  };
  {
    std::vector<JointPrediction> joints{palm_finger_left_fixed()};
    EXPECT_EQ(turn_coarse_knuckles(parts_of(130.0, 4.0, 2.5), joints), 1u);
    expect_hinged_along(joints[0], axis, place.translation(), 24);
  }
  {
    // The palm turns on the arm about that very line.
    std::vector<JointPrediction> joints{
        palm_finger_left_fixed(),
        revolute_prediction("arm", "palm", axis, place.translation(), place.translation(), 0.7, "geometric:fork-rims")};
    EXPECT_EQ(turn_coarse_knuckles(parts_of(130.0, 4.0, 2.5), joints), 0u);
    EXPECT_EQ(joints[0].kind, JointKind::FIXED);
  }
  for (const auto& [bore_deg, bore_radius, pin_radius, bore_segments, hole] :
       {std::tuple{90.0, 4.0, 2.5, 24, false}, std::tuple{130.0, 2.5, 4.0, 24, false},
        std::tuple{130.0, 4.0, 2.5, 24, true}, std::tuple{130.0, 4.0, 2.5, 144, false}}) {
    std::vector<JointPrediction> joints{palm_finger_left_fixed()};
    EXPECT_EQ(turn_coarse_knuckles(parts_of(bore_deg, bore_radius, pin_radius, bore_segments, hole), joints), 0u)
        << bore_deg << " deg, " << bore_segments << " sides, hole " << hole;
    EXPECT_EQ(joints[0].kind, JointKind::FIXED) << bore_deg << " deg, " << bore_segments << " sides, hole " << hole;
  }
  // A third of a turn of pin beside a full ring about its line that faces
  // into it on one side and away on the other: a body's round outline, no
  // bore the pin turns in; the same pin in a bore is hinged.
  for (const bool bore : {true, false}) {
    const TriMesh ring =
        bore ? shapes::tube_arc(4.0, 10.0, 24, 360.0, true)
             : shapes::concatenate({shapes::tube_arc(4.0, 10.0, 24, 200.0, true),
                                    geometry::transform_mesh(shapes::tube_arc(4.0, 10.0, 24, 150.0),
                                                             geometry::make_transform({0, 0, 0}, {0, 0, 3.7}))});
    const TriMesh parent = geometry::transform_mesh(
        shapes::concatenate({shapes::box_between({-6, -20, -5}, {6, 6, 5}), ring}), place);
    const TriMesh child = geometry::transform_mesh(
        shapes::concatenate({shapes::box_between({-6, -6, -5}, {6, 20, 5}), shapes::tube_arc(3.0, 10.0, 24, 130.0)}),
        place);
    std::vector<JointPrediction> joints{palm_finger_left_fixed()};
    EXPECT_EQ(turn_coarse_knuckles({AssemblyPart{shapes::as_part("palm", parent)},
                                    AssemblyPart{shapes::as_part("finger", child)}},
                                   joints),
              bore ? 1u : 0u)
        << "bore " << bore;
  }
}

// A coarse export's motor housing round a finely drawn shaft: the shaft
// rings its line full on one part, and the other part's housing is what is
// left of a hexagon, four sides of 60 degrees each. One side is wider than
// an octagon's, so read as an octagon's the housing turns a few bins only
// and the pair stays fixed; beside a full ring about the same centre each
// side covers its own turn, and the housing turns 240 degrees about the
// shaft's line. A ball ringing its centre full in a cup of such sides is no
// pin: it is round about the lines across as well, and the cup's sides
// count as drawn; nor are flat faces as wide whose corners stand off one
// circle the sides of a polygon.
TEST(Knuckle, HexagonSidedHousingRoundAFullShaftIsHingedAndABallInAHexagonCupIsNot) {
  Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {0.3, -0.2, 0.5});
  place.linear() *= 1e-3;  // millimetres to metres
  const Vec3 axis = (place.linear() * Vec3::UnitZ()).normalized();
  const auto parts_of = [&](const TriMesh& palm_round, const TriMesh& finger_round) {
    const TriMesh parent = geometry::transform_mesh(
        shapes::concatenate({shapes::box_between({-6, -20, -5}, {6, 6, 5}), palm_round}), place);
    const TriMesh child = geometry::transform_mesh(
        shapes::concatenate({shapes::box_between({-6, -6, -5}, {6, 20, 5}), finger_round}), place);
    return std::vector<AssemblyPart>{AssemblyPart{shapes::as_part("palm", parent)},
                                     AssemblyPart{shapes::as_part("finger", child)}};
  };
  {
    const auto parts = parts_of(shapes::tube_arc(4.0, 10.0, 6, 240.0), shapes::open_tube(2.0, 10.0, 24));
    std::vector<JointPrediction> joints{palm_finger_left_fixed()};
    EXPECT_EQ(turn_coarse_knuckles(parts, joints), 1u);
    expect_hinged_along(joints[0], axis, place.translation(), 6);
  }
  {
    const auto parts = parts_of(shapes::uv_sphere(3.0, 12, 24), shapes::tube_arc(3.0, 4.0, 6, 240.0, true));
    std::vector<JointPrediction> joints{palm_finger_left_fixed()};
    EXPECT_EQ(turn_coarse_knuckles(parts, joints), 0u);
    EXPECT_EQ(joints[0].kind, JointKind::FIXED);
  }
  {
    // Flat faces as wide, each facing the shaft from its middle, whose
    // corners stand 20 degrees before it and 40 after: no polygon's sides,
    // whose corners stand on one circle.
    std::vector<Vec3> points;
    std::vector<std::array<std::int64_t, 3>> tris;
    for (int i = 0; i < 4; ++i) {
      const double a = i * M_PI / 3.0;
      const Vec3 out(std::cos(a), std::sin(a), 0.0), along(-std::sin(a), std::cos(a), 0.0);
      const auto at = [&](double deg, double z) {
        return Vec3(4.0 * out + 4.0 * std::tan(deg * M_PI / 180.0) * along + Vec3(0.0, 0.0, z));
      };
      const auto k = static_cast<std::int64_t>(points.size());
      points.push_back(at(-20.0, -5.0));
      points.push_back(at(40.0, 0.0));
      points.push_back(at(-20.0, 5.0));
      tris.push_back({k, k + 1, k + 2});
    }
    const auto parts = parts_of(shapes::from_lists(points, tris), shapes::open_tube(2.0, 10.0, 24));
    std::vector<JointPrediction> joints{palm_finger_left_fixed()};
    EXPECT_EQ(turn_coarse_knuckles(parts, joints), 0u);
    EXPECT_EQ(joints[0].kind, JointKind::FIXED);
  }
}

// A coarse export of a motor housing on its neighbour's flat face: the
// housing's drum is cut to ten broad sides, and the neighbour keeps of its
// seat only the ring of corners on its face, its walls gone. No wall of the
// neighbour turns about the drum's line, so no reading of walls hinges the
// pair; the corners of both stand on circles about that line, and it is
// hinged there. Not where two such drums stand side by side (a bolt
// pattern), nor where the drum caps an elongated part's end (its own
// length, which the symmetry readings judge), nor where the rings are a
// screw's size beside the parts.
TEST(Knuckle, CoarseHousingWhoseCornersRingTheLineOnBothPartsIsHinged) {
  Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {0.3, -0.2, 0.5});
  place.linear() *= 1e-3;  // millimetres to metres
  const Vec3 axis = (place.linear() * Vec3::UnitZ()).normalized();
  // The seat's outline: a flat disc of `corners` at z = 0, centred at x.
  const auto seat = [](double x, double radius, int corners) {
    std::vector<Vec3> points{Vec3(x, 0.0, 0.0)};
    std::vector<std::array<std::int64_t, 3>> tris;
    for (int i = 0; i < corners; ++i) {
      const double a = 2.0 * M_PI * i / corners;
      points.emplace_back(x + radius * std::cos(a), radius * std::sin(a), 0.0);
      tris.push_back({0, 1 + i, 1 + (i + 1) % corners});
    }
    return shapes::from_lists(points, tris);
  };
  const auto drum = [](double x, double radius) {
    return shapes::translated(shapes::cylinder(radius, 8.0, 10), {x, 0.0, 4.0});
  };
  struct Case {
    const char* what;
    std::vector<double> at;  // the drums' places along x
    double radius;           // the drum's; the seat's a fifth larger
    double length;           // the housing's reach beyond its drum
    bool hinged;
  };
  for (const Case& c : {Case{"one drum", {0.0}, 10.0, 22.0, true}, Case{"two drums", {-14.0, 14.0}, 10.0, 22.0, false},
                        Case{"on a long part's end", {0.0}, 10.0, 90.0, false},
                        Case{"a screw's size", {0.0}, 3.0, 22.0, false}}) {
    std::vector<TriMesh> parent{shapes::box_between({-30, -20, -30}, {30, 20, 0})}, child;
    for (const double x : c.at) parent.push_back(seat(x, 1.2 * c.radius, 16)), child.push_back(drum(x, c.radius));
    const double half = c.at.size() > 1 ? 26.0 : 12.0;
    child.push_back(shapes::box_between({-half, -12, 8}, {half, 12, 8 + c.length}));
    std::vector<JointPrediction> joints{palm_finger_left_fixed()};
    EXPECT_EQ(turn_coarse_knuckles({AssemblyPart{shapes::as_part(
                                        "palm", geometry::transform_mesh(shapes::concatenate(parent), place))},
                                    AssemblyPart{shapes::as_part(
                                        "finger", geometry::transform_mesh(shapes::concatenate(child), place))}},
                                   joints),
              c.hinged ? 1u : 0u)
        << c.what;
    if (c.hinged)
      expect_hinged_along(joints[0], axis, place.translation(), 10);
    else
      EXPECT_EQ(joints[0].kind, JointKind::FIXED) << c.what;
  }
}

// A small pin decimated to a heptagon, in a bore cut the same way. Each
// side spans a seventh of a turn, wider than an octagon's, and beside no
// full ring neither wall's sides count as a polygon's: read as drawn each
// covers only the bin it stands in, and neither wall turns a knuckle's arc.
// A pin's sides follow each other round its line, so read as a polygon's
// the pin and its bore ring the line full, and the pair is hinged there.
// Not where both walls face out (two outsides side by side, no bore), nor
// where the "pin" is as large as a link's own round body.
TEST(Knuckle, SmallHeptagonPinInItsBoreIsReadAsAPolygon) {
  Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {0.3, -0.2, 0.5});
  place.linear() *= 1e-3;  // millimetres to metres
  const Vec3 axis = (place.linear() * Vec3::UnitZ()).normalized();
  // The prism of `sides` about z at `radius`, its sides facing out or in.
  const auto band = [](double radius, int sides, bool out) {
    std::vector<Vec3> points;
    std::vector<std::array<std::int64_t, 3>> tris;
    for (int i = 0; i < sides; ++i) {
      const double a = 2.0 * M_PI * i / sides;
      points.emplace_back(radius * std::cos(a), radius * std::sin(a), -4.0);
      points.emplace_back(radius * std::cos(a), radius * std::sin(a), 4.0);
    }
    const auto n = static_cast<std::int64_t>(2 * sides);
    for (std::int64_t i = 0; i < sides; ++i) {
      const std::int64_t lo = 2 * i, hi = 2 * i + 1, lo2 = (2 * i + 2) % n, hi2 = (2 * i + 3) % n;
      const std::array<std::array<std::int64_t, 3>, 2> faces{{{lo, lo2, hi}, {hi, lo2, hi2}}};
      for (const auto& f : faces) tris.push_back(out ? f : std::array<std::int64_t, 3>{f[0], f[2], f[1]});
    }
    return shapes::from_lists(points, tris);
  };
  struct Case {
    const char* what;
    double pin_radius;
    bool bore_faces_in;
    bool hinged;
  };
  for (const Case& c : {Case{"pin in bore", 2.0, true, true}, Case{"two outsides", 2.0, false, false},
                        Case{"large round", 5.0, true, false}}) {
    const TriMesh parent = geometry::transform_mesh(
        shapes::concatenate({shapes::box_between({-6, -20, -5}, {6, 6, 5}), band(c.pin_radius, 7, true)}), place);
    const TriMesh child = geometry::transform_mesh(
        shapes::concatenate({shapes::box_between({-6, -6, -5}, {6, 20, 5}), band(1.15 * c.pin_radius, 7, !c.bore_faces_in)}),
        place);
    std::vector<JointPrediction> joints{palm_finger_left_fixed()};
    EXPECT_EQ(turn_coarse_knuckles({AssemblyPart{shapes::as_part("palm", parent)},
                                    AssemblyPart{shapes::as_part("finger", child)}},
                                   joints),
              c.hinged ? 1u : 0u)
        << c.what;
    if (c.hinged)
      expect_hinged_along(joints[0], axis, place.translation(), 7);
    else
      EXPECT_EQ(joints[0].kind, JointKind::FIXED) << c.what;
  }
}

// A coarse export of a fork round a bored boss: the boss's bore keeps its
// fine ring, and each cheek of the fork keeps only the four corners of its
// hole on its flat face (the hole's walls cut away), square to the pin on
// either side of the boss. No part has round walls on both sides, yet the
// holes on both cheeks stand round the ring's line at its radius: the pair
// is hinged there. Not where only one cheek is holed (a cover on one side
// of the ring), where the holes stand at another radius, or where the line
// is another turning joint's of either part.
TEST(Knuckle, ForkWhoseCheeksKeepOnlyTheirHolesCornersTurnsOnTheBossRing) {
  Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {0.3, -0.2, 0.5});
  place.linear() *= 1e-3;  // millimetres to metres
  const Vec3 axis = (place.linear() * Vec3::UnitZ()).normalized();
  // A flat cheek face square to z at height `z` (facing `up` or down): the
  // square (-5, 5) round a square hole of four corners at `hole` from z.
  const auto cheek = [](double z, double hole, bool up) {
    std::vector<Vec3> points;
    std::vector<std::array<std::int64_t, 3>> tris;
    for (int i = 0; i < 4; ++i) {
      const double a = M_PI / 4.0 + i * M_PI / 2.0;
      points.emplace_back(hole * std::cos(a), hole * std::sin(a), z);
      points.emplace_back(5.0 * std::sqrt(2.0) * std::cos(a), 5.0 * std::sqrt(2.0) * std::sin(a), z);
    }
    for (std::int64_t i = 0; i < 4; ++i) {
      const std::int64_t in = 2 * i, outer = 2 * i + 1, in2 = (2 * i + 2) % 8, outer2 = (2 * i + 3) % 8;
      if (up) {
        tris.push_back({in, outer, outer2});
        tris.push_back({in, outer2, in2});
      } else {
        tris.push_back({in, outer2, outer});
        tris.push_back({in, in2, outer2});
      }
    }
    return shapes::from_lists(points, tris);
  };
  const auto parts_of = [&](bool both_holed, double hole) {
    // The boss: a block round the fine bore, 3 mm thick along the pin.
    const TriMesh parent = geometry::transform_mesh(
        shapes::concatenate({shapes::box_between({-4, -20, -1.5}, {4, 4, 1.5}),
                             shapes::open_tube(1.0, 3.0, 24)}),
        place);
    // The fork: two cheeks 1.5 mm thick beside the boss, joined beyond it.
    std::vector<TriMesh> fork{cheek(4.0, hole, true), cheek(2.5, hole, false),
                              shapes::box_between({-5, 5, -4}, {5, 20, 4})};
    if (both_holed) {
      fork.push_back(cheek(-4.0, hole, false));
      fork.push_back(cheek(-2.5, hole, true));
    } else {
      fork.push_back(shapes::box_between({-5, -5, -4}, {5, 5, -2.5}));
    }
    const TriMesh child = geometry::transform_mesh(shapes::concatenate(fork), place);
    return std::vector<AssemblyPart>{AssemblyPart{shapes::as_part("palm", parent)},
                                     AssemblyPart{shapes::as_part("finger", child)}};
  };
  {
    std::vector<JointPrediction> joints{palm_finger_left_fixed()};
    EXPECT_EQ(turn_coarse_knuckles(parts_of(true, 1.05), joints), 1u);
    expect_hinged_along(joints[0], axis, place.translation(), 24);
  }
  for (const auto& [both_holed, hole] : {std::pair{false, 1.05}, std::pair{true, 2.0}}) {
    std::vector<JointPrediction> joints{palm_finger_left_fixed()};
    EXPECT_EQ(turn_coarse_knuckles(parts_of(both_holed, hole), joints), 0u) << both_holed << " " << hole;
    EXPECT_EQ(joints[0].kind, JointKind::FIXED);
  }
  {
    std::vector<JointPrediction> joints{
        palm_finger_left_fixed(),
        revolute_prediction("arm", "palm", axis, place.translation(), place.translation(), 0.7, "geometric:fork-rims")};
    EXPECT_EQ(turn_coarse_knuckles(parts_of(true, 1.05), joints), 0u);
    EXPECT_EQ(joints[0].kind, JointKind::FIXED);
  }
}

// Coarse pins, bores and part-round walls, drawn at their own cut and with
// every facet cut into four (also written out to ten significant digits, as
// a mesh file holds it, so an edge's midpoint stands a rounding off the
// edge's line): the surface is the same, so each wall's arc, the line and
// the answer must be too. Read where the pieces lie, a coarse facet's pieces
// spread over its whole width: a small ring beside a pin, read short of full
// on the coarse cut, reads full on the fine one, and a coarse pin read short
// of half-way round on one cut passes on the other.
TEST(Knuckle, ArcsAndAnswerTheSameWhenEveryFacetIsCutInFour) {
  // `facets` of the `segments` side walls of a prism about z through (x, 0).
  const auto wall = [](double radius, int segments, int facets, double x = 0.0) {
    std::vector<Vec3> points;
    for (int level = 0; level < 2; ++level)
      for (int i = 0; i <= facets; ++i) {
        const double a = 2.0 * M_PI * i / segments;
        points.emplace_back(x + radius * std::cos(a), radius * std::sin(a), (level - 0.5) * 10.0);
      }
    const auto n = static_cast<std::int64_t>(facets + 1);
    std::vector<std::array<std::int64_t, 3>> tris;
    for (std::int64_t i = 0; i < facets; ++i) {
      tris.push_back({i, i + 1, n + i + 1});
      tris.push_back({i, n + i + 1, n + i});
    }
    return shapes::from_lists(points, tris);
  };
  const auto written = [](TriMesh mesh) {
    for (Eigen::Index i = 0; i < mesh.vertices.rows(); ++i)
      for (Eigen::Index k = 0; k < 3; ++k) {
        char text[32];
        std::snprintf(text, sizeof text, "%.10g", mesh.vertices(i, k));
        mesh.vertices(i, k) = std::strtod(text, nullptr);
      }
    return mesh;
  };
  struct Case {
    const char* what;
    std::vector<TriMesh> parent, child;
    bool hinge;
  };
  const std::vector<Case> cases = {
      {"12-sided pin in its bore", {wall(1.0, 12, 12)}, {wall(1.0, 12, 12), wall(3.0, 12, 12)}, true},
      {"8-sided pin in its bore", {wall(0.6, 8, 8)}, {wall(0.6, 8, 8)}, true},
      {"a bore and a wall wrapping a third of the way round", {wall(1.0, 24, 24)}, {wall(1.0, 24, 8)}, false},
      {"an 8-sided bore and six of its facets", {wall(0.6, 8, 8)}, {wall(0.6, 8, 6)}, false},
      {"a pin beside a small coarse hole in one part", {wall(1.0, 24, 24), wall(0.4, 8, 8, 2.5)},
       {wall(1.0, 24, 24)}, true},
  };
  const Triple at{0.01, 0.02, -0.03};
  for (const Case& c : cases) {
    const Knuckle k = knuckle(c.parent, c.child);
    const auto coarse = knuckle_axis(k.child, k.parent);
    EXPECT_EQ(knuckle_prediction("palm", "finger", k.child, k.parent, at).has_value(), c.hinge) << c.what;
    for (const bool round_off : {false, true}) {
      const std::string what = std::string(c.what) + (round_off ? ", cut in four and written out" : ", cut in four");
      TriMesh child = shapes::cut_in_four(k.child), parent = shapes::cut_in_four(k.parent);
      if (round_off) child = written(child), parent = written(parent);
      const auto fine = knuckle_axis(child, parent);
      ASSERT_EQ(fine.has_value(), coarse.has_value()) << what;
      if (coarse) {
        EXPECT_EQ(fine->child_arc_deg, coarse->child_arc_deg) << what;
        EXPECT_EQ(fine->parent_arc_deg, coarse->parent_arc_deg) << what;
        EXPECT_GT(std::abs(fine->axis.dot(coarse->axis)), std::cos(0.01 * M_PI / 180.0)) << what;
        const Vec3 off = fine->point - coarse->point;
        // Within the centre votes' own cells, far inside the pin.
        EXPECT_LT((off - off.dot(coarse->axis) * coarse->axis).norm(), 0.1 * coarse->child_radius) << what;
      }
      EXPECT_EQ(knuckle_prediction("palm", "finger", child, parent, at).has_value(), c.hinge) << what;
    }
  }
}

// Pairs whose facets nowhere bend against each other as a curved surface's
// neighbours do (flat-faced parts) are passed over before their meeting is
// read: a pin is still read whether its walls take a few facet directions,
// just the few the parts' boxes add to, or more directions than that quick
// count keeps; flat-faced parts turned off the world's axes show none.
TEST(Knuckle, PinReadHoweverFewOrManyItsFacetDirections) {
  for (const int segments : {12, 36, 144}) {
    const auto hole = [&](double radius) { return shapes::open_tube(radius, 10.0, segments); };
    const Knuckle k = knuckle({hole(1.0)}, {hole(1.0), hole(3.0)});
    const Vec3 axis = (k.place.linear() * Vec3::UnitZ()).normalized();
    for (const bool child_first : {true, false}) {
      const auto found = child_first ? knuckle_axis(k.child, k.parent) : knuckle_axis(k.parent, k.child);
      ASSERT_TRUE(found) << segments << " segments, child first " << child_first;
      EXPECT_GT(std::abs(found->axis.dot(axis)), std::cos(2.0 * M_PI / 180.0)) << segments << " segments";
    }
  }
  const Knuckle flat = knuckle({}, {});
  EXPECT_FALSE(knuckle_axis(flat.child, flat.parent));
  EXPECT_FALSE(knuckle_axis(flat.parent, flat.child));
}

// A planar four-bar per side of a gripper, axes along y, in the x-z plane:
// crank pivot A on the base, rocker pivot D on the base, the coupler (inner
// finger) pinned to the crank at B and to the rocker at C.
struct Gripper {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> tree, loops;
};

AssemblyPart part(const std::string& name, const TriMesh& mesh) { return AssemblyPart{shapes::as_part(name, mesh)}; }

JointPrediction hinge(const std::string& parent, const std::string& child, const Vec3& at, double axis_sign = 1.0) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = JointKind::REVOLUTE;
  j.axis = Triple{0.0, axis_sign, 0.0};
  j.origin_xyz = {at.x(), at.y(), at.z()};
  j.limits = std::make_pair(-3.14159, 3.14159);
  j.confidence = 0.7;
  j.source = "geometric:knuckle-axis";
  return j;
}

// One side; `s` = +1 or -1 mirrors it across x = 0. `c_z` moves the cut
// pivot to make a four-bar that is no parallelogram.
void add_side(Gripper& g, const std::string& side, double s, double c_z = 0.05) {
  const Vec3 A(s * 0.01, 0, 0), D(s * 0.03, 0, 0), B(s * 0.01, 0, 0.05), C(s * 0.03, 0, c_z);
  g.parts.push_back(part(side + "_crank", shapes::box_between(Vec3(s * 0.01 - 0.005, -0.01, 0), Vec3(s * 0.01 + 0.005, 0.01, 0.05))));
  g.parts.push_back(part(side + "_rocker", shapes::box_between(Vec3(s * 0.03 - 0.002, -0.004, 0), Vec3(s * 0.03 + 0.002, 0.004, 0.05))));
  g.parts.push_back(part(side + "_coupler", shapes::box_between(Vec3(std::min(s * 0.01, s * 0.03), -0.004, 0.05),
                                                     Vec3(std::max(s * 0.01, s * 0.03), 0.004, 0.09))));
  // The contact tree's cut: the crank's ground pivot left as the loop.
  g.tree.push_back(hinge("base", side + "_rocker", D, s));
  g.tree.push_back(hinge(side + "_rocker", side + "_coupler", C));
  g.tree.push_back(hinge(side + "_coupler", side + "_crank", B, -1.0));
  JointPrediction loop = hinge("base", side + "_crank", A);
  loop.is_loop = true;
  g.loops.push_back(loop);
}

Gripper gripper(bool both_sides, double c_z = 0.05) {
  Gripper g;
  g.parts.push_back(part("base", shapes::box_between(Vec3(-0.06, -0.03, -0.04), Vec3(0.06, 0.03, 0))));
  add_side(g, "left", 1.0, c_z);
  if (both_sides) add_side(g, "right", -1.0, c_z);
  return g;
}

const JointPrediction& by_child(const std::vector<JointPrediction>& joints, const std::string& child) {
  for (const auto& j : joints)
    if (j.child == child) return j;
  throw std::runtime_error("no joint of " + child);
}

TEST(FourBar, CutAtTheRockerAndCoupledToTheCrank) {
  Gripper g = gripper(false);
  const auto cuts = close_four_bars(g.parts, g.tree, g.loops);
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_TRUE(cuts[0].is_loop);
  EXPECT_EQ(std::set<std::string>({cuts[0].parent, cuts[0].child}), std::set<std::string>({"left_rocker", "left_coupler"}));
  ASSERT_EQ(g.tree.size(), 3u);
  EXPECT_EQ(g.tree[0].parent, "base");  // listed from the root
  const JointPrediction& crank = by_child(g.tree, "left_crank");
  const JointPrediction& rocker = by_child(g.tree, "left_rocker");
  const JointPrediction& coupler = by_child(g.tree, "left_coupler");
  EXPECT_EQ(crank.parent, "base");
  EXPECT_EQ(rocker.parent, "base");
  EXPECT_EQ(coupler.parent, "left_crank");
  EXPECT_EQ(crank.actuated, true);
  EXPECT_FALSE(crank.mimic);
  // A parallelogram: the rocker turns with the crank, the coupler keeps its
  // heading (turns back against the crank); the rocker's axis points the
  // crank's way, the coupler's was turned with its joint.
  ASSERT_TRUE(rocker.mimic && coupler.mimic);
  EXPECT_EQ(rocker.mimic->first, "left_crank");
  EXPECT_NEAR(rocker.mimic->second, 1.0, 1e-9);
  EXPECT_NEAR(coupler.mimic->second, 1.0, 1e-9);  // -1 about its own axis, which points the other way
  EXPECT_EQ(rocker.actuated, false);
  EXPECT_NE(rocker.source.find("+mimic"), std::string::npos);
}

// Not a parallelogram: the ratios are those that keep the loop closed,
// checked against the closure of the linkage turned by a small angle.
TEST(FourBar, RatiosKeepTheLoopClosed) {
  Gripper g = gripper(false, 0.06);
  ASSERT_EQ(close_four_bars(g.parts, g.tree, g.loops).size(), 1u);
  const double m_rocker = by_child(g.tree, "left_rocker").mimic->second;
  const double m_coupler = by_child(g.tree, "left_coupler").mimic->second * -1.0;  // its axis is -y
  // In the x-z plane, rotation by t about +y: (x, z) -> (x cos t + z sin t, -x sin t + z cos t).
  const auto turn = [](const Eigen::Vector2d& p, const Eigen::Vector2d& about, double t) {
    const Eigen::Vector2d d = p - about;
    return Eigen::Vector2d(about.x() + d.x() * std::cos(t) + d.y() * std::sin(t),
                           about.y() - d.x() * std::sin(t) + d.y() * std::cos(t));
  };
  const Eigen::Vector2d A(0.01, 0), D(0.03, 0), B(0.01, 0.05), C(0.03, 0.06);
  const double t = 1e-4;
  const Eigen::Vector2d b = turn(B, A, t);
  // C carried by the coupler (turned by the crank and its own joint) and by the rocker.
  const Eigen::Vector2d on_coupler = turn(C + (b - B), b, t * (1.0 + m_coupler));
  const Eigen::Vector2d on_rocker = turn(C, D, t * m_rocker);
  EXPECT_LT((on_coupler - on_rocker).norm(), 1e-8);
  EXPECT_GT(std::abs(m_rocker - 1.0), 0.05);  // no parallelogram
}

TEST(FourBar, MirroredSidesMoveAsOneJoint) {
  Gripper g = gripper(true);
  ASSERT_EQ(close_four_bars(g.parts, g.tree, g.loops).size(), 2u);
  int actuated = 0;
  for (const auto& j : g.tree) {
    if (!j.mimic) {
      ++actuated;
      EXPECT_EQ(j.child, "left_crank");
    } else {
      EXPECT_EQ(j.mimic->first, "left_crank") << j.child;
    }
  }
  EXPECT_EQ(actuated, 1);
  // Mirrored: the right crank turns the other way about the same +y axis.
  EXPECT_NEAR(by_child(g.tree, "right_crank").mimic->second, -1.0, 1e-9);
  EXPECT_NEAR(by_child(g.tree, "right_rocker").mimic->second, 1.0, 1e-9);  // its own axis is -y
}

TEST(FourBar, LeftAloneWhenNotAFourBarOfHinges) {
  Gripper g = gripper(false);
  std::vector<JointPrediction> tree = g.tree;
  // The ground is not the largest link: the base is no base.
  std::vector<AssemblyPart> small_base = g.parts;
  small_base[0] = part("base", shapes::box_between(Vec3(0, 0, -0.001), Vec3(0.001, 0.001, 0)));
  EXPECT_TRUE(close_four_bars(small_base, tree, g.loops).empty());
  EXPECT_EQ(tree, g.tree);
  // One joint turns about another direction: no planar linkage.
  tree[1].axis = Triple{1.0, 0.0, 0.0};
  const std::vector<JointPrediction> skew = tree;
  EXPECT_TRUE(close_four_bars(g.parts, tree, g.loops).empty());
  EXPECT_EQ(tree, skew);
}

// Two bolts through full holes in both parts hold them rigidly, whichever
// way the pair as a whole is turned, whichever part is passed as the child
// and whichever walls the test reads.
TEST(KnucklePose, TwoBoltsStayRigidAtEveryTurn) {
  const TriMesh parent = shapes::concatenate({shapes::box_between({-4, -20, -5}, {4, 2, 5}), bore(-2.5, 0), bore(2.5, 0)});
  const TriMesh child = shapes::concatenate({shapes::box_between({-4, -2, -5}, {4, 20, 5}), bore(-2.5, 0), bore(2.5, 0)});
  for (const std::array<double, 3> rpy : {std::array{0.0, 0.0, 0.0}, std::array{0.0, 0.0, 0.7}, std::array{0.4, 0.0, -1.1},
                                          std::array{1.2, 0.5, 0.3}, std::array{-0.6, 1.0, 2.4}}) {
    Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {rpy[0], rpy[1], rpy[2]});
    place.linear() *= 1e-3;
    const TriMesh p = geometry::transform_mesh(parent, place), c = geometry::transform_mesh(child, place);
    for (const KnuckleWalls walls : {KnuckleWalls::within_cells, KnuckleWalls::facing}) {
      EXPECT_FALSE(knuckle_axis(c, p, walls)) << rpy[0] << " " << rpy[1] << " " << rpy[2];
      EXPECT_FALSE(knuckle_axis(p, c, walls)) << rpy[0] << " " << rpy[1] << " " << rpy[2];
    }
  }
}

// A finger knuckle as a posed limb shows it: drawn square to the world, with
// the child turned about the pin, and with the pair then turned as a whole.
// A turned link's world box swells over its neighbour; the zone is measured
// along the larger part's own frame, so the pin must be read the same at
// every turn and with either wall reading. Millimetres, pin along z through
// the origin.
TEST(KnucklePose, SameHingeWhenTheChildIsTurnedAboutIt) {
  const auto ring = [](double x, double y, double radius) {
    return shapes::translated(shapes::open_tube(radius, 10.0, 32), Vec3(x, y, 0.0));
  };
  const TriMesh parent = shapes::concatenate({shapes::box_between({-4, -20, -5}, {4, 2, 5}), ring(0, 0, 1.0)});
  const TriMesh child =
      shapes::concatenate({shapes::box_between({-4, -2, -5}, {4, 20, 5}), ring(0, 0, 1.0), ring(0, 0, 3.0)});
  const auto turned_child = [&](double deg) {
    return geometry::transform_mesh(child, geometry::make_transform({0, 0, 0}, {0, 0, deg * M_PI / 180.0}));
  };
  struct Case {
    const char* what;
    double child_deg;
    std::array<double, 3> rpy;
  };
  for (const Case& c : {Case{"drawn", 0.0, {0, 0, 0}}, Case{"child turned", 35.0, {0, 0, 0}},
                        Case{"child turned back", -35.0, {0, 0, 0}}, Case{"pair turned", 35.0, {0.4, -0.3, 0.9}},
                        Case{"pair turned over", -35.0, {1.2, 0.5, -0.4}}}) {
    Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {c.rpy[0], c.rpy[1], c.rpy[2]});
    place.linear() *= 1e-3;
    const TriMesh p = geometry::transform_mesh(parent, place), ch = geometry::transform_mesh(turned_child(c.child_deg), place);
    const Vec3 axis = (place.linear() * Vec3::UnitZ()).normalized();
    for (const KnuckleWalls walls : {KnuckleWalls::within_cells, KnuckleWalls::facing}) {
      const auto found = knuckle_axis(ch, p, walls);
      ASSERT_TRUE(found) << c.what;
      EXPECT_GT(std::abs(found->axis.dot(axis)), std::cos(2.0 * M_PI / 180.0)) << c.what;
      const Vec3 to_line = found->point - place.translation();
      EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.2e-3) << c.what;
    }
  }
}

// A finger knuckle whose child's rounded end is drawn with a draft (a
// shallow cone about the pin, 6 degrees): the cone's facets vote curvature
// directions a draft's width off the pin. Posed off the world's axes, the
// strongest of those votes may land beside the pin, and the pin's walls
// read along it (wider arcs, as they take in the cone's facets) outranked
// the pin read along its own line. The walls' own normals give the pin's
// direction back, so every pose reads the hinge it reads drawn.
// Millimetres, pin along z through the origin, 32 facets round.
TEST(KnucklePose, DraftedEndPosedOffTheWorldAxesKeepsItsPin) {
  const auto cone = [](double r0, double r1, double height, int n) {
    std::vector<Vec3> points;
    std::vector<std::array<std::int64_t, 3>> tris;
    for (int end = 0; end < 2; ++end)
      for (int k = 0; k < n; ++k) {
        const double a = 2.0 * M_PI * k / n, r = end ? r1 : r0;
        points.emplace_back(r * std::cos(a), r * std::sin(a), end ? height / 2.0 : -height / 2.0);
      }
    for (int k = 0; k < n; ++k) {
      const int next = (k + 1) % n;
      tris.push_back({k, next, n + next});
      tris.push_back({k, n + next, n + k});
    }
    return shapes::from_lists(points, tris);
  };
  const TriMesh parent = shapes::concatenate({shapes::box_between({-4, -20, -5}, {4, 2, 5}), shapes::open_tube(1.0, 10.0, 32)});
  const TriMesh child = shapes::concatenate({shapes::box_between({-4, -2, -5}, {4, 20, 5}), shapes::open_tube(1.0, 10.0, 32),
                                             cone(3.0, 3.0 + 10.0 * std::tan(6.0 * M_PI / 180.0), 10.0, 32)});
  struct Case {
    double child_deg;            // the child turned about the pin
    std::array<double, 3> rpy;   // then the pair as a whole
  };
  // Each pose also with the pair far along the pin from the world's origin:
  // where the pin reads along two votes a few degrees apart, the two lines
  // are one pin wherever it lies along its own line.
  for (const double along : {0.0, 60.0})
  for (const Case& c : {Case{0.0, {0.0, 0.0, 0.3}}, Case{10.0, {0.05, 0.07, 0.3}}, Case{30.0, {0.15, 0.0, 0.3}},
                        Case{0.0, {0.1, 0.14, 0.3}}, Case{30.0, {0.1, 0.0, 0.3}}}) {
    SCOPED_TRACE(testing::Message() << c.child_deg << " " << c.rpy[0] << " " << c.rpy[1] << ", " << along << " mm along");
    Eigen::Isometry3d place = geometry::make_transform({0.0, 0.0, 0.0}, {c.rpy[0], c.rpy[1], c.rpy[2]});
    place.translation() = place.linear() * Vec3(0.0, 0.0, along * 1e-3);
    place.linear() *= 1e-3;
    const TriMesh p = geometry::transform_mesh(parent, place);
    const TriMesh ch = geometry::transform_mesh(
        geometry::transform_mesh(child, geometry::make_transform({0, 0, 0}, {0, 0, c.child_deg * M_PI / 180.0})), place);
    const Vec3 axis = (place.linear() * Vec3::UnitZ()).normalized();
    const auto found = knuckle_axis(ch, p, KnuckleWalls::facing);
    ASSERT_TRUE(found);
    EXPECT_GT(std::abs(found->axis.dot(axis)), std::cos(1.0 * M_PI / 180.0));
    const Vec3 to_line = found->point - place.translation();
    EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.2e-3);
  }
}

// A full round pocket names its own line where the other part's wall does
// not. A crowned nose (a zone of a ball centred on the pocket's axis, 200
// degrees round, 30 degrees of latitude) sits over a shallow pocket; a ball
// is round about every line through its centre, so drawn leaning off the
// pocket's plane it read as a pin along its lean, the pocket still a full
// ring about it. The pocket's own normals give its axis back, drafted or
// not, however the pair is turned. A nose that is a true cylinder about the
// leaning line keeps that line: both walls are round about it.
// Millimetres, the pocket 7 mm round about z, 3 mm deep; the nose 12 mm.
TEST(KnucklePose, FullPocketNamesTheLineACrownedNoseLeans) {
  // Facets between latitudes lat0..lat1 and longitudes a0..a1 (degrees) of a
  // sphere about z, or of the cylinder of that radius over `height`.
  const auto wall = [](double radius, double lat0, double lat1, double a0, double a1, bool sphere, double height = 0.0) {
    constexpr int rows = 6, cols = 48;
    std::vector<Vec3> points;
    std::vector<std::array<std::int64_t, 3>> tris;
    for (int i = 0; i <= rows; ++i)
      for (int k = 0; k <= cols; ++k) {
        const double lat = (lat0 + (lat1 - lat0) * i / rows) * M_PI / 180.0, a = (a0 + (a1 - a0) * k / cols) * M_PI / 180.0;
        const double r = sphere ? radius * std::cos(lat) : radius;
        points.emplace_back(r * std::cos(a), r * std::sin(a), sphere ? radius * std::sin(lat) : height * (double(i) / rows - 0.5));
      }
    for (int i = 0; i < rows; ++i)
      for (int k = 0; k < cols; ++k) {
        const int p = i * (cols + 1) + k, q = p + cols + 1;
        tris.push_back({p, p + 1, q + 1});
        tris.push_back({p, q + 1, q});
      }
    return shapes::from_lists(points, tris);
  };
  const auto pair = [&](double lean_deg, double draft_deg, bool crowned, const std::array<double, 3>& rpy) {
    const double depth = 3.0;
    std::vector<Vec3> points;
    std::vector<std::array<std::int64_t, 3>> tris;
    constexpr int n = 64;
    for (int end = 0; end < 2; ++end)
      for (int k = 0; k < n; ++k) {
        const double a = 2.0 * M_PI * k / n, r = end ? 7.0 + depth * std::tan(draft_deg * M_PI / 180.0) : 7.0;
        points.emplace_back(r * std::cos(a), r * std::sin(a), end ? 0.0 : -depth);
      }
    for (int k = 0; k < n; ++k) {
      tris.push_back({k, (k + 1) % n, n + (k + 1) % n});
      tris.push_back({k, n + (k + 1) % n, n + k});
    }
    const TriMesh parent =
        shapes::concatenate({shapes::box_between({-14, -14, -10}, {14, 14, -depth}), shapes::from_lists(points, tris)});
    const TriMesh nose = geometry::transform_mesh(crowned ? wall(12.0, -15, 15, -10, 190, true) : wall(12.0, 0, 0, -10, 190, false, 6.0),
                                                  geometry::make_transform({0, 0, 1.0}, {lean_deg * M_PI / 180.0, 0, 0}));
    const TriMesh child = shapes::concatenate({shapes::box_between({-4, -20, 1}, {4, 2, 5}), nose});
    Eigen::Isometry3d place = geometry::make_transform({0.01, 0.02, -0.03}, {rpy[0], rpy[1], rpy[2]});
    place.linear() *= 1e-3;
    return std::tuple{geometry::transform_mesh(child, place), geometry::transform_mesh(parent, place), place};
  };
  struct Case {
    double lean_deg, draft_deg;
    std::array<double, 3> rpy;  // the pair as a whole
  };
  for (const Case& c : {Case{6, 0, {0, 0, 0}}, Case{10, 2.4, {0, 0, 0}}, Case{14, 0, {0.1, 0.14, 0.3}},
                        Case{6, 2.4, {0, 0.5, 0.2}}, Case{10, 0, {0, 0.5, 0.2}}}) {
    SCOPED_TRACE(testing::Message() << "lean " << c.lean_deg << ", draft " << c.draft_deg << ", turned " << c.rpy[0]
                                    << " " << c.rpy[1] << " " << c.rpy[2]);
    const auto [child, parent, place] = pair(c.lean_deg, c.draft_deg, true, c.rpy);
    const auto found = knuckle_axis(child, parent, KnuckleWalls::facing);
    ASSERT_TRUE(found);
    const Vec3 axis = (place.linear() * Vec3::UnitZ()).normalized();
    EXPECT_GT(std::abs(found->axis.dot(axis)), std::cos(1.0 * M_PI / 180.0));
    const Vec3 to_line = found->point - place.translation();
    EXPECT_LT((to_line - to_line.dot(axis) * axis).norm(), 0.2e-3);
    EXPECT_GE(found->parent_arc_deg, kHousingWiderArcDeg);
  }
  for (const double lean : {6.0, 10.0}) {
    SCOPED_TRACE(testing::Message() << "cylinder leaning " << lean);
    const auto [child, parent, place] = pair(lean, 2.4, false, {0.1, 0.14, 0.3});
    const auto found = knuckle_axis(child, parent, KnuckleWalls::facing);
    ASSERT_TRUE(found);
    const Vec3 axis = (place.linear() * Eigen::AngleAxisd(lean * M_PI / 180.0, Vec3::UnitX()) * Vec3::UnitZ()).normalized();
    EXPECT_GT(std::abs(found->axis.dot(axis)), std::cos(1.0 * M_PI / 180.0));
  }
}

}  // namespace
}  // namespace kinemora::joints
