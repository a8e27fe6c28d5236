// Where the rays settle a point's side of a closed mesh, it is the side the
// face-by-face winding sum gives in floating point: at points well inside
// and outside, a hair off the faces, and exactly on them (where the sum is
// decided by the rounding of the faces the point lies on), on cell edges and
// corners too; on boxes split into cells, turned, far off, wound inside out,
// on a sphere and on two boxes sharing a face. An open mesh is never
// settled this way.
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "geometry/shapes.hpp"
#include "kinemora/joints/ray_winding.hpp"
#include "kinemora/joints/winding_tree.hpp"
#include "joints/winding_sum.hpp"

namespace kinemora::joints {
namespace {

namespace shapes = geometry::shapes;
using geometry::TriMesh;
using geometry::Vec3;

// The side the nested test's full winding sum gives: each face's angle from
// the library's arc tangent, summed in the faces' order.
bool full_sum_inside(const TriMesh& mesh, const Vec3& p) {
  return std::abs(testing::full_winding_sum(mesh, p)) / (4.0 * std::numbers::pi) > 0.5;
}

// A closed box between `lo` and `hi` whose faces are split into cells x
// cells squares, two triangles each, the vertices shared.
TriMesh cell_box(const Vec3& lo, const Vec3& hi, int cells) {
  std::vector<Vec3> points;
  std::vector<std::array<std::int64_t, 3>> tris;
  std::vector<std::pair<std::array<double, 3>, std::int64_t>> seen;
  const auto vertex = [&](const Vec3& p) {
    for (const auto& [at, index] : seen)
      if (at[0] == p.x() && at[1] == p.y() && at[2] == p.z()) return index;
    seen.push_back({{p.x(), p.y(), p.z()}, static_cast<std::int64_t>(points.size())});
    points.push_back(p);
    return static_cast<std::int64_t>(points.size()) - 1;
  };
  for (int axis = 0; axis < 3; ++axis) {
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (const bool upper : {false, true}) {
      const auto at = [&](int a, int b) {
        Vec3 p;
        p(axis) = upper ? hi(axis) : lo(axis);
        p(u) = lo(u) + (hi(u) - lo(u)) * a / cells;
        p(v) = lo(v) + (hi(v) - lo(v)) * b / cells;
        return vertex(p);
      };
      for (int a = 0; a < cells; ++a)
        for (int b = 0; b < cells; ++b) {
          std::array<std::int64_t, 4> q{at(a, b), at(a + 1, b), at(a + 1, b + 1), at(a, b + 1)};
          if (!upper) std::swap(q[1], q[3]);
          tris.push_back({q[0], q[1], q[2]});
          tris.push_back({q[0], q[2], q[3]});
        }
    }
  }
  return shapes::from_lists(points, tris);
}

TriMesh turned(const TriMesh& mesh, double deg) {
  TriMesh out = mesh;
  const Eigen::Matrix3d r =
      Eigen::AngleAxisd(deg * std::numbers::pi / 180.0, Vec3(1.0, 2.0, 3.0).normalized()).toRotationMatrix();
  for (Eigen::Index i = 0; i < out.vertices.rows(); ++i)
    out.vertices.row(i) = (r * out.vertices.row(i).transpose()).transpose();
  return out;
}

// Points on every face (inside it first, then on an edge, between two
// faces and at a corner), each also moved a few units of the last place and
// a hair along each axis either way; then points spread through and about
// the mesh's box, and one beyond it.
struct Probes {
  std::vector<Vec3> points;
  std::vector<std::size_t> inside_a_face;  // rows of points inside some face
  std::size_t spread_from = 0;             // the first of the points spread through the box
};

Probes probes(const TriMesh& mesh, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Probes probes;
  std::vector<Vec3>& out = probes.points;
  const Vec3 lo = mesh.vertices.colwise().minCoeff().transpose(), hi = mesh.vertices.colwise().maxCoeff().transpose();
  const double size = (hi - lo).norm();
  for (Eigen::Index f = 0; f < mesh.faces.rows(); f += 3) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    double s = u(rng), t = u(rng);
    if (s + t > 1.0) s = 1.0 - s, t = 1.0 - t;
    probes.inside_a_face.push_back(out.size());
    for (const Vec3& on : {Vec3(a + s * (b - a) + t * (c - a)), Vec3(a + s * (b - a)), Vec3(0.5 * (a + c)), a}) {
      out.push_back(on);
      for (int k = 0; k < 3; ++k)
        for (const double step : {-1.0, 1.0}) {
          Vec3 nudged = on;
          for (int n = 0; n < 3; ++n) nudged(k) = std::nextafter(nudged(k), step * 1e300);
          out.push_back(nudged);
          Vec3 hair = on;
          hair(k) += step * 1e-4 * size;
          out.push_back(hair);
        }
    }
  }
  probes.spread_from = out.size();
  for (int k = 0; k < 400; ++k) {
    const Vec3 r(u(rng), u(rng), u(rng));
    out.push_back(lo + r.cwiseProduct(hi - lo));
  }
  // Outside the box: never settled here (the box test comes first).
  out.push_back(hi + Vec3::Constant(0.1));
  return probes;
}

TEST(RayWinding, SettledSideIsTheFullWindingSumsSide) {
  const TriMesh box = cell_box(Vec3(0.0, 0.0, 0.0), Vec3(1.1, 1.1, 1.0), 4);
  struct Case {
    std::string name;
    TriMesh mesh;
    // Of the points inside a face, the share the rays must settle: those
    // on faces across an axis, but for the few near the box's edges.
    double on_faces;
  };
  const Vec3 far_off(2500.5, -40.25, 7.125);
  const std::vector<Case> cases = {
      {"box split into cells", box, 0.9},
      {"the same far off, in millimetres", shapes::from_millimetres(shapes::translated(box, far_off)), 0.9},
      {"wound inside out", shapes::inverted(box), 0.9},
      {"turned", turned(box, 37.0), 0.0},
      {"sphere", shapes::uv_sphere(1.0, 12, 24), 0.0},
      {"two boxes sharing a face",
       shapes::concatenate({box, cell_box(Vec3(0.0, 0.0, 1.0), Vec3(1.1, 1.1, 2.0), 4)}), 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RayWinding rays(c.mesh);
    ASSERT_TRUE(rays.usable());
    std::mt19937 rng(5);
    const Probes probed = probes(c.mesh, rng);
    std::vector<bool> settled(probed.points.size(), false);
    for (std::size_t k = 0; k < probed.points.size(); ++k) {
      const Vec3& p = probed.points[k];
      const auto side = rays.winds_inside(p);
      if (!side) continue;
      settled[k] = true;
      ASSERT_EQ(*side, full_sum_inside(c.mesh, p)) << p.transpose().format(Eigen::IOFormat(17));
    }
    // Nearly every point away from the faces is settled, and on faces
    // across an axis nearly every point inside one.
    const auto share = [&](auto first, auto last, auto row) {
      std::size_t count = 0, of = 0;
      for (auto k = first; k != last; ++k, ++of) count += settled[row(k)];
      return static_cast<double>(count) / static_cast<double>(of);
    };
    EXPECT_GE(share(probed.spread_from, probed.points.size() - 1, [](std::size_t k) { return k; }), 0.9);
    EXPECT_FALSE(settled.back());
    EXPECT_GE(share(probed.inside_a_face.begin(), probed.inside_a_face.end(), [](auto k) { return *k; }), c.on_faces);
  }
}

TEST(RayWinding, OpenOrEmptyMeshesAreNeverSettled) {
  const TriMesh box = cell_box(Vec3(0.0, 0.0, 0.0), Vec3(1.0, 1.0, 1.0), 2);
  TriMesh open = box;
  open.faces.conservativeResize(box.faces.rows() - 1, 3);
  TriMesh flipped_face = box;
  std::swap(flipped_face.faces(0, 1), flipped_face.faces(0, 2));
  // Every edge of the face met twice one way and once the other.
  TriMesh face_twice = box;
  face_twice.faces.conservativeResize(box.faces.rows() + 1, 3);
  face_twice.faces.row(box.faces.rows()) = box.faces.row(0);
  for (const TriMesh& mesh : {open, flipped_face, face_twice, shapes::soup(box), TriMesh{}}) {
    const RayWinding rays(mesh);
    EXPECT_FALSE(rays.usable());
    EXPECT_FALSE(rays.winds_inside(Vec3(0.5, 0.5, 0.5)));
  }
}

// The grids across y and z are made when a point first needs one, and the
// rays of a parent are shared by the threads weighing its pairs: several
// threads asking at once of points on the faces across every axis get the
// answers one thread gets alone.
TEST(RayWinding, SharedAcrossThreadsAnswersAsAlone) {
  const TriMesh box = cell_box(Vec3(0.0, 0.0, 0.0), Vec3(1.1, 1.1, 1.0), 4);
  std::mt19937 rng(11);
  const std::vector<Vec3> points = probes(box, rng).points;
  std::vector<std::optional<bool>> alone;
  {
    const RayWinding rays(box);
    for (const Vec3& p : points) alone.push_back(rays.winds_inside(p));
  }
  // Some point on a face across y and one across z is settled: both lazy
  // grids are read.
  std::array<bool, 3> settled_across{};
  for (std::size_t k = 0; k < points.size(); ++k)
    for (int axis = 0; axis < 3; ++axis)
      if (alone[k] && (points[k](axis) == 0.0 || points[k](axis) == (axis == 2 ? 1.0 : 1.1)))
        settled_across[axis] = true;
  EXPECT_TRUE(settled_across[1] && settled_across[2]);

  for (int round = 0; round < 20; ++round) {
    const RayWinding shared(box);
    std::vector<std::vector<std::optional<bool>>> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
      threads.emplace_back([&, t] {
        // Each thread starts elsewhere, so that some first ask across y or z.
        for (std::size_t n = 0; n < points.size(); ++n)
          seen[t].push_back(shared.winds_inside(points[(n + t * points.size() / seen.size()) % points.size()]));
      });
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < seen.size(); ++t)
      for (std::size_t n = 0; n < points.size(); ++n)
        ASSERT_EQ(seen[t][n], alone[(n + t * points.size() / seen.size()) % points.size()]);
  }
}

}  // namespace
}  // namespace kinemora::joints
