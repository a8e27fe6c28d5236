// The learned-feature contract on generated shapes with known answers.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/features/shape_signature.hpp"
#include "kinemora/ml/features.hpp"

namespace kinemora::ml {
namespace {

namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

// Checks the learned shape and joint features against values worked out by hand from generated
// meshes. The small builders here make a named part from a mesh, attach B-rep cylinders and planes
// to a copy of it, or reverse its winding, and the tests pass such parts to the part, joint, edge
// and candidate-axis functions. Features are looked up by name, while separate checks pin their
// order, since the row given to a model is positional. The later tests cover the map stored on the
// part, the shape bucket derived from it and the final numeric row.
AssemblyPart part(const std::string& name, const TriMesh& mesh) { return AssemblyPart{shapes::as_part(name, mesh)}; }

// Takes the part by value, so the caller's part keeps its own state and one child can serve with
// several B-reps. Any B-rep already on the copy is replaced. The planes are identical, because the
// tests look at their count alone.
AssemblyPart with_brep(AssemblyPart p, std::vector<CylinderFeature> cylinders, int planes = 0) {
  BRepFeatures b;
  b.cylinders = std::move(cylinders);
  for (int i = 0; i < planes; ++i) b.planes.push_back(PlaneFeature{{0, 0, 0}, {0, 0, 1}, 0.01});
  p.mesh.brep = b;
  return p;
}

CylinderFeature cylinder(Triple origin, Triple dir, double area = 0.5) { return {origin, dir, 0.01, area}; }

// A flat square (two triangles in z = 0): encloses exactly no volume.
TriMesh flat_square() {
  return shapes::from_lists({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{{0, 1, 2}}, {{0, 2, 3}}});
}

// Swapping two corners of each triangle turns its normal round: the signed volume changes sign
// while vertices, extents and area stay as they were.
TriMesh inverted(TriMesh m) {
  m.faces.col(1).swap(m.faces.col(2));
  return m;
}

TEST(SafeValue, NonFiniteGivesTheFallback) {
  EXPECT_EQ(safe_value(std::numeric_limits<double>::quiet_NaN()), 0.0);
  EXPECT_EQ(safe_value(INFINITY), 0.0);
  EXPECT_EQ(safe_value(-INFINITY), 0.0);
  EXPECT_EQ(safe_value(3), 3.0);
  EXPECT_EQ(safe_value(NAN, 7.0), 7.0);
}

TEST(PartFeatures, UnitCube) {
  const FeatureMap f = part_features(part("cube", shapes::unit_cube()));
  ASSERT_EQ(f.size(), PART_FEATURE_NAMES.size());
  for (std::size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i].first, PART_FEATURE_NAMES[i]);
  EXPECT_NEAR(feature_value(f, "log_volume"), 0.0, 1e-12);
  // Area to the power 1.5 over volume: the cube has area 6 and volume 1, so about 14.70. The ratio
  // does not change with scale.
  EXPECT_NEAR(feature_value(f, "compactness"), std::pow(6.0, 1.5), 1e-9);
  EXPECT_DOUBLE_EQ(feature_value(f, "extent_ratio_mid"), 1.0);
  EXPECT_DOUBLE_EQ(feature_value(f, "extent_ratio_min"), 1.0);
  EXPECT_NEAR(feature_value(f, "inertia_gap_min"), 0.0, 1e-9);
  EXPECT_EQ(feature_value(f, "num_cylinders"), 0.0);
  EXPECT_EQ(feature_value(f, "num_planes"), 0.0);
  const auto axis = candidate_axis(part("cube", shapes::unit_cube()));
  // A cube has no preferred direction, so the candidate axis shrinks to about zero instead of
  // naming an arbitrary one.
  EXPECT_LT(std::hypot(axis[0], axis[1], axis[2]), 1e-6);
}

TEST(PartFeatures, ZeroVolumeIsFlooredAndTheInertiaGapFallsBack) {
  const FeatureMap f = part_features(part("flat", flat_square()));
  // The volume is floored at 1e-9, which keeps the logarithm finite (about -20.7) and gives
  // compactness 1 / 1e-9 = 1e9.
  EXPECT_NEAR(feature_value(f, "log_volume"), std::log(1e-9), 1e-12);
  EXPECT_NEAR(feature_value(f, "compactness"), 1e9, 1e-3);  // A = 1
  EXPECT_EQ(feature_value(f, "inertia_gap_min"), 1.0);     // no mass properties
  EXPECT_DOUBLE_EQ(feature_value(f, "extent_ratio_mid"), 1.0);
  EXPECT_DOUBLE_EQ(feature_value(f, "extent_ratio_min"), 0.0);
}

// Guards against using the signed volume directly: an inward-wound rod would then be negative and
// fall to the volume floor, far from its outward twin.
TEST(PartFeatures, InwardWindingGivesTheSameShape) {
  const TriMesh rod = shapes::cylinder(0.02, 0.3, 24);
  const FeatureMap out = part_features(part("rod", rod));
  const FeatureMap in = part_features(part("rod", inverted(rod)));
  for (std::string_view name : PART_FEATURE_NAMES) EXPECT_NEAR(feature_value(out, name), feature_value(in, name), 1e-9) << name;
}

TEST(JointFeatures, BrepCountsAndCylinderFeatures) {
  const AssemblyPart parent = part("parent", shapes::box(Vec3(0.2, 0.2, 0.05)));
  const AssemblyPart child = part("child", shapes::cylinder(0.05, 0.1, 32));
  const Triple at{0, 0, 0};

  // Without a B-rep on either side the features are still present and read 0, so the map keeps its
  // full length.
  FeatureMap f = joint_features(parent, child, at);
  for (const char* name : {"num_cylinders", "num_planes", "max_cyl_area_frac", "coaxial_with_parent"})
    EXPECT_EQ(feature_value(f, name), 0.0) << name;

  f = joint_features(parent, with_brep(child, {}, 3), at);
  EXPECT_EQ(feature_value(f, "num_planes"), 3.0);
  EXPECT_EQ(feature_value(f, "max_cyl_area_frac"), 0.0);
  EXPECT_EQ(feature_value(f, "coaxial_with_parent"), 0.0);

  // A B-rep face larger than the tessellated surface is not clamped.
  const AssemblyPart cyl_child = with_brep(child, {cylinder({0, 0, 0}, {0, 0, 1}, 0.01), cylinder({0, 0, 0}, {0, 0, 1}, 10.0)});
  // The child's whole surface is about 0.047 (radius 0.05, length 0.1), so the face of area 10
  // gives a fraction near 200. The 0.01 face alone would stay below 1, which is why both are
  // there.
  f = joint_features(parent, cyl_child, at);
  EXPECT_EQ(feature_value(f, "num_cylinders"), 2.0);
  EXPECT_GT(feature_value(f, "max_cyl_area_frac"), 1.0);
  EXPECT_EQ(feature_value(f, "coaxial_with_parent"), 0.0);  // parent without a B-rep
  f = joint_features(with_brep(parent, {}, 2), cyl_child, at);
  EXPECT_EQ(feature_value(f, "coaxial_with_parent"), 0.0);  // parent without cylinders
}

TEST(JointFeatures, CoaxialWithParent) {
  const AssemblyPart parent = part("parent", shapes::box(Vec3(0.2, 0.2, 0.05)));
  const AssemblyPart child = part("child", shapes::cylinder(0.05, 0.1, 32));
  const double deg = M_PI / 180.0;
  // The pairs bracket the tolerances: 4 mm and 4 degrees pass, 6 mm and 6 degrees fail. The first
  // case also shows that the direction needs neither unit length nor the same sense, and that an
  // offset along the shared line does not count as distance.
  struct Case {
    const char* what;
    CylinderFeature parent_cylinder;
    double expected;
  } cases[] = {
      {"same line, opposite sense", cylinder({0, 0, 0.3}, {0, 0, -2}), 1.0},
      {"parallel 4 mm apart", cylinder({0.004, 0, 0}, {0, 0, 1}), 1.0},
      {"parallel 6 mm apart", cylinder({0.006, 0, 0}, {0, 0, 1}), 0.0},
      {"4 degrees apart", cylinder({0, 0, 0}, {std::sin(4 * deg), 0, std::cos(4 * deg)}), 1.0},
      {"6 degrees apart", cylinder({0, 0, 0}, {std::sin(6 * deg), 0, std::cos(6 * deg)}), 0.0},
  };
  const AssemblyPart c = with_brep(child, {cylinder({0, 0, 0}, {0, 0, 1})});
  for (const Case& k : cases) {
    // The first parent cylinder matches nothing and is there to show that one coaxial pair among
    // several is enough, wherever it stands in the list.
    const FeatureMap f = joint_features(with_brep(parent, {cylinder({5, 5, 5}, {1, 0, 0}), k.parent_cylinder}), c, {0, 0, 0});
    EXPECT_EQ(feature_value(f, "coaxial_with_parent"), k.expected) << k.what;
  }
}

TEST(JointFeatures, PartFeaturesAreTheFirstSevenWhateverTheParentAndInterface) {
  const AssemblyPart child = part("child", shapes::translated(shapes::box(Vec3(0.1, 0.04, 0.02)), Vec3(1, 2, 3)));
  const FeatureMap own = part_features(child);
  for (const auto& [parent, at] : std::vector<std::pair<AssemblyPart, Triple>>{
           {part("a", shapes::unit_cube()), Triple{0, 0, 0}},
           {with_brep(part("b", shapes::cylinder(1, 1, 8)), {cylinder({0, 0, 0}, {1, 0, 0})}, 4), Triple{9, 9, 9}}}) {
    const FeatureMap f = joint_features(parent, child, at);
    ASSERT_EQ(f.size(), FEATURE_NAMES.size());
    for (std::size_t i = 0; i < FEATURE_NAMES.size(); ++i) EXPECT_EQ(f[i].first, FEATURE_NAMES[i]);
    // Compared exactly, not within a tolerance: the part's own values must not depend at all on
    // the parent or the interface point.
    for (std::size_t i = 0; i < own.size(); ++i) EXPECT_EQ(f[i].second, own[i].second) << own[i].first;
  }
}

TEST(JointFeatures, InterfaceOffsetIsScaledByTheBoundingRadius) {
  const AssemblyPart parent = part("p", shapes::unit_cube());
  // Half extents 1, 1 and 0.5 give the radius sqrt(2.25) = 1.5. The point (1, 1, 4) lies 3 from
  // the centre (1, 1, 1), hence 3 / 1.5 = 2.
  const AssemblyPart child = part("c", shapes::box(Vec3(2, 2, 1), Vec3(1, 1, 1)));  // radius 1.5
  EXPECT_NEAR(feature_value(joint_features(parent, child, {1, 1, 1}), "interface_offset"), 0.0, 1e-12);
  EXPECT_NEAR(feature_value(joint_features(parent, child, {1, 1, 4}), "interface_offset"), 2.0, 1e-12);
}

TEST(EdgeFeatures, SymmetricSelfAndFloored) {
  const AssemblyPart a = part("bracket", shapes::unit_cube());
  const AssemblyPart b = part("M3 screw", shapes::translated(shapes::box(Vec3(0.5, 0.5, 0.5)), Vec3(3, 0, 0)));
  EXPECT_EQ(edge_features(a, b), edge_features(b, a));
  EXPECT_EQ(edge_features(a, b)[2], 1.0);
  // Smaller volume over larger: 0.5 cubed against 1. Taking the ratio this way round keeps it the
  // same when the parts are exchanged.
  EXPECT_NEAR(edge_features(a, b)[1], 0.125, 1e-12);

  const auto self = edge_features(a, a);
  EXPECT_EQ(self[0], 0.0);
  EXPECT_EQ(self[1], 1.0);
  EXPECT_EQ(self[2], 0.0);
  // The last entry is set when either part bears a screw's name, so it is 1 for the screw with
  // itself and 0 for the bracket with itself.
  EXPECT_EQ(edge_features(b, b)[2], 1.0);

  const AssemblyPart f1 = part("f1", flat_square());
  const AssemblyPart f2 = part("f2", shapes::translated(flat_square(), Vec3(0, 0, 5)));
  // Both volumes are zero; with each floored first, the ratio is 1 instead of 0 / 0.
  EXPECT_EQ(edge_features(f1, f2)[1], 1.0);
}

TEST(CandidateAxis, RodAlongMinusZPointsUp) {
  // Ten radii long, axis along -z.
  TriMesh rod = shapes::translated(shapes::cylinder(1.0, 10.0, 64), Vec3(0, 0, -5));
  const auto axis = candidate_axis(part("rod", rod));
  EXPECT_NEAR(axis[0], 0.0, 1e-6);
  EXPECT_NEAR(axis[1], 0.0, 1e-6);
  EXPECT_NEAR(axis[2], 0.8, 0.01);
  // The declared constant fixes the length of the vector at compile time; the const in the type
  // comes from the declaration of the variable.
  static_assert(std::is_same_v<decltype(axis), const std::array<float, CAND_AXIS_DIM>>);
}

TEST(CandidateAxis, DegenerateInputsGiveZeros) {
  const std::array<float, 3> zero{0, 0, 0};
  EXPECT_EQ(candidate_axis(AssemblyPart{}), zero);
  EXPECT_EQ(candidate_axis(part("two", flat_square())), zero);
  // Three triangles, but their corners lie on one line, so the total area is zero and there is
  // nothing to weight by.
  const TriMesh slivers = shapes::from_lists({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}},
                                             {{{0, 1, 2}}, {{1, 2, 3}}, {{0, 2, 3}}});
  EXPECT_EQ(candidate_axis(part("slivers", slivers)), zero);
  // Coordinates whose cross products overflow give a non-finite area.
  EXPECT_EQ(candidate_axis(part("huge", shapes::box(Vec3::Constant(1e200)))), zero);
}

TEST(Features, PartWithoutTrianglesRaises) {
  const AssemblyPart empty;
  const AssemblyPart cube = part("cube", shapes::unit_cube());
  EXPECT_THROW(part_features(empty), std::exception);
  EXPECT_THROW(joint_features(cube, empty, {0, 0, 0}), std::exception);
  EXPECT_THROW(edge_features(cube, empty), std::exception);
}

TEST(CachedPartFeatures, ComputedOnceAndFailuresRetried) {
  const AssemblyPart cube = part("cube", shapes::unit_cube());
  ASSERT_FALSE(cube.shape_feats);
  const auto first = cached_part_features(cube);
  ASSERT_TRUE(first);
  // The part is const and still receives the map: the stored features are a cache that a call may
  // fill through a const reference.
  EXPECT_EQ(*first, part_features(cube));
  ASSERT_TRUE(cube.shape_feats);
  // A stored map is returned as it is, without recomputing.
  cube.shape_feats->front().second = 42.0;
  EXPECT_EQ(cached_part_features(cube)->front().second, 42.0);

  AssemblyPart empty;
  EXPECT_FALSE(cached_part_features(empty));
  // A failure leaves nothing stored, so it is reported as an empty result without an exception and
  // a later call computes again.
  EXPECT_FALSE(empty.shape_feats);
}

TEST(CachedPartFeatures, FeedTheShapeBucket) {
  const auto bucket = [](const TriMesh& mesh) {
    const auto features = cached_part_features(part("p", mesh));
    // A mesh without triangles yields no features, and that absence has to travel through as no
    // signature, not as some default bucket.
    return features::shape_signature(features ? std::optional(feature_json(*features)) : std::nullopt);
  };
  EXPECT_EQ(bucket(shapes::cylinder(0.01, 0.3, 32)), "rod|sym");
  EXPECT_EQ(bucket(shapes::cylinder(0.2, 0.01, 64)), "disc|sym");
  EXPECT_EQ(bucket(shapes::unit_cube()), "blocky|sym");
  EXPECT_EQ(bucket(shapes::box(Vec3(1.0, 0.8, 0.3))), "mid|asym");
  EXPECT_EQ(bucket(geometry::TriMesh{}), std::nullopt);
}

TEST(FeatureRow, OrderAndNonFiniteValues) {
  FeatureMap f;
  // Fills the map back to front, so a row that merely copied the map's order would fail. Each
  // value is the index of its name, which makes the expected row 0, 1, 2 and so on.
  for (std::size_t i = FEATURE_NAMES.size(); i-- > 0;) f.emplace_back(std::string(FEATURE_NAMES[i]), double(i));
  f[0].second = INFINITY;  // interface_offset
  const std::vector<double> row = feature_row(f);
  ASSERT_EQ(row.size(), FEATURE_NAMES.size());
  for (std::size_t i = 0; i + 1 < row.size(); ++i) EXPECT_EQ(row[i], double(i));
  // The infinite value has become 0, while a name that is absent, as below, raises instead of
  // being filled in.
  EXPECT_EQ(row.back(), 0.0);
  f.pop_back();  // log_volume
  EXPECT_THROW(feature_row(f), std::out_of_range);
}

}  // namespace
}  // namespace kinemora::ml
