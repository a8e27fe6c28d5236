// The real-robot benchmark's clearance: every object's surface moved inward,
// so parts that touched stand apart.
#include <array>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assembly_gap.hpp"
#include "benchmark/obj_boxes.hpp"

namespace kinemora::bench {
namespace {

using Eigen::Vector3d;
using testing::boxes;
using testing::kBoxFaces;

enum class Writing { INDEXED, SOUP, INSIDE_OUT };

// A cube of side `side` with its lowest corner at `low`, as one OBJ object
// (`first`: the number of the first vertex it writes).
std::string cube(const std::string& name, const Vector3d& low, double side, Writing how, long long& first) {
  std::ostringstream out;
  out << "o " << name << "\n";
  const auto corner = [&](int c) -> Vector3d {
    return low + side * Vector3d((c & 1) ? 1.0 : 0.0, (c & 2) ? 1.0 : 0.0, (c & 4) ? 1.0 : 0.0);
  };
  const auto vertex = [&](const Vector3d& p) { out << "v " << p.x() << " " << p.y() << " " << p.z() << "\n"; };
  if (how == Writing::SOUP) {
    for (const auto& f : kBoxFaces) {
      for (int c : f) vertex(corner(c));
      out << "f " << first << " " << first + 1 << " " << first + 2 << "\n";
      first += 3;
    }
    return out.str();
  }
  for (int c = 0; c < 8; ++c) vertex(corner(c));
  out << "vn 1 0 0\n";
  for (const auto& f : kBoxFaces) {
    if (how == Writing::INSIDE_OUT)
      out << "f " << first + f[0] << " " << first + f[2] << " " << first + f[1] << "\n";
    else
      out << "f " << first + f[0] << "//1 " << first + f[1] << "//1 " << first + f[2] << "//1\n";
  }
  first += 8;
  return out.str();
}

std::vector<std::string> lines_not_vertices(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("v ", 0) != 0) out.push_back(line);
  return out;
}

// Two 0.1 m cubes touching face to face at x = 0, and a third far off.
std::string pair(Writing left, Writing right) {
  long long first = 1;
  std::string text = "# a pair\n";
  text += cube("left", Vector3d(-0.1, 0, 0), 0.1, left, first);
  text += cube("right", Vector3d(0, 0, 0), 0.1, right, first);
  text += cube("far", Vector3d(1, 1, 1), 0.05, Writing::INDEXED, first);
  return text;
}

TEST(AssemblyGap, TouchingCubesStandTheGapApartEveryFaceMovedHalfOfIt) {
  const double half = 0.003;  // a 6 mm clearance
  for (const auto& [left, right] : std::vector<std::pair<Writing, Writing>>{
           {Writing::INDEXED, Writing::INDEXED}, {Writing::SOUP, Writing::SOUP}, {Writing::INDEXED, Writing::INSIDE_OUT}}) {
    SCOPED_TRACE(static_cast<int>(left) * 10 + static_cast<int>(right));
    const std::string in = pair(left, right);
    const std::string out = gap_obj(in, half);
    const auto box = boxes(out);
    EXPECT_NEAR(box.at("right").min().x() - box.at("left").max().x(), 2 * half, 1e-9);
    // Every face of every cube moved inward by half the gap, corners too.
    const std::map<std::string, Eigen::AlignedBox3d> want = {
        {"left", {Vector3d(-0.1 + half, half, half), Vector3d(-half, 0.1 - half, 0.1 - half)}},
        {"right", {Vector3d(half, half, half), Vector3d(0.1 - half, 0.1 - half, 0.1 - half)}},
        {"far", {Vector3d(1 + half, 1 + half, 1 + half), Vector3d(1.05 - half, 1.05 - half, 1.05 - half)}}};
    for (const auto& [name, b] : want) {
      EXPECT_LT((box.at(name).min() - b.min()).norm(), 1e-9) << name;
      EXPECT_LT((box.at(name).max() - b.max()).norm(), 1e-9) << name;
    }
    // Faces, groups, normals and comments are as they were.
    EXPECT_EQ(lines_not_vertices(out), lines_not_vertices(in));
  }
}

TEST(AssemblyGap, SameGapSameTextAndNoGapTheInputBack) {
  const std::string in = pair(Writing::SOUP, Writing::INDEXED);
  EXPECT_EQ(gap_obj(in, 0.001), gap_obj(in, 0.001));
  EXPECT_NE(gap_obj(in, 0.001), gap_obj(in, 0.002));
  EXPECT_EQ(gap_obj(in, 0.0), in);
}

TEST(AssemblyGap, SmoothSurfaceMovesAlongItsNormal) {
  // A 64-sided closed prism of radius 0.05: every side face's plane comes
  // nearer the axis by the depth, and the caps by the same.
  const int sides = 64;
  const double r = 0.05, h = 0.02, depth = 0.002;
  std::ostringstream obj;
  obj << "o drum\n";
  for (int z = 0; z < 2; ++z)
    for (int k = 0; k < sides; ++k)
      obj << "v " << r * std::cos(2 * M_PI * k / sides) << " " << r * std::sin(2 * M_PI * k / sides) << " " << z * h
          << "\n";
  obj << "v 0 0 0\nv 0 0 " << h << "\n";
  const int bottom = 2 * sides + 1, top = 2 * sides + 2;
  for (int k = 0; k < sides; ++k) {
    const int a = k + 1, b = (k + 1) % sides + 1;
    obj << "f " << a << " " << b << " " << b + sides << "\nf " << a << " " << b + sides << " " << a + sides << "\n";
    obj << "f " << bottom << " " << b << " " << a << "\nf " << top << " " << a + sides << " " << b + sides << "\n";
  }
  const auto box = boxes(gap_obj(obj.str(), depth)).at("drum");
  EXPECT_NEAR(box.min().z(), depth, 1e-9);
  EXPECT_NEAR(box.max().z(), h - depth, 1e-9);
  // The rim vertices stand at (r cos(pi / sides) - depth) / cos(pi / sides) from the axis: the side planes
  // moved by the depth (to a micrometre: the rim is written to six digits).
  EXPECT_NEAR(box.max().x(), (r * std::cos(M_PI / sides) - depth) / std::cos(M_PI / sides), 1e-6);
}

}  // namespace
}  // namespace kinemora::bench
