// The B-rep joint classifier on hand-made face records: the cylinder
// measurements and builders, planar wall mating, and the cascade.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kinemora/joints/brep_classify.hpp"
#include "kinemora/joints/brep_cylinders.hpp"
#include "kinemora/joints/brep_walls.hpp"
#include "kinemora/names/linear_name.hpp"
#include "support/box_mesh.hpp"

namespace kinemora::joints {
namespace {

using Eigen::Vector3d;

CylinderFeature cyl(const Triple& origin, const Triple& dir, double radius, double area = 1e-4) {
  return CylinderFeature{origin, dir, radius, area};
}
CylinderFeature zcyl(double x, double y, double radius, double area = 1e-4) {
  return cyl({x, y, 0.0}, {0.0, 0.0, 1.0}, radius, area);
}
PlaneFeature plane(const Triple& point, const Triple& normal) { return PlaneFeature{point, normal, 1e-4}; }

AssemblyPart box_part(const std::string& name, const Triple& lo, const Triple& hi,
                      std::optional<BRepFeatures> brep = BRepFeatures{}) {
  AssemblyPart p{kinemora::testing::box_part_mesh(name, lo, hi)};
  p.mesh.brep = std::move(brep);
  return p;
}
// A 0.1 m cube at the origin, reaching far enough along every axis to be a
// barrel or a rod for the millimetre faces used here.
AssemblyPart cube(const std::string& name, std::optional<BRepFeatures> brep = BRepFeatures{}) {
  return box_part(name, {-0.05, -0.05, 0.0}, {0.05, 0.05, 0.1}, std::move(brep));
}

void expect_vec(const Triple& got, const Vector3d& want, double tol = 1e-9) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << k;
}

TEST(BrepCylinders, FamilyResidualExtentAndBoxVolume) {
  const CylinderFeature seed = zcyl(0, 0, 0.01);
  EXPECT_EQ(coaxial_family(nullptr, seed), std::vector{seed});
  BRepFeatures f;
  f.cylinders = {zcyl(0.02, 0, 0.01), cyl({0, 0, 0.3}, {0, 0, -2}, 0.004), zcyl(0.1, 0, 0.01), seed};
  EXPECT_EQ(coaxial_family(&f, seed), (std::vector{f.cylinders[1], seed}));
  const BRepFeatures none{{zcyl(0.02, 0, 0.01)}, {}, {}};
  EXPECT_EQ(coaxial_family(&none, seed), std::vector{seed});

  for (const double z : {-3.0, 0.0, 0.5}) {
    EXPECT_NEAR(on_surface_residual({0.01, 0.0, z}, seed), 0.0, 1e-15);
    EXPECT_NEAR(on_surface_residual({0.0, 0.0, z}, seed), 0.01, 1e-15);
    EXPECT_NEAR(on_surface_residual({0.0, 0.03, z}, seed), 0.02, 1e-15);
  }
  // A zero direction measures from the axis point.
  EXPECT_NEAR(perp_distance_to_axis({0.3, 0.4, 0.0}, cyl({0, 0, 0}, {0, 0, 0}, 0.1)), 0.5, 1e-15);

  const AssemblyPart rod = box_part("rod", {0, 0, 0}, {0.01, 0.02, 0.1});
  const Vertices& v = rod.mesh.vertices;
  EXPECT_NEAR(axis_extent(v, {0, 0, 0}, {0, 0, 5}), 0.1, 1e-15);
  EXPECT_NEAR(axis_extent(v, {0, 0, 0}, {0, -1, 0}), 0.02, 1e-15);
  EXPECT_EQ(axis_extent(Vertices(0, 3), {0, 0, 0}, {0, 0, 1}), 0.0);
  EXPECT_EQ(axis_extent(v, {0, 0, 0}, {0, 0, 0}), 0.0);

  EXPECT_NEAR(bbox_volume_part(box_part("c", {0, 0, 0}, {1, 1, 1})), 1.0, 1e-15);
  EXPECT_EQ(bbox_volume_part(box_part("flat", {0, 0, 0}, {1, 1, 0})), 0.0);
  EXPECT_EQ(bbox_volume_part(AssemblyPart{}), 0.0);
}

TEST(BrepCylinders, TelescopingMatingServoAndPivotThresholds) {
  // Reaches exactly on the bounds: child rod 1.25 m, parent barrel 2.0 m.
  const AssemblyPart rod = box_part("rod", {0, 0, 0}, {0.1, 0.1, 1.25});
  const AssemblyPart barrel = box_part("barrel", {0, 0, 0}, {0.1, 0.1, 2.0});
  const AssemblyPart long_rod = box_part("rod", {0, 0, 0}, {0.1, 0.1, 1.3});
  const AssemblyPart long_barrel = box_part("barrel", {0, 0, 0}, {0.1, 0.1, 2.1});
  EXPECT_TRUE(is_telescoping(zcyl(0, 0, 0.25), zcyl(0, 0, 0.5), long_rod, long_barrel));
  EXPECT_FALSE(is_telescoping(zcyl(0, 0, 0.25), zcyl(0, 0, 0.5), rod, long_barrel));  // reach == 5 r
  EXPECT_FALSE(is_telescoping(zcyl(0, 0, 0.25), zcyl(0, 0, 0.5), long_rod, barrel));  // reach == 4 R
  const AssemblyPart big_rod = box_part("rod", {0, 0, 0}, {0.1, 0.1, 5.0});
  EXPECT_TRUE(is_telescoping(zcyl(0, 0, 0.45), zcyl(0, 0, 0.5), big_rod, long_barrel));
  EXPECT_FALSE(is_telescoping(zcyl(0, 0, 0.46), zcyl(0, 0, 0.5), big_rod, long_barrel));  // not thinner
  EXPECT_FALSE(is_telescoping(zcyl(0, 0, 0.0), zcyl(0, 0, 0.5), big_rod, long_barrel));
  EXPECT_FALSE(is_telescoping(zcyl(0, 0, 0.25), zcyl(0, 0, 0.0), big_rod, long_barrel));

  const CylinderFeature child = zcyl(0, 0, 0.5);
  for (const auto& [r, mates] : {std::pair{0.75, true}, {0.25, true}, {0.85, false}, {0.15, false}}) {
    const BRepFeatures parent{{zcyl(3, 0, 0.5), zcyl(0, 0, r)}, {}, {}};
    EXPECT_EQ(has_mating_shaft(parent, child), mates) << r;
  }
  EXPECT_FALSE(has_mating_shaft(BRepFeatures{{zcyl(3, 0, 0.5)}, {}, {}}, child));
  EXPECT_FALSE(has_mating_shaft(std::nullopt, child));
  EXPECT_FALSE(has_mating_shaft(BRepFeatures{}, child));
  EXPECT_TRUE(has_mating_shaft(BRepFeatures{{zcyl(0, 0, 1.5e-9)}, {}, {}}, zcyl(0, 0, 0.0)));

  const auto named = [](const char* n) { return box_part(n, {0, 0, 0}, {1, 1, 1}); };
  EXPECT_TRUE(servo_drives_structural(named("MG996R servo"), named("bracket")));
  EXPECT_FALSE(servo_drives_structural(named("MG996R servo"), named("SG90 servo")));
  EXPECT_FALSE(servo_drives_structural(named("MG996R servo"), named("M3x10 screw")));
  EXPECT_FALSE(servo_drives_structural(named("frame"), named("bracket")));

  // Box volumes as cubes of the given volume.
  const auto vol = [](const char* n, double v) {
    const double s = std::cbrt(v);
    return box_part(n, {0, 0, 0}, {s, s, s});
  };
  EXPECT_TRUE(press_is_structural_pivot(vol("a", 0.015), vol("b", 0.006), 1.0));
  EXPECT_FALSE(press_is_structural_pivot(vol("a", 0.018), vol("b", 0.003), 1.0));
  EXPECT_FALSE(press_is_structural_pivot(vol("a", 0.01), vol("b", 0.009), 1.0));
  EXPECT_FALSE(press_is_structural_pivot(vol("a", 0.5), vol("dowel pin", 0.5), 1.0));
  for (const std::optional<double> scale : {std::optional<double>{}, std::optional{0.0}, std::optional{-1.0},
                                            std::optional{std::numeric_limits<double>::quiet_NaN()}})
    EXPECT_FALSE(press_is_structural_pivot(vol("a", 0.5), vol("b", 0.5), scale));
}

TEST(BrepCylinders, BuildersPlaceTheOriginAndTakeTheStroke) {
  const AssemblyPart parent = cube("base");
  const AssemblyPart child = box_part("arm", {0, 0, 0}, {0.02, 0.02, 0.3});
  // A face 1 degree off z: the family fit keeps it, the snap puts it on z.
  const CylinderFeature face = cyl({0.01, 0.01, 0}, {0, std::sin(M_PI / 180), std::cos(M_PI / 180)}, 0.005);
  const JointPrediction r = revolute_from_cylinder(parent, child, face, {0.05, 0.01, 0.2}, 0.9, "brep:coaxial-pair");
  EXPECT_EQ(r.kind, JointKind::REVOLUTE);
  EXPECT_EQ((std::pair{r.parent, r.child}), (std::pair<std::string, std::string>{"base", "arm"}));
  expect_vec(*r.axis, {0, 0, 1});
  expect_vec(r.origin_xyz, {0.01, 0.01, 0.2});  // on the axis at the contact's height
  EXPECT_EQ(r.limits, (std::pair{-3.14159, 3.14159}));
  EXPECT_EQ(r.confidence, 0.9);
  EXPECT_EQ(r.source, "brep:coaxial-pair");

  const JointPrediction p =
      prismatic_from_cylinder(parent, child, cyl({0, 0, 0}, {0, 0, -4}, 0.005), {0.05, 0.01, 0.2}, 0.88, "t");
  EXPECT_EQ(p.kind, JointKind::PRISMATIC);
  EXPECT_EQ(p.axis, (Triple{0, 0, -1}));
  EXPECT_EQ(p.origin_xyz, (Triple{0.05, 0.01, 0.2}));
  ASSERT_TRUE(p.limits);
  EXPECT_NEAR(p.limits->second, 0.15, 1e-12);
  EXPECT_EQ(p.limits->first, -p.limits->second);
}

TEST(BrepWalls, MateBounds) {
  const auto mates = [](const PlaneFeature& c, const PlaneFeature& p) {
    return mating_child_planes({c}, {p}).size() == 1;
  };
  const PlaneFeature parent = plane({0, 0, 0}, {0, 0, 1});
  const auto tilted = [](double deg) {
    return plane({0, 0, 0}, {std::sin(deg * M_PI / 180), 0, std::cos(deg * M_PI / 180)});
  };
  EXPECT_TRUE(mates(tilted(4.9), parent));
  EXPECT_FALSE(mates(tilted(5.1), parent));
  EXPECT_TRUE(mates(plane({0.01, 0, 0}, {0, 0, -1}), parent));       // opposite normal
  EXPECT_TRUE(mates(plane({0.01, 0, 0.0005}, {0, 0, 1}), parent));   // 0.5 mm off the plane
  EXPECT_FALSE(mates(plane({0.01, 0, 0.0007}, {0, 0, 1}), parent));  // 0.7 mm
  EXPECT_TRUE(mates(plane({0.049, 0, 0}, {0, 0, 1}), parent));
  EXPECT_FALSE(mates(plane({0.051, 0, 0}, {0, 0, 1}), parent));
  EXPECT_FALSE(mates(plane({0, 0, 0}, {0, 0, 0}), parent));
  EXPECT_FALSE(mates(plane({0, 0, std::nan("")}, {0, 0, 1}), parent));
  // Distance along the parent's normal: a child 4 degrees off whose centroid
  // sits 0.5 mm above the parent plane, 40 mm along it.
  EXPECT_TRUE(mates(plane({0.04, 0, 0.0005}, {std::sin(4 * M_PI / 180), 0, std::cos(4 * M_PI / 180)}), parent));
  EXPECT_FALSE(mates(plane({0, 0, 0}, {0, 0, 1}),
                     plane({0.04, 0, 0.0005}, {std::sin(4 * M_PI / 180), 0, std::cos(4 * M_PI / 180)})));

  // Child order kept, each face once.
  const std::vector<PlaneFeature> child = {plane({0, 0, 0}, {0, 0, 2}), plane({1, 1, 1}, {1, 0, 0}),
                                           plane({0.01, 0, 0}, {1, 0, 0})};
  const std::vector<PlaneFeature> parents = {plane({0.01, 0, 0}, {-1, 0, 0}), parent,
                                             plane({0.001, 0, 0}, {0, 0, -1})};
  const auto m = mating_child_planes(child, parents);
  ASSERT_EQ(m.size(), 2u);
  expect_vec(Triple{m[0][0], m[0][1], m[0][2]}, {0, 0, 1});
  expect_vec(Triple{m[1][0], m[1][1], m[1][2]}, {1, 0, 0});
}

// A child block in a slot along y; the slot faces are given by their normals
// (unit axis directions), each child face on the matching parent face.
std::pair<AssemblyPart, AssemblyPart> slot(const std::vector<Vector3d>& normals) {
  BRepFeatures parent, child;
  for (const Vector3d& n : normals) {
    const Vector3d at = 0.01 * n;
    parent.planes.push_back(plane({at[0], at[1], at[2]}, {-n[0], -n[1], -n[2]}));
    // 0.5 mm off the parent face, 20 mm along it.
    const Vector3d along = std::abs(n[1]) > 0.5 ? Vector3d::UnitX() : Vector3d::UnitY();
    const Vector3d c = at + 0.0005 * n + 0.02 * along;
    child.planes.push_back(plane({c[0], c[1], c[2]}, {n[0], n[1], n[2]}));
  }
  child.planes.push_back(plane({0.3, 0.3, 0.3}, {0, 1, 0}));  // far away: never mates
  return {box_part("channel", {-0.05, -0.2, -0.05}, {0.05, 0.2, 0.05}, parent),
          box_part("block", {-0.01, -0.03, -0.01}, {0.01, 0.03, 0.01}, child)};
}

TEST(BrepWalls, SlideAlongTheOneDirectionAllMatingNormalsLeaveFree) {
  const Vector3d x = Vector3d::UnitX(), y = Vector3d::UnitY(), z = Vector3d::UnitZ();
  const Vector3d at(0.0, 0.01, 0.02);
  for (const auto& normals : {std::vector{x, Vector3d(-x), z}, std::vector{x, z}}) {
    const auto [parent, child] = slot(normals);
    const auto j = classify_prismatic(parent, child, at);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->kind, JointKind::PRISMATIC);
    EXPECT_NEAR(std::abs((*j->axis)[1]), 1.0, 1e-12);
    EXPECT_EQ(j->origin_xyz, (Triple{0.0, 0.01, 0.02}));
    ASSERT_TRUE(j->limits);
    EXPECT_NEAR(j->limits->second, 0.03, 1e-12);  // half the block's 60 mm along y
    EXPECT_EQ(j->confidence, 0.85);
    EXPECT_EQ(j->source, "brep:prismatic-walls");
    EXPECT_EQ(j->parent, "channel");
    EXPECT_EQ(j->child, "block");
  }
  for (const auto& normals : {std::vector{x, Vector3d(-x)}, std::vector{x}, std::vector{x, y, z}}) {
    const auto [parent, child] = slot(normals);
    EXPECT_FALSE(classify_prismatic(parent, child, at)) << normals.size();
  }
  auto [parent, child] = slot({x, Vector3d(-x), z});
  AssemblyPart bare = parent;
  bare.mesh.brep->planes.clear();
  EXPECT_FALSE(classify_prismatic(bare, child, at));
  bare.mesh.brep.reset();
  EXPECT_FALSE(classify_prismatic(bare, child, at));
  EXPECT_FALSE(classify_prismatic(child, bare, at));
}

// Face sets of one parent/child pair for the cascade table, each on its own
// axis line so no two sets pair with each other. The child is a rod and the
// parent a barrel along z, so a thin coaxial pair is telescoping geometry.
enum Set { kTele = 1, kRun = 2, kPress = 4, kWalls = 8, kLocated = 16 };

std::pair<AssemblyPart, AssemblyPart> face_sets(int sets, const std::string& parent_name,
                                                const std::string& child_name) {
  BRepFeatures parent, child;
  if (sets & kTele) {  // gap too wide for any fit, largest child face
    child.cylinders.push_back(zcyl(0.0, 0.0, 0.005, 5e-4));
    parent.cylinders.push_back(zcyl(0.0, 0.0, 0.008));
  }
  if (sets & kRun) {
    child.cylinders.push_back(zcyl(0.02, 0.0, 0.005, 1e-4));
    parent.cylinders.push_back(zcyl(0.02, 0.0, 0.0051));
  }
  if (sets & kPress) {  // the largest child face after the telescoping one
    child.cylinders.push_back(zcyl(0.04, 0.0, 0.005, 3e-4));
    parent.cylinders.push_back(zcyl(0.04, 0.0, 0.00502));
  }
  if (sets & kWalls) {
    for (const Vector3d& n : {Vector3d(1, 0, 0), Vector3d(-1, 0, 0), Vector3d(0, 1, 0)}) {
      const Vector3d at = Vector3d(0.0, 0.0, 0.05) + 0.02 * n;
      parent.planes.push_back(plane({at[0], at[1], at[2]}, {n[0], n[1], n[2]}));
      child.planes.push_back(plane({at[0], at[1], at[2] + 0.01}, {-n[0], -n[1], -n[2]}));
    }
  }
  if (sets & kLocated) {  // a loose pair (fit "none") through the contact point
    child.cylinders.push_back(zcyl(-0.04, 0.0, 0.005, 2e-4));
    parent.cylinders.push_back(zcyl(-0.04, 0.0, 0.0075));
  }
  return {box_part(parent_name, {-0.05, -0.05, 0.0}, {0.05, 0.05, 0.1}, parent),
          box_part(child_name, {-0.045, -0.005, 0.0}, {0.045, 0.005, 0.1}, child)};
}

TEST(ClassifyBrep, CascadeOrder) {
  const Triple contact{-0.035, 0.0, 0.05};  // on the located child face
  struct Row {
    int sets;
    const char* parent;
    const char* child;
    std::optional<std::string> source;
  };
  const Row rows[] = {
      {kTele | kRun | kPress | kWalls | kLocated, "barrel", "piston rod", "brep:telescoping"},
      {kTele | kRun | kPress | kWalls | kLocated, "piston housing", "rod", "brep:telescoping"},
      {kTele | kRun | kPress | kWalls | kLocated, "barrel", "rod", "brep:coaxial-pair"},
      {kRun | kPress | kWalls | kLocated, "barrel", "rod", "brep:coaxial-pair"},
      {kRun | kPress | kWalls | kLocated, "barrel", "piston rod", "brep:press-fit"},
      {kPress | kWalls | kLocated, "barrel", "rod", "brep:press-fit"},
      {kRun | kWalls, "barrel", "piston rod", "brep:prismatic-walls"},  // refused running fit
      {kWalls | kLocated, "barrel", "rod", "brep:prismatic-walls"},
      {kLocated, "barrel", "rod", "brep:joint-cylinder"},
      {kTele, "barrel", "rod", std::nullopt},
      {0, "barrel", "rod", std::nullopt},
  };
  for (const Row& row : rows) {
    const auto [parent, child] = face_sets(row.sets, row.parent, row.child);
    const auto j = classify_brep(parent, child, contact);
    ASSERT_EQ(j.has_value(), row.source.has_value()) << row.sets << " " << row.child;
    if (j) {
      EXPECT_EQ(j->source, *row.source) << row.sets << " " << row.parent << "/" << row.child;
    }
  }
  // Each stage's joint, as built.
  const auto [parent, child] = face_sets(kTele | kRun, "barrel", "piston rod");
  const auto tele = classify_brep(parent, child, contact);
  EXPECT_EQ(tele->kind, JointKind::PRISMATIC);
  EXPECT_EQ(tele->confidence, 0.88);
  EXPECT_EQ(tele->axis, (Triple{0, 0, 1}));
  EXPECT_EQ(tele->origin_xyz, contact);
  const auto [p2, c2] = face_sets(kLocated, "barrel", "rod");
  const auto located = classify_brep(p2, c2, contact);
  EXPECT_EQ(located->kind, JointKind::REVOLUTE);
  EXPECT_EQ(located->confidence, 0.8);
  expect_vec(located->origin_xyz, {-0.04, 0.0, 0.05});
}

TEST(ClassifyBrep, MissingDataGivesNothing) {
  const Triple contact{0.005, 0.0, 0.05};
  const BRepFeatures full{{zcyl(0, 0, 0.005)}, {plane({0, 0, 0}, {0, 0, 1})}, {}};
  // No child B-rep: nothing, whatever the parent carries.
  EXPECT_FALSE(classify_brep(cube("p", full), cube("c", std::nullopt), contact));
  // No parent B-rep, child cylinder through the contact point: nothing.
  EXPECT_FALSE(classify_brep(cube("p", std::nullopt), cube("c", full), contact));
  // Spherical faces take no part.
  BRepFeatures balls;
  balls.spheres = {SphereFeature{{0, 0, 0.05}, 0.005, 1e-4}};
  EXPECT_FALSE(classify_brep(cube("p", balls), cube("c", balls), contact));
}

TEST(ClassifyBrep, RankingByChildAreaAndTies) {
  const Triple contact{0.0, 0.0, 0.05};
  // A (area 2) pairs loosely with P1, B (area 1) runs in P2.
  BRepFeatures child{{cyl({0, 0, 0}, {0, 0, -1}, 0.005, 2.0), cyl({0.03, 0, 0}, {0, 0, 1}, 0.005, 1.0)}, {}, {}};
  BRepFeatures parent{{zcyl(0, 0, 0.008), zcyl(0.03, 0, 0.0051)}, {}, {}};
  const auto plain = classify_brep(cube("barrel", parent), cube("rod", child), contact);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->source, "brep:coaxial-pair");
  expect_vec(plain->origin_xyz, {0.03, 0.0, 0.05});
  // Linear names: the telescoping test looks at A (stored direction -z).
  const auto linear = classify_brep(cube("barrel", parent), cube("Hydraulic_Cylinder", child), contact);
  ASSERT_TRUE(linear);
  EXPECT_EQ(linear->source, "brep:telescoping");
  EXPECT_EQ(linear->axis, (Triple{0, 0, -1}));

  // Equal areas: the first child face; one child face with two running-fit
  // parents: the first parent's family.
  const BRepFeatures twins{{zcyl(0.02, 0, 0.005), zcyl(-0.02, 0, 0.005)}, {}, {}};
  const BRepFeatures bores{{zcyl(-0.02, 0, 0.0051), zcyl(0.02, 0, 0.0051)}, {}, {}};
  expect_vec(classify_brep(cube("a", bores), cube("b", twins), contact)->origin_xyz, {0.02, 0.0, 0.05});
  const BRepFeatures one{{zcyl(0.0, 0, 0.005, 1.0)}, {}, {}};
  const BRepFeatures two_bores{{zcyl(0.004, 0, 0.0051, 1.0), zcyl(-0.004, 0, 0.0052, 1.0)}, {}, {}};
  // The family is the child face and the first parent face: its mean axis
  // point lies halfway to x = 0.004.
  expect_vec(classify_brep(cube("a", two_bores), cube("b", one), contact)->origin_xyz, {0.002, 0.0, 0.05});
}

TEST(ClassifyBrep, PressFitRecoveries) {
  const Triple contact{0.01, 0.02, 0.03};
  const BRepFeatures shaft{{zcyl(0, 0, 0.005)}, {}, {}};
  const BRepFeatures bore{{zcyl(0, 0, 0.00502)}, {}, {}};
  const auto fixed = classify_brep(cube("hub", bore), cube("bracket", shaft), contact);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->kind, JointKind::FIXED);
  EXPECT_EQ(fixed->confidence, 0.95);
  EXPECT_EQ(fixed->source, "brep:press-fit");
  EXPECT_EQ(fixed->origin_xyz, contact);
  EXPECT_FALSE(fixed->axis);
  EXPECT_FALSE(fixed->limits);

  const auto servo = classify_brep(cube("MG996R servo", bore), cube("bracket", shaft), contact);
  EXPECT_EQ(servo->source, "brep:servo-output");
  EXPECT_EQ(servo->confidence, 0.9);
  EXPECT_EQ(classify_brep(cube("MG996R servo", bore), cube("SG90 servo", shaft), contact)->source,
            "brep:press-fit");

  // Two 0.001 m^3 cubes against an assembly whose largest box is 0.05 m^3.
  const auto pivot = classify_brep(cube("hub", bore), cube("bracket", shaft), contact, 0.05);
  EXPECT_EQ(pivot->source, "brep:structural-pivot");
  EXPECT_EQ(pivot->confidence, 0.82);
  EXPECT_EQ(pivot->kind, JointKind::REVOLUTE);
  EXPECT_EQ(classify_brep(cube("hub", bore), cube("bracket", shaft), contact, 10.0)->source, "brep:press-fit");
}

TEST(ClassifyBrep, LinearNameVocabulary) {
  for (const char* name : {"Hydraulic_Cylinder", "RAM", "ram 2", "LM8UU", "linear guide", "linearguide", "linear-rail",
                           "BallScrew", "Spring rod", "slider-crank", "Ствол ram"})
    EXPECT_TRUE(names::name_is_linear(name)) << name;
  for (const char* name : {"Frame", "ram_bracket", "Rail_1", "Prismatic_joint", "guardrail", "lm_guide",
                           "linear-guide", "spring-rod", "ramé", "éram"})
    EXPECT_FALSE(names::name_is_linear(name)) << name;
  EXPECT_FALSE(names::name_is_linear({}));
  EXPECT_FALSE(names::name_is_linear({"", ""}));
  EXPECT_TRUE(names::name_is_linear({"", "frame", "piston"}));
}

}  // namespace
}  // namespace kinemora::joints
