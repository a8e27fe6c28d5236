/*
 * Checks that merging the mass properties of separate bodies gives the same result as treating
 * them as one. Each part is a mesh integrated by compute_mass_properties, and the results are
 * merged by combine_mass_properties. The merged values are compared first with a hand calculation,
 * then with a single mesh of the same shape. The last test covers how the method label and
 * watertight flag carry over, and which inputs combine_inertias rejects.
 */
#include "kinemora/inertia/combine.hpp"

#include <gtest/gtest.h>

#include "collision/cell_solids.hpp"
#include "geometry/shapes.hpp"

namespace kinemora::inertia {
namespace {

using geometry::Vec3;

// Mass is left unset, so it follows from density times the mesh volume.
PartMesh part_of(const geometry::TriMesh& mesh, double density) {
  PartMesh part;
  part.name = "p";
  part.vertices = mesh.vertices;
  part.faces = mesh.faces;
  part.density = density;
  return part;
}

// Two boxes of different densities, merged into one link: the combined
// inertia about the combined centre of mass, by hand.
TEST(CombineInertia, TwoBoxesMatchTheParallelAxisTheorem) {
  const Vec3 sa(0.3, 0.1, 0.1), ca(0.15, 0.05, 0.05);
  // Box b starts at y = 0.1, where box a ends, so the two touch without overlapping and form an L.
  const Vec3 sb(0.1, 0.2, 0.1), cb(0.05, 0.2, 0.05);
  const MassProperties a = compute_mass_properties(part_of(geometry::shapes::box(sa, ca), 1000.0));
  const MassProperties b = compute_mass_properties(part_of(geometry::shapes::box(sb, cb), 3000.0));
  const MassProperties parts[] = {a, b};
  const MassProperties all = combine_mass_properties(parts);

  const double ma = 1000 * sa.prod(), mb = 3000 * sb.prod();
  // The masses are 3 and 6, which puts the centre at (0.0833, 0.15, 0.05), nearer the denser box.
  const Vec3 c = (ma * ca + mb * cb) / (ma + mb);
  // Box about its own centre: m (b^2 + c^2) / 12 ...; then m (|d|^2 E - d d^T).
  auto about_c = [&](double m, const Vec3& s, const Vec3& centre) {
    Eigen::Matrix3d own = Eigen::Vector3d(m * (s.y() * s.y() + s.z() * s.z()) / 12,
                                          m * (s.x() * s.x() + s.z() * s.z()) / 12,
                                          m * (s.x() * s.x() + s.y() * s.y()) / 12)
                              .asDiagonal();
    const Vec3 d = centre - c;
    // The explicit Matrix3d forces evaluation here; a returned Eigen expression would still refer
    // to the locals own and d.
    return Eigen::Matrix3d(own + m * (d.squaredNorm() * Eigen::Matrix3d::Identity() - d * d.transpose()));
  };
  const Eigen::Matrix3d want = about_c(ma, sa, ca) + about_c(mb, sb, cb);

  EXPECT_NEAR(all.mass, ma + mb, 1e-12);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(all.com[k], c[k], 1e-12);
  EXPECT_TRUE(all.inertia.matrix().isApprox(want, 1e-9)) << all.inertia.matrix() << "\n" << want;
  EXPECT_NEAR(all.volume, sa.prod() + sb.prod(), 1e-12);
  EXPECT_EQ(all.method, "mirtich");

  // Uniform density: the same as integrating the welded union (an L) directly.
  std::vector<testing::Cell> cells = testing::block({0, 0, 0}, {3, 1, 1});
  for (const auto& cell : testing::block({0, 1, 0}, {1, 2, 1})) cells.push_back(cell);
  const MassProperties l_shape = compute_mass_properties(part_of(testing::cell_solid(cells, 0.1), 1000.0));
  const MassProperties a1 = compute_mass_properties(part_of(geometry::shapes::box(sa, ca), 1000.0));
  // Both boxes now use 1000, because the single L mesh can carry only one density.
  const MassProperties b1 = compute_mass_properties(part_of(geometry::shapes::box(sb, cb), 1000.0));
  const MassProperties same[] = {a1, b1};
  EXPECT_TRUE(combine_mass_properties(same).inertia.matrix().isApprox(l_shape.inertia.matrix(), 1e-9));
}

TEST(CombineInertia, ApproximateMemberStaysNamedAndBadInputIsRefused) {
  MassProperties exact = compute_mass_properties(part_of(geometry::shapes::unit_cube(), 1.0));
  MassProperties rough = exact;
  // Only the labels change and the numbers stay exact, so this isolates how they propagate. The
  // rough part comes second, so copying the first part's labels would fail.
  rough.method = "hull_fallback";
  rough.watertight = false;
  const MassProperties parts[] = {exact, rough};
  const MassProperties all = combine_mass_properties(parts);
  EXPECT_EQ(all.method, "hull_fallback");
  EXPECT_FALSE(all.watertight);

  EXPECT_THROW(combine_inertias({}), std::invalid_argument);
  const BodyInertia negative[] = {{-1.0, Vec3::Zero(), Eigen::Matrix3d::Identity()}};
  EXPECT_THROW(combine_inertias(negative), std::invalid_argument);
  const BodyInertia massless[] = {{0.0, Vec3::Zero(), Eigen::Matrix3d::Zero()}};
  // With zero total mass the weighted centre would be 0/0.
  EXPECT_THROW(combine_inertias(massless), std::invalid_argument);
}

}  // namespace
}  // namespace kinemora::inertia
