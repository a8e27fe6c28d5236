#include "kinemora/inertia/mass_properties.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "collision/cell_solids.hpp"
#include "geometry/shapes.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/voxel.hpp"

namespace kinemora::inertia {
namespace {

using geometry::TriMesh;
using geometry::Vec3;
namespace shapes = geometry::shapes;

PartMesh part_of(const TriMesh& mesh, std::optional<double> mass = {}, std::optional<double> density = {}) {
  PartMesh part;
  part.name = "p";
  part.vertices = mesh.vertices;
  part.faces = mesh.faces;
  part.mass = mass;
  part.density = density;
  return part;
}

TriMesh flipped(const TriMesh& mesh, Eigen::Index only = -1) {
  TriMesh out = mesh;
  for (Eigen::Index f = 0; f < out.faces.rows(); ++f)
    if (only < 0 || f == only) std::swap(out.faces(f, 1), out.faces(f, 2));
  return out;
}

// Analytic inertia of a solid box about its centre, mass m.
Eigen::Matrix3d box_inertia(double m, const Vec3& s) {
  return Eigen::Vector3d(m * (s.y() * s.y() + s.z() * s.z()) / 12, m * (s.x() * s.x() + s.z() * s.z()) / 12,
                         m * (s.x() * s.x() + s.y() * s.y()) / 12)
      .asDiagonal();
}

void expect_tensor_near(const engine::InertiaTensor& t, const Eigen::Matrix3d& want, double rel) {
  const Eigen::Matrix3d got = t.matrix();
  const double scale = want.cwiseAbs().maxCoeff();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(got(i, j), want(i, j), rel * scale) << i << "," << j;
}

TEST(MassProperties, ClosedCubeIsIntegratedExactlyWhicheverWayItWinds) {
  for (bool inward : {false, true}) {
    TriMesh cube = shapes::box(Vec3::Constant(0.1), Vec3(1, 2, 3));
    if (inward) cube = flipped(cube);
    const MassProperties mp = compute_mass_properties(part_of(cube));
    EXPECT_EQ(mp.method, "mirtich");
    EXPECT_TRUE(mp.watertight);
    EXPECT_NEAR(mp.volume, 0.001, 1e-12);
    EXPECT_NEAR(mp.mass, 2.7, 1e-9);
    EXPECT_NEAR(mp.com[0], 1.0, 1e-12);
    EXPECT_NEAR(mp.com[2], 3.0, 1e-12);
    expect_tensor_near(mp.inertia, Eigen::Vector3d::Constant(0.0045).asDiagonal().toDenseMatrix(), 1e-9);
    EXPECT_TRUE(mp.warnings.empty());
  }
}

TEST(MassProperties, GeneratedSolidsMatchAnalyticValues) {
  const double pi = std::numbers::pi;
  {  // cylinder r=0.05, h=0.2 (a 256-sided prism), density 1000
    const double r = 0.05, h = 0.2;
    const MassProperties mp = compute_mass_properties(part_of(shapes::cylinder(r, h, 256), {}, 1000.0));
    const double m = 1000 * pi * r * r * h;
    EXPECT_EQ(mp.method, "mirtich");
    EXPECT_NEAR(mp.mass, m, 1e-3 * m);
    const double across = m * (3 * r * r + h * h) / 12;
    expect_tensor_near(mp.inertia, Eigen::Vector3d(across, across, m * r * r / 2).asDiagonal(), 2e-3);
  }
  {  // sphere r=0.1 (UV sphere), mass 3 kg given
    const MassProperties mp = compute_mass_properties(part_of(shapes::uv_sphere(0.1, 64, 128), 3.0));
    EXPECT_EQ(mp.method, "mirtich");
    EXPECT_DOUBLE_EQ(mp.mass, 3.0);
    EXPECT_NEAR(mp.volume, 4.0 / 3.0 * pi * 1e-3, 2e-3 * 4.0 / 3.0 * pi * 1e-3);
    expect_tensor_near(mp.inertia, Eigen::Vector3d::Constant(0.4 * 3.0 * 0.01).asDiagonal().toDenseMatrix(), 3e-3);
  }
  {  // L-shape: a 3x1x1 and a 1x2x1 block of 1 cm cells, default density
    std::vector<testing::Cell> cells = testing::block({0, 0, 0}, {3, 1, 1});
    for (const auto& c : testing::block({0, 1, 0}, {1, 2, 1})) cells.push_back(c);
    const MassProperties mp = compute_mass_properties(part_of(testing::cell_solid(cells, 0.01)));
    const double ma = 2700 * 3e-6, mb = 2700 * 2e-6;
    const Vec3 ca(0.015, 0.005, 0.005), cb(0.005, 0.02, 0.005);
    const Vec3 c = (ma * ca + mb * cb) / (ma + mb);
    auto moved = [&](double m, const Vec3& sz, const Vec3& ctr) {
      const Vec3 d = ctr - c;
      return Eigen::Matrix3d(box_inertia(m, sz) + m * (d.squaredNorm() * Eigen::Matrix3d::Identity() - d * d.transpose()));
    };
    const Eigen::Matrix3d want = moved(ma, Vec3(0.03, 0.01, 0.01), ca) + moved(mb, Vec3(0.01, 0.02, 0.01), cb);
    EXPECT_EQ(mp.method, "mirtich");
    EXPECT_NEAR(mp.mass, ma + mb, 1e-12);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mp.com[k], c[k], 1e-12);
    expect_tensor_near(mp.inertia, want, 1e-9);
    EXPECT_GT(std::abs(mp.inertia.ixy()), 1e-3 * mp.inertia.izz());  // an L has a product of inertia
  }
}

TEST(MassProperties, MassAndDensityResolution) {
  const TriMesh cube = shapes::box(Vec3::Constant(0.1));
  struct Case {
    std::optional<double> mass, density;
    double want;
    bool warns;
  };
  const Case cases[] = {
      {5.0, 1000.0, 5.0, false},             // explicit mass wins over density and volume
      {{}, 1000.0, 1.0, false},              // density x volume
      {{}, {}, 2.7, false},                  // default density
      {0.0, {}, 2.7, true},                  // unusable mass: computed instead, with a warning
      {-1.0, 1000.0, 1.0, true},
      {std::nan(""), {}, 2.7, true},
      {{}, 0.0, 2.7, true},                  // unusable density: default density
      {{}, -5.0, 2.7, true},
  };
  for (const auto& c : cases) {
    const MassProperties mp = compute_mass_properties(part_of(cube, c.mass, c.density));
    EXPECT_NEAR(mp.mass, c.want, 1e-9);
    ASSERT_EQ(mp.warnings.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_EQ(mp.warnings[0].rfind("[WARNING] part 'p': ", 0), 0u) << mp.warnings[0];
    }
  }
  EXPECT_DOUBLE_EQ(resolve_mass(PartMesh{}, 0.0), 2700 * 1e-9);  // volume floor
}

TEST(MassProperties, OpenAndMisWoundMeshesTakeTheDocumentedFallback) {
  {  // a three-edge hole is filled: repaired copy, own mesh reported open
    const MassProperties mp = compute_mass_properties(part_of(shapes::cube_missing(1)));
    EXPECT_EQ(mp.method, "mirtich_repaired");
    EXPECT_FALSE(mp.watertight);
    EXPECT_NEAR(mp.volume, 1.0, 1e-12);
    EXPECT_NEAR(mp.com[0], 0.5, 1e-12);
  }
  {  // closed by edge count but one face wound the wrong way: not exact as
     // stored (its signed volume would be wrong), the repair fixes it
    const MassProperties mp = compute_mass_properties(part_of(flipped(shapes::unit_cube(), 3)));
    EXPECT_EQ(mp.method, "mirtich_repaired");
    EXPECT_FALSE(mp.watertight);
    EXPECT_NEAR(mp.mass, 2700.0, 1e-6);
  }
  {  // a box whose top is missing (a wide hole): the voxel shell is accepted
    auto cube = testing::cell_solid(testing::block({0, 0, 0}, {4, 4, 4}), 0.025);
    std::vector<Eigen::Index> keep;
    for (Eigen::Index f = 0; f < cube.faces.rows(); ++f) {
      bool top = true;
      for (int k = 0; k < 3; ++k) top = top && cube.vertices(cube.faces(f, k), 2) > 0.0999;
      if (!top) keep.push_back(f);
    }
    Faces faces(static_cast<Eigen::Index>(keep.size()), 3);
    for (std::size_t i = 0; i < keep.size(); ++i) faces.row(static_cast<Eigen::Index>(i)) = cube.faces.row(keep[i]);
    const TriMesh open = geometry::make_mesh(cube.vertices, faces);
    const MassProperties mp = compute_mass_properties(part_of(open));
    EXPECT_EQ(mp.method, "mirtich_voxelized");
    EXPECT_FALSE(mp.watertight);
    const double pitch = voxel_pitch(open);
    const double cells = mp.volume / std::pow(pitch, 3);
    EXPECT_NEAR(cells, std::round(cells), 1e-6);  // volume is a whole number of cells
    EXPECT_LT(mp.volume, 0.001);                  // a shell, not the filled box
    EXPECT_NEAR(mp.mass, 2700 * mp.volume, 1e-9);
  }
  {  // a wide, shallow open ring: the shell is under 0.15 of the hull, so the hull is used
    const TriMesh ring = shapes::open_tube(1.0, 0.1, 64);
    const MassProperties mp = compute_mass_properties(part_of(ring));
    EXPECT_EQ(mp.method, "hull_fallback");
    EXPECT_FALSE(mp.watertight);
    const double prism = 32 * std::sin(2 * std::numbers::pi / 64) * 0.1;
    EXPECT_NEAR(mp.volume, prism, 1e-9);
    EXPECT_NEAR(mp.com[2], 0.0, 1e-12);
    // The hull's mass is not handed on silently: the warning names the part
    // and how many times the voxel fill of the open shell it exceeds.
    ASSERT_EQ(mp.warnings.size(), 1u);
    const std::string& w = mp.warnings[0];
    EXPECT_EQ(w.rfind("[WARNING] part '" + part_of(ring).name + "': mass ", 0), 0u) << w;
    const auto at = w.find(" times the voxel estimate");
    ASSERT_NE(at, std::string::npos) << w;
    const double factor = std::stod(w.substr(w.rfind(' ', at - 1) + 1));
    EXPECT_GT(factor, 1.0 / kMinVoxelHullFraction);  // refused: the fill is under 0.15 of the hull
  }
}

// A part that encloses no volume has nothing a density can weigh: its voxel
// cells are a slab one cell thick, and the cell scales with the sheet, so a
// 1 m triangle weighed tens of kilograms. It gets its own mass, else a token
// and a warning, spread where the sheet lies.
TEST(MassProperties, FlatPartsGetTheirOwnOrATokenMassNotASlabOfCells) {
  struct Case {
    const char* what;
    TriMesh mesh;
    std::optional<double> mass;
    double want_mass;
    Vec3 want_com;
  };
  const Case cases[] = {
      {"a lone triangle", shapes::from_lists({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}), std::nullopt, kTokenMass,
       {1.0 / 3, 1.0 / 3, 0}},
      // Every edge used twice, wound consistently, but no volume: the exact
      // integration refuses it too.
      {"a double-sided square",
       shapes::from_lists({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}}),
       std::nullopt, kTokenMass, {0.5, 0.5, 0}},
      {"a tilted sheet with its own mass",
       shapes::from_lists({{0, 0, 0}, {2, 0, 2}, {2, 1, 2}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}}), 0.4, 0.4, {1, 0.5, 1}},
      {"a sliver on one line", shapes::from_lists({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {{0, 1, 2}}), std::nullopt,
       kTokenMass, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MassProperties mp = compute_mass_properties(part_of(c.mesh, c.mass));
    EXPECT_EQ(mp.mass, c.want_mass);
    EXPECT_EQ(mp.volume, 0.0);
    EXPECT_FALSE(mp.watertight);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mp.com[k], c.want_com[k], 0.05);
    EXPECT_GT(mp.inertia.ixx() + mp.inertia.iyy() + mp.inertia.izz(), 0.0);
    // The token is said, with the part's name; the part's own mass is not questioned.
    ASSERT_EQ(mp.warnings.size(), c.mass ? 0u : 1u);
    if (!c.mass) {
      EXPECT_NE(mp.warnings[0].find("part 'p': its mesh is flat"), std::string::npos) << mp.warnings[0];
    }
  }
}

TEST(MassProperties, VoxelPitch) {
  struct Case {
    Vec3 size;
    double want;
  };
  const Case cases[] = {
      {{0.2, 0.1, 0.05}, 0.05 / 24},
      {{10, 10, 0.01}, 0.0158740105},
      {{0, 0, 0}, 0.001 / 24},
      {{0.001, 0.001, 0.0001}, 1e-5},
      {{0.01, 0.01, 0.0001}, 3.41995189e-5},
      {{1, 1, 0}, 1.0 / 24},
  };
  for (const auto& c : cases) EXPECT_NEAR(voxel_pitch(shapes::box(c.size)), c.want, 1e-8 * c.want) << c.size.transpose();
}

// A needle or a film thinner than a cell: the first count undershoots its
// grid by orders of magnitude (tens of millions of cells, seconds of work and
// a tensor of cells on one line); the grid stays bounded and the estimate
// gives an answer or none, never an error.
TEST(MassProperties, VoxelGridOfNeedlesAndFilmsStaysBounded) {
  for (const Vec3& size : {Vec3(1e3, 2e-9, 2e-9), Vec3(10, 10, 1e-6), Vec3(1e2, 1e2, 2e-9), Vec3(1e-300, 1e-300, 1e-300)}) {
    SCOPED_TRACE(size.transpose());
    const TriMesh mesh = shapes::box(size);
    const geometry::VoxelGrid grid = geometry::voxelize(mesh, voxel_pitch(mesh), false);
    EXPECT_LE(static_cast<double>(grid.shape.prod()), static_cast<double>(kVoxelMaxGridCells));
    EXPECT_NO_THROW(voxel_properties(part_of(mesh), mesh));
  }
}

TEST(MassProperties, VoxelEstimateOfAClosedBoxIsNearTheSolid) {
  const TriMesh cube = shapes::box(Vec3(0.2, 0.1, 0.05));
  const auto mp = voxel_properties(part_of(cube), cube);
  ASSERT_TRUE(mp.has_value());
  EXPECT_EQ(mp->method, "mirtich_voxelized");
  EXPECT_NEAR(mp->volume, 0.001, 0.15 * 0.001);  // cells overhang the surface by about half a cell
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(mp->com[k], 0.0, 1e-9);
  const Eigen::Matrix3d want = box_inertia(mp->mass, Vec3(0.2, 0.1, 0.05));
  expect_tensor_near(mp->inertia, want, 0.1);
  EXPECT_NEAR(mp->inertia.ixy(), 0.0, 1e-12);
}

}  // namespace
}  // namespace kinemora::inertia
