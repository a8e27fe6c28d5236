#include <gtest/gtest.h>
#include <zip.h>

#include <mujoco/mujoco.h>

#include "kinemora/fs.hpp"
#include "kinemora/joints/closing_side.hpp"
#include "kinemora/pipeline/finalize.hpp"
#include "kinemora/pipeline/sim_limits.hpp"
#include "kinemora/pipeline/writers.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/joint_builder.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

using testing::zip_names;

// Writers that leave small files, one that fails, and informative services,
// so the wiring of the format stages can be seen.
FinalizeServices fake_services(std::vector<std::string>& calls) {
  FinalizeServices s;
  s.exporters.at("ros2").write = [&](StageContext& c) -> std::optional<Path> {
    calls.push_back("ros2");
    const Path root = c.out_dir / (c.robot_name + "_description");
    fs::create_directories(root / "urdf");
    fs::copy_file(c.urdf_path, root / "urdf" / c.urdf_path.filename(), fs::copy_options::overwrite_existing);
    return root;
  };
  s.exporters.at("moveit").write = [&](StageContext& c) -> std::optional<Path> {
    calls.push_back(c.description_urdf_text() ? "moveit+urdf" : "moveit");
    return std::nullopt;  // nothing movable to plan for
  };
  s.exporters.at("sdf").write = [&](StageContext& c) -> std::optional<Path> {
    calls.push_back("sdf");
    write_text_atomic(c.target, "<sdf/>");
    return c.target;
  };
  s.exporters.at("mjcf").write = [&](StageContext&) -> std::optional<Path> {
    throw std::runtime_error("compiler said no");
  };
  s.informative.at("roundtrip").run = roundtrip_stage([&](const ConversionResult&, const Path&) {
    return Json{{"ok", false}, {"notes", {"sdf: 2 links", "urdf: 3 links"}}};
  });
  s.informative.at("simspec").run = simspec_stage([](const Parts&, const Joints&) {
    return Json{{"schema", "kinemora.simspec/1"}, {"links", Json::array()}};
  });
  s.informative.at("roles").run = roles_stage([](const Joints&) {
    return Json{{"roles", Json::object()}, {"intent", Json::object()}, {"n_roles", 0}};
  });
  return s;
}

TEST(FinalizeFormats, WritersChecksAndPackageFollowTheOptions) {
  testing::TempDir dir;
  std::vector<AssemblyPart> parts;
  for (const auto& b : testing::three_box_stack()) parts.push_back(testing::box_part(b));
  std::vector<JointPrediction> joints(2);
  joints[0].parent = "base";
  joints[0].child = "column";
  joints[1].parent = "column";
  joints[1].child = "arm";
  // Left by an earlier run: must stay out of the package.
  dir.write("r.mjcf.xml", "<old/>");
  dir.write("r_moveit_config/old.yaml", "x");

  std::vector<std::string> calls;
  PipelineOptions o;
  o.physics.validate_sim = false;
  o.output.export_moveit = true;
  o.output.formats = {"world", "mjcf"};
  o.derivation.robot_class = "  robot arm ";
  const ConversionResult r = finalize("r", parts, joints, dir.path(), o.finalize_options(), nullptr, nullptr, fake_services(calls));

  EXPECT_EQ(calls, (std::vector<std::string>{"ros2", "moveit+urdf", "sdf"}));
  EXPECT_EQ(r.output("ros2"), dir / "r_description");
  EXPECT_FALSE(r.output("moveit"));
  EXPECT_EQ(r.output("sdf"), dir / "r.sdf");
  EXPECT_FALSE(r.output("world"));
  const auto& w = r.validation_warnings;
  const auto has = [&](const std::string& line) { return std::find(w.begin(), w.end(), line) != w.end(); };
  EXPECT_TRUE(has(unavailable_line("Gazebo world export")));
  EXPECT_TRUE(has("[WARNING] MJCF export failed: compiler said no"));
  EXPECT_TRUE(has("[WARNING] export round-trip inconsistency: sdf: 2 links; urdf: 3 links"));
  // Preview spec: one compact line, not packed.
  EXPECT_EQ(read_text_file(dir / "r.simspec.json"), R"({"schema": "kinemora.simspec/1", "links": []})");
  // The user's class is taken verbatim.
  ASSERT_TRUE(r.report("roles"));
  EXPECT_EQ((*r.report("roles"))["robot_class"], "  robot arm ");
  EXPECT_EQ((*r.report("roles"))["robot_class_source"], "user");
  EXPECT_FALSE(r.report("roles")->contains("robot_class_confidence"));

  const auto names = zip_names(dir / "r.zip");
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(names[0], "r.urdf");
  EXPECT_EQ(names[1], "r.sdf");
  EXPECT_EQ(names[2], "r.provenance.json");
  EXPECT_NE(std::find(names.begin(), names.end(), "r_description/urdf/r.urdf"), names.end());
  for (const auto& n : names) {
    EXPECT_EQ(n.find("mjcf"), std::string::npos) << n;
    EXPECT_EQ(n.find("moveit"), std::string::npos) << n;
    EXPECT_EQ(n.find("simspec"), std::string::npos) << n;
  }
}

// What finalize decides (the welded base, the MoveIt choice, the formats a
// default MoveIt robot adds) reaches the writers in its plan; the options
// they see are the ones given.
TEST(FinalizeFormats, DecisionsReachTheWritersInThePlanNotTheOptions) {
  testing::TempDir dir;
  std::vector<AssemblyPart> parts;
  for (const auto& b : testing::three_box_stack()) parts.push_back(testing::box_part(b));
  std::vector<JointPrediction> joints(2);
  joints[0].parent = "base";
  joints[0].child = "column";
  joints[1].parent = "column";
  joints[1].child = "arm";
  for (auto& j : joints) {
    j.kind = JointKind::REVOLUTE;
    j.axis = {0, 0, 1};
  }
  PipelineOptions o;
  o.physics.validate_sim = false;
  o.output.formats = {"sdf"};
  o.derivation.robot_class = "robot arm";
  const FinalizeOptions given = o.finalize_options();
  std::optional<FinalizePlan> plan;
  std::optional<FinalizeOptions> seen;
  FinalizeServices s;
  s.exporters.at("sdf").write = [&](StageContext& c) -> std::optional<Path> {
    plan = c.plan;
    seen = c.options;
    return std::nullopt;
  };
  finalize("r", parts, joints, dir.path(), given, nullptr, nullptr, s);
  ASSERT_TRUE(plan && seen);
  EXPECT_TRUE(plan->static_base);
  EXPECT_TRUE(plan->export_moveit);
  EXPECT_EQ(plan->formats, (std::set<std::string>{"ros2", "sdf"}));
  EXPECT_EQ(*seen, given);
  EXPECT_FALSE(seen->physics.static_base.has_value());
  EXPECT_FALSE(seen->output.export_moveit.has_value());
}

TEST(FinalizeFormats, BuildWritesTheSdfModelAndWorld) {
  testing::TempDir dir;
  std::vector<AssemblyPart> parts = testing::four_bar_parts();
  parts.push_back(testing::box_part({"loose", {1, 1, 0}, {1.1, 1.1, 0.1}}));
  std::vector<JointPrediction> joints = testing::four_bar_joints();
  const std::vector<JointPrediction> loops = {testing::four_bar_loop()};
  PipelineOptions o;
  o.physics.validate_sim = false;
  o.output.write_zip = false;
  o.output.formats.insert("world");  // asks for the model too
  const ConversionResult r = finalize("r", parts, joints, dir.path(), o.finalize_options(), &loops);

  EXPECT_EQ(r.output("sdf"), dir / "r.sdf");
  EXPECT_EQ(r.output("world"), dir / "r.world.sdf");
  const std::string model = read_text_file(dir / "r.sdf");
  EXPECT_NE(model.find("<joint name=\"j_rocker_loop\" type=\"revolute\">"), std::string::npos);
  const std::string world = read_text_file(dir / "r.world.sdf");
  EXPECT_NE(world.find("    <model name=\"r\">\n      <link name=\"base\">"), std::string::npos);
  const auto& w = r.validation_warnings;
  const auto has = [&](const std::string& line) { return std::find(w.begin(), w.end(), line) != w.end(); };
  EXPECT_FALSE(has(unavailable_line("SDF export")));
  EXPECT_FALSE(has(unavailable_line("Gazebo world export")));
  // The URDF hangs the unjoined part from the root; the SDF leaves it out and says so.
  EXPECT_TRUE(has("[WARNING] SDF export: 1 part(s) not connected to the root link 'base' were left out of the SDF "
                  "model: 'loose'"));
}

// A link the URDF draws as several visuals (one per CAD solid merged into it)
// gets one visual file of the SDF's own; the zip carries it, so every mesh
// the zipped SDF and world name is in the zip.
TEST(FinalizeFormats, TheZipHoldsEveryMeshTheSdfNames) {
  testing::TempDir dir;
  std::vector<AssemblyPart> parts = testing::four_bar_parts();
  PartMesh& merged = parts.back().mesh;
  merged.visual_components = {{"solid_a", merged.vertices, merged.faces, std::nullopt},
                              {"solid_b", merged.vertices, merged.faces, std::nullopt}};
  std::vector<JointPrediction> joints = testing::four_bar_joints();
  PipelineOptions o;
  o.physics.validate_sim = false;
  o.output.formats = {"sdf", "world"};
  const ConversionResult r = finalize("r", parts, joints, dir.path(), o.finalize_options());

  const auto names = zip_names(dir / "r.zip");
  int uris = 0;
  for (const char* file : {"r.sdf", "r.world.sdf"}) {
    const std::string text = read_text_file(dir / file);
    for (auto at = text.find("<uri>"); at != std::string::npos; at = text.find("<uri>", at + 1)) {
      const std::string uri = text.substr(at + 5, text.find("</uri>", at) - at - 5);
      ++uris;
      EXPECT_NE(std::find(names.begin(), names.end(), uri), names.end()) << file << " names " << uri;
    }
  }
  EXPECT_EQ(uris, 2 * static_cast<int>(parts.size()) * 2);  // a visual and a collision per link, in both files
}

// The build's own MJCF, USD and Drake writers through finalize: a mesh robot
// whose MJCF MuJoCo loads with every movable joint and the loop constraint.
// An arm drawn hanging against the leg beside it: no joint joins the two,
// yet they touch in the home pose, so the MoveIt package's SRDF disables
// their pair, or MoveIt would find the robot in self-collision at the start.
TEST(FinalizeFormats, TheSrdfDisablesTheLinksTouchingAtHome) {
  testing::TempDir dir;
  std::vector<AssemblyPart> parts;
  for (const testing::BoxSpec& b : std::vector<testing::BoxSpec>{{"body", {-0.1, -0.1, 0.5}, {0.1, 0.1, 0.8}},
                                                                  {"leg", {0.0, -0.03, 0.0}, {0.06, 0.03, 0.5}},
                                                                  {"arm", {0.05, -0.03, 0.2}, {0.11, 0.03, 0.5}}})
    parts.push_back(testing::box_part(b));
  std::vector<JointPrediction> joints;
  for (const auto& [child, x] : {std::pair{"leg", 0.03}, std::pair{"arm", 0.08}})
    joints.push_back(testing::joint("body", child, JointKind::REVOLUTE)
                         .axis(Triple{0, 1, 0})
                         .at({x, 0, 0.5})
                         .limits(-1.0, 1.0)
                         .limits_source("human"));
  PipelineOptions o;
  o.physics.validate_sim = false;
  o.physics.static_base = true;
  o.output.write_zip = false;
  o.output.export_moveit = true;
  const ConversionResult r = finalize("r", parts, joints, dir.path(), o.finalize_options());
  const std::string srdf = read_text_file(dir / "r_moveit_config/config/r.srdf");
  EXPECT_NE(srdf.find("  <disable_collisions link1=\"body\" link2=\"arm\" reason=\"Adjacent\" />\n"
                      "  <!-- Links in contact in the home pose -->\n"
                      "  <disable_collisions link1=\"arm\" link2=\"leg\" reason=\"Default\" />\n</robot>"),
            std::string::npos)
      << srdf;
  for (const auto& line : r.validation_warnings) EXPECT_EQ(line.find("MoveIt SRDF"), std::string::npos) << line;
}

TEST(FinalizeFormats, BuildWritesMjcfUsdAndDrake) {
  testing::TempDir dir;
  std::vector<AssemblyPart> parts = testing::four_bar_parts();
  std::vector<JointPrediction> joints = testing::four_bar_joints();
  const std::vector<JointPrediction> loops = {testing::four_bar_loop()};
  PipelineOptions o;
  o.physics.validate_sim = false;
  o.output.formats = {"usd", "mjcf", "drake"};
  o.physics.static_base = true;
  const ConversionResult r = finalize("r", parts, joints, dir.path(), o.finalize_options(), &loops);

  for (const auto& line : r.validation_warnings) EXPECT_EQ(line.find("export"), std::string::npos) << line;
  ASSERT_EQ(r.output("mjcf"), dir / "r.mjcf.xml");
  EXPECT_EQ(r.output("usd"), dir / "r.usd");
  EXPECT_EQ(r.output("drake"), dir / "r.dmd.yaml");
  char err[1000] = {};
  mjModel* m = mj_loadXML(r.output("mjcf")->c_str(), nullptr, err, sizeof err);
  ASSERT_NE(m, nullptr) << err;
  EXPECT_EQ(m->njnt, 3);
  EXPECT_EQ(m->neq, 1);
  EXPECT_GT(m->nmesh, 0);
  mj_deleteModel(m);
  // Drake welds the base through the URDF's "world" link; the directives add the model alone.
  EXPECT_NE(read_text_file(r.urdf_path).find("<parent link=\"world\" />"), std::string::npos);
  EXPECT_NE(read_text_file(dir / "r.dmd.yaml").find("      name: r\n      file: \"r.urdf\"\n"), std::string::npos);
  EXPECT_EQ(read_text_file(dir / "r.dmd.yaml").find("add_weld"), std::string::npos);
  EXPECT_NE(read_text_file(dir / "r.usd").find("def PhysicsRevoluteJoint \"j_rocker_loop\""), std::string::npos);
  const auto names = zip_names(dir / "r.zip");
  for (const char* want : {"r.mjcf.xml", "r.usd", "r.dmd.yaml"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
}

}  // namespace
}  // namespace kinemora::pipeline

namespace kinemora::pipeline {
namespace {

// Every <inertial> block of a URDF, in order.
std::vector<std::string> inertials_of(const std::string& urdf) {
  std::vector<std::string> blocks;
  for (std::size_t at = urdf.find("<inertial>"); at != std::string::npos; at = urdf.find("<inertial>", at + 1))
    blocks.push_back(urdf.substr(at, urdf.find("</inertial>", at) - at));
  return blocks;
}

// The physics screen writes the model again after widening the revolute
// joint's open range and after settling its limits; the parts are the same,
// so every link keeps the inertial of a single export, on one thread and on
// many.
TEST(FinalizeExports, ThePhysicsScreensReexportsKeepEveryLinksInertial) {
  testing::TempDir dir;
  PipelineOptions o;
  o.output.write_zip = false;
  o.physics.validate_sim = false;
  Parts parts = testing::three_box_stack_parts();
  Joints joints = testing::three_box_stack_joints();
  const ConversionResult once =
      finalize("r", parts, joints, dir / "once", o.finalize_options(), nullptr, nullptr, FinalizeServices{});
  const std::vector<std::string> expected = inertials_of(read_text_file(once.urdf_path));
  ASSERT_GE(expected.size(), 3u);
  o.physics.validate_sim = true;
  for (const char* threads : {"1", "8"}) {
    const testing::ScopedEnv limit("KINEMORA_THREADS", threads);
    Parts screened_parts = testing::three_box_stack_parts();
    Joints screened_joints = testing::three_box_stack_joints();
    const ConversionResult screened =
        finalize("r", screened_parts, screened_joints, dir / threads, o.finalize_options(), nullptr, nullptr,
                 FinalizeServices{});
    ASSERT_TRUE(screened.report("physics_screen")) << threads;
    EXPECT_EQ(inertials_of(read_text_file(screened.urdf_path)), expected) << threads;
  }
}

// A corpus prior the physics screen already clamped is its finding: the
// sweep steps through the range it is given, so screening the narrowed range
// again (as an unedited apply hands it in) narrows it by another step. Only a
// prior not yet clamped is swept.
TEST(FinalizeExports, ThePhysicsScreenSweepsACorpusPriorOnlyUntilItIsClamped) {
  PipelineOptions o;
  o.output.write_zip = false;
  for (const bool clamped : {false, true}) {
    SCOPED_TRACE(clamped);
    testing::TempDir dir;
    Parts parts = testing::three_box_stack_parts();
    Joints joints = testing::three_box_stack_joints();
    joints[0].limits = {{-1.0, 1.0}};
    const std::string source = std::string("corpus:motion(class)") + (clamped ? kClampSuffix : "");
    joints[0].limits_source = source;
    const ConversionResult r =
        finalize("r", parts, joints, dir.path(), o.finalize_options(), nullptr, nullptr, FinalizeServices{});
    const Json* screen = r.report("physics_screen");
    ASSERT_TRUE(screen && screen->at("available") == true);
    const Json* column = nullptr;
    for (const Json& result : screen->at("results"))
      if (result.at("child") == "column") column = &result;
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->at("suggested_limits").is_null(), clamped) << column->dump();
    EXPECT_EQ(r.joints[0].limits, (std::pair{-1.0, 1.0}));  // the turn about z meets nothing
    EXPECT_EQ(r.joints[0].limits_source, source);
  }
}

// A knee: the shank hangs from the thigh on a hinge about y, and a stop
// welded to the thigh stands in front of it (+x), its near face at `stop_x`:
// at 0.02, 5 mm from the shank, turning the knee negative swings the shank
// into the stop within a few degrees; at 0.16 only after about 60 degrees.
// Turning it positive meets nothing. The knee carries the one-sided corpus
// prior `prior`; with `foot`, a foot hangs from the shank on a hinge that
// mimics the knee.
std::pair<Parts, Joints> stopped_knee(std::pair<double, double> prior, bool foot, double stop_x = 0.02) {
  Parts parts;
  for (const testing::BoxSpec& b :
       std::vector<testing::BoxSpec>{{"thigh", {-0.02, -0.02, 0.2}, {0.02, 0.02, 0.4}},
                                     {"shank", {-0.015, -0.015, 0.02}, {0.015, 0.015, 0.19}},
                                     {"stop", {stop_x, -0.015, 0.1}, {stop_x + 0.02, 0.015, 0.18}}})
    parts.push_back(testing::box_part(b));
  Joints joints = {testing::joint("thigh", "shank", JointKind::REVOLUTE)
                       .axis(Triple{0, 1, 0})
                       .at({0, 0, 0.2})
                       .limits(prior)
                       .limits_source("corpus:motion(token)"),
                   testing::joint("thigh", "stop", JointKind::FIXED)};
  if (foot) {
    parts.push_back(testing::box_part({"foot", {-0.015, -0.015, 0.0}, {0.05, 0.015, 0.015}}));
    JointPrediction ankle = testing::joint("shank", "foot", JointKind::REVOLUTE)
                                .axis(Triple{0, 1, 0})
                                .at({0, 0, 0.0175})
                                .limits(-1.2, 1.2)
                                .limits_source("human");
    ankle.mimic = std::pair{std::string("shank"), 1.0};
    joints.push_back(ankle);
  }
  return {std::move(parts), std::move(joints)};
}

// A one-sided corpus prior says which way a knee bends in the frames of the
// robots it was learned from, and this knee's axis may point the other way.
// The screen sweeps both sides and puts the range on the side the knee is
// free to turn to, also when the stop is met only late in the prior's travel
// (the knee cannot reach its borrowed bound that way, and nothing stops it
// the other way); a prior already there is kept. A knee that a mimicking
// joint couples to a linkage is clamped on its blocked side as before.
TEST(FinalizeExports, ThePhysicsScreenPutsAOneSidedPriorOnTheFreeSide) {
  PipelineOptions o;
  o.output.write_zip = false;
  const std::string prior = "corpus:motion(token)";
  struct Case {
    const char* what;
    std::pair<double, double> prior;
    bool foot;
    std::string source;
    double stop_x = 0.02;
  };
  for (const Case& c : std::vector<Case>{{"blocked side", {-1.2, 0.0}, false, prior + kFreeSideSuffix},
                                         {"blocked late", {-1.2, 0.0}, false, prior + kFreeSideSuffix, 0.16},
                                         {"free side", {0.0, 1.2}, false, prior},
                                         {"coupled", {-1.2, 0.0}, true, prior + kClampSuffix}}) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    auto [parts, joints] = stopped_knee(c.prior, c.foot, c.stop_x);
    const ConversionResult r =
        finalize("r", parts, joints, dir.path(), o.finalize_options(), nullptr, nullptr, FinalizeServices{});
    ASSERT_TRUE(r.report("physics_screen") && r.report("physics_screen")->at("available") == true);
    ASSERT_TRUE(r.joints[0].limits);
    EXPECT_EQ(r.joints[0].limits_source, c.source);
    if (c.foot) {
      EXPECT_EQ(r.joints[0].limits->second, 0.0);
      EXPECT_GT(r.joints[0].limits->first, -0.3);  // the stop is met within a few degrees
    } else {
      EXPECT_EQ(r.joints[0].limits, (std::pair{0.0, 1.2}));
    }
  }
}

// A finger drawn open meets the other fingers closing and nothing opening, so
// a prior whose side the geometry already read (a finger's closing side, the
// free side of a hinge drawn against its stop) is not swept on both sides: it
// keeps that side and is only clamped there. One a mimic couples to a
// linkage is not clamped either: swept alone it meets the linkage's own
// links, which never let it get there.
TEST(FinalizeExports, APriorWhoseSideTheGeometryReadKeepsThatSide) {
  PipelineOptions o;
  o.output.write_zip = false;
  for (const char* suffix : {joints::kClosingSideSuffix, joints::kHingeStopSuffix})
    for (const bool coupled : {false, true}) {
      SCOPED_TRACE(std::string(suffix) + (coupled ? " coupled" : ""));
      const std::string read = std::string("corpus:motion(token)") + suffix;
      testing::TempDir dir;
      auto [parts, joints] = stopped_knee({-1.2, 0.0}, coupled);
      joints[0].limits_source = read;
      const ConversionResult r =
          finalize("r", parts, joints, dir.path(), o.finalize_options(), nullptr, nullptr, FinalizeServices{});
      ASSERT_TRUE(r.report("physics_screen") && r.report("physics_screen")->at("available") == true);
      ASSERT_TRUE(r.joints[0].limits);
      if (coupled) {
        EXPECT_EQ(r.joints[0].limits, (std::pair{-1.2, 0.0}));
        EXPECT_EQ(r.joints[0].limits_source, read);
      } else {
        EXPECT_EQ(r.joints[0].limits->second, 0.0);
        EXPECT_GT(r.joints[0].limits->first, -0.3);  // the stop is met within a few degrees
        EXPECT_EQ(r.joints[0].limits_source, read + kClampSuffix);
      }
    }
}

}  // namespace
}  // namespace kinemora::pipeline

namespace kinemora::pipeline {
namespace {

// A loop contact between two parts of one rigid body, or beside a joint the
// tree already has (here across a fixed joint), or across two hinges of the
// tree closes no chain that still moves: the simulator formats leave it out,
// so it neither welds the body again nor pins a second pivot that holds the
// joints still. The loop that closes the four-bar stays.
TEST(FinalizeFormats, SimulatorFormatsKeepOnlyLoopsThatCloseAChain) {
  testing::TempDir dir;
  std::vector<AssemblyPart> parts = testing::four_bar_parts();
  parts.push_back(testing::box_part({"cap", {-0.01, -0.02, 0.14}, {0.01, 0.02, 0.16}}));
  parts.push_back(testing::box_part({"plate", {-0.1, -0.1, -0.02}, {0.1, 0.1, 0.0}}));
  std::vector<JointPrediction> joints = testing::four_bar_joints();
  JointPrediction cap;  // fixed on the coupler
  cap.parent = "coupler";
  cap.child = "cap";
  cap.origin_xyz = {0, 0, 0.14};
  JointPrediction plate;  // fixed under the base
  plate.parent = "base";
  plate.child = "plate";
  joints.push_back(cap);
  joints.push_back(plate);
  const auto loop_of = [](const std::string& parent, const std::string& child, const Triple& at) {
    JointPrediction j = testing::joint(parent, child, JointKind::REVOLUTE).axis(Triple{1, 0, 0}).at(at);
    j.is_loop = true;
    return j;
  };
  const std::vector<JointPrediction> loops = {
      loop_of("plate", "base", {0.05, 0, 0}),         // one rigid body
      loop_of("crank", "cap", {0, -0.04, 0.14}),      // the coupler's hinge again, through the cap's fixed joint
      loop_of("base", "coupler", {0, 0, 0.1}),        // across the crank's two hinges
      loop_of("plate", "rocker", {0, 0.05, 0.02}),    // closes the four-bar
  };
  EXPECT_EQ(closing_loops(joints, loops).size(), 1u);
  PipelineOptions o;
  o.physics.validate_sim = false;
  o.output.write_zip = false;
  o.output.formats = {"sdf", "usd", "mjcf"};
  o.output.verify_roundtrip = true;
  o.physics.static_base = true;
  const ConversionResult r = finalize("r", parts, joints, dir.path(), o.finalize_options(), &loops);

  const std::string sdf = read_text_file(dir / "r.sdf");
  const std::string usd = read_text_file(dir / "r.usd");
  for (const std::string* text : {&sdf, &usd}) {
    EXPECT_NE(text->find("\"j_rocker_loop\""), std::string::npos);
    for (const char* dropped : {"j_base_loop", "j_cap_loop", "j_coupler_loop"})
      EXPECT_EQ(text->find(dropped), std::string::npos) << dropped;
  }
  ASSERT_TRUE(r.output("mjcf"));
  char err[1000] = {};
  mjModel* m = mj_loadXML(r.output("mjcf")->c_str(), nullptr, err, sizeof err);
  ASSERT_NE(m, nullptr) << err;
  EXPECT_EQ(m->neq, 1);
  mj_deleteModel(m);
  // The round trip counts the loops the SDF holds.
  const Json* rt = r.report("roundtrip");
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(rt->at("ok"), true) << rt->dump();
}


// The freedom count of each loop's own cycle: parallel hinges with slides
// square to them (and any ball) count in the plane, anything else in space.
TEST(FinalizeFormats, ClosingLoopsCountEachCycleInThePlaneOrInSpace) {
  struct Case {
    const char* name;
    Triple crank_axis;
    JointKind loop_kind;
    Triple loop_axis;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"planar four-bar", {1, 0, 0}, JointKind::REVOLUTE, {1, 0, 0}, true},
      {"slider in the plane", {1, 0, 0}, JointKind::PRISMATIC, {0, 1, 0}, true},
      {"slider across the plane", {1, 0, 0}, JointKind::PRISMATIC, {1, 0, 0}, false},
      {"one hinge crossing the others", {0, 1, 0}, JointKind::REVOLUTE, {1, 0, 0}, false},
      {"ball end of the four-bar", {1, 0, 0}, JointKind::SPHERICAL, {1, 0, 0}, true},
  };
  for (const Case& c : cases) {
    std::vector<JointPrediction> joints = testing::four_bar_joints();
    joints[0].axis = c.crank_axis;
    JointPrediction loop = testing::four_bar_loop();
    loop.kind = c.loop_kind;
    loop.axis = c.loop_axis;
    EXPECT_EQ(closing_loops(joints, {loop}).size(), c.kept ? 1u : 0u) << c.name;
  }
}

}  // namespace
}  // namespace kinemora::pipeline
