// The real-robot benchmark's coarse export: every object decimated to at
// most a given number of triangles, least-error edges first.
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assembly_coarsen.hpp"
#include "benchmark/obj_boxes.hpp"

namespace kinemora::bench {
namespace {

using Eigen::Vector3d;
using testing::boxes;

// Per object, its triangles as corner positions.
std::map<std::string, std::vector<std::array<Vector3d, 3>>> triangles(const std::string& text) {
  std::map<std::string, std::vector<std::array<Vector3d, 3>>> out;
  std::vector<Vector3d> v;
  std::istringstream in(text);
  std::string line, object;
  while (std::getline(in, line)) {
    if (line.rfind("o ", 0) == 0) object = line.substr(2);
    std::istringstream s(line.substr(2));
    if (line.rfind("v ", 0) == 0) {
      Vector3d p;
      s >> p.x() >> p.y() >> p.z();
      v.push_back(p);
    } else if (line.rfind("f ", 0) == 0) {
      std::string a, b, c;
      s >> a >> b >> c;
      out[object].push_back({v[std::stoll(a) - 1], v[std::stoll(b) - 1], v[std::stoll(c) - 1]});
    }
  }
  return out;
}

// A closed cylinder about z of radius r and height h: `sides` facets
// around, `rings` bands along, fanned caps; written indexed, or as a soup
// (every triangle its own three vertices).
std::string cylinder(const std::string& name, double r, double h, int sides, int rings, bool soup, long long& first) {
  std::vector<Vector3d> p;
  for (int z = 0; z <= rings; ++z)
    for (int k = 0; k < sides; ++k)
      p.emplace_back(r * std::cos(2 * M_PI * k / sides), r * std::sin(2 * M_PI * k / sides), h * z / rings);
  p.emplace_back(0, 0, 0);
  p.emplace_back(0, 0, h);
  const int bottom = static_cast<int>(p.size()) - 2, top = bottom + 1;
  std::vector<std::array<int, 3>> f;
  for (int z = 0; z < rings; ++z)
    for (int k = 0; k < sides; ++k) {
      const int a = z * sides + k, b = z * sides + (k + 1) % sides;
      f.push_back({a, b, b + sides});
      f.push_back({a, b + sides, a + sides});
    }
  for (int k = 0; k < sides; ++k) {
    const int a = k, b = (k + 1) % sides;
    f.push_back({bottom, b, a});
    f.push_back({top, rings * sides + a, rings * sides + b});
  }
  std::ostringstream out;
  out.precision(12);
  out << "o " << name << "\n";
  const auto vertex = [&](const Vector3d& q) { out << "v " << q.x() << " " << q.y() << " " << q.z() << "\n"; };
  if (soup) {
    for (const auto& t : f) {
      for (int c : t) vertex(p[c]);
      out << "f " << first << " " << first + 1 << " " << first + 2 << "\n";
      first += 3;
    }
  } else {
    for (const Vector3d& q : p) vertex(q);
    for (const auto& t : f) out << "f " << first + t[0] << " " << first + t[1] << " " << first + t[2] << "\n";
    first += static_cast<long long>(p.size());
  }
  return out.str();
}

// Per object, how many of its directed edges have no edge running back
// (0: closed and consistently facing).
std::map<std::string, int> open_edges(const std::string& text) {
  std::map<std::string, int> out;
  for (const auto& [name, tris] : triangles(text)) {
    std::map<std::pair<std::array<double, 3>, std::array<double, 3>>, int> edges;
    for (const auto& t : tris)
      for (int k = 0; k < 3; ++k) {
        const Vector3d &a = t[k], &b = t[(k + 1) % 3];
        ++edges[{{a.x(), a.y(), a.z()}, {b.x(), b.y(), b.z()}}];
      }
    int open = 0;
    for (const auto& [e, n] : edges) {
      const auto back = edges.find({e.second, e.first});
      open += std::max(0, n - (back == edges.end() ? 0 : back->second));
    }
    out[name] = open;
  }
  return out;
}

TEST(AssemblyCoarsen, FineCylinderComesOutNearTheCountClosedAndOnItsSurface) {
  // A 96-sided cylinder of 20 bands (4032 triangles) beside a cube of 12,
  // written indexed and as a soup: the soup clusters as the indexed mesh.
  for (const bool soup : {false, true}) {
    SCOPED_TRACE(soup ? "soup" : "indexed");
    long long first = 1;
    std::string in = "# a drum and a block\n" + cylinder("drum", 0.05, 0.08, 96, 20, soup, first);
    in += cylinder("block", 0.01, 0.01, 4, 1, soup, first);  // a square prism: 16 triangles
    for (const std::size_t want : {400u, 150u}) {
      const std::string out = coarsen_obj(in, want);
      const auto tris = triangles(out);
      ASSERT_EQ(tris.size(), 2u);
      EXPECT_LE(tris.at("drum").size(), want);
      EXPECT_GE(tris.at("drum").size(), want / 3) << "far coarser than asked";
      EXPECT_EQ(tris.at("block").size(), 16u) << "an object under the count is kept";
      for (const auto& [name, open] : open_edges(out)) EXPECT_EQ(open, 0) << name;
      // The drum stays a drum: its ends where they were, every vertex near
      // its wall or its ends' planes, its wall a prism of several sides.
      const auto box = boxes(out).at("drum");
      EXPECT_NEAR(box.min().z(), 0.0, 1e-6);
      EXPECT_NEAR(box.max().z(), 0.08, 1e-6);
      int on_wall = 0;
      for (const auto& t : tris.at("drum"))
        for (const Vector3d& p : t) {
          const double r = std::hypot(p.x(), p.y());
          EXPECT_LT(r, 0.0505);
          if (r > 0.045) ++on_wall;
          EXPECT_TRUE(r > 0.045 || p.z() < 1e-6 || p.z() > 0.08 - 1e-6) << p.transpose();
        }
      EXPECT_GT(on_wall, 0);
      EXPECT_EQ(coarsen_obj(in, want), out) << "the same text every time";
    }
    EXPECT_EQ(triangles(coarsen_obj(in, 400)), triangles(coarsen_obj(in, 400)));
    EXPECT_EQ(coarsen_obj(in, 0), in);
    if (soup) {
      long long again = 1;
      std::string indexed = "# a drum and a block\n" + cylinder("drum", 0.05, 0.08, 96, 20, false, again);
      indexed += cylinder("block", 0.01, 0.01, 4, 1, false, again);
      EXPECT_EQ(coarsen_obj(in, 300), coarsen_obj(indexed, 300));
    }
  }
}

TEST(AssemblyCoarsen, FlatSheetKeepsItsOutlineAndItsPlane) {
  // A 0.1 m square sheet cut into 30 x 30 squares (1800 triangles), open at
  // its rim: coarsened, it is still the whole square, flat, facing up.
  std::ostringstream in;
  in << "o sheet\n";
  const int n = 30;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) in << "v " << 0.1 * i / n << " " << 0.1 * j / n << " 0.02\n";
  const auto at = [&](int i, int j) { return i * (n + 1) + j + 1; };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      in << "f " << at(i, j) << " " << at(i + 1, j) << " " << at(i + 1, j + 1) << "\n";
      in << "f " << at(i, j) << " " << at(i + 1, j + 1) << " " << at(i, j + 1) << "\n";
    }
  const std::string out = coarsen_obj(in.str(), 40);
  const auto tris = triangles(out).at("sheet");
  EXPECT_LE(tris.size(), 40u);
  double area = 0.0;
  for (const auto& t : tris) {
    const Vector3d n2 = (t[1] - t[0]).cross(t[2] - t[0]);
    EXPECT_GT(n2.z(), 0.0) << "a face turned over";
    area += 0.5 * n2.norm();
  }
  EXPECT_NEAR(area, 0.01, 1e-9);
  const auto box = boxes(out).at("sheet");
  EXPECT_LT((box.min() - Vector3d(0, 0, 0.02)).norm(), 1e-9);
  EXPECT_LT((box.max() - Vector3d(0.1, 0.1, 0.02)).norm(), 1e-9);
}

}  // namespace
}  // namespace kinemora::bench
