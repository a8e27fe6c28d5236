// The automatic cut of one fused shell: a fused arm and a dumbbell, written
// as single STL files, convert into one link per body; the URDF passes
// urdfdom's check_urdf and loads in MuJoCo. A featureless shell converts as
// one link.
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <cstdlib>
#include <string>

#include "geometry/shapes.hpp"
#include "ingest/fused_shapes.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/stl.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/segmentation_review.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;
using geometry::TriMesh;

PipelineOptions quick() {
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.output.write_zip = false;
  return o;
}

TriMesh scaled(TriMesh m, double s) {
  m.vertices *= s;
  return m;
}

int link_count(const fs::path& urdf) {
  const std::string text = read_text_file(urdf);
  int n = 0;
  for (auto at = text.find("<link "); at != std::string::npos; at = text.find("<link ", at + 1)) ++n;
  return n;
}

void expect_consumers_accept(const fs::path& urdf, int bodies) {
  const std::string command = "check_urdf '" + urdf.string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::string error;
  mjModel* model = testing::load_in_mujoco(urdf, error);
  ASSERT_NE(model, nullptr) << error;
  EXPECT_EQ(model->nbody, bodies + 1);  // the world body first
  mj_deleteModel(model);
}

TEST(MonolithAuto, FusedShellsAreCutAtTheirNecks) {
  struct Case {
    const char* name;
    TriMesh mesh;  // millimetres
    int links;
  };
  const Case cases[] = {{"fused arm", scaled(kinemora::testing::fused_arm(), 10.0), 4},
                        {"dumbbell", scaled(kinemora::testing::dumbbell(), 40.0), 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kinemora::testing::TempDir dir;
    const fs::path input = dir.path() / "in" / "robot.stl";
    fs::create_directories(input.parent_path());
    geometry::write_stl_binary(input, c.mesh);
    const ConversionResult r = convert_monolith_auto(input, dir.path() / "out", quick());
    EXPECT_EQ(r.cut_planes.size(), static_cast<std::size_t>(c.links - 1));
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "robot.painted.glb"));
    EXPECT_EQ(link_count(r.urdf_path), c.links);
    EXPECT_EQ(r.joints.size(), static_cast<std::size_t>(c.links - 1));
    expect_consumers_accept(r.urdf_path, c.links);
  }
}

TEST(MonolithAuto, FeaturelessShellConvertsWhole) {
  kinemora::testing::TempDir dir;
  const fs::path input = dir.path() / "block.stl";
  geometry::write_stl_binary(input, geometry::shapes::box(geometry::Vec3(200, 40, 40)));
  const ConversionResult r = convert_monolith_auto(input, dir.path() / "out", quick());
  EXPECT_TRUE(r.cut_planes.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "block.painted.glb"));
  EXPECT_EQ(link_count(r.urdf_path), 1);
  for (const auto& w : r.validation_warnings) EXPECT_EQ(w.find("fused-mesh cut"), std::string::npos) << w;
}

TEST(BoundaryPainted, ExactlyOneOfLabelsAndPlanes) {
  kinemora::testing::TempDir dir;
  const fs::path input = dir.path() / "block.stl";
  geometry::write_stl_binary(input, geometry::shapes::box(geometry::Vec3(200, 40, 40)));
  const fs::path out = dir.path() / "out";
  try {
    convert_boundary_painted(input, out, quick(), std::nullopt, std::nullopt);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "provide exactly one of labels= or planes=");
  }
  EXPECT_FALSE(fs::exists(out));
  try {
    convert_boundary_painted(input, out, quick(), std::nullopt, std::vector<Json>{});
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "boundary painting produced < 2 parts; nothing to articulate");
  }
  EXPECT_FALSE(fs::exists(out));  // a refused painting leaves no empty folder behind
  EXPECT_THROW(convert_boundary_painted(input, out, quick(), std::vector<std::int64_t>{0, 1}, std::nullopt),
               std::invalid_argument);  // one label per triangle, or none
  EXPECT_FALSE(fs::exists(out));
  // One label per triangle of the file: two blocks end to end give two links.
  const fs::path pair = dir.path() / "pair.stl";
  geometry::write_stl_binary(pair, geometry::shapes::concatenate(
                                       {geometry::shapes::box(geometry::Vec3(100, 40, 40), geometry::Vec3(50, 0, 0)),
                                        geometry::shapes::box(geometry::Vec3(100, 30, 30), geometry::Vec3(150, 0, 0))}));
  std::vector<std::int64_t> labels(24, 0);
  for (std::size_t i = 12; i < 24; ++i) labels[i] = 1;
  const ConversionResult r = convert_boundary_painted(pair, out, quick(), labels, std::nullopt);
  EXPECT_EQ(link_count(r.urdf_path), 2);
  EXPECT_TRUE(r.cut_planes.empty());

  // An editor-form plane halfway along x cuts the pair where the blocks meet
  // and is reported back with its world form, axis and fraction.
  const ConversionResult cut =
      convert_boundary_painted(pair, dir.path() / "cut", quick(), std::nullopt, std::vector<Json>{parse_json(R"({"axis": "X"})")});
  EXPECT_EQ(link_count(cut.urdf_path), 2);
  ASSERT_EQ(cut.cut_planes.size(), 1u);
  EXPECT_EQ(dump_json(cut.cut_planes[0], JsonStyle::Compact),
            R"({"point":[100.0,0.0,0.0],"normal":[1.0,0.0,0.0],"axis":"x","t":0.5})");
}

// A mesh upload of three separate blocks standing along +Y, in millimetres:
// the proposal the person reads, their plan (merge, rename, drop nothing,
// millimetres, Y up), and the conversion of the confirmed parts.
TEST(ConfirmedSegmentation, ConfirmedPlanConvertsToAUrdfTheConsumersAccept) {
  using geometry::Vec3;
  namespace sh = geometry::shapes;
  kinemora::testing::TempDir dir;
  const fs::path input = dir.path() / "upload.stl";
  geometry::write_stl_binary(input, sh::concatenate({sh::box(Vec3(200, 40, 200), Vec3(0, 20, 0)),
                                                     sh::box(Vec3(40, 200, 40), Vec3(0, 140, 0)),
                                                     sh::box(Vec3(30, 100, 30), Vec3(0, 290, 0))}));
  const auto proposed = ingest::load_assembly(input);
  ASSERT_EQ(proposed.size(), 3u);
  const Json proposal = ingest::propose_segmentation(proposed, dir.path() / "out" / "segmentation");
  EXPECT_EQ(proposal.at("suggested_unit_scale").get<double>(), 0.001);
  // The person merges the base plate (largest, index 0) and the column into
  // one link and names the top block.
  int column = -1, top = -1;
  for (int i = 0; i < 3; ++i) {
    const double height = proposal.at("parts").at(i).at("extents").at(1).get<double>();
    if (height == 200.0) column = i;
    if (height == 100.0) top = i;
  }
  ASSERT_GE(column, 0);
  ASSERT_GE(top, 0);
  const Json plan_form = {{"groups", Json::array({{{"name", "base link"}, {"members", {0, column}}},
                                                  {{"name", "head"}, {"members", {top}}}})},
                          {"unit_scale", proposal.at("suggested_unit_scale")},
                          {"up_axis", "y"}};
  PipelineOptions o = quick();
  o.input.normalize = true;  // repairs only: the plan already settled the units
  const ConversionResult r = convert_confirmed_segmentation(input, ingest::SegmentationPlan::from_json(plan_form),
                                                            dir.path() / "out", o);
  EXPECT_EQ(r.robot_name, "upload");
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "upload.confirmed.glb"));
  EXPECT_TRUE(fs::exists(dir.path() / "out" / "segmentation" / "part_2.stl"));
  EXPECT_EQ(link_count(r.urdf_path), 2);
  const std::string urdf = read_text_file(r.urdf_path);
  EXPECT_NE(urdf.find("\"base_link\""), std::string::npos);
  EXPECT_NE(urdf.find("\"head\""), std::string::npos);
  expect_consumers_accept(r.urdf_path, 2);
  // Metres, and the old +Y is up: the confirmed scene holds the head block
  // 0.24 m to 0.34 m above the origin.
  const auto confirmed = ingest::load_assembly(dir.path() / "out" / "upload.confirmed.glb");
  ASSERT_EQ(confirmed.size(), 2u);
  EXPECT_EQ(confirmed[1].mesh.name, "head");
  EXPECT_NEAR(confirmed[1].mesh.vertices.col(2).maxCoeff(), 0.34, 1e-6);
  EXPECT_NEAR(confirmed[1].mesh.vertices.col(2).minCoeff(), 0.24, 1e-6);

  // A plan whose groups keep nothing is refused before anything is written.
  const fs::path other = dir.path() / "other";
  try {
    convert_confirmed_segmentation(input, ingest::SegmentationPlan::from_json(parse_json(R"({"groups": [{"members": [9]}]})")),
                                   other, quick());
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Segmentation plan produced no parts (every group empty).");
  }
  EXPECT_FALSE(fs::exists(other / "upload.confirmed.glb"));
}

// Asking for the learned segmenter on a build without its network says so
// in the conversion's warnings, and the geometric road goes on.
TEST(ConfirmedSegmentation, LearnedSegmenterAskedForIsReportedUnavailable) {
  kinemora::testing::TempDir dir;
  const fs::path input = dir.path() / "block.stl";
  geometry::write_stl_binary(input, geometry::shapes::box(geometry::Vec3(200, 40, 40)));
  const kinemora::testing::ScopedEnv ml("KINEMORA_USE_ML", "1");
  const kinemora::testing::ScopedEnv geometric_off("KINEMORA_NO_MONOSEG", "1");
  // No network in the model folder (the shipped one stays out of reach).
  const kinemora::testing::ScopedEnv no_models("KINEMORA_MODEL_DIR", (dir.path() / "no-models").string());
  const ConversionResult r = convert(input, dir.path() / "out", quick());
  int said = 0;
  for (const auto& w : r.validation_warnings) {
    if (w.rfind("[INFO] learned segmentation is unavailable", 0) != 0) continue;
    ++said;
    EXPECT_EQ(w.find("not available in this build yet"), std::string::npos) << w;
  }
  EXPECT_EQ(said, 1);
  EXPECT_EQ(link_count(r.urdf_path), 1);
}

}  // namespace
}  // namespace kinemora::pipeline
