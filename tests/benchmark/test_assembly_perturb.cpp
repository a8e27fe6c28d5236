// The changes the real-robot benchmark makes to an assembly to see whether
// the joint answers depend on its frame or on how finely it is cut.
#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assembly_perturb.hpp"

namespace kinemora::bench {
namespace {

struct Mesh {
  std::vector<Eigen::Vector3d> v;
  std::vector<std::array<int, 3>> f;
  std::vector<std::string> objects;
};

Mesh read(const std::string& text) {
  Mesh m;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line.substr(line.find(' ') + 1));
    if (line.rfind("v ", 0) == 0) {
      Eigen::Vector3d p;
      w >> p.x() >> p.y() >> p.z();
      m.v.push_back(p);
    } else if (line.rfind("f ", 0) == 0) {
      std::array<int, 3> t{};
      w >> t[0] >> t[1] >> t[2];
      m.f.push_back(t);
    } else if (line.rfind("o ", 0) == 0) {
      m.objects.push_back(line.substr(2));
    }
  }
  return m;
}

double area(const Mesh& m) {
  double a = 0.0;
  for (const auto& t : m.f) a += 0.5 * (m.v[t[1] - 1] - m.v[t[0] - 1]).cross(m.v[t[2] - 1] - m.v[t[0] - 1]).norm();
  return a;
}

// An indexed tetrahedron, then a quad and a soup triangle given with texture
// references and a negative index, in a second object.
const std::string kAssembly =
    "o tetra\n"
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
    "f 1 3 2\nf 1 2 4\nf 2 3 4\nf 1 4 3\n"
    "o plate\n"
    "v 2 0 0\nv 3 0 0\nv 3 1 0\nv 2 1 0\n"
    "f 5/1 6/1 7/1 8/1\n"
    "v 2 0 1\nv 3 0 1\nv 3 1 1\n"
    "f -3 -2 -1\n";

TEST(AssemblyPerturb, SubdivideCutsEveryTriangleInFourOnTheSameSurface) {
  const Mesh before = read(kAssembly);
  const Mesh after = read(subdivide_obj(kAssembly));
  EXPECT_EQ(after.objects, before.objects);
  // 4 + 2 (the quad's fan) + 1 triangles before.
  ASSERT_EQ(after.f.size(), 4u * 7u);
  EXPECT_NEAR(area(after), 0.5 * 3 + std::sqrt(3.0) / 2 + 1.0 + 0.5, 1e-9);
  // The tetrahedron's six edges each gained one shared midpoint, the quad's
  // five (its diagonal too) and the triangle's three: the surface stays
  // closed where it was.
  EXPECT_EQ(after.v.size(), before.v.size() + 6 + 5 + 3);
  // Every face refers to a vertex written.
  for (const auto& t : after.f)
    for (int i : t) EXPECT_TRUE(i >= 1 && i <= static_cast<int>(after.v.size()));
  // The last triangle's first corner is still the vertex it was.
  const auto& last = after.f[after.f.size() - 4];
  EXPECT_TRUE(after.v[last[0] - 1].isApprox(Eigen::Vector3d(2, 0, 1)));
}

TEST(AssemblyPerturb, TurnIsOneRigidMotionAlongNoWorldAxis) {
  const RigidMotion m = turn_motion();
  EXPECT_TRUE((m.rotation * m.rotation.transpose()).isApprox(Eigen::Matrix3d::Identity(), 1e-12));
  EXPECT_NEAR(m.rotation.determinant(), 1.0, 1e-12);
  // No world axis is carried onto a world axis or kept.
  for (int i = 0; i < 3; ++i)
    EXPECT_LT(m.rotation.col(i).cwiseAbs().maxCoeff(), 0.95) << "axis " << i;
  const std::string plain = subdivide_obj(kAssembly);  // plain faces, as read() reads them
  const Mesh before = read(plain);
  const Mesh after = read(move_obj(plain, m));
  ASSERT_EQ(after.v.size(), before.v.size());
  ASSERT_EQ(after.f, before.f);
  for (std::size_t i = 0; i < before.v.size(); ++i) EXPECT_TRUE(after.v[i].isApprox(m.point(before.v[i]), 1e-9));
  EXPECT_NEAR(area(after), area(before), 1e-9);
}

TEST(AssemblyPerturb, ScaleMultipliesEveryVertexAboutTheOriginAndKeepsTheRest) {
  const std::string text = kAssembly + "vn 0 0 1\n";
  const std::string scaled = scale_obj(text, 2.5);
  const Mesh before = read(text), after = read(scaled);
  ASSERT_EQ(after.v.size(), before.v.size());
  EXPECT_EQ(after.objects, before.objects);
  for (std::size_t i = 0; i < before.v.size(); ++i) EXPECT_TRUE(after.v[i].isApprox(2.5 * before.v[i], 1e-12));
  // Faces (texture references and the negative index too) and normals are the lines they were.
  std::istringstream a(text), b(scaled);
  for (std::string x, y; std::getline(a, x) && std::getline(b, y);)
    if (x.rfind("v ", 0) != 0) {
      EXPECT_EQ(y, x);
    }
  Perturbation p;
  EXPECT_FALSE(p.any());
  p.scale = 0.5;
  p.turn = p.subdivide = true;
  EXPECT_EQ(p.summary(), "subdivide + scale 0.5 + turn");
}

// A shift moves every vertex by the same slanted translation, after the
// turn, and keeps the faces and the normals' directions.
TEST(AssemblyPerturb, ShiftMovesTheWholeAssemblyAlongOneSlantedDirection) {
  const RigidMotion m = shift_motion(100.0);
  EXPECT_TRUE(m.rotation.isApprox(Eigen::Matrix3d::Identity()));
  EXPECT_NEAR(m.shift.norm(), 0.1, 1e-12);
  EXPECT_LT(m.shift.cwiseAbs().maxCoeff(), 0.7 * m.shift.norm());  // along no world axis
  Perturbation p;
  p.turn = true;
  p.shift_mm = 100.0;
  EXPECT_TRUE(p.any());
  EXPECT_EQ(p.summary(), "turn + shift 100 mm");
  const std::string plain = subdivide_obj(kAssembly);
  const Mesh before = read(plain), after = read(perturb_obj(plain, p));
  ASSERT_EQ(after.f, before.f);
  const RigidMotion turn = turn_motion();
  for (std::size_t i = 0; i < before.v.size(); ++i)
    EXPECT_TRUE(after.v[i].isApprox(turn.point(before.v[i]) + m.shift, 1e-9));
}

}  // namespace
}  // namespace kinemora::bench
