/*
 * Checks how a part's meshes, colour, collision shapes and mass reach a robot link and the mesh
 * files beside it. Tests that write files use a fixture with a "meshes" folder of their own, and
 * compare returned relative paths, file sizes and the link read back from the builder. File names
 * are made from part names, so several cases check that odd or equal names neither leave the
 * folder nor overwrite each other. Vertices share one common frame, and the link origin is
 * subtracted when they are placed.
 */
#include "kinemora/assemble/link_geometry.hpp"

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>

#include "assemble/fixtures.hpp"
#include "kinemora/assemble/visual_meshes.hpp"
#include "kinemora/fs.hpp"

namespace kinemora::assemble {
namespace {

namespace fs = std::filesystem;

using fixtures::box_mesh;

// A flat grid of 2*n*n triangles.
std::pair<Vertices, Faces> grid(int n) {
  // Vertex (i, j) sits in row i * (n + 1) + j. For n = 40 there are 41 * 41 vertices, and cell (1,
  // 2) has corners 43, 44, 84 and 85. Both triangles of a cell are wound to face +z.
  Vertices v((n + 1) * (n + 1), 3);
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) v.row(i * (n + 1) + j) << i * 0.01, j * 0.01, 0.0;
  Faces f(2 * n * n, 3);
  int r = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const int a = i * (n + 1) + j, b = a + 1, c = a + n + 1, d = c + 1;
      f.row(r++) << a, c, b;
      f.row(r++) << b, c, d;
    }
  return {v, f};
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart. The last folder must be called "meshes",
    // since the expected relative paths begin with it.
    dir_ = fs::temp_directory_path() /
           ("kinemora_assemble_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name()) / "meshes";
    fs::create_directories(dir_);
  }
  // Removes the parent, or the folder made for this test would stay behind empty.
  void TearDown() override { fs::remove_all(dir_.parent_path()); }
  fs::path dir_;
};

TEST(SafeStem, Names) {
  // Each replaced character gives its own underscore, so "../../" turns into six. Just the empty
  // name falls back to "part"; two spaces still give "__".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "part"}, {"M3 bolt/x.2", "M3_bolt_x_2"}, {"Träger-1", "Träger-1"}, {"  ", "__"},
      {"../../etc/passwd", "______etc_passwd"}, {"arm_base", "arm_base"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(kinemora::safe_file_stem(in), want) << in;
  EXPECT_EQ(rel("/tmp/out/meshes/base_collision_003.stl"), "meshes/base_collision_003.stl");
}

TEST_F(TempDir, VisualFilesSingleAndMerged) {
  PartMesh part = box_mesh("arm_base", {0, 0, 0}, {1, 1, 1});
  part.color = Rgba{1, 0, 0, 1};
  part.visual_vertices = part.vertices;  // faces absent: the full mesh is written
  auto entries = write_visual_meshes(part, dir_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], (VisualEntry{"meshes/arm_base_visual.stl", std::nullopt, Rgba{1, 0, 0, 1}}));
  EXPECT_EQ(part.visual_path, dir_ / "arm_base_visual.stl");
  // A binary STL has an 80-byte header, a 4-byte count and 50 bytes per triangle, so the 12
  // triangles of a box take 684 bytes.
  EXPECT_EQ(fs::file_size(dir_ / "arm_base_visual.stl"), 84u + 50u * 12u);
  EXPECT_EQ(write_visual_meshes(part, dir_), entries);  // rewriting gives the same name

  auto [gv, gf] = grid(40);  // 3200 faces
  // Cleared so that the check below proves the component branch leaves it unset; the path from the
  // first call would hide that.
  part.visual_path.reset();
  // Two components share a name on purpose: the index in the file name (v1, v2) keeps them apart.
  part.visual_components = {{"Plate 2", gv, gf, Rgba{0, 0, 1, 1}}, {"M3x8", part.vertices, part.faces, std::nullopt},
                            {"M3x8", part.vertices, part.faces, std::nullopt}};
  entries = write_visual_meshes(part, dir_, /*simplify=*/false);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].relpath, "meshes/arm_base_v0_Plate_2_visual.stl");
  EXPECT_EQ(entries[1].relpath, "meshes/arm_base_v1_M3x8_visual.stl");
  EXPECT_EQ(entries[2].relpath, "meshes/arm_base_v2_M3x8_visual.stl");
  EXPECT_EQ(entries[0].color, (Rgba{0, 0, 1, 1}));
  EXPECT_EQ(entries[1].color, (Rgba{1, 0, 0, 1}));  // the part's colour
  EXPECT_EQ(entries[1].name, "M3x8");
  EXPECT_FALSE(part.visual_path);
  EXPECT_EQ(fs::file_size(dir_ / "arm_base_v0_Plate_2_visual.stl"), 84u + 50u * 3200u);

  // Display decimation: 3000 faces kept, above that reduced when simplifying.
  auto [v3000, f3000] = display_geometry(gv, gf.topRows(3000), true);
  EXPECT_EQ(f3000.rows(), 3000);
  const auto [dv, df] = display_geometry(gv, gf, true);
  EXPECT_LE(df.rows(), 3000);
  EXPECT_EQ(display_geometry(gv, gf, false).second.rows(), 3200);
  // Asked again (every export writes the files again): the same mesh; a
  // component whose points moved is decimated anew, not given the old one.
  const auto [again_v, again_f] = display_geometry(gv, gf, true);
  EXPECT_EQ(again_v, dv);
  EXPECT_EQ(again_f, df);
  Vertices moved = gv;
  moved.col(2).array() += 0.5;
  const auto [mv, mf] = display_geometry(moved, gf, true);
  ASSERT_GT(mf.rows(), 0);
  // The grid lies at z = 0, so a result reused from the unmoved points would give 0 here.
  EXPECT_EQ(mv.col(2).minCoeff(), 0.5);
}

TEST_F(TempDir, UnsafeAndCollidingNamesStayInsideAndApart) {
  // The same registry goes to every call, as it has to remember which part took a stem. The second
  // part gets "_2", and writing the first again must return its old name, or links already
  // pointing at the file would break.
  VisualFileNames names;
  PartMesh evil = box_mesh("../../escape", {0, 0, 0}, {1, 1, 1});
  PartMesh twin = box_mesh("..:..:escape", {0, 0, 0}, {1, 1, 1});  // same safe stem
  const auto a = write_visual_meshes(evil, dir_, true, &names);
  const auto b = write_visual_meshes(twin, dir_, true, &names);
  EXPECT_EQ(a[0].relpath, "meshes/______escape_visual.stl");
  EXPECT_EQ(b[0].relpath, "meshes/______escape_2_visual.stl");
  EXPECT_EQ(evil.visual_path->parent_path(), dir_);
  // This is where the raw name would land if "../../" were followed from the mesh folder.
  EXPECT_FALSE(fs::exists(dir_.parent_path().parent_path() / "escape_visual.stl"));
  EXPECT_EQ(write_visual_meshes(evil, dir_, true, &names), a);
}

TEST(Materials, NameAndClampedColour) {
  struct Case {
    std::vector<double> rgba;
    std::string name;
    engine::Color color;
  };
  // The name holds the channels as bytes in hex, while the colour keeps its clamped doubles. 0.5 *
  // 255 = 127.5 rounds to 128 (80) and 0.501 gives 128 as well, so two colours can share a name.
  // NaN becomes 1.
  const std::vector<Case> cases = {
      {{1.0, 0.0, 0.0, 1.0}, "mat_ff0000ff", {1, 0, 0, 1}},
      {{0.5, 0.5, 0.5, 1.0}, "mat_808080ff", {0.5, 0.5, 0.5, 1}},
      {{0.501, 0.5, 0.5, 1.0}, "mat_808080ff", {0.501, 0.5, 0.5, 1}},
      {{0.2, 0.4, 0.6, 1.0}, "mat_336699ff", {0.2, 0.4, 0.6, 1}},
      {{1.7, -0.2, NAN, 1.0}, "mat_ff00ffff", {1, 0, 1, 1}},
      {{2.5 / 255.0, 0, 0, 0}, "mat_02000000", {2.5 / 255.0, 0, 0, 0}},  // ties go to even
  };
  for (const auto& c : cases) {
    auto m = material_for(std::optional<std::vector<double>>(c.rgba));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, c.name);
    EXPECT_EQ(m->color, c.color) << c.name;
  }
  EXPECT_FALSE(material_for(std::optional<Rgba>{}));
  // Three channels are refused; no alpha is assumed.
  EXPECT_THROW(material_for(std::optional<std::vector<double>>(std::vector<double>{1, 0, 0})), std::invalid_argument);
}

TEST(Primitives, FloorsShapesAndErrors) {
  EXPECT_EQ(prim_geometry({"box", {0.1, 0.0, 0.05}}), engine::box(0.1, 0.0002, 0.05));
  // A negative size is raised to the floor, not made positive: its absolute value would give 0.01.
  EXPECT_EQ(prim_geometry({"sphere", {-0.01}}), engine::sphere(0.0002));
  EXPECT_EQ(prim_geometry({"cylinder", {0.02, 0.3}}), engine::cylinder(0.02, 0.3));
  // Caught by hand because EXPECT_THROW checks the type but not the message.
  try {
    prim_geometry({"cone", {1.0}});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "unknown primitive shape: 'cone'");
  }
  EXPECT_THROW(prim_geometry({"box", {1.0, 1.0}}), std::invalid_argument);
}

TEST_F(TempDir, AddGeometryPlacesEverythingInTheLinkFrame) {
  AssemblyPart part;
  part.mesh = box_mesh("blk", {0.5, 2.0, 2.5}, {1.5, 3.0, 3.5});  // centre (1, 2.5, 3)
  part.mesh.collision_primitives = {{"box", {1, 1, 1}, {1.5, 2.0, 3.0}, {0, 0, 0.7}}};
  part.mesh.collision_paths = {"/x/meshes/blk_collision.stl"};  // ignored: primitives win
  std::vector<Json> records;
  GeometryContext ctx{dir_, true, &records};
  engine::RobotBuilder b("r");
  auto lb = b.link("blk");
  // With the link origin at (1, 2, 3), the visual moves by (-1, -2, -3), the primitive's x becomes
  // 1.5 - 1 = 0.5, and the mesh centre (1, 2.5, 3) gives a centre of mass of (0, 0.5, 0).
  add_geometry(lb, part, {1.0, 2.0, 3.0}, ctx);
  lb.root();
  const auto& link = b.robot().links.at(0);
  ASSERT_EQ(link.visuals.size(), 1u);
  EXPECT_EQ(link.visuals[0].origin.xyz, (Triple{-1, -2, -3}));
  ASSERT_EQ(link.collisions.size(), 1u);
  EXPECT_EQ(link.collisions[0].origin.xyz[0], 0.5);
  EXPECT_EQ(link.collisions[0].origin.rpy, (Triple{0, 0, 0.7}));
  const auto& com = link.inertial->origin.xyz;
  EXPECT_NEAR(com[0], 0.0, 1e-9);
  EXPECT_NEAR(com[1], 0.5, 1e-9);
  EXPECT_NEAR(link.inertial->mass, 2700.0, 1e-6);  // 1 m^3 at the default density
  EXPECT_TRUE(records.empty());                    // exact integration: no record

  // Collision files when no primitives; the default collision otherwise.
  part.mesh.collision_primitives.clear();
  engine::RobotBuilder b2("r");
  auto lb2 = b2.link("blk");
  add_geometry(lb2, part, {0, 0, 0}, ctx);
  lb2.root();
  ASSERT_EQ(b2.robot().links[0].collisions.size(), 1u);
  // The test never creates this collision file: its path is just shortened to the last folder and
  // name.
  EXPECT_EQ(std::get<engine::Mesh>(b2.robot().links[0].collisions[0].geometry).filename, "meshes/blk_collision.stl");
}

TEST_F(TempDir, ApproximateInertiaIsRecorded) {
  // An open box (top faces removed) is not integrated exactly.
  AssemblyPart part;
  part.mesh = box_mesh("cup", {0, 0, 0}, {1, 1, 1});
  // The explicit Faces makes a copy first; assigning a block of a matrix to that same matrix would
  // resize it while it is still being read.
  part.mesh.faces = Faces(part.mesh.faces.topRows(10));
  std::vector<Json> records;
  engine::RobotBuilder b("r");
  auto lb = b.link("cup");
  add_geometry(lb, part, {0, 0, 0}, {dir_, true, &records});
  lb.root();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["name"], "cup");
  EXPECT_NE(records[0]["method"], "mirtich");
  EXPECT_LE(records[0]["bbox_fill_fraction"].get<double>(), 1.0);
  // Key order is part of the check, so Json has to keep insertion order; sorted keys would start
  // with "bbox_fill_fraction".
  const std::vector<std::string> keys = {"name", "method", "mass_kg", "bbox_fill_fraction"};
  std::vector<std::string> got;
  for (auto it = records[0].begin(); it != records[0].end(); ++it) got.push_back(it.key());
  EXPECT_EQ(got, keys);

  // Without a list nothing is recorded; a flat part has no fill fraction.
  engine::RobotBuilder b2("r");
  auto lb2 = b2.link("cup");
  EXPECT_NO_THROW(add_geometry(lb2, part, {0, 0, 0}, {dir_, true, nullptr}));
  AssemblyPart flat;
  // Zero height means a bounding box of zero volume, so the fraction would divide by zero and is
  // recorded as null.
  flat.mesh = box_mesh("sheet", {0, 0, 0}, {1, 1, 0});
  records.clear();
  engine::RobotBuilder b3("r");
  auto lb3 = b3.link("sheet");
  add_geometry(lb3, flat, {0, 0, 0}, {dir_, true, &records});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0]["bbox_fill_fraction"].is_null());
}

}  // namespace
}  // namespace kinemora::assemble
