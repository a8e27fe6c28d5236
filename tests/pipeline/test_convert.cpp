/*
 * Runs whole conversions of small meshes into temporary folders and checks what lands on disk: the
 * URDF and its meshes, the review, the manifest, the dataset log and the zip. Repeated runs are
 * compared file by file after time stamps are cut out, once with the same settings and once with
 * different thread counts. Refused inputs are checked by error code and by what they leave in the
 * output folder. The later tests call the finalizing stage and its collision step directly on
 * parts built in memory; that step writes its results into the parts it is given, so cases that
 * must not affect one another start from fresh parts.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mujoco/mujoco.h>
#include <zip.h>

#include <regex>

#include "kinemora/engine/engine.hpp"
#include "kinemora/errors.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/finalize.hpp"
#include "collision/cell_solids.hpp"
#include "geometry/shapes.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

using testing::zip_names;

// Cuts out every match of the pattern, so two texts can be compared apart from a field that
// changes between runs.
std::string without(const std::string& text, const std::string& pattern) {
  return std::regex_replace(text, std::regex(pattern), "");
}

// Conversions here skip the physics sweep unless a test needs it: it is the
// slow part and has its own tests.
PipelineOptions quick() {
  PipelineOptions o;
  o.record.collect_uploads = false;
  return o;
}

TEST(Convert, EndToEndPackage) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "in" / "2 stack.obj", testing::three_box_stack());
  const fs::path out = dir / "out";
  const ConversionResult r = convert(input, out, quick());

  // The name comes from the file stem "2 stack": the space turns into an underscore, and the
  // leading digit gets "robot_" put before it.
  EXPECT_EQ(r.robot_name, "robot_2_stack");
  EXPECT_EQ(r.urdf_path, out / "robot_2_stack.urdf");
  ASSERT_TRUE(fs::is_regular_file(r.urdf_path));
  // The URDF reads back with the result's links and joints.
  const engine::Robot robot = engine::read_urdf(r.urdf_path);
  EXPECT_EQ(static_cast<int>(robot.links.size()), r.num_links);
  EXPECT_EQ(static_cast<int>(robot.joints.size()), r.num_joints);
  EXPECT_GE(r.num_links, 3);
  // This has to be an ASSERT, since the next line dereferences the report.
  ASSERT_TRUE(r.report("physics_screen"));
  EXPECT_TRUE((*r.report("physics_screen"))["available"].get<bool>()) << r.report("physics_screen")->dump();
  // It loads in MuJoCo as written, meshes and all, and every mesh it names
  // exists.
  char error[1000] = "";
  // MuJoCo returns null when loading fails and puts the reason in the buffer, which the next check
  // prints.
  mjModel* model = mj_loadXML(r.urdf_path.c_str(), nullptr, error, sizeof error);
  EXPECT_NE(model, nullptr) << error;
  if (model) mj_deleteModel(model);
  std::vector<std::string> meshes;
  for (const auto& link : robot.links)
    for (const auto& v : link.visuals)
      if (const auto* m = std::get_if<engine::Mesh>(&v.geometry)) {
        EXPECT_TRUE(fs::is_regular_file(out / m->filename)) << m->filename;
        // Zip entries are named "meshes/" plus the bare file name, so the URDF's path is rebuilt
        // in that form for the lookup further down.
        meshes.push_back("meshes/" + fs::path(m->filename).filename().string());
      }
  // Without this check, a URDF with no mesh visuals would pass the loops over meshes without
  // testing anything.
  EXPECT_FALSE(meshes.empty());
  // Review document, manifest, log line.
  const Json review = read_json_file(out / "robot_2_stack.review.json");
  EXPECT_EQ(review["robot_name"], "robot_2_stack");
  EXPECT_EQ(read_json_file(out / "robot_2_stack.provenance.json")["schema"], "kinemora.provenance/1");
  const std::string log = read_text_file(out / "dataset" / "conversions.jsonl");
  // One newline means one record. It also lets the next line parse the whole log as a single JSON
  // value.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_EQ(parse_json(log)["record_id"], "robot_2_stack");
  // The zip: the URDF, the manifest, then the meshes the URDF uses, sorted.
  const auto names = zip_names(out / "robot_2_stack.zip");
  // Guards the two fixed indices and the begin() + 2 below, which need at least the URDF and the
  // manifest to be present.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "robot_2_stack.urdf");
  EXPECT_EQ(names[1], "robot_2_stack.provenance.json");
  EXPECT_TRUE(std::is_sorted(names.begin() + 2, names.end()));
  for (const auto& m : meshes) EXPECT_NE(std::find(names.begin(), names.end(), m), names.end()) << m;
  // Every derivation pass of the road is built: no line names a missing one.
  EXPECT_EQ(std::find_if(r.validation_warnings.begin(), r.validation_warnings.end(),
                         [](const std::string& w) { return w.find("joint-derivation passes") != std::string::npos; }),
            r.validation_warnings.end());
}

// The two runs share an input but write to different folders, so an output path leaking into a
// compared file would also show up as a difference.
TEST(Convert, TwoRunsGiveTheSameFilesApartFromTimeStamps) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "arm.obj", testing::three_box_stack());
  convert(input, dir / "a", quick());
  convert(input, dir / "b", quick());
  // The class [^\n] stops the match at the end of the line, so the rest of the URDF still takes
  // part in the comparison.
  const std::string date = R"(Date: [^\n]*)";
  EXPECT_EQ(without(read_text_file(dir / "a" / "arm.urdf"), date),
            without(read_text_file(dir / "b" / "arm.urdf"), date));
  // The review is compared with nothing cut out, so it must not carry a time stamp.
  EXPECT_EQ(read_text_file(dir / "a" / "arm.review.json"), read_text_file(dir / "b" / "arm.review.json"));
  const std::string stamp = R"("generated_utc": "[^"]*")";
  EXPECT_EQ(without(read_text_file(dir / "a" / "arm.provenance.json"), stamp),
            without(read_text_file(dir / "b" / "arm.provenance.json"), stamp));
}

// The per-part stages run in parallel into per-part slots: one thread and
// many give the same package, mesh for mesh.
TEST(Convert, OneThreadAndManyGiveTheSameFiles) {
  testing::TempDir dir;
  std::vector<testing::BoxSpec> boxes;
  for (int k = 0; k < 12; ++k) {
    // Fills four columns and three rows, with k / 4 as an integer division. Block 5 starts at x =
    // 0.02, y = 0.02 and is 0.01 + 0.002 * 5 = 0.02 high. The pitch equals the block width, so
    // neighbours touch, and the heights all differ, so no two blocks have the same shape.
    const double x = 0.02 * (k % 4), y = 0.02 * (k / 4);
    boxes.push_back({"block_" + std::to_string(k), {x, y, 0.0}, {x + 0.02, y + 0.02, 0.01 + 0.002 * k}});
  }
  // A grid of blocks (many parts, many contacts) and the bundled sample (a
  // hinge and a slide, so the joint classifiers decide something).
  const std::vector<fs::path> inputs = {testing::write_obj(dir / "grid.obj", boxes),
                                        testing::examples_dir() / "sample_mechanism.obj"};
  for (const fs::path& input : inputs) {
    const std::string robot = input.stem().string();
    SCOPED_TRACE(robot);
    for (const char* threads : {"1", "8"}) {
      // Declared inside the loop so that the setting is in place before convert runs and belongs
      // to this pass only.
      const testing::ScopedEnv limit("KINEMORA_THREADS", threads);
      convert(input, dir / robot / threads, quick());
    }
    const fs::path one = dir / robot / "1", many = dir / robot / "8";
    const std::string date = R"(Date: [^\n]*)";
    EXPECT_EQ(without(read_text_file(one / (robot + ".urdf")), date),
              without(read_text_file(many / (robot + ".urdf")), date));
    EXPECT_EQ(read_text_file(one / (robot + ".review.json")), read_text_file(many / (robot + ".review.json")));
    std::size_t meshes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(one / "meshes")) {
      if (!entry.is_regular_file()) continue;
      // Keeps the path below "meshes", so files in subfolders are matched with their own twin.
      const fs::path twin = many / "meshes" / fs::relative(entry.path(), one / "meshes");
      // Compared inside EXPECT_TRUE so that a mismatch prints the path and not the contents of
      // both mesh files.
      EXPECT_TRUE(read_text_file(entry.path()) == read_text_file(twin)) << twin;
      ++meshes;
    }
    EXPECT_GE(meshes, 5u);
  }
}

TEST(Convert, BadInputGivesTypedErrorAndNoFolder) {
  testing::TempDir dir;
  dir.write("empty.stl", "");
  dir.write("part.sldprt", "x");
  dir.write("broken.stl", "solid x\nfacet normal 0 0\n");
  struct Case {
    std::string file;
    std::string code;
  };
  const std::vector<Case> cases = {{"missing.stl", "input_not_found"},
                                   {"empty.stl", "empty_input"},
                                   {"part.sldprt", "unsupported_input"},
                                   {"broken.stl", "ingest_failed"}};
  for (const auto& c : cases) {
    const fs::path out = dir / ("out_" + c.file);
    try {
      convert(dir / c.file, out, quick());
      // Reached only when convert returns normally. An exception that is not a KinemoraError
      // passes the catch below and fails the test by itself.
      ADD_FAILURE() << c.file;
    } catch (const KinemoraError& e) {
      EXPECT_EQ(e.code(), c.code) << c.file << ": " << e.message();
    }
    // These inputs must be refused before the output folder is created.
    EXPECT_FALSE(fs::exists(out)) << c.file;
  }
  PipelineOptions small = quick();
  small.input.max_parts = 2;
  const fs::path input = testing::write_obj(dir / "three.obj", testing::three_box_stack());
  // Three boxes exceed the limit of two. Unlike the cases above, this refusal leaves the output
  // folder behind, but with nothing in it.
  EXPECT_THROW(convert(input, dir / "out_three", small), InputTooLargeError);
  EXPECT_TRUE(fs::is_empty(dir / "out_three"));
}

TEST(Convert, OptionsSwitchOffSideOutputs) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "arm.obj", testing::three_box_stack());
  PipelineOptions o = quick();
  o.output.write_zip = false;
  o.output.write_provenance = false;
  o.record.write_review = false;
  o.record.log_dataset = false;
  // Each of the three characters "../" becomes an underscore, which gives "___escape".
  o.output.robot_name = "../escape";
  // The copy is compared after the call to show that convert leaves the caller's options as they
  // were.
  const PipelineOptions before = o;
  const ConversionResult r = convert(input, dir / "out", o);
  EXPECT_EQ(o, before);
  EXPECT_EQ(r.robot_name, "___escape");
  EXPECT_TRUE(fs::is_regular_file(dir / "out" / "___escape.urdf"));
  for (const char* f : {"___escape.zip", "___escape.provenance.json", "___escape.review.json", "dataset"})
    EXPECT_FALSE(fs::exists(dir / "out" / f)) << f;
  // This is where the file would land if the name were joined to the output folder unchanged.
  EXPECT_FALSE(fs::exists(dir / "escape.urdf"));
}

TEST(Finalize, SweepsAPlaceholderRevoluteAndKeepsTheWarningsAcrossReexports) {
  testing::TempDir dir;
  std::vector<AssemblyPart> parts = {testing::box_part({"base", {-0.1, -0.1, 0.0}, {0.1, 0.1, 0.05}}),
                                     testing::box_part({"lever", {-0.01, -0.01, 0.05}, {0.01, 0.2, 0.07}})};
  // No limits are set, which makes this hinge a placeholder for the sweep to fill. Its axis runs
  // along x at z = 0.06, halfway through the lever's thickness of 0.05 to 0.07, and the lever's
  // underside starts level with the top of the base.
  JointPrediction hinge;
  hinge.parent = "base";
  hinge.child = "lever";
  hinge.kind = JointKind::REVOLUTE;
  hinge.axis = Triple{1, 0, 0};
  hinge.origin_xyz = {0, 0, 0.06};
  hinge.actuated = true;
  std::vector<JointPrediction> joints = {hinge};
  FinalizeServices services;  // nothing optional: the bare build
  services.informative.at("sensors").run = [](StageContext& c) { c.result.sensors = {Json{{"link", "base"}}}; };
  PipelineOptions o;
  o.output.write_zip = false;
  // The bare services have no SDF exporter, so asking for the format must produce the warning
  // checked at the end.
  o.output.formats.insert("sdf");
  const ConversionResult r = finalize("hinge", parts, joints, dir.path(), o.finalize_options(), nullptr, nullptr, services);
  ASSERT_TRUE(r.report("physics_screen"));
  EXPECT_TRUE((*r.report("physics_screen"))["available"].get<bool>());
  ASSERT_EQ(r.joints.size(), 1u);
  // Either the sweep found a stop (filled, tagged) or the placeholder came back.
  const auto& j = r.joints[0];
  if (j.limits_source) {
    EXPECT_EQ(*j.limits_source, "sim:self-collision-sweep");
    ASSERT_TRUE(j.limits);
    EXPECT_LT(j.limits->first, j.limits->second);
  } else {
    EXPECT_FALSE(j.limits);
  }
  EXPECT_EQ(r.sensors.size(), 1u);
  EXPECT_NE(std::find(r.validation_warnings.begin(), r.validation_warnings.end(), unavailable_line("SDF export")),
            r.validation_warnings.end());
}

TEST(Finalize, CollisionOfAPartStaysClearOfLinksNoJointJoinsItTo) {
  // A U-shaped part with another link's block standing in its notch, clear of
  // the U by 5 mm: the U's one hull would take its corners in 8 mm deep.
  const auto parts_of = [] {
    // The wrist spans x from 0.035 to 0.055; with 5 mm free on both sides, the notch walls are at
    // 0.03 and 0.06.
    AssemblyPart thigh;
    thigh.mesh = geometry::shapes::as_part("thigh", testing::cell_solid(testing::u_cells(3), 0.01));
    return std::vector<AssemblyPart>{thigh, testing::box_part({"wrist", {0.035, 0.035, 0.008}, {0.055, 0.075, 0.022}}),
                                     testing::box_part({"hip", {0.0, -0.05, 0.0}, {0.09, 0.0, 0.03}})};
  };
  const auto hinge = [](const std::string& parent, const std::string& child) {
    JointPrediction j;
    j.parent = parent;
    j.child = child;
    j.kind = JointKind::REVOLUTE;
    return j;
  };
  PipelineOptions o;
  testing::TempDir dir;
  std::vector<AssemblyPart> apart = parts_of();
  // Thigh and wrist both hang from the hip and share no joint, so the thigh's collision shape has
  // to keep clear of the wrist and is split into at least two pieces.
  const std::vector<JointPrediction> chain = {hinge("hip", "thigh"), hinge("hip", "wrist")};
  make_collision_geometry(apart, dir / "apart", o.finalize_options(), "", &chain);
  EXPECT_GE(apart[0].mesh.collision_paths.size(), 2u);
  // The block the thigh turns on is its own joint's business, as a
  // self-collision check skips a joint's two links; without joints, no check.
  std::vector<AssemblyPart> joined = parts_of(), none = parts_of();
  // Here a joint links thigh and wrist directly, so the overlap is ignored and one hull is enough.
  const std::vector<JointPrediction> held = {hinge("hip", "thigh"), hinge("thigh", "wrist")};
  make_collision_geometry(joined, dir / "joined", o.finalize_options(), "", &held);
  make_collision_geometry(none, dir / "none", o.finalize_options());
  EXPECT_EQ(joined[0].mesh.collision_paths.size(), 1u);
  EXPECT_EQ(none[0].mesh.collision_paths.size(), 1u);
}

TEST(Finalize, FailedCollisionFallsBackToABoxAndSaysSo) {
  testing::TempDir dir;
  // Face indices past the vertex list make every collision generator refuse
  // the mesh; the box only needs the vertices.
  std::vector<AssemblyPart> parts = {testing::box_part({"boxy", {0, 0, 0}, {1, 2, 3}}),
                                     testing::box_part({"sheet", {0, 0, 0}, {1, 1, 0}}),
                                     testing::box_part({"fine", {0, 0, 0}, {1, 1, 1}})};
  // The first two parts get the bad index. The sheet also has no thickness, so even the fallback
  // box fails for it.
  parts[0].mesh.faces(0, 0) = 99;
  parts[1].mesh.faces(0, 0) = 99;
  PipelineOptions o;
  o.collision.collision_primitive = true;
  const auto warnings = make_collision_geometry(parts, dir / "meshes", o.finalize_options());
  // The warnings follow the order of the parts, and the intact third part adds none.
  ASSERT_EQ(warnings.size(), 2u);
  // Searching backwards from position 0 can only match at the start, so this is a test for a
  // prefix.
  EXPECT_EQ(warnings[0].rfind("[WARNING] collision for 'boxy' failed (", 0), 0u) << warnings[0];
  EXPECT_NE(warnings[0].find("); used a bounding-box proxy."), std::string::npos);
  EXPECT_NE(warnings[1].find("no bounding box could be made"), std::string::npos) << warnings[1];
  ASSERT_EQ(parts[0].mesh.collision_primitives.size(), 1u);
  EXPECT_EQ(parts[0].mesh.collision_primitives[0].dims, (std::vector<double>{1, 2, 3}));
  EXPECT_TRUE(parts[1].mesh.collision_primitives.empty());
  EXPECT_FALSE(parts[2].mesh.collision_primitives.empty());
  // With partial results switched off, the same bad mesh must raise an error where it got a box
  // before. The box from the first call is cleared so that it cannot carry over.
  o.collision.partial_on_collision_error = false;
  parts[0].mesh.collision_primitives.clear();
  EXPECT_THROW(make_collision_geometry(parts, dir / "meshes", o.finalize_options()), std::exception);
  EXPECT_EQ(error_type_name(IngestFailedError("x")), "IngestFailedError");
}

}  // namespace
}  // namespace kinemora::pipeline
