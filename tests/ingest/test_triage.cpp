/*
 * Checks how triage sorts geometry into the kinds empty, monolith and multi_shell, first from a
 * path, then from a mesh in memory, then over a list of paths. The path cases write small fixture
 * files into a temporary folder, or name files that were not written, and compare the kind and the
 * start of the advice. The mesh cases skip file reading and check shell counts and notes. The last
 * test checks how repeated paths add up in a report.
 */
#include "kinemora/ingest/triage.hpp"

#include <gtest/gtest.h>

#include "ingest/mesh_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using kinemora::ingest::triage_mesh;
using kinemora::ingest::triage_path;
using kinemora::ingest::triage_report;
using kinemora::testing::TempDir;
namespace fx = kinemora::testing;

const std::string kMonolithAdvice =
    "propose cuts for human confirm (ingest.cut_proposals) or capture two poses (ingest.multipose)";

TEST(TriagePath, SuffixAndContentDecide) {
  TempDir dir;
  const auto cube_stl = fx::binary_stl({{"a", {0, 0, 0}, 1.0}});
  struct Case {
    std::filesystem::path path;
    std::string kind, recommendation_prefix;
  };
  // robot.STEP and missing.stl are not written, so they fail at loading. That robot.STEP gets that
  // far shows the suffix is matched without regard to case; model.step.zip shows that just the
  // last suffix counts.
  const std::vector<Case> cases = {
      {dir.path() / "robot.STEP", "empty", "could not load: "},
      {dir.write("corrupt.igs", "garbage"), "empty", "could not load: "},
      {dir.write("blank.step", ""), "empty", "could not load: "},
      {dir.path() / "model.step.zip", "empty", "unsupported extension .zip"},
      {dir.path() / "README", "empty", "unsupported extension "},
      {dir.path() / "missing.stl", "empty", "could not load: "},
      {dir.write("empty.stl", ""), "empty", "could not load: "},
      {dir.write("part.STL", cube_stl), "monolith", kMonolithAdvice},
      {dir.write("print.3mf", fx::three_mf_file({{"a", {0, 0, 0}, 1.0}})), "monolith", kMonolithAdvice},
  };
  for (const auto& c : cases) {
    const auto r = triage_path(c.path);
    EXPECT_EQ(r.kind, c.kind) << c.path;
    EXPECT_EQ(r.recommendation.rfind(c.recommendation_prefix, 0), 0u) << c.path << ": " << r.recommendation;
  }
  // The loop compares prefixes, so it would also accept text after the trailing space; this exact
  // comparison does not.
  EXPECT_EQ(triage_path(dir.path() / "README").recommendation, "unsupported extension ");
}

TEST(TriageMesh, CountsShellsIgnoringSlivers) {
  const auto cube = fx::box_trimesh({0, 0, 0}, 1.0);
  const auto big = fx::grid_trimesh(100, 100);  // 20,000 open faces
  kinemora::geometry::TriMesh stray;                // one triangle
  stray.vertices.resize(3, 3);
  stray.vertices << 5, 0, 0, 6, 0, 0, 5, 1, 0;
  stray.faces.resize(1, 3);
  stray.faces << 0, 1, 2;
  struct Case {
    std::string what;
    kinemora::geometry::TriMesh mesh;
    std::string kind;
    int n;
    std::vector<std::string> notes;
  };
  // The 18-face speck beside 20,000 faces is ignored, while the 20-face one, a thousandth of the
  // body, counts as a shell. The lone triangle beside the cube counts too, so the cutoff depends
  // on the mesh and is not a fixed number of faces.
  const std::vector<Case> cases = {
      {"closed cube", cube, "monolith", 1, {"single connected shell"}},
      {"open sheet", fx::grid_trimesh(2, 2), "monolith", 1,
       {"single connected shell", "not watertight (normalize.repair before inertia)"}},
      {"two cubes", fx::concat({cube, fx::box_trimesh({3, 0, 0}, 1.0)}), "multi_shell", 2, {"2 disjoint shells"}},
      {"body with a 18-face speck", fx::concat({big, fx::grid_trimesh(9, 1, 200.0)}), "monolith", 1,
       {"single connected shell", "not watertight (normalize.repair before inertia)"}},
      {"body with a 20-face speck", fx::concat({big, fx::grid_trimesh(10, 1, 200.0)}), "multi_shell", 2,
       {"2 disjoint shells"}},
      {"small shell with a stray triangle", fx::concat({cube, stray}), "multi_shell", 2, {"2 disjoint shells"}},
  };
  for (const auto& c : cases) {
    const auto r = triage_mesh(c.mesh);
    EXPECT_EQ(r.kind, c.kind) << c.what;
    EXPECT_EQ(r.n_components, c.n) << c.what;
    EXPECT_EQ(r.notes, c.notes) << c.what;
  }
  EXPECT_EQ(triage_mesh({}).recommendation, "no usable geometry");
  auto small = fx::box_trimesh({0, 0, 0}, 0.123456);
  const auto r = triage_mesh(small);
  EXPECT_TRUE(r.watertight);
  // Extents are rounded to four decimals, 0.123456 to 0.1235, so exact equality holds here.
  EXPECT_EQ(r.extents, (std::array<double, 3>{0.1235, 0.1235, 0.1235}));
}

TEST(TriageReport, CountsKindsPerListedPathAndKeepsOneResultPerPath) {
  TempDir dir;
  const auto stl = dir.write("a.stl", fx::binary_stl({{"a", {0, 0, 0}, 1.0}, {"b", {3, 0, 0}, 1.0}}));
  const auto step = dir.path() / "b.step";
  const auto report = triage_report({stl, step, stl});
  // The STL is listed twice, so the counts add up to 3 listed paths while n() gives 2 distinct
  // ones. b.step was not written and lands in empty.
  EXPECT_EQ(report.counts, (std::vector<std::pair<std::string, int>>{{"multi_shell", 2}, {"empty", 1}}));
  EXPECT_EQ(report.n(), 2);
  const auto json = kinemora::ingest::to_json(report);
  EXPECT_EQ(json["n"], 2);
  EXPECT_EQ(json["results"][stl.string()]["kind"], "multi_shell");
  EXPECT_EQ(json.begin().key(), "counts");

  const auto none = triage_report({});
  EXPECT_TRUE(none.counts.empty());
  EXPECT_EQ(none.n(), 0);
}

}  // namespace
