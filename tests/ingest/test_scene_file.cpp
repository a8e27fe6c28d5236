// The parts scene's direct encoding against Assimp's glTF exporter, which it
// must match byte for byte, on a table of generated scenes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kinemora/ingest/scene_file.hpp"

namespace kinemora::ingest {
namespace {

// A closed, finely cut surface of revolution: rings of `around` vertices
// stacked `high` times, capped; offset and scaled.
AssemblyPart tube(const std::string& name, int around, int high, double scale, double offset) {
  AssemblyPart p;
  p.mesh.name = name;
  const int n = around * high + 2;
  p.mesh.vertices.resize(n, 3);
  for (int h = 0; h < high; ++h)
    for (int a = 0; a < around; ++a) {
      const double t = 2 * M_PI * a / around;
      p.mesh.vertices.row(h * around + a) << offset + scale * std::cos(t), scale * std::sin(t), scale * h / high;
    }
  p.mesh.vertices.row(n - 2) << offset, 0, 0;
  p.mesh.vertices.row(n - 1) << offset, 0, scale * (high - 1) / high;
  std::vector<std::array<std::int64_t, 3>> f;
  for (int h = 0; h + 1 < high; ++h)
    for (int a = 0; a < around; ++a) {
      const int i = h * around + a, j = h * around + (a + 1) % around;
      f.push_back({i, j, j + around});
      f.push_back({i, j + around, i + around});
    }
  for (int a = 0; a < around; ++a) {
    f.push_back({n - 2, (a + 1) % around, a});
    f.push_back({n - 1, (high - 1) * around + a, (high - 1) * around + (a + 1) % around});
  }
  p.mesh.faces.resize(static_cast<Eigen::Index>(f.size()), 3);
  for (std::size_t k = 0; k < f.size(); ++k)
    for (int c = 0; c < 3; ++c) p.mesh.faces(static_cast<Eigen::Index>(k), c) = f[k][c];
  return p;
}

// Random vertices and faces, some vertices unused and faces in random order.
AssemblyPart scatter(const std::string& name, unsigned seed, int vertices, int faces) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> coord(-3.0, 3.0);
  std::uniform_int_distribution<int> pick(0, vertices - 1);
  AssemblyPart p;
  p.mesh.name = name;
  p.mesh.vertices.resize(vertices, 3);
  for (int v = 0; v < vertices; ++v) p.mesh.vertices.row(v) << coord(rng), coord(rng), -0.0 * coord(rng);
  p.mesh.faces.resize(faces, 3);
  for (int f = 0; f < faces; ++f) p.mesh.faces.row(f) << pick(rng), pick(rng), pick(rng);
  return p;
}

TEST(PartsScene, DirectEncodingMatchesTheExporter) {
  struct Case {
    std::string label;
    std::vector<AssemblyPart> parts;
    bool direct = true;
  };
  std::vector<Case> cases;
  cases.push_back({"one tube", {tube("link_0", 64, 40, 0.02, 0.0)}});
  // Larger than the pieces the binary chunk is written in.
  cases.push_back({"several megabytes", {tube("big_0", 400, 200, 0.05, 0.0), tube("big_1", 400, 200, 0.05, 1.0),
                                         tube("big_2", 400, 200, 0.05, 2.0), tube("big_3", 400, 200, 0.05, 3.0),
                                         tube("small", 8, 3, 0.05, 4.0)}});
  cases.push_back({"tubes and a scattered part",
                   {tube("base", 16, 5, 1.5, 3.0), scatter("odd \"name\" / \\ é", 7, 50, 80),
                    tube("tip", 300, 3, 1e-3, -2.0)}});
  // Far from the origin, tiny, degenerate faces, unused vertices.
  AssemblyPart degenerate = scatter("degenerate", 11, 30, 20);
  degenerate.mesh.faces.row(3) << 4, 4, 9;
  cases.push_back({"far, tiny and degenerate", {tube("far", 12, 4, 0.05, 1e4), degenerate}});
  // Parts without faces are skipped; names repeat (the exporter renames the
  // second node), a part is named like the root node.
  AssemblyPart empty;
  empty.mesh.name = "empty";
  empty.mesh.vertices.resize(3, 3);
  empty.mesh.vertices.setZero();
  cases.push_back({"empty and repeated names", {tube("same", 8, 3, 1, 0), empty, tube("same", 9, 3, 1, 5)}, false});
  cases.push_back({"a part named scene", {tube("scene", 8, 3, 1, 0), tube("scene_node", 5, 3, 1, 0)}, false});
  // Two vertices 3 micrometres apart and two at one position: encoded
  // directly. An overlong name and an empty one take the exporter's road.
  AssemblyPart close = tube("close", 8, 3, 1, 0);
  close.mesh.vertices(1, 0) = close.mesh.vertices(0, 0) + 3e-6;
  close.mesh.vertices(1, 1) = close.mesh.vertices(0, 1);
  close.mesh.vertices(1, 2) = close.mesh.vertices(0, 2);
  close.mesh.vertices.row(4) = close.mesh.vertices.row(2);
  cases.push_back({"near and equal vertices", {close}, true});
  cases.push_back({"long name", {tube(std::string(1500, 'n'), 8, 3, 1, 0)}, false});
  cases.push_back({"empty name", {tube("", 8, 3, 1, 0)}, false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bool bypassed = false;
    const std::string direct = encode_parts_scene(c.parts, &bypassed);
    EXPECT_EQ(bypassed, c.direct);
    const std::string reference = encode_parts_scene_with_assimp(c.parts);
    ASSERT_EQ(direct.size(), reference.size());
    EXPECT_TRUE(direct == reference);
  }
}

// Pairs of vertices at random places and in random directions, from equal
// (two rows of one position, or doubles one float apart from being equal)
// to a little apart: the direct encoding joins exactly what the exporter
// joins, wherever they fall.
TEST(PartsScene, VerticesAreJoinedAsTheExporterJoinsThem) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> place(-1e-3, 1e-3), dir(-1.0, 1.0);
  for (int k = 0; k < 60; ++k) {
    Eigen::Vector3d d(dir(rng), dir(rng), dir(rng));
    if (d.norm() < 1e-3) continue;
    d.normalize();
    const Eigen::Vector3d at(place(rng), place(rng), place(rng));
    for (const double gap : {0.0, 1e-13, 1e-9, 3e-6, 9e-6, 5e-5}) {
      SCOPED_TRACE("pair " + std::to_string(k) + ", gap " + std::to_string(gap));
      AssemblyPart p = tube("pair", 8, 3, 1, 0);
      p.mesh.vertices.row(0) = at.transpose();
      p.mesh.vertices.row(1) = (at + gap * d).transpose();
      p.mesh.vertices.row(5) = p.mesh.vertices.row(3);  // a third pair, equal
      if (k % 2) p.mesh.vertices.row(7) << 0.0, -0.0, 0.0, p.mesh.vertices.row(8) << -0.0, 0.0, -0.0;
      bool direct = false;
      const std::string bytes = encode_parts_scene({p}, &direct);
      EXPECT_TRUE(direct);
      EXPECT_TRUE(bytes == encode_parts_scene_with_assimp({p}));
    }
  }
  // Coordinates so small that unequal ones join too go through the exporter.
  for (const double tiny : {1e-20, 3e-30}) {
    AssemblyPart p = tube("tiny", 8, 3, 1, 0);
    p.mesh.vertices.row(0) << tiny, 0.0, 0.0;
    p.mesh.vertices.row(1) << 2 * tiny, 0.0, 0.0;
    bool direct = true;
    const std::string bytes = encode_parts_scene({p}, &direct);
    EXPECT_FALSE(direct);
    EXPECT_TRUE(bytes == encode_parts_scene_with_assimp({p}));
  }
}

TEST(PartsScene, RefusesWhatCannotBeAScene) {
  AssemblyPart bad = tube("bad", 8, 3, 1, 0);
  bad.mesh.faces(2, 1) = 999;
  EXPECT_THROW(encode_parts_scene({bad}), std::invalid_argument);
  AssemblyPart empty;
  empty.mesh.name = "empty";
  EXPECT_THROW(encode_parts_scene({empty}), std::invalid_argument);
}

}  // namespace
}  // namespace kinemora::ingest
