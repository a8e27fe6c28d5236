// Painting parts onto one shell: label groups, plane labels, and plane cuts
// whose parts stay closed, keep the volume and read back through Assimp.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "geometry/shapes.hpp"
#include "ingest/fused_shapes.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/stl.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/ingest/boundary_paint.hpp"
#include "kinemora/ingest/cut_proposals.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/scene_file.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ingest {
namespace {

namespace shapes = geometry::shapes;
using geometry::Vec3;

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "no error";
}

TEST(BoundaryPaint, LabelGroupsAndTheirErrors) {
  // Five faces of a fan; the fifth is unassigned.
  Vertices v(7, 3);
  for (int i = 0; i < 7; ++i) v.row(i) << i, i * i, 0;
  Faces f(5, 3);
  for (int i = 0; i < 5; ++i) f.row(i) << 0, i + 1, i + 2;
  const auto parts = parts_from_labels("arm", v, f, {9, 2, 2, 9, -1});
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].mesh.name, "arm_part_0");  // label 2
  EXPECT_EQ(parts[0].mesh.faces.rows(), 2);
  EXPECT_EQ(parts[0].mesh.vertices.rows(), 4);  // 0, 2, 3, 4 in input order
  EXPECT_EQ(parts[0].mesh.vertices(1, 0), 2.0);
  EXPECT_EQ(parts[1].mesh.name, "arm_part_1");
  EXPECT_EQ(parts_from_labels("arm", v, f, {0, 1, 1, 0, -1}, {"base", ""})[1].mesh.name, "arm_part_1");
  EXPECT_EQ(parts_from_labels("arm", v, f, {0, 1, 1, 0, -1}, {"base", ""})[0].mesh.name, "base");

  EXPECT_EQ(message_of([&] { parts_from_labels("arm", v, f, {0, 1, 2, 3}); }), "labels length 4 != face count 5");
  EXPECT_EQ(message_of([&] { parts_from_labels("arm", v, f, {-1, -1, -1, -1, -1}); }),
            "no labelled faces; nothing to segment");
  EXPECT_EQ(numbered_part_name("arm", 3, 11), "arm_part_03");
}

TEST(BoundaryPaint, PlaneLabelsNumberTheRegionCodes) {
  geometry::Points c(4, 3);
  c << -1, -1, 0,  // behind both
      1, -1, 0,    // in front of plane 0 only
      -1, 1, 0,    // plane 1 only
      0, 0, 0;     // on both planes: counts in front of both
  const std::vector<Json> planes = {Json{{"point", {0, 0, 0}}, {"normal", {2, 0, 0}}},
                                    Json{{"point", {0, 0, 0}}, {"normal", {0, 1, 0}}, {"axis", "y"}}};
  EXPECT_EQ(labels_from_planes(c, planes), (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(labels_from_planes(c.topRows(3).bottomRows(2), planes), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(labels_from_planes(c, {}), (std::vector<std::int64_t>(4, 0)));
  EXPECT_THROW(labels_from_planes(c, {Json{{"point", {0, 0, 0}}}}), std::invalid_argument);
  EXPECT_THROW(labels_from_planes(c, {Json{{"point", {0, 0, 0}}, {"normal", {0, 1}}}}), std::invalid_argument);
  EXPECT_THROW(labels_from_planes(c, std::vector<Json>(63, planes[0])), std::invalid_argument);
}

TEST(BoundaryPaint, FusedArmCutAtItsNecksGivesClosedPartsThatReadBack) {
  const geometry::TriMesh arm = testing::fused_arm();
  const auto parts = parts_from_planes("arm", arm, propose_cut_planes(arm));
  ASSERT_EQ(parts.size(), 4u);
  double sum = 0.0;
  for (const auto& p : parts) {
    EXPECT_TRUE(p.mesh.is_watertight.value_or(false)) << p.mesh.name;
    sum += geometry::signed_volume(geometry::mesh_of(p.mesh));
  }
  const double whole = geometry::signed_volume(arm);
  EXPECT_NEAR(sum, whole, 1e-6 * whole);

  // Each part as binary STL, read back through Assimp: same counts.
  kinemora::testing::TempDir dir;
  for (const auto& p : parts) {
    const auto path = dir.path() / (p.mesh.name + ".stl");
    geometry::write_stl_binary(path, geometry::mesh_of(p.mesh));
    const geometry::TriMesh back = read_combined_mesh(path);
    EXPECT_EQ(back.num_faces(), p.mesh.faces.rows()) << p.mesh.name;
    EXPECT_EQ(back.num_vertices(), p.mesh.vertices.rows()) << p.mesh.name;
    EXPECT_TRUE(geometry::is_watertight(back));
  }
  // All parts as one glTF scene: one part per node, in order.
  const auto scene = dir.path() / "arm.painted.glb";
  write_parts_as_scene(parts, scene);
  const auto loaded = load_assembly(scene);
  ASSERT_EQ(loaded.size(), parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(loaded[i].mesh.name, parts[i].mesh.name);
    EXPECT_EQ(loaded[i].mesh.faces.rows(), parts[i].mesh.faces.rows());
  }
}

}  // namespace
}  // namespace kinemora::ingest
