// STEP files written from triangle meshes: every triangle a planar face.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kinemora/ingest/step/faceted_healing.hpp"
#include "kinemora/ingest/step/tessellate.hpp"
#include "kinemora/ingest/step/weld_repair.hpp"
#include "kinemora/ingest/step_entry.hpp"
#include "kinemora/geometry/measure.hpp"
#include "step_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fx = kinemora::testing::step;
using kinemora::Faces;
using kinemora::Vertices;

struct Mesh {
  Vertices v;
  Faces f;
};

// A closed tube of `sides` sides and `rings` rings about z, radius r, height
// h, in millimetres, capped at both ends, triangles facing out; its faces
// listed in a shuffled order, as a mesh program keeps them.
Mesh tube(int sides, int rings, double r, double h, unsigned seed) {
  Mesh m;
  m.v.resize((rings + 1) * sides + 2, 3);
  for (int i = 0; i <= rings; ++i)
    for (int k = 0; k < sides; ++k) {
      const double a = 2.0 * M_PI * k / sides;
      m.v.row(i * sides + k) << r * std::cos(a), r * std::sin(a), h * i / rings;
    }
  const std::int64_t bottom = (rings + 1) * sides, top = bottom + 1;
  m.v.row(bottom) << 0, 0, 0;
  m.v.row(top) << 0, 0, h;
  std::vector<std::array<std::int64_t, 3>> faces;
  for (int i = 0; i < rings; ++i)
    for (int k = 0; k < sides; ++k) {
      const std::int64_t a = i * sides + k, b = i * sides + (k + 1) % sides, c = a + sides, d = b + sides;
      faces.push_back({a, b, d});
      faces.push_back({a, d, c});
    }
  for (int k = 0; k < sides; ++k) {
    faces.push_back({bottom, (k + 1) % sides, k});
    faces.push_back({top, rings * sides + k, rings * sides + (k + 1) % sides});
  }
  std::shuffle(faces.begin(), faces.end(), std::mt19937(seed));
  m.f.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (std::size_t t = 0; t < faces.size(); ++t) m.f.row(static_cast<Eigen::Index>(t)) << faces[t][0], faces[t][1], faces[t][2];
  return m;
}

double area_of(const kinemora::PartMesh& m) { return kinemora::geometry::surface_area({m.vertices, m.faces}); }

TEST(FacetedStep, OnlyShapesWhoseFacesAllLieOnPlanesAreFaceted) {
  using kinemora::ingest::step::is_faceted;
  EXPECT_TRUE(is_faceted(fx::box(0, 0, 0, 10, 10, 10)));
  const Mesh m = tube(12, 2, 5, 10, 1);
  EXPECT_TRUE(is_faceted(fx::faceted_mesh(m.v, m.f)));
  EXPECT_FALSE(is_faceted(fx::cylinder(0, 0, 0, 5, 10)));
  EXPECT_FALSE(is_faceted(fx::cut(fx::box(0, 0, 0, 20, 20, 10), fx::cylinder(10, 10, -1, 3, 12))));
  EXPECT_FALSE(is_faceted(fx::edge_only()));
}

// A body made of straight-edged triangles gives them as they stand, wound
// about the side its faces face (a reversed body inside out); any other
// face leaves the body to the mesher.
TEST(FacetedStep, ATriangulatedBodyGivesItsOwnTrianglesWithoutMeshing) {
  using kinemora::ingest::step::facet_soup;
  using kinemora::ingest::step::signed_volume;
  const Mesh m = tube(24, 3, 10, 30, 3);
  const double volume = signed_volume(m.v, m.f) * 1e-9;  // mm^3 to m^3
  ASSERT_GT(volume, 0.0);
  const TopoDS_Shape solid = fx::faceted_mesh(m.v, m.f);
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "as made");
    const auto soup = facet_soup(reversed ? solid.Reversed() : solid);
    ASSERT_TRUE(soup);
    EXPECT_EQ(soup->second.rows(), m.f.rows());
    EXPECT_NEAR(signed_volume(soup->first, soup->second), reversed ? -volume : volume, 1e-12);
  }
  EXPECT_FALSE(facet_soup(fx::box(0, 0, 0, 10, 10, 10)));  // planar, but four-sided faces
  EXPECT_FALSE(facet_soup(fx::cylinder(0, 0, 0, 5, 10)));
  EXPECT_FALSE(facet_soup(fx::edge_only()));
}

// Every triangle of the mesh comes back, on the surface the mesh bounds,
// and its facets still read as the tube's round side: the closed tube, the
// tube with its end caps left off (an open shell), and the defects mesh
// exports carry (a triangle turned against its neighbours, a third triangle
// on one edge, a triangle written twice). Faces in a shuffled order, as a
// mesh program keeps them.
TEST(FacetedStep, AMeshExportedAsStepReadsBackEveryTriangle) {
  enum class Edit { none, open, turned, fin, doubled };
  struct Case {
    const char* name;
    Edit edit;
    bool watertight;
  };
  for (const Case& c : {Case{"closed", Edit::none, true}, Case{"open", Edit::open, false},
                        Case{"turned", Edit::turned, true}, Case{"fin", Edit::fin, false},
                        Case{"doubled", Edit::doubled, false}}) {
    SCOPED_TRACE(c.name);
    Mesh m = tube(48, 8, 10, 30, 7);
    if (c.edit == Edit::open) {
      // The caps are the triangles with a corner on the axis.
      const std::int64_t axis = m.v.rows() - 2;
      std::vector<Eigen::Index> keep;
      for (Eigen::Index t = 0; t < m.f.rows(); ++t)
        if (m.f.row(t).maxCoeff() < axis) keep.push_back(t);
      Faces sides(static_cast<Eigen::Index>(keep.size()), 3);
      for (std::size_t i = 0; i < keep.size(); ++i) sides.row(static_cast<Eigen::Index>(i)) = m.f.row(keep[i]);
      m.f = sides;
    }
    if (c.edit == Edit::turned) std::swap(m.f(3, 1), m.f(3, 2));
    if (c.edit == Edit::fin) {  // a third triangle on one edge
      m.v.conservativeResize(m.v.rows() + 1, 3);
      m.v.row(m.v.rows() - 1) << 30, 0, 15;
      m.f.conservativeResize(m.f.rows() + 1, 3);
      m.f.row(m.f.rows() - 1) << m.f(0, 0), m.f(0, 1), m.v.rows() - 1;
    }
    if (c.edit == Edit::doubled) {  // a triangle written twice, once each way
      m.f.conservativeResize(m.f.rows() + 1, 3);
      m.f.row(m.f.rows() - 1) << m.f(5, 0), m.f(5, 2), m.f(5, 1);
    }
    kinemora::testing::TempDir dir;
    fx::Doc d;
    d.place(d.assembly("mesh"), d.part(fx::faceted_mesh(m.v, m.f), "tube"));
    d.write_step(dir / "tube.step");
    const auto parts = kinemora::ingest::load_step_assembly(dir / "tube.step");
    ASSERT_EQ(parts.size(), 1u);
    const kinemora::PartMesh& read = parts[0].mesh;
    EXPECT_EQ(read.faces.rows(), m.f.rows());
    EXPECT_NEAR(area_of(read), kinemora::geometry::surface_area({m.v, m.f}) * 1e-6, 1e-9);
    EXPECT_EQ(read.is_watertight, c.watertight);
    // The tube's facets still read as its round side.
    ASSERT_TRUE(read.brep);
    ASSERT_FALSE(read.brep->cylinders.empty());
    EXPECT_NEAR(read.brep->cylinders[0].radius, 0.010, 2e-4);
  }
}

}  // namespace
