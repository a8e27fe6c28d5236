#include "kinemora/geometry/topology.hpp"

#include <array>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "geometry/shapes.hpp"
#include "kinemora/geometry/clean.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/disjoint_set.hpp"
#include "kinemora/parallel.hpp"

namespace kinemora::geometry {
namespace {

using shapes::concatenate;


TriMesh with_flipped(TriMesh mesh, const std::vector<Eigen::Index>& faces) {
  for (Eigen::Index f : faces) std::swap(mesh.faces(f, 1), mesh.faces(f, 2));
  return mesh;
}

TriMesh inverted(const TriMesh& mesh) {
  std::vector<Eigen::Index> all;
  for (Eigen::Index f = 0; f < mesh.num_faces(); ++f) all.push_back(f);
  return with_flipped(mesh, all);
}

TEST(Topology, WatertightAndWindingVerdicts) {
  struct Case {
    std::string name;
    TriMesh mesh;
    bool watertight;
    bool consistent;
  };
  const Case cases[] = {
      {"cube", shapes::unit_cube(), true, true},
      {"cylinder", shapes::cylinder(0.5, 1.0, 12), true, true},
      {"sphere", shapes::uv_sphere(1.0, 6, 8), true, true},
      {"soup of a cube", shapes::soup(shapes::unit_cube()), false, true},
      {"cube missing a triangle", shapes::cube_missing(1), false, true},
      {"open tube", shapes::open_tube(1.0, 1.0, 8), false, true},
      {"cube with one face flipped", with_flipped(shapes::unit_cube(), {3}), true, false},
      {"inverted cube", inverted(shapes::unit_cube()), true, true},
      {"no faces", make_mesh(Vertices(0, 3), Faces(0, 3)), false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_watertight(c.mesh), c.watertight) << c.name;
    EXPECT_EQ(is_winding_consistent(c.mesh), c.consistent) << c.name;
  }
  // An edge used by three faces is not closed, even if every other edge is.
  const TriMesh cube = shapes::unit_cube();
  Faces extra(13, 3);
  extra << cube.faces, 0, 3, 6;
  EXPECT_FALSE(is_watertight(make_mesh(cube.vertices, extra)));
}

TEST(FixNormals, MakesEveryComponentConsistentAndOutward) {
  // Scrambled cube, inverted sphere far from the origin, inverted open tube.
  const TriMesh scrambled = with_flipped(shapes::unit_cube(), {0, 3, 4, 9, 10});
  const TriMesh far_sphere = inverted(shapes::translated(shapes::uv_sphere(1.0, 8, 12), Vec3(1e4, -5e3, 2e3)));
  const TriMesh tube = inverted(shapes::translated(shapes::open_tube(1.0, 2.0, 10), Vec3(0, 0, 50)));
  const TriMesh all = concatenate({scrambled, far_sphere, tube});
  const TriMesh fixed = fix_normals(all);
  EXPECT_EQ(fixed.vertices, all.vertices);
  EXPECT_TRUE(is_winding_consistent(fixed));
  const auto parts = split_components(fixed);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_NEAR(signed_volume(parts[0]), 1.0, 1e-12);
  EXPECT_GT(signed_volume(parts[1]), 3.5);  // a coarse unit sphere
  // The open tube faces away from its axis: each face normal points outward.
  for (Eigen::Index f = 0; f < parts[2].num_faces(); ++f) {
    const Vec3 a = parts[2].vertices.row(parts[2].faces(f, 0)).transpose();
    const Vec3 b = parts[2].vertices.row(parts[2].faces(f, 1)).transpose();
    const Vec3 c = parts[2].vertices.row(parts[2].faces(f, 2)).transpose();
    const Vec3 radial = ((a + b + c) / 3.0).cwiseProduct(Vec3(1, 1, 0));
    EXPECT_GT((b - a).cross(c - a).dot(radial), 0.0) << "tube face " << f;
  }
  // Already outward input is left exactly as it is.
  const TriMesh sphere = shapes::uv_sphere(1.0, 6, 8);
  EXPECT_EQ(fix_normals(sphere).faces, sphere.faces);
}

// A flat disc drawn with both sides (a panel exported as a surface): the
// front is a fan from its centre, the back a fan from one rim point, so the
// two sides meet along the rim and it is one closed component that encloses
// nothing.
TriMesh two_sided_disc(double radius, int rim) {
  std::vector<Vec3> points{Vec3::Zero()};
  for (int k = 0; k < rim; ++k)
    points.emplace_back(radius * std::cos(2.0 * M_PI * k / rim), radius * std::sin(2.0 * M_PI * k / rim), 0.0);
  std::vector<std::array<std::int64_t, 3>> tris;
  for (int k = 0; k < rim; ++k) tris.push_back({0, 1 + k, 1 + (k + 1) % rim});
  for (int k = 1; k + 1 < rim; ++k) tris.push_back({1, 1 + k + 1, 1 + k});
  return shapes::from_lists(points, tris);
}

TEST(FixNormals, SurfaceThatEnclosesNothingKeepsItsWindingInAnyFrame) {
  // A part made of a box and a two-sided disc, drawn square and then moved
  // as a whole: the disc's volume is exactly 0 drawn square and rounding
  // noise of either sign once moved, so reading its sign as "inward" would
  // wind it one way or the other with the frame. It keeps its winding; the
  // box, drawn inside out, is still turned outward.
  const TriMesh square = concatenate({inverted(shapes::box(Vec3(0.03, 0.02, 0.01), Vec3(0.02, 0.03, 0.04))),
                                      shapes::translated(two_sided_disc(0.04, 24), Vec3(-0.02, 0.01, 0.06))});
  const TriMesh fixed_square = fix_normals(square);
  ASSERT_EQ(split_components(fixed_square).size(), 2u);
  EXPECT_GT(signed_volume(split_components(fixed_square)[0]), 0.0);
  EXPECT_EQ(fixed_square.faces.bottomRows(46), square.faces.bottomRows(46));
  for (int k = 0; k < 12; ++k) {
    const Eigen::Matrix3d r =
        Eigen::AngleAxisd(0.3 + 0.41 * k, Vec3(0.37 - 0.1 * k, -0.52 + 0.07 * k, 0.77).normalized()).toRotationMatrix();
    const Vec3 shift(0.137 - 0.05 * k, -0.291 + 0.03 * k, 0.083 * k);
    TriMesh moved = square;
    for (Eigen::Index v = 0; v < moved.vertices.rows(); ++v)
      moved.vertices.row(v) = (r * moved.vertices.row(v).transpose() + shift).transpose();
    EXPECT_EQ(fix_normals(moved).faces, fixed_square.faces) << "motion " << k;
  }
}

TEST(FillSmallHoles, ClosesThreeAndFourEdgeHolesOnly) {
  for (int missing : {1, 2}) {
    const TriMesh filled = fill_small_holes(shapes::cube_missing(missing));
    EXPECT_EQ(filled.num_faces(), 12) << missing;
    EXPECT_TRUE(is_watertight(filled)) << missing;
    EXPECT_TRUE(is_winding_consistent(filled)) << missing;
    EXPECT_NEAR(signed_volume(filled), 1.0, 1e-12) << missing;
  }
  // A capless cylinder has two eight-edge holes: never patched.
  const TriMesh tube = shapes::open_tube(1.0, 1.0, 8);
  EXPECT_EQ(fill_small_holes(tube).faces, tube.faces);
  // A triangle-shaped tube end is patched; the same loop of a lone triangle
  // would repeat the triangle and stays open.
  const TriMesh prism = shapes::open_tube(1.0, 1.0, 3);
  const TriMesh capped = fill_small_holes(prism);
  EXPECT_TRUE(is_watertight(capped));
  EXPECT_GT(signed_volume(capped), 0.0);
  const TriMesh lone = make_mesh(prism.vertices, prism.faces.topRows(1));
  EXPECT_EQ(fill_small_holes(lone).num_faces(), 1);
  // A soup is all holes of three edges, each one a face already.
  EXPECT_EQ(fill_small_holes(shapes::soup(shapes::unit_cube())).num_faces(), 12);
}

TEST(SplitComponents, OrdersByLowestFaceAndKeepsOnlyUsedVertices) {
  const TriMesh cube = shapes::unit_cube();
  const TriMesh tube = shapes::translated(shapes::open_tube(1.0, 1.0, 6), Vec3(5, 0, 0));
  TriMesh both = concatenate({cube, tube});
  // Interleave: move the tube's first face to the front.
  Faces f(both.num_faces(), 3);
  f << both.faces.row(12), both.faces.topRows(12), both.faces.bottomRows(both.num_faces() - 13);
  both = make_mesh(both.vertices, f);

  const auto groups = component_faces(both);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].front(), 0);
  EXPECT_EQ(groups[0].size(), 12u);  // the tube
  EXPECT_EQ(groups[1].front(), 1);
  const auto parts = split_components(both);
  EXPECT_EQ(parts[0].num_vertices(), 12);
  EXPECT_FALSE(is_watertight(parts[0]));
  EXPECT_EQ(parts[1].vertices, cube.vertices);
  EXPECT_EQ(parts[1].faces, cube.faces);
  // Faces meeting only at a vertex are separate components.
  Vertices v(5, 3);
  v << 0, 0, 0,  1, 0, 0,  0, 1, 0,  -1, 0, 0,  0, -1, 0;
  Faces bow(2, 3);
  bow << 0, 1, 2,  0, 3, 4;
  EXPECT_EQ(split_components(make_mesh(v, bow)).size(), 2u);
  // Two closed cubes welded along one shared edge (four faces on it) stay two
  // bodies, each still closed.
  const TriMesh pair = weld_vertices(
      concatenate({cube, shapes::translated(cube, Vec3(1, 1, 0))}));
  ASSERT_EQ(pair.num_vertices(), 14);
  const auto bodies = split_components(pair);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_TRUE(is_watertight(bodies[0]));
  EXPECT_TRUE(is_watertight(bodies[1]));
  EXPECT_FALSE(is_watertight(pair));
}

// The answers are remembered per face array: asked again, from many threads,
// or after the table is emptied they are the same, and a changed face array
// is never answered from another's entry.
TEST(Topology, RememberedAnswersMatchFreshOnesAcrossThreads) {
  const TriMesh cube = shapes::unit_cube();
  const std::vector<TriMesh> meshes = {
      cube,
      with_flipped(cube, {3}),
      inverted(cube),
      shapes::cube_missing(2),
      shapes::soup(cube),
      concatenate({with_flipped(cube, {0, 5}), shapes::translated(shapes::open_tube(1.0, 1.0, 6), Vec3(4, 0, 0)),
                   inverted(shapes::translated(shapes::uv_sphere(1.0, 6, 8), Vec3(-9, 0, 0)))}),
      concatenate({inverted(cube), shapes::translated(cube, Vec3(3, 0, 0)), inverted(shapes::cylinder(0.5, 1, 9))}),
  };
  struct Answers {
    bool watertight, consistent;
    std::vector<std::vector<std::int64_t>> components;
    Faces fixed;
    bool operator==(const Answers&) const = default;
  };
  const auto ask = [](const TriMesh& m) {
    return Answers{is_watertight(m), is_winding_consistent(m), component_faces(m), fix_normals(m).faces};
  };
  std::vector<Answers> fresh;
  for (const TriMesh& m : meshes) {
    clear_topology_cache();
    fresh.push_back(ask(m));
  }
  std::vector<Answers> threaded(8 * meshes.size());
  parallel_for_index(threaded.size(), [&](std::size_t i) { threaded[i] = ask(meshes[i % meshes.size()]); });
  for (std::size_t i = 0; i < threaded.size(); ++i) EXPECT_TRUE(threaded[i] == fresh[i % meshes.size()]) << i;

  // Same faces over other vertices share the topology; one flipped face
  // after the cube was remembered is a different array.
  EXPECT_TRUE(is_winding_consistent(cube));
  EXPECT_FALSE(is_winding_consistent(with_flipped(cube, {7})));
  EXPECT_TRUE(is_watertight(shapes::translated(cube, Vec3(2, 2, 2))));

  // A consistently wound mesh whose components all face inward comes out
  // with every component inverted back and nothing else changed.
  const TriMesh outward = concatenate({cube, shapes::translated(shapes::uv_sphere(1.0, 6, 8), Vec3(5, 0, 0))});
  EXPECT_EQ(fix_normals(inverted(outward)).faces, outward.faces);
}

// The packed edge table against a plain map of edges, on random face arrays
// over few vertices (repeated, reversed and degenerate faces, edges of one to
// many uses): the same closedness, winding and components.
TEST(Topology, PackedEdgeTableMatchesAPlainEdgeMap) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 300; ++trial) {
    const int vertex_count = 3 + trial % 9;
    const int face_count = trial % 23;
    Vertices v = Vertices::Random(vertex_count, 3);
    Faces f(face_count, 3);
    std::uniform_int_distribution<int> pick(0, vertex_count - 1);
    for (int i = 0; i < face_count; ++i)
      for (int k = 0; k < 3; ++k) f(i, k) = pick(random);
    const TriMesh mesh = make_mesh(v, f);

    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::int64_t>> undirected;
    std::map<std::pair<std::int64_t, std::int64_t>, int> directed;
    for (std::int64_t i = 0; i < face_count; ++i) {
      for (int k = 0; k < 3; ++k) {
        const std::int64_t a = f(i, k), b = f(i, (k + 1) % 3);
        undirected[{std::min(a, b), std::max(a, b)}].push_back(i);
        ++directed[{a, b}];
      }
    }
    bool watertight = face_count > 0, consistent = true;
    DisjointSet sets(static_cast<std::size_t>(face_count));
    for (const auto& [edge, faces] : undirected) {
      watertight = watertight && faces.size() == 2;
      if (faces.size() == 2) sets.unite(static_cast<std::size_t>(faces[0]), static_cast<std::size_t>(faces[1]));
    }
    for (const auto& [edge, uses] : directed) consistent = consistent && uses == 1;
    std::vector<std::vector<std::int64_t>> components;
    for (const auto& g : sets.groups()) components.emplace_back(g.begin(), g.end());

    clear_topology_cache();
    EXPECT_EQ(is_watertight(mesh), watertight) << trial;
    EXPECT_EQ(is_winding_consistent(mesh), consistent) << trial;
    EXPECT_EQ(component_faces(mesh), components) << trial;
    // fix_normals keeps the vertices and each face's vertex set.
    const TriMesh fixed = fix_normals(mesh);
    ASSERT_EQ(fixed.faces.rows(), f.rows());
    for (Eigen::Index i = 0; i < f.rows(); ++i) EXPECT_EQ(fixed.faces(i, 0), f(i, 0)) << trial;
  }
}

}  // namespace
}  // namespace kinemora::geometry
