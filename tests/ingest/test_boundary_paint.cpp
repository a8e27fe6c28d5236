// Painting parts onto one shell: label groups, plane labels, and plane cuts
// whose parts stay closed, keep the volume and read back through Assimp.
#include <gtest/gtest.h>

#include <cmath>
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

// Gives the text of the std::invalid_argument that f throws, so a test can compare whole messages.
// Another type of exception passes through and fails the test, and a call that does not throw
// yields "no error", which matches none of the expected messages.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "no error";
}

// Parts come out in ascending order of label, not in order of first appearance: label 9 is on face
// 0, yet label 2 becomes part 0. The face labelled -1 goes into no part.
TEST(BoundaryPaint, LabelGroupsAndTheirErrors) {
  // Five faces of a fan; the fifth is unassigned.
  Vertices v(7, 3);
  // The points lie on the parabola y = x * x, so no three are in line and each triangle of the fan
  // has an area.
  for (int i = 0; i < 7; ++i) v.row(i) << i, i * i, 0;
  Faces f(5, 3);
  for (int i = 0; i < 5; ++i) f.row(i) << 0, i + 1, i + 2;
  const auto parts = parts_from_labels("arm", v, f, {9, 2, 2, 9, -1});
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].mesh.name, "arm_part_0");  // label 2
  EXPECT_EQ(parts[0].mesh.faces.rows(), 2);
  // Label 2 covers faces 1 and 2, that is (0, 2, 3) and (0, 3, 4). They share two vertices, so
  // four are kept, and row 1 of the part is input vertex 2 with x = 2.
  EXPECT_EQ(parts[0].mesh.vertices.rows(), 4);  // 0, 2, 3, 4 in input order
  EXPECT_EQ(parts[0].mesh.vertices(1, 0), 2.0);
  EXPECT_EQ(parts[1].mesh.name, "arm_part_1");
  // An empty name in the list falls back to the numbered one, while the name given for the other
  // part is used as it is.
  EXPECT_EQ(parts_from_labels("arm", v, f, {0, 1, 1, 0, -1}, {"base", ""})[1].mesh.name, "arm_part_1");
  EXPECT_EQ(parts_from_labels("arm", v, f, {0, 1, 1, 0, -1}, {"base", ""})[0].mesh.name, "base");

  EXPECT_EQ(message_of([&] { parts_from_labels("arm", v, f, {0, 1, 2, 3}); }), "labels length 4 != face count 5");
  EXPECT_EQ(message_of([&] { parts_from_labels("arm", v, f, {-1, -1, -1, -1, -1}); }),
            "no labelled faces; nothing to segment");
  // With 11 parts the number is padded to two digits, so that names sort in part order.
  EXPECT_EQ(numbered_part_name("arm", 3, 11), "arm_part_03");
}

TEST(BoundaryPaint, PlaneLabelsNumberTheRegionCodes) {
  geometry::Points c(4, 3);
  // Each centre falls in a different region of the two planes. With plane 0 worth 1 and plane 1
  // worth 2, the rows have the codes 0, 1, 2 and 3.
  c << -1, -1, 0,  // behind both
      1, -1, 0,    // in front of plane 0 only
      -1, 1, 0,    // plane 1 only
      0, 0, 0;     // on both planes: counts in front of both
  // The first normal has length 2, which shows that only the side of the plane counts and not the
  // distance.
  const std::vector<Json> planes = {Json{{"point", {0, 0, 0}}, {"normal", {2, 0, 0}}},
                                    Json{{"point", {0, 0, 0}}, {"normal", {0, 1, 0}}, {"axis", "y"}}};
  EXPECT_EQ(labels_from_planes(c, planes), (std::vector<std::int64_t>{0, 1, 2, 3}));
  // These two rows have the codes 1 and 2 but get the labels 0 and 1: the codes that occur are
  // renumbered without gaps.
  EXPECT_EQ(labels_from_planes(c.topRows(3).bottomRows(2), planes), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(labels_from_planes(c, {}), (std::vector<std::int64_t>(4, 0)));
  // A plane needs both a point and a normal, the normal needs three components, and a list of 63
  // planes is refused.
  EXPECT_THROW(labels_from_planes(c, {Json{{"point", {0, 0, 0}}}}), std::invalid_argument);
  EXPECT_THROW(labels_from_planes(c, {Json{{"point", {0, 0, 0}}, {"normal", {0, 1}}}}), std::invalid_argument);
  EXPECT_THROW(labels_from_planes(c, std::vector<Json>(63, planes[0])), std::invalid_argument);
}

// Depends on the proposals finding exactly the three necks, since three cuts across the arm leave
// four parts. The watertight flag is optional, and a part without it counts as open.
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
  // The sum matches the whole only if each cut is capped on both sides with opposite winding, so
  // that the two caps cancel. The tolerance scales with the volume of the arm.
  EXPECT_NEAR(sum, whole, 1e-6 * whole);

  // Each part as binary STL, read back through Assimp: same counts.
  kinemora::testing::TempDir dir;
  // STL stores three separate corners per triangle, so equal vertex counts show that the reader
  // joins corners at the same position again.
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
  // Stops the test on a mismatch, since the loop below indexes loaded by the position in parts.
  ASSERT_EQ(loaded.size(), parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(loaded[i].mesh.name, parts[i].mesh.name);
    EXPECT_EQ(loaded[i].mesh.faces.rows(), parts[i].mesh.faces.rows());
  }
}

TEST(CutPlaneForms, EditorPlanesResolveOnTheBoxAndWorldPlanesAreReportedOnTheirAxis) {
  // Box from (0, 0, 0) to (10, 20, 40).
  const geometry::TriMesh box = shapes::box(Vec3(10, 20, 40), Vec3(5, 10, 20));
  // In turn: an empty object, which means x at one half; a capital axis name with t = 0, which
  // must not pass for a missing value; an unknown axis; a point without a normal, which falls back
  // to the default plane; t given as numeric text; t beyond the box; and a full world plane, whose
  // point and normal win over its axis and t.
  const std::vector<Json> planes = {
      Json::object(),
      parse_json(R"({"axis": "Y", "t": 0})"),
      parse_json(R"({"axis": "w", "t": 0.3})"),
      parse_json(R"({"point": [1, 2, 3]})"),
      parse_json(R"({"axis": "z", "t": "0.25"})"),
      parse_json(R"({"axis": "z", "t": 1.5})"),
      parse_json(R"({"point": [4, 5, 6], "normal": [0.6, 0.8, 0], "axis": "x", "t": 0.9})"),
  };
  const auto world = resolve_planes(planes, box);
  ASSERT_EQ(world.size(), 6u);  // the unknown axis is left out
  // An axis plane sits at min + t * extent, through the middle of the box on the other axes. On z,
  // 0.25 * 40 gives 10, and 1.5 * 40 gives 60, outside the box and not clamped. The text
  // comparison also fixes the key order and shows that a world plane keeps its integers.
  const char* expected[] = {
      R"({"point":[5.0,10.0,20.0],"normal":[1.0,0.0,0.0]})", R"({"point":[5.0,0.0,20.0],"normal":[0.0,1.0,0.0]})",
      R"({"point":[5.0,10.0,20.0],"normal":[1.0,0.0,0.0]})", R"({"point":[5.0,10.0,10.0],"normal":[0.0,0.0,1.0]})",
      R"({"point":[5.0,10.0,60.0],"normal":[0.0,0.0,1.0]})", R"({"point":[4,5,6],"normal":[0.6,0.8,0]})"};
  for (std::size_t i = 0; i < world.size(); ++i) EXPECT_EQ(dump_json(world[i], JsonStyle::Compact), expected[i]) << i;

  const auto shown = enrich_planes(world, box);
  // The axis is that of the largest normal component, and t is the point's place along the box,
  // held to the range 0 to 1. The plane at z = 60 would be 60 / 40 = 1.5 and is shown as 1.0,
  // while the normal (0.6, 0.8, 0) picks y with 5 / 20 = 0.25.
  const std::pair<const char*, double> axis_t[] = {{"x", 0.5}, {"y", 0.0}, {"x", 0.5}, {"z", 0.25}, {"z", 1.0}, {"y", 0.25}};
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].at("axis"), axis_t[i].first) << i;
    EXPECT_EQ(shown[i].at("t").get<double>(), axis_t[i].second) << i;
    EXPECT_EQ(shown[i].at("point"), world[i].at("point")) << i;
  }
  // Ties go to the first axis; a flat box counts one unit wide.
  const geometry::TriMesh flat = shapes::from_lists({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0)}, {{0, 1, 2}});
  // The triangle has no height in z, so its extent counts as 1 and t is 0.123456 rounded to four
  // decimals. The negative normal still picks z, as the size of the component decides.
  const auto tied = enrich_planes({parse_json(R"({"point": [0, 0, 0.123456], "normal": [0, 0, -1]})"),
                                   parse_json(R"({"point": [0.5, 0, 0], "normal": [1, 1, 0]})")},
                                  flat);
  EXPECT_EQ(tied[0].at("axis"), "z");
  EXPECT_EQ(tied[0].at("t").get<double>(), 0.1235);
  EXPECT_EQ(tied[1].at("axis"), "x");
  // A zero normal reports on x; a point that is not a number sits at 0.
  const auto odd = enrich_planes({parse_json(R"({"point": [2.5, 0, 0], "normal": [0, 0, 0]})"),
                                  Json{{"point", {0.0, std::nan(""), 0.0}}, {"normal", {0, 1, 0}}}},
                                 box);
  EXPECT_EQ(odd[0].at("axis"), "x");
  EXPECT_EQ(odd[0].at("t").get<double>(), 0.25);
  EXPECT_EQ(odd[1].at("axis"), "y");
  EXPECT_EQ(odd[1].at("t").get<double>(), 0.0);
  // An editor plane comes back as it was given.
  const auto back = enrich_planes(resolve_planes({parse_json(R"({"axis": "y", "t": 0.3})")}, box), box);
  EXPECT_EQ(back[0].at("axis"), "y");
  EXPECT_DOUBLE_EQ(back[0].at("t").get<double>(), 0.3);
  // Only world planes can be reported, so a plane with an axis but no point has to go through
  // resolve_planes first.
  EXPECT_THROW(enrich_planes({parse_json(R"({"axis": "x"})")}, box), std::invalid_argument);
  // Text is accepted for t only when it reads as a number, as "0.25" does above. The message
  // quotes the value as JSON, so the quotation marks around half belong to it.
  EXPECT_EQ(message_of([&] { resolve_planes({parse_json(R"({"t": "half"})")}, box); }),
            "cut plane: \"t\" must be a number, not \"half\"");
  EXPECT_EQ(message_of([&] { resolve_planes({Json(3)}, box); }), "cut plane: each plane must be an object, not 3");
}

}  // namespace
}  // namespace kinemora::ingest
