// The ROS 2 description package on the conversion road: finalize writes it
// when asked (or when MoveIt is wanted), its URDF copy is read by urdfdom,
// MuJoCo (meshes resolved the way ROS resolves package://) and sdformat.
#include <gtest/gtest.h>

#include <set>

#include <mujoco/mujoco.h>

#include "kinemora/fs.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/finalize.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

#ifdef KINEMORA_HAVE_SDFORMAT
#include <sdf/sdf.hh>
#endif

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;

// A conversion that writes the ROS 2 description package and no MoveIt
// config, quickly: no simulation check, no upload corpus.
PipelineOptions ros2_package_only() {
  PipelineOptions o;
  o.record.collect_uploads = false;
  o.physics.validate_sim = false;
  o.output.formats.insert("ros2");
  o.output.export_moveit = false;
  return o;
}

bool mentions_unavailable_package(const ConversionResult& r) {
  for (const auto& line : r.validation_warnings)
    if (line == unavailable_line("ROS 2 description package")) return true;
  return false;
}

TEST(Ros2DescriptionRoad, ConvertWritesAndZipsThePackage) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "in" / "Stack Bot.obj", testing::three_box_stack());
  const PipelineOptions o = ros2_package_only();
  const ConversionResult r = convert(input, dir / "out", o);
  EXPECT_FALSE(mentions_unavailable_package(r));
  // "Stack_Bot" becomes the package name stack_bot_description.
  ASSERT_EQ(r.output("ros2"), dir / "out" / "stack_bot_description");
  const fs::path copy = *r.output("ros2") / "urdf" / r.urdf_path.filename();
  ASSERT_TRUE(fs::is_regular_file(copy));
  EXPECT_NE(read_text_file(copy).find("package://stack_bot_description/meshes/"), std::string::npos);
  const auto names = testing::zip_names(dir / "out" / (r.robot_name + ".zip"));
  EXPECT_NE(std::find(names.begin(), names.end(), "stack_bot_description/package.xml"), names.end());
}

// The output's mesh folder also holds files the URDF does not name (another
// format's visuals, an earlier run's meshes): applying the unedited review
// writes the package the conversion wrote, and a mesh the person put into
// the package stays.
TEST(Ros2DescriptionRoad, ApplyingTheReviewWritesTheConvertedPackagesMeshes) {
  testing::TempDir dir;
  const fs::path input = testing::write_obj(dir / "in" / "stack.obj", testing::three_box_stack());
  const PipelineOptions o = ros2_package_only();
  const fs::path out = dir / "out";
  make_directories(out / "meshes");
  write_text_atomic(out / "meshes" / "earlier_run_visual.stl", "solid x\nendsolid x\n");
  const ConversionResult r = convert(input, out, o);
  ASSERT_TRUE(r.output("ros2"));
  const fs::path package_meshes = *r.output("ros2") / "meshes";
  const auto files = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(package_meshes)) names.insert(e.path().filename().string());
    return names;
  };
  std::set<std::string> converted = files();
  ASSERT_FALSE(converted.empty());
  EXPECT_FALSE(converted.count("earlier_run_visual.stl"));
  const std::string urdf = read_text_file(*r.output("ros2") / "urdf" / r.urdf_path.filename());
  for (const auto& name : converted) EXPECT_NE(urdf.find("/meshes/" + name), std::string::npos) << name;

  write_text_atomic(out / "meshes" / "other_format_visual.stl", "solid x\nendsolid x\n");
  write_text_atomic(package_meshes / "added_by_hand.stl", "solid x\nendsolid x\n");
  apply_review(review_path_for(out, r.robot_name), out, o, false);
  converted.insert("added_by_hand.stl");
  EXPECT_EQ(files(), converted);
}

TEST(Ros2DescriptionRoad, GazeboControlCopyReadsBackInUrdfdomMujocoAndSdformat) {
  testing::TempDir dir;
  std::vector<AssemblyPart> parts = testing::three_box_stack_parts();
  std::vector<JointPrediction> joints = testing::three_box_stack_joints();
  joints[0].limits = {{-1.0, 1.0}};
  PipelineOptions o;
  o.physics.validate_sim = false;
  o.output.write_zip = false;
  o.output.formats.insert("ros2");
  o.output.export_gazebo_control = true;
  const ConversionResult r = finalize("r", parts, joints, dir.path(), o.finalize_options());
  EXPECT_FALSE(mentions_unavailable_package(r));
  ASSERT_EQ(r.output("ros2"), dir / "r_description");
  const fs::path copy = dir / "r_description/urdf/r.urdf";
  const std::string text = read_text_file(copy);
  EXPECT_EQ(read_text_file(r.urdf_path).find("package://"), std::string::npos);  // the canonical URDF is untouched

  // CU
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", copy.string()}).exit_code, 0);
  // MJ: package://r_description/ resolved to the package root, as ROS does;
  // every mesh the copy names is in the package.
  std::string resolved = text;
  const std::string prefix = "package://r_description/";
  for (auto at = resolved.find(prefix); at != std::string::npos; at = resolved.find(prefix, at))
    resolved.replace(at, prefix.size(), (dir / "r_description").string() + "/");
  const fs::path mj_copy = dir.write("r_description/urdf/resolved.urdf", resolved);
  std::string error;
  mjModel* m = testing::load_in_mujoco(mj_copy, error);
  ASSERT_NE(m, nullptr) << error;
  EXPECT_EQ(m->njnt, 2);
  EXPECT_GE(m->nmesh, 3);
  mj_deleteModel(m);
#ifdef KINEMORA_HAVE_SDFORMAT
  // SDF: sdformat converts the copy and keeps the ros2_control plugin on the model.
  sdf::Root root;
  const sdf::Errors errors = root.Load(copy.string());
  for (const auto& e : errors) ADD_FAILURE() << e.Message();
  ASSERT_NE(root.Model(), nullptr);
  int movable = 0;
  for (uint64_t i = 0; i < root.Model()->JointCount(); ++i)
    if (root.Model()->JointByIndex(i)->Type() != sdf::JointType::FIXED) ++movable;
  EXPECT_EQ(movable, 2);
  sdf::ElementPtr plugin = root.Model()->Element()->FindElement("plugin");
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->Get<std::string>("filename"), "libgazebo_ros2_control.so");
  EXPECT_NE(plugin->ToString("").find("$(find r_description)/config/controllers.yaml"), std::string::npos);
#endif
}

}  // namespace
}  // namespace kinemora::pipeline
