// Symmetry measurements behind the mesh-symmetry classifier: whole-part axis,
// contact-region axis, rotation residual, slim-shaft test and sampling.
#include <algorithm>
#include <cmath>
#include <limits>
#include <initializer_list>
#include <optional>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "joints/test_infer_fixtures.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/sample.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/joints/geometric.hpp"

namespace kinemora::joints {
namespace {

using geometry::Mat3;
using geometry::Points;
using geometry::TriMesh;
using geometry::Vec3;
using namespace testing;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TriMesh points_only(const Points& p) { return geometry::make_mesh(p, Faces(0, 3)); }

TEST(WholePartAxis, FromMoments) {
  struct Case {
    const char* what;
    Vec3 moments;
    std::optional<Vec3> axis;  // nullopt: no candidate
    double score;
  };
  const Case cases[] = {
      {"disc: two small equal, axis of the largest", {1.0, 1.0, 2.0}, Vec3::UnitZ(), 1.0},
      {"rod: two large equal, axis of the smallest", {1.0, 0.1, 1.0}, Vec3::UnitY(), 1.0},
      {"tie of gaps goes to the largest moment", {0.75, 0.875, 1.0}, Vec3::UnitZ(), 1.0 - 0.125 / 0.15},
      {"zero tensor", {0.0, 0.0, 0.0}, Vec3::UnitZ(), 1.0},
      {"gap just inside", {0.70, 1.0 - 0.149, 1.0}, Vec3::UnitX(), 1.0 - 0.149 / 0.15},
      {"gap just outside", {0.5, 1.0 - 0.151, 1.0}, std::nullopt, 0.0},
      {"1 x 2 x 3 box", {13.0, 10.0, 5.0}, std::nullopt, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = whole_part_axis_of_inertia(c.moments.asDiagonal());
    ASSERT_EQ(got.has_value(), c.axis.has_value());
    if (!got) continue;
    EXPECT_NEAR(std::abs(got->axis.dot(*c.axis)), 1.0, 1e-12);
    EXPECT_NEAR(got->moment_score, c.score, 1e-9);
  }
  Mat3 bad = Mat3::Identity();
  bad(0, 1) = bad(1, 0) = kNaN;
  EXPECT_FALSE(whole_part_axis_of_inertia(bad).has_value());
}

TEST(WholePartAxis, FromMeshes) {
  const Vec3 tilted = Vec3(1.0, -2.0, 2.0) / 3.0;
  const auto rod = whole_part_axis(oriented(shapes::cylinder(0.01, 0.2, 64), tilted));
  ASSERT_TRUE(rod.has_value());
  EXPECT_NEAR(std::abs(rod->axis.dot(tilted)), 1.0, 1e-6);
  EXPECT_NEAR(rod->moment_score, 1.0, 1e-3);
  // The sign is canonical: largest-magnitude component positive.
  Eigen::Index k = 0;
  rod->axis.cwiseAbs().maxCoeff(&k);
  EXPECT_GT(rod->axis(k), 0.0);

  EXPECT_FALSE(whole_part_axis(shapes::box(Vec3(1.0, 2.0, 3.0))).has_value());
  const TriMesh flat = shapes::from_lists({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2}});
  EXPECT_FALSE(whole_part_axis(flat).has_value());  // bounds no volume
}

TEST(SymmetryResidual, RoundVersusSquareAndDegenerateInput) {
  const TriMesh round = shapes::cylinder(0.02, 0.3, 64);
  const TriMesh square = shapes::box(Vec3(0.04, 0.04, 0.3));
  for (const auto& [mesh, small] : {std::pair{round, true}, {square, false}}) {
    const auto tree = surface_tree(mesh);
    const double r = symmetry_residual(tree, Vec3::UnitZ(), Vec3::Zero(), surface_sample(mesh, 400),
                                       bounding_radius(mesh));
    EXPECT_EQ(r <= kWholeResidualTol, small) << r;
  }
  const auto tree = surface_tree(round);
  const Points some = surface_sample(round, 10);
  EXPECT_EQ(symmetry_residual(tree, Vec3::UnitZ(), Vec3::Zero(), some, 0.0), kInf);
  EXPECT_EQ(symmetry_residual(tree, Vec3::UnitZ(), Vec3::Zero(), some, -1.0), kInf);
  EXPECT_EQ(symmetry_residual(tree, Vec3::UnitZ(), Vec3::Zero(), Points(0, 3), 1.0), kInf);
  EXPECT_EQ(symmetry_residual(tree, Vec3::Zero(), Vec3::Zero(), some, 1.0), kInf);
  EXPECT_EQ(symmetry_residual(tree, Vec3(kNaN, 0, 1), Vec3::Zero(), some, 1.0), kInf);
  // Indexed points on the axis line stay put under every rotation.
  Points on_axis(3, 3);
  on_axis << 0, 0, 0, 0, 0, 1, 0, 0, -2;
  EXPECT_EQ(symmetry_residual(geometry::KdTree(on_axis), Vec3(0, 0, 5), Vec3::Zero(), on_axis, 1.0), 0.0);
}

// Vertices only (so the "sample" is exactly these points, whatever the
// seed): a ring of 12 points at radius 0.01 around `at` in the plane normal
// to `axis`, and rings a hair wider (radius 0.01001) at the given angular
// offsets from it, where the ring's rotations by 25, 50, 115 and 160 degrees
// land (offsets 25, 20, 25 and 10 modulo 30). The wider rings keep the
// 12 nearest points to `at` on the first ring.
TriMesh ring_with_landing_rings(const Vec3& axis, const Vec3& at, std::initializer_list<double> offsets_deg) {
  const Vec3 u = axis.unitOrthogonal(), v = axis.normalized().cross(u);
  std::vector<Vec3> pts;
  const auto ring = [&](double radius, double phase_deg) {
    for (int i = 0; i < 12; ++i) {
      const double a = (30.0 * i + phase_deg) * M_PI / 180.0;
      pts.push_back(at + radius * (std::cos(a) * u + std::sin(a) * v));
    }
  };
  ring(0.01, 0.0);
  for (double off : offsets_deg) ring(0.01001, off);
  Points p(static_cast<Eigen::Index>(pts.size()), 3);
  for (std::size_t i = 0; i < pts.size(); ++i) p.row(static_cast<Eigen::Index>(i)) = pts[i].transpose();
  return points_only(p);
}

TEST(LocalAxis, RingAroundTheContactIsConfirmedByRotation) {
  const Vec3 axis = Vec3(0.0, 1.0, 1.0).normalized(), at(0.2, 0.1, 0.0);
  const TriMesh ring = ring_with_landing_rings(axis, at, {10.0, 20.0, 25.0});
  const auto local = local_axis(ring, at, surface_tree(ring));
  ASSERT_TRUE(local.has_value());
  EXPECT_NEAR(std::abs(local->axis.dot(axis)), 1.0, 1e-9);
  EXPECT_LT(local->cv, 1e-9);
  EXPECT_LT((local->center - at).norm(), 1e-12);

  // Through the classifier: no volume, so no whole-part axis; the local
  // hinge has confidence 0.55 + 0.35 * (1 - cv / 0.12) and sits on the axis.
  const Vec3 contact = at + 0.003 * axis;
  const JointPrediction j = classify_joint("p", "collar", ring, triple(contact));
  EXPECT_EQ(j.source, kSourceLocalCircularity);
  EXPECT_NEAR(j.confidence, 0.9, 1e-6);
  EXPECT_LT((vec(j.origin_xyz) - contact).norm(), 1e-9);
}

TEST(LocalAxis, OneFailingAngleRejectsTheRing) {
  // Without the 10-degree ring only the 160-degree turn misses (by about
  // 0.087 of the radius); the worst angle, not the mean, decides.
  const Vec3 at(0.0, 0.0, 0.0);
  const TriMesh ring = ring_with_landing_rings(Vec3::UnitZ(), at, {20.0, 25.0});
  EXPECT_FALSE(local_axis(ring, at, surface_tree(ring)).has_value());
  EXPECT_EQ(classify_joint("p", "c", ring, {0.0, 0.0, 0.0}).source, kSourceFixedDefault);
}

TEST(LocalAxis, FlatPatchComesBackUntestedAboveTheTolerance) {
  const TriMesh plate = shapes::box(Vec3(0.4, 0.4, 0.002));
  const auto local = local_axis(plate, Vec3(0.0, 0.0, 0.001), surface_tree(plate));
  ASSERT_TRUE(local.has_value());
  EXPECT_GT(local->cv, kLocalCvTol);
  EXPECT_NEAR(std::abs(local->axis.z()), 1.0, 1e-2);  // the plate normal
  EXPECT_NEAR(local->cv, 0.35, 0.08);
}

TEST(LocalAxis, TooFewOrCoincidentPointsGiveNothing) {
  // Faceless meshes are read through their vertices.
  Points fifteen = Points::Random(15, 3), sixteen = Points::Random(16, 3);
  const auto t15 = surface_tree(points_only(fifteen));
  EXPECT_FALSE(local_axis(points_only(fifteen), Vec3::Zero(), t15).has_value());
  const Points same = Points::Constant(30, 3, 0.25);
  EXPECT_FALSE(local_axis(points_only(same), Vec3::Zero(), surface_tree(points_only(same))).has_value());
  // 16 points are enough to be looked at; a non-finite contact point is not.
  const auto t16 = surface_tree(points_only(sixteen));
  EXPECT_TRUE(local_axis(points_only(sixteen), Vec3::Zero(), t16).has_value());
  EXPECT_FALSE(local_axis(points_only(sixteen), Vec3(kNaN, 0, 0), t16).has_value());
}

TEST(SymmetryExcess, MeasuresAboveTheSamplingFloor) {
  // A compact round part (20 mm across, 15 mm long, 96 facets): its plain
  // residual is mostly the sample's own spacing and fails 0.02; measured
  // above that floor it is near 0. A square bar keeps a clear excess.
  const TriMesh knob = shapes::cylinder(0.01, 0.015, 96);
  const auto tree = surface_tree(knob);
  const Points sample = surface_sample(knob, 400);
  const double radius = bounding_radius(knob);
  EXPECT_GT(symmetry_residual(tree, Vec3::UnitZ(), Vec3::Zero(), sample, radius), kWholeResidualTol);
  EXPECT_LT(symmetry_excess(tree, Vec3::UnitZ(), Vec3::Zero(), sample, radius), 0.75 * kWholeResidualTol);

  const TriMesh square = shapes::box(Vec3(0.02, 0.02, 0.015));
  const auto square_tree = surface_tree(square);
  EXPECT_GT(symmetry_excess(square_tree, Vec3::UnitZ(), Vec3::Zero(), surface_sample(square, 400),
                            bounding_radius(square)),
            kWholeResidualTol);

  EXPECT_EQ(symmetry_excess(tree, Vec3::UnitZ(), Vec3::Zero(), sample, 0.0), kInf);
  EXPECT_EQ(symmetry_excess(tree, Vec3::UnitZ(), Vec3::Zero(), Points(0, 3), 1.0), kInf);
  EXPECT_EQ(symmetry_excess(tree, Vec3::Zero(), Vec3::Zero(), sample, 1.0), kInf);
}

TEST(SymmetryExcess, StopBoundKeepsTheAnswerAgainstIt) {
  // Stopped at a bound, the excess is the full one wherever that is within
  // the bound, and past the bound wherever the full one is: a caller that
  // compares with the bound reads the same answer either way.
  const TriMesh knob = shapes::cylinder(0.01, 0.015, 96);
  const TriMesh square = shapes::box(Vec3(0.02, 0.02, 0.015));
  const TriMesh bar = shapes::box(Vec3(0.01, 0.03, 0.015));
  for (const TriMesh* mesh : {&knob, &square, &bar}) {
    const auto tree = surface_tree(*mesh);
    const Points sample = surface_sample(*mesh, 400);
    const double radius = bounding_radius(*mesh);
    const double full = symmetry_excess(tree, Vec3::UnitZ(), Vec3::Zero(), sample, radius);
    for (const double stop : {0.0, 0.5 * kWholeResidualTol, kWholeResidualTol, 0.5 * full, full, 2.0 * full}) {
      const double stopped = symmetry_excess(tree, Vec3::UnitZ(), Vec3::Zero(), sample, radius, stop);
      EXPECT_EQ(stopped <= stop, full <= stop) << stop;
      EXPECT_LE(stopped, full);
      if (full <= stop) {
        EXPECT_EQ(stopped, full);
      }
    }
  }
}

TEST(TangentialNormalRms, PrismWallsAgainstTheirSideCount) {
  // Walls of an n-sided prism: sqrt(1 - phi / tan(phi)), phi = pi / n, for
  // points spread evenly along each side; the end faces (normals along the
  // axis) do not count.
  for (int n : {4, 6, 8, 12, 16, 96}) {
    const TriMesh prism = shapes::cylinder(0.01, 0.05, n);
    const geometry::SurfaceSample s = geometry::sample_surface(prism, 4000);
    std::vector<Vec3> normals;
    for (auto f : s.face_index) {
      const Vec3 a = prism.vertices.row(prism.faces(f, 0)), b = prism.vertices.row(prism.faces(f, 1)),
                 c = prism.vertices.row(prism.faces(f, 2));
      normals.push_back((b - a).cross(c - a).normalized());
    }
    const double phi = M_PI / n, expected = std::sqrt(1.0 - phi / std::tan(phi));
    const double got = tangential_normal_rms(s.points, normals, Vec3(0, 0, 2), Vec3::Zero());
    EXPECT_NEAR(got, expected, 0.1 * expected + 0.003) << n;
    EXPECT_EQ(got <= kTangentialTol, n >= 12) << n;
  }
  // Only normals along the axis, or no points: nothing to judge.
  const Points two = (Points(2, 3) << 1, 0, 0, 0, 1, 0).finished();
  EXPECT_EQ(tangential_normal_rms(two, {Vec3::UnitZ(), Vec3::UnitZ()}, Vec3::UnitZ(), Vec3::Zero()), kInf);
  EXPECT_EQ(tangential_normal_rms(Points(0, 3), {}, Vec3::UnitZ(), Vec3::Zero()), kInf);
}

TEST(ContactAxis, FindsTheTurningSurfaceWhereThePartsMeet) {
  // A lever whose 6 mm ring turns on a pin along a tilted axis: the ring's
  // bore is the patch; the lever's arm and faces do not face the pin.
  const Vec3 axis = Vec3(1.0, 2.0, 2.0) / 3.0, at(0.1, -0.05, 0.02);
  const TriMesh pin = oriented(shapes::cylinder(0.005, 0.03, 24), axis, at);
  const TriMesh lever = oriented(
      shapes::concatenate({bored_cylinder(0.005, 0.01, 0.006, 16), shapes::box(Vec3(0.05, 0.012, 0.006), Vec3(0.035, 0, 0))}),
      axis, at);
  const auto found = contact_axis(lever, pin);
  ASSERT_TRUE(found.has_value());
  EXPECT_NEAR(std::abs(found->axis.dot(axis)), 1.0, 1e-4);
  EXPECT_LT(line_distance(found->center, at, axis), 1e-4);
  EXPECT_LT(found->cv, kRoundCvTol);
  // The same lever through the classifier, with the confidence of its cv.
  const JointPrediction j = classify_joint("pin", "lever", lever, triple(at), std::nullopt, pin);
  EXPECT_EQ(j.source, kSourceLocalCircularity);
  EXPECT_DOUBLE_EQ(j.confidence, std::clamp(0.55 + 0.35 * (1.0 - found->cv / kLocalCvTol), 0.5, 0.95));
}

TEST(ContactAxis, RodSeatedInASocketIsNoBearingAtTheEndOfAChain) {
  // A rod pushed by its end into a round socket, a small pad on its far end
  // (a foot on a shin): the contact is round about the rod's length, which
  // is the rod's own section. As a leaf it is not turned on that; carrying
  // a part further on (a forearm rolling in its shoulder), it is.
  const TriMesh socket = bored_cylinder(0.005, 0.01, 0.012, 24);
  const TriMesh rod = shapes::concatenate({shapes::translated(shapes::cylinder(0.005, 0.06, 24), Vec3(0.0, 0.0, 0.027)),
                                           shapes::box(Vec3(0.012, 0.012, 0.004), Vec3(0.004, 0.0, 0.059))});
  const auto found = contact_axis(rod, socket);
  ASSERT_TRUE(found.has_value());
  ASSERT_LT(found->cv, kLocalCvTol);
  EXPECT_NEAR(std::abs(found->axis.z()), 1.0, 1e-3);
  EXPECT_TRUE(rod_along(rod, found->axis));
  const JointPrediction leaf = classify_joint("socket", "rod", rod, {0.0, 0.0, 0.0}, std::nullopt, socket);
  EXPECT_NE(leaf.source, kSourceLocalCircularity);
  const JointPrediction carrier =
      classify_joint("socket", "rod", rod, {0.0, 0.0, 0.0}, std::nullopt, socket, nullptr, /*child_carries=*/true);
  EXPECT_EQ(carrier.source, kSourceLocalCircularity);
  EXPECT_EQ(carrier.kind, JointKind::REVOLUTE);
  // The answer hangs on whether the rod carries a part, and says so.
  bool read = false;
  classify_joint("socket", "rod", rod, {0.0, 0.0, 0.0}, std::nullopt, socket, nullptr, false, &read);
  EXPECT_TRUE(read);
  // A collar as long as it is wide is no rod.
  EXPECT_FALSE(rod_along(bored_cylinder(0.005, 0.01, 0.02, 24), Vec3::UnitZ()));
}

TEST(ContactAxis, FlatContactNeverAsksWhetherTheChildCarries) {
  // A block resting flat on a plate: no round contact and no round part, so
  // nothing weighed asks whether the block carries a part, and the answer is
  // the one for either.
  const TriMesh plate = shapes::box(Vec3(0.08, 0.06, 0.01), Vec3(0.0, 0.0, -0.005));
  const TriMesh block = shapes::box(Vec3(0.03, 0.02, 0.015), Vec3(0.005, 0.003, 0.0075));
  for (const bool carries : {false, true}) {
    bool read = false;
    const JointPrediction j =
        classify_joint("plate", "block", block, {0.0, 0.0, 0.0}, std::nullopt, plate, nullptr, carries, &read);
    EXPECT_FALSE(read) << carries;
    EXPECT_EQ(j.kind, JointKind::FIXED) << carries;
  }
}

TEST(ContactAxis, SurfacesPassingAnEdgeAreNotThePatch) {
  // A link with a 16-sided boss in a ring of another link, lying on the
  // ring: its sides run just past the ring's rim, where the rim's wall is
  // the nearest surface; only the boss wall and the resting face count.
  const auto mm = [](const TriMesh& m, const Vec3& at) { return shapes::translated(m, at); };
  const TriMesh lower = shapes::concatenate({shapes::box(Vec3(0.102, 0.02, 0.008), Vec3(0.039, 0.0, 0.004)),
                                             mm(bored_cylinder(0.005, 0.01, 0.008, 16), Vec3(0.1, 0.0, 0.004))});
  const TriMesh upper = shapes::concatenate({shapes::box(Vec3(0.112, 0.016, 0.006), Vec3(0.144, 0.0, 0.011)),
                                             mm(shapes::cylinder(0.005, 0.008, 16), Vec3(0.1, 0.0, 0.004))});
  const auto found = contact_axis(upper, lower);
  ASSERT_TRUE(found.has_value());
  EXPECT_NEAR(std::abs(found->axis.z()), 1.0, 1e-6);
  EXPECT_LT(line_distance(found->center, Vec3(0.1, 0.0, 0.0), Vec3::UnitZ()), 1e-4);
}

TEST(ContactAxis, NothingRoundWhereThePartsMeet) {
  // A ball resting on the rim of a socket: it touches along a circle, but
  // with its normals slanting, not on a wall about an axis.
  const Pair ball = ball_in_socket();
  EXPECT_FALSE(contact_axis(geometry::mesh_of(ball.parts[1].mesh), geometry::mesh_of(ball.parts[0].mesh)));
  // Parts that do not come near each other, and a part without faces.
  const TriMesh a = shapes::cylinder(0.01, 0.02, 32);
  EXPECT_FALSE(contact_axis(a, shapes::translated(a, Vec3(1.0, 0.0, 0.0))));
  EXPECT_FALSE(contact_axis(geometry::make_mesh(a.vertices, Faces(0, 3)), a));
  // A round disc lying flat on a plate meets it with its flat face only.
  const TriMesh plate = shapes::box(Vec3(0.2, 0.2, 0.01), Vec3(0, 0, -0.005));
  EXPECT_FALSE(contact_axis(shapes::translated(shapes::cylinder(0.03, 0.01, 64), Vec3(0, 0, 0.005)), plate));
}

// The region the contact test reads turns with the pair: a 12 mm spigot of
// a round foot seated in the bore of a square shank's end (radial clearance
// c) reads the same whichever way the pair as one body is turned. Where the
// region is cut from the world's axis-aligned boxes, the tilted shank's box
// takes in the whole foot, the band above the smallest gap widens with it,
// and the spigot seated at a 0.4 mm clearance is round only when the shank
// stands along a world axis.
TEST(ContactAxis, SameAnswerWhereverThePairStands) {
  struct Case {
    const char* what;
    double clearance;  // millimetres
    bool round;
  };
  const Case cases[] = {
      {"spigot seated close in the bore", 0.4, true},
      {"spigot loose in the bore", 1.0, false},
  };
  const Vec3 turn_axis = Vec3(1.0, 2.0, 3.0).normalized();
  for (const Case& c : cases) {
    // Millimetres: the shank along +z from its end face at z = 0, the foot's
    // pad below it and its spigot up in the shank's bore.
    const TriMesh shank = shapes::concatenate(
        {shapes::box_between({-15, -15, 0}, {15, 15, 200}),
         shapes::inverted(shapes::translated(shapes::open_tube(6.0 + c.clearance, 6.0, 48), Vec3(0, 0, 3)))});
    const TriMesh foot = shapes::concatenate({shapes::translated(shapes::cylinder(20.0, 10.0, 48), Vec3(0, 0, -5)),
                                              shapes::translated(shapes::cylinder(6.0, 6.0, 48), Vec3(0, 0, 3))});
    for (const double deg : {0.0, 30.0, 45.0, 60.0}) {
      Eigen::Isometry3d place = Eigen::Isometry3d::Identity();
      place.linear() = Eigen::AngleAxisd(deg * M_PI / 180.0, turn_axis).toRotationMatrix() * 1e-3;
      place.translation() = Vec3(0.3, -0.1, 0.2);
      const auto found = contact_axis(geometry::transform_mesh(foot, place), geometry::transform_mesh(shank, place));
      ASSERT_EQ(found.has_value(), c.round) << c.what << " turned " << deg;
      if (!found) continue;
      const Vec3 axis = place.linear().col(2).normalized();
      EXPECT_GT(std::abs(found->axis.dot(axis)), std::cos(1.0 * M_PI / 180.0)) << c.what << " turned " << deg;
      EXPECT_LT(line_distance(found->center, place.translation(), axis), 1e-4) << c.what << " turned " << deg;
    }
  }
}

TEST(ShaftLike, PinsAgainstTheAssemblyScale) {
  const TriMesh pin = shapes::cylinder(0.002, 0.02, 48);  // 4 mm x 20 mm along z
  // Diamond prisms of diameter exactly 2 and half-length h (vertices only).
  const auto diamond = [](double h) {
    return points_only((Points(8, 3) << 1, 0, h, -1, 0, h, 0, 1, h, 0, -1, h,  //
                        1, 0, -h, -1, 0, -h, 0, 1, -h, 0, -1, -h)
                           .finished());
  };
  const TriMesh edge = diamond(2.2), long_edge = diamond(3.0);
  struct Case {
    const char* what;
    const TriMesh& mesh;
    Vec3 axis;
    std::optional<double> diag;
    bool expected;
  };
  const Case cases[] = {
      {"small pin in a large assembly", pin, Vec3(0, 0, 3), 0.5, true},
      {"same pin, small assembly", pin, Vec3::UnitZ(), 0.08, false},
      {"across the pin", pin, Vec3::UnitX(), 0.5, false},
      {"no assembly scale", pin, Vec3::UnitZ(), std::nullopt, false},
      {"zero diagonal", pin, Vec3::UnitZ(), 0.0, false},
      {"negative diagonal", pin, Vec3::UnitZ(), -1.0, false},
      {"NaN diagonal", pin, Vec3::UnitZ(), kNaN, false},
      {"zero axis", pin, Vec3::Zero(), 0.5, false},
      {"aspect exactly 2.2 is not elongated", edge, Vec3::UnitZ(), 100.0, false},
      {"diameter exactly 0.04 x diagonal is not small", long_edge, Vec3::UnitZ(), 50.0, false},
      {"diameter just below 0.04 x diagonal", long_edge, Vec3::UnitZ(), 50.01, true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_shaft_like(c.mesh, c.axis, c.diag), c.expected) << c.what;
  const TriMesh three = points_only(Points::Random(3, 3));
  EXPECT_FALSE(is_shaft_like(three, Vec3::UnitZ(), 1.0));
}

TEST(SurfaceSampling, ReproducibleWithVertexFallback) {
  const TriMesh rod = shapes::cylinder(0.01, 0.1, 32);
  const Points a = surface_sample(rod, 400);
  EXPECT_EQ(a.rows(), 400);
  EXPECT_EQ(a, surface_sample(rod, 400));
  const TriMesh bare = points_only(rod.vertices);
  EXPECT_EQ(surface_sample(bare, 400), rod.vertices);
  EXPECT_EQ(surface_sample(points_only(Points(0, 3)), 400).rows(), 0);
  EXPECT_EQ(surface_tree(rod).size(), 2500);
}

TEST(SmallHelpers, NormalizeAndBoundingRadius) {
  EXPECT_EQ(*normalize_direction(Vec3(3, 4, 0)), Vec3(0.6, 0.8, 0.0));
  for (const Vec3& v : {Vec3::Zero().eval(), Vec3(1e-10, 0, 0), Vec3(kNaN, 1, 0), Vec3(kInf, 0, 0)})
    EXPECT_FALSE(normalize_direction(v).has_value()) << v.transpose();
  EXPECT_DOUBLE_EQ(bounding_radius(shapes::box(Vec3(2, 2, 1))), 1.5);
  const TriMesh point = shapes::from_lists({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 1, 2}});
  EXPECT_DOUBLE_EQ(bounding_radius(point), 1.0);
}

}  // namespace
}  // namespace kinemora::joints
