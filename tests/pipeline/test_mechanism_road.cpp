// Coaxial collapses, gear and gripper couplings, fork-lift slides and the
// mobility count inside the conversion, and the robot descriptions they lead
// to, read back by urdfdom (CU) and MuJoCo (MJ).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <mujoco/mujoco.h>
#include <urdf_parser/urdf_parser.h>

#include "geometry/shapes.hpp"
#include "kinemora/assemble/build_robot.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/joint_builder.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

// Mass is a flat 0.1 whatever the volume, so a big box and a small one built here weigh the same.
AssemblyPart box(const std::string& name, const Triple& lo, const Triple& hi) {
  AssemblyPart p = testing::box_part({name, lo, hi});
  p.mesh.mass = 0.1;
  return p;
}

// Builds one inferred joint. A FIXED joint ignores the `source` argument and takes the
// rigid-contact one, so a caller cannot label a weld with a source meant for a moving joint. Only
// REVOLUTE gets limits; a CONTINUOUS or PRISMATIC joint leaves here without a range from this
// helper.
JointPrediction joint(const std::string& p, const std::string& c, JointKind kind, const Triple& at = {0, 0, 0},
                      const Triple& axis = {0, 0, 1}, double confidence = 0.8,
                      const std::string& source = "brep:coaxial-pair") {
  auto j = kinemora::testing::joint(p, c, kind).source(kind == JointKind::FIXED ? "brep:rigid-contact" : source)
               .confidence(confidence).at(at).axis_if_moving(axis);
  if (kind == JointKind::REVOLUTE) j.limits(-1.5, 1.5);
  return j;
}

// Runs the real derivation on hand-written joints: `passes_inferring` supplies `inferred` where
// the inference would. What comes back is the state after consolidation and the mechanism passes,
// so there may be fewer links and joints than went in, and kinds may differ.
std::pair<Parts, Joints> derive(Parts parts, const Joints& inferred) {
  PipelineOptions options;
  // The tests look up links and joints by the part names they chose, so the names must come
  // through unchanged.
  options.derivation.summarize_names = false;
  return prepare_parts_and_joints("assembly.obj", std::move(parts), options.derivation, {}, testing::passes_inferring(inferred));
}

// The URDF of the derived links, accepted by check_urdf.
fs::path write_urdf(const fs::path& dir, Parts& links, const Joints& joints) {
  auto builder = assemble::build_robot("road", links, joints, dir / "meshes", {.static_base = true});
  const fs::path urdf = dir / "road.urdf";
  write_text_atomic(urdf, builder.export_urdf());
  // EXPECT and not ASSERT, because a fatal gtest assertion needs a function returning void. A
  // rejected URDF therefore fails the test, but the path is still returned and the caller goes on
  // to parse it.
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", urdf.string()}).exit_code, 0);
  return urdf;
}

// Returns a reference into `joints`, valid only while that vector lives and is not resized. A
// missing child throws with its name, so callers need no null check.
const JointPrediction& joint_to(const Joints& joints, const std::string& child) {
  const auto it = std::find_if(joints.begin(), joints.end(), [&](const auto& j) { return j.child == child; });
  if (it == joints.end()) throw std::runtime_error("no joint to " + child);
  return *it;
}

// A part with a gear rim (its largest B-rep cylinder) about +z.
AssemblyPart gear(const std::string& name, double x, double radius) {
  AssemblyPart p = box(name, {x - radius, -radius, 0.01}, {x + radius, radius, 0.02});
  p.mesh.brep = BRepFeatures{};
  p.mesh.brep->cylinders.push_back({{x, 0, 0.01}, {0, 0, 1}, radius, 2e-3});
  // The bore makes the choice of cylinder matter: both gears have the same 0.003 bore, so a ratio
  // taken from the bores would be -1 where the rims of the test below give -0.02 / 0.03.
  p.mesh.brep->cylinders.push_back({{x, 0, 0.01}, {0, 0, 1}, 0.003, 1e-4});  // the bore
  return p;
}

TEST(MechanismRoad, GearPairAndGripperFingersBecomeMimicJoints) {
  // The rims just touch: the gear centres are 0.05 apart, which is 0.02 + 0.03. The fingers stand
  // on opposite corners of the gripper base.
  const Parts parts = {box("base", {-0.1, -0.1, 0}, {0.2, 0.1, 0.01}), gear("gear_a", 0.0, 0.02),
                       gear("gear_b", 0.05, 0.03), box("gripper_base", {0.15, -0.02, 0.01}, {0.19, 0.02, 0.05}),
                       box("finger_l", {0.15, -0.02, 0.05}, {0.16, 0.0, 0.1}),
                       box("finger_r", {0.18, 0.0, 0.05}, {0.19, 0.02, 0.1})};
  // In each pair the expected follower is both the later and the less confident joint: gear_b at
  // 0.8 after gear_a at 0.9, finger_r at 0.7 after finger_l at 0.9.
  const Joints inferred = {
      joint("base", "gear_a", JointKind::REVOLUTE, {0, 0, 0.01}, {0, 0, 1}, 0.9),
      joint("base", "gear_b", JointKind::REVOLUTE, {0.05, 0, 0.01}, {0, 0, 1}, 0.8),
      joint("base", "gripper_base", JointKind::REVOLUTE, {0.17, 0, 0.01}, {1, 0, 0}, 0.9),
      joint("gripper_base", "finger_l", JointKind::REVOLUTE, {0.155, -0.01, 0.05}, {0, 1, 0}, 0.9),
      joint("gripper_base", "finger_r", JointKind::REVOLUTE, {0.185, 0.01, 0.05}, {0, -1, 0}, 0.7),
  };
  auto [links, joints] = derive(parts, inferred);
  ASSERT_EQ(joints.size(), 5u);
  const auto& b = joint_to(joints, "gear_b");
  ASSERT_TRUE(b.mimic);
  EXPECT_EQ(b.mimic->first, "gear_a");
  // Leader radius over follower radius, negative because two outside gears on parallel axes turn
  // opposite ways: one radian of gear_a turns gear_b by about -0.667.
  EXPECT_NEAR(b.mimic->second, -0.02 / 0.03, 1e-12);
  EXPECT_EQ(b.source, "gear:mimic");
  const auto& r = joint_to(joints, "finger_r");
  EXPECT_EQ(r.mimic, std::make_pair(std::string("finger_l"), -1.0));
  // `actuated` is optional, so this also fails when it was left unset: a follower must be marked
  // as not driven.
  EXPECT_EQ(r.actuated, false);
  EXPECT_FALSE(joint_to(joints, "finger_l").mimic);
  EXPECT_FALSE(joint_to(joints, "gear_a").mimic);

  testing::TempDir dir;
  const fs::path urdf = write_urdf(dir.path(), links, joints);
  const auto model = urdf::parseURDF(read_text_file(urdf));
  ASSERT_TRUE(model);
  int mimics = 0;
  for (const auto& [name, j] : model->joints_) {
    // The derived joints name a leader by its child part, such as "gear_a", while a URDF mimic
    // must name a joint. Looking the leader up in the parsed model checks that translation.
    if (!j->mimic) continue;
    ++mimics;
    // The leader is a joint of the model and moves on its own.
    const auto leader = model->getJoint(j->mimic->joint_name);
    ASSERT_TRUE(leader) << j->mimic->joint_name;
    EXPECT_EQ(leader->type, urdf::Joint::REVOLUTE);
    EXPECT_FALSE(leader->mimic);
  }
  // Without this count the loop above would pass on a URDF that had lost its mimic tags.
  EXPECT_EQ(mimics, 2);
}

// A parallel gripper: two twin jaws in the channel of a palm, joined to it
// by nothing but rest (fixed), come out as two slides along the channel, the
// second following the first the other way; urdfdom and MuJoCo read them.
TEST(MechanismRoad, TwinJawsInAChannelBecomeASlideAndItsMirroredMimic) {
  // The floor slab of the palm. The walls below leave a gap from y = -0.01 to 0.01, exactly the
  // jaws' width, so each jaw touches both walls and is free only along x.
  AssemblyPart palm = box("palm", {-0.05, -0.02, 0.0}, {0.05, 0.02, 0.01});
  const AssemblyPart wall_a = box("palm", {-0.05, -0.02, 0.01}, {0.05, -0.01, 0.03});
  const AssemblyPart wall_b = box("palm", {-0.05, 0.01, 0.01}, {0.05, 0.02, 0.03});
  const geometry::TriMesh channel = geometry::shapes::concatenate(
      {{palm.mesh.vertices, palm.mesh.faces}, {wall_a.mesh.vertices, wall_a.mesh.faces},
       {wall_b.mesh.vertices, wall_b.mesh.faces}});
  // Only the geometry is swapped, so the walls belong to the one part "palm" and are no links of
  // their own; its name and mass stay those set for the slab.
  palm.mesh.vertices = channel.vertices;
  palm.mesh.faces = channel.faces;
  const Parts parts = {palm, box("jaw_a", {-0.02, -0.01, 0.01}, {-0.005, 0.01, 0.04}),
                       box("jaw_b", {0.005, -0.01, 0.01}, {0.02, 0.01, 0.04})};
  const auto rest = [](const std::string& c) {
    return kinemora::testing::joint("palm", c).source("geometric:fixed-default").confidence(0.5);
  };
  auto [links, joints] = derive(parts, {rest("jaw_a"), rest("jaw_b")});
  ASSERT_EQ(joints.size(), 2u);
  const auto& a = joint_to(joints, "jaw_a");
  const auto& b = joint_to(joints, "jaw_b");
  EXPECT_EQ(a.kind, JointKind::PRISMATIC);
  EXPECT_EQ(b.kind, JointKind::PRISMATIC);
  EXPECT_FALSE(a.mimic);
  // Comparing the optional with a pair also fails when there is no mimic, so no separate check is
  // needed before it.
  EXPECT_EQ(b.mimic, std::make_pair(std::string("jaw_a"), -1.0));

  testing::TempDir dir;
  const fs::path urdf = write_urdf(dir.path(), links, joints);
  const auto model = urdf::parseURDF(read_text_file(urdf));
  ASSERT_TRUE(model);
  int mimics = 0;
  for (const auto& [name, j] : model->joints_) mimics += j->mimic ? 1 : 0;
  EXPECT_EQ(mimics, 1);
  std::string error;
  mjModel* m = testing::load_in_mujoco(urdf, error);
  ASSERT_NE(m, nullptr) << error;
  int slides = 0;
  // The following jaw still counts: a mimic ties two joints together but removes neither, so
  // MuJoCo holds two slides for one degree of freedom.
  for (int j = 0; j < m->njnt; ++j) slides += m->jnt_type[j] == mjJNT_SLIDE ? 1 : 0;
  EXPECT_EQ(slides, 2);
  mj_deleteModel(m);
}

TEST(MechanismRoad, ThreeCoaxialHingesInSeriesKeepTheFirstAndTheThird) {
  const Parts parts = {box("base", {-0.05, -0.05, 0}, {0.05, 0.05, 0.02}),
                       box("upper_arm", {-0.03, -0.03, 0.02}, {0.03, 0.03, 0.12}),
                       box("bracket", {-0.03, -0.03, 0.12}, {0.03, 0.03, 0.18}),
                       box("forearm", {-0.02, -0.02, 0.18}, {0.02, 0.02, 0.3})};
  // The three axes are coaxial only within tolerance: the second points down where the others
  // point up, and the third is 1 mm off in x. A test for identical axes would miss both.
  const Joints inferred = {joint("base", "upper_arm", JointKind::REVOLUTE, {0, 0, 0.02}),
                           joint("upper_arm", "bracket", JointKind::REVOLUTE, {0, 0, 0.12}, {0, 0, -1}),
                           joint("bracket", "forearm", JointKind::REVOLUTE, {0.001, 0, 0.18})};
  auto [links, joints] = derive(parts, inferred);
  // The frozen middle hinge is merged away by the second consolidation.
  std::vector<std::string> names;
  for (const auto& l : links) names.push_back(l.mesh.name);
  EXPECT_EQ(names, (std::vector<std::string>{"base", "upper_arm", "forearm"}));
  ASSERT_EQ(joints.size(), 2u);
  EXPECT_EQ(joint_to(joints, "upper_arm").kind, JointKind::REVOLUTE);
  EXPECT_EQ(joint_to(joints, "forearm").kind, JointKind::REVOLUTE);
  // The forearm was inferred on the bracket. Once the bracket is merged into the upper arm, the
  // joint has to hang from the upper arm or it would name a link that is gone.
  EXPECT_EQ(joint_to(joints, "forearm").parent, "upper_arm");

  testing::TempDir dir;
  const fs::path urdf = write_urdf(dir.path(), links, joints);
  std::string error;
  mjModel* m = testing::load_in_mujoco(urdf, error);
  ASSERT_NE(m, nullptr) << error;
  int hinges = 0;
  for (int j = 0; j < m->njnt; ++j) hinges += m->jnt_type[j] == mjJNT_HINGE;
  EXPECT_EQ(hinges, 2);
  mj_deleteModel(m);
}

TEST(MechanismRoad, ForkLiftMastAndCarriageBecomeVerticalSlides) {
  Parts parts = {box("chassis", {-0.5, -0.3, 0.1}, {0.5, 0.3, 0.4}),
                 box("mast", {0.5, -0.2, 0.1}, {0.6, 0.2, 2.2}),
                 box("carriage", {0.6, -0.25, 0.4}, {0.65, 0.25, 0.8}),
                 box("fork_l", {0.65, -0.2, 0.4}, {1.2, -0.12, 0.45}),
                 box("fork_r", {0.65, 0.12, 0.4}, {1.2, 0.2, 0.45})};
  // Every joint of the lifting chain goes in as a weld, so the slides expected below can come only
  // from the derivation.
  Joints inferred = {joint("chassis", "mast", JointKind::FIXED), joint("mast", "carriage", JointKind::FIXED),
                     joint("carriage", "fork_l", JointKind::FIXED), joint("carriage", "fork_r", JointKind::FIXED)};
  for (const auto& [name, x, y] : std::vector<std::tuple<std::string, double, double>>{
           {"wheel_fl", 0.35, -0.4}, {"wheel_fr", 0.35, 0.4}, {"wheel_rl", -0.35, -0.4}, {"wheel_rr", -0.35, 0.4}}) {
    // The wheels reach down to z = 0 and so set the assembly's height: 2.2 with them, but 2.1
    // without, where the carriage's cap would be 1.05 instead of 1.1.
    parts.push_back(box(name, {x - 0.2, y - 0.05, 0.0}, {x + 0.2, y + 0.05, 0.4}));
    inferred.push_back(joint("chassis", name, JointKind::CONTINUOUS, {x, y, 0.2}, {0, 1, 0}, 0.9, "geom:wheel"));
  }
  // `derive` takes its parts by value and gets a copy here, so `parts` keeps its size for the
  // comparison below.
  auto [links, joints] = derive(parts, inferred);
  // Fork and lift parts survived consolidation although rigidly joined.
  EXPECT_EQ(links.size(), parts.size());
  // Travel: the chassis' 0.3 m for the mast, the mast's 2.1 m capped at half
  // the 2.2 m assembly for the carriage; the forks ride on the carriage.
  const auto& mast = joint_to(joints, "mast");
  const auto& carriage = joint_to(joints, "carriage");
  for (const auto* j : {&mast, &carriage}) {
    EXPECT_EQ(j->kind, JointKind::PRISMATIC) << j->child;
    EXPECT_EQ(j->source, "geom:fork-lift");
    ASSERT_TRUE(j->axis);
    // The sign matters, not just the direction: the limits checked below are upper ones, so
    // positive travel has to lift.
    EXPECT_NEAR((*j->axis)[2], 1.0, 1e-9);
  }
  EXPECT_NEAR(mast.limits->second, 0.3, 1e-9);
  EXPECT_NEAR(carriage.limits->second, 1.1, 1e-9);
  EXPECT_EQ(joint_to(joints, "fork_l").kind, JointKind::FIXED);

  testing::TempDir dir;
  const fs::path urdf = write_urdf(dir.path(), links, joints);
  std::string error;
  mjModel* m = testing::load_in_mujoco(urdf, error);
  ASSERT_NE(m, nullptr) << error;
  std::vector<double> uppers;
  // MuJoCo stores two numbers a joint in `jnt_range`, lower at 2j and upper at 2j + 1. The wheels
  // are hinges and are skipped.
  for (int j = 0; j < m->njnt; ++j)
    if (m->jnt_type[j] == mjJNT_SLIDE) uppers.push_back(m->jnt_range[2 * j + 1]);
  // Sorted so that the test does not rest on the order in which MuJoCo numbers the joints.
  std::sort(uppers.begin(), uppers.end());
  ASSERT_EQ(uppers.size(), 2u);
  EXPECT_NEAR(uppers[0], 0.3, 1e-9);
  EXPECT_NEAR(uppers[1], 1.1, 1e-9);
  mj_deleteModel(m);
}

// convert() with this build's services and a fixed joint reading.
ConversionResult convert_boxes(const fs::path& dir, const std::vector<testing::BoxSpec>& boxes, const Joints& tree,
                               const Joints& loops) {
  const fs::path input = testing::write_obj(dir / "mech.obj", boxes);
  Services s = default_services();
  // Only the inference is replaced; the other services stay the defaults. Tree joints and loop
  // closings go in separately, since a closing joint would give a link of the tree a second
  // parent.
  s.derive.derivation = testing::passes_inferring(tree, loops);
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.physics.validate_sim = false;
  o.output.write_zip = false;
  o.derivation.summarize_names = false;
  // The joints are written in the boxes' own coordinates, so the steps that could rescale or turn
  // the mesh are off; otherwise the pivots might no longer lie on the bars.
  o.input.normalize = false;
  o.orient.orient_up = false;
  return convert(input, dir / "out", o, s);
}

// A planar four-bar: ground, crank, coupler and rocker pinned about z; the
// rocker's pin to the ground closes the loop.
std::vector<testing::BoxSpec> four_bar_bars() {
  // The pivots form a parallelogram, 0.3 along ground and coupler and 0.1 along crank and rocker.
  // The bars are stacked in z in three layers whose faces touch.
  return {{"ground", {-0.02, -0.02, 0}, {0.32, 0.02, 0.01}},
          {"crank", {-0.01, -0.01, 0.01}, {0.01, 0.1, 0.02}},
          {"coupler", {0.0, 0.09, 0.02}, {0.3, 0.11, 0.03}},
          {"rocker", {0.29, 0.0, 0.01}, {0.31, 0.1, 0.02}}};
}

// Three joints span the four links. The coupler's axis points down, so the planar case has to
// accept parallel axes of either sense.
std::vector<JointPrediction> four_bar_tree() {
  return {joint("ground", "crank", JointKind::REVOLUTE, {0, 0, 0.01}),
          joint("crank", "coupler", JointKind::REVOLUTE, {0, 0.1, 0.02}, {0, 0, -1}),
          joint("coupler", "rocker", JointKind::REVOLUTE, {0.3, 0.1, 0.02})};
}

// The ground is the root of the tree, so this joint, with the ground as its child, can only be a
// loop.
JointPrediction four_bar_closing() {
  JointPrediction closing = joint("rocker", "ground", JointKind::REVOLUTE, {0.3, 0, 0.01});
  closing.is_loop = true;
  return closing;
}

TEST(MechanismRoad, ConvertReportsTheMobilityOfAFourBarAndAnOpenChain) {
  testing::TempDir dir;
  const ConversionResult four_bar =
      convert_boxes(dir / "four_bar", four_bar_bars(), four_bar_tree(), {four_bar_closing()});
  // The loop is cut at the coupler's pivot on the lighter of its two bars
  // (the rocker), and the linkage moves as its one crank: the other two
  // tree joints follow it, so one joint is left to drive, as the mobility says.
  ASSERT_EQ(four_bar.loop_joints.size(), 1u);
  // The input closed the loop between rocker and ground, so the cut has moved and the rocker now
  // hangs from the ground in the tree. Sets are compared because either bar may be the parent.
  EXPECT_EQ(std::set<std::string>({four_bar.loop_joints[0].parent, four_bar.loop_joints[0].child}),
            std::set<std::string>({"coupler", "rocker"}));
  ASSERT_TRUE(four_bar.report("mobility"));
  // Planar count: 3 * (4 - 1) - 2 * 4 = 1, with the loop joint among the four. The spatial count
  // would give 6 * 3 - 5 * 4 = -2, which is why the formula is checked too.
  EXPECT_EQ(*four_bar.report("mobility"), Json::parse(R"({"formula": "planar", "mobility": 1, "n_links": 4,
      "n_joints": 4, "n_loops": 1, "movable_joint_count": 1, "plausible": true})"));

  const ConversionResult chain =
      convert_boxes(dir / "chain", testing::three_box_stack(),
                    {joint("base", "column", JointKind::REVOLUTE, {0, 0, 0.02}),
                     joint("column", "arm", JointKind::REVOLUTE, {0, 0, 0.2}, {0, 1, 0})},
                    {});
  ASSERT_TRUE(chain.report("mobility"));
  // Axes along z and y share no plane of motion, so the spatial count applies: 6 * (3 - 1) - 5 * 2
  // = 2, one for each hinge.
  EXPECT_EQ(*chain.report("mobility"), Json::parse(R"({"formula": "spatial", "mobility": 2, "n_links": 3,
      "n_joints": 2, "n_loops": 0, "movable_joint_count": 2, "plausible": true})"));
}

// The lines of a written file without its date line, which every writing
// of the file changes.
std::string undated(const fs::path& file) {
  // Each kept line is written back with a newline, so a missing one at the end of the file makes
  // no difference to the comparison.
  std::istringstream text(read_text_file(file));
  std::string out;
  for (std::string line; std::getline(text, line);)
    if (line.find("Date: ") == std::string::npos) out += line + "\n";
  return out;
}

// Applying the review unedited gives back the package convert wrote: the
// loop the URDF tree cuts travels in the review, so the simulator formats
// close the four-bar after apply as they did after convert.
TEST(MechanismRoad, AnUneditedApplyWritesTheFourBarsLoopAsConvertDid) {
  testing::TempDir dir;
  ApplyServices services = default_apply_services();
  // The same stages serve both convert and apply, so a difference between the two outputs cannot
  // come from different joint readings.
  services.stages.derive.derivation = testing::passes_inferring(four_bar_tree(), {four_bar_closing()});
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.record.log_dataset = false;
  o.output.write_zip = false;
  o.output.formats = {"sdf", "usd", "mjcf"};
  o.derivation.summarize_names = false;
  o.input.normalize = false;
  o.orient.orient_up = false;
  const fs::path out = dir / "out";
  const ConversionResult converted =
      convert(testing::write_obj(dir / "mech.obj", four_bar_bars()), out, o, services.stages);
  ASSERT_EQ(converted.loop_joints.size(), 1u);
  // The texts are held in memory before apply runs, so the comparison still means something if
  // apply writes to the same paths.
  std::map<std::string, std::string> written;
  for (const char* format : {"sdf", "usd", "mjcf"}) {
    ASSERT_TRUE(converted.output(format)) << format;
    written[format] = read_text_file(*converted.output(format));
  }
  // Makes sure there is a loop to lose: if convert had written none, the equal texts below would
  // prove nothing about it.
  ASSERT_NE(written["sdf"].find("_loop\" type=\"revolute\""), std::string::npos) << written["sdf"];
  const std::string urdf = undated(converted.urdf_path);

  const ApplyResult applied = apply_review(out / "mech.review.json", std::nullopt, std::nullopt, false, services);
  EXPECT_EQ(applied.num_joints_changed, 0);
  // These three formats must match to the last character; only the URDF is compared with its date
  // line taken out.
  for (const auto& [format, text] : written) EXPECT_EQ(read_text_file(*applied.result.output(format)), text) << format;
  EXPECT_EQ(undated(applied.result.urdf_path), urdf);
  EXPECT_EQ(applied.result.loop_joints, converted.loop_joints);
  EXPECT_EQ(*applied.result.report("mobility"), *converted.report("mobility"));
  EXPECT_EQ(applied.result.validation_warnings.back(), converted.validation_warnings.back());
}

}  // namespace
}  // namespace kinemora::pipeline
