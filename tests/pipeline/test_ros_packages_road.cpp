// A generated arm (an assembly contract) converted with the defaults, and the
// bundled STEP sample and a generated differential-drive cart (an OBJ file)
// converted with --ros2: their packages are read back by their consumers:
// check_urdf (CU), PyYAML (YML), py_compile (PYC), and colcon with
// ament_cmake (COL), which builds every package of the three zips, unpacked
// into one empty workspace, at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "ingest/mesh_fixtures.hpp"
#include "joints/wheel_fixtures.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/records.hpp"
#include "pipeline/robot_fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;
using kinemora::testing::run_command;
using robots::write_arm_contract;
using robots::write_cart_obj;

PipelineOptions defaults() {
  PipelineOptions o;
  o.record.collect_uploads = false;  // keep the shared upload corpus out of tests
  return o;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The root link of a URDF text: the first link no joint has as its child.
std::string urdf_root(const std::string& text) {
  std::set<std::string> children;
  for (auto at = text.find("<child link=\""); at != std::string::npos; at = text.find("<child link=\"", at + 1)) {
    const auto from = at + 13;
    children.insert(text.substr(from, text.find('"', from) - from));
  }
  for (auto at = text.find("<link name=\""); at != std::string::npos; at = text.find("<link name=\"", at + 1)) {
    const auto from = at + 12;
    const std::string name = text.substr(from, text.find('"', from) - from);
    if (!children.count(name)) return name;
  }
  return "";
}

TEST(RosPackagesRoad, ZippedPackagesOfArmSampleAndCartBuildInOneWorkspace) {
  kinemora::testing::TempDir dir;
  PipelineOptions with_ros2 = defaults();
  with_ros2.output.formats.insert("ros2");
  const ConversionResult arm = convert_contract(write_arm_contract(dir), dir / "arm_out", defaults());
  const ConversionResult sample =
      convert(kinemora::testing::examples_dir() / "sample_mechanism.step", dir / "sample_out", with_ros2);
  const ConversionResult cart = convert(write_cart_obj(dir / "cart.obj"), dir / "cart_out", with_ros2);

  // A stationary arm gets both packages by default; the cart, asked for
  // --ros2 only, gets its description package and no MoveIt package.
  ASSERT_EQ(arm.output("ros2"), dir / "arm_out" / "gripper_arm_description");
  ASSERT_EQ(arm.output("moveit"), dir / "arm_out" / "gripper_arm_moveit_config");
  ASSERT_EQ(sample.output("ros2"), dir / "sample_out" / "sample_mechanism_description");
  ASSERT_EQ(cart.output("ros2"), dir / "cart_out" / "cart_description");
  EXPECT_FALSE(cart.output("moveit"));
  for (const auto* r : {&arm, &sample, &cart})
    for (const auto& w : r->validation_warnings)
      for (const char* label : {"ROS 2 description package", "MoveIt configuration package"})
        EXPECT_NE(w, unavailable_line(label));

  // The arm plans as "arm" with a "gripper" of both fingers; the SRDF names the robot as its URDF does.
  const fs::path arm_config = *arm.output("moveit") / "config";
  const std::string srdf = read_text_file(arm_config / "gripper_arm.srdf");
  EXPECT_NE(srdf.find("<robot name=\"Gripper-Arm\">"), std::string::npos);
  EXPECT_NE(srdf.find("<group name=\"arm\">"), std::string::npos);
  EXPECT_NE(srdf.find("<group name=\"gripper\">\n    <joint name=\"j_finger_a\" />\n"
                      "    <joint name=\"j_finger_b\" />\n"),
            std::string::npos)
      << srdf;
  EXPECT_NE(read_text_file(arm.urdf_path).find("<robot name=\"Gripper-Arm\">"), std::string::npos);

  // CU on the MoveIt URDF copy, with the one mock ros2_control block; meshes from the description package.
  const fs::path copy = arm_config / "gripper_arm.urdf";
  EXPECT_EQ(run_command({"/usr/bin/check_urdf", copy.string()}).exit_code, 0) << copy;
  const std::string copy_text = read_text_file(copy);
  EXPECT_EQ(count(copy_text, "<ros2_control"), 1u);
  EXPECT_EQ(count(copy_text, "<plugin>mock_components/GenericSystem</plugin>"), 1u);
  EXPECT_NE(copy_text.find("package://gripper_arm_description/meshes/"), std::string::npos);

  // The cart's drive file names its real root link, sits beside the URDF and
  // in the description package (the convert report lists it: tests/cli); the package drives
  // the wheels the conversion found with the diff-drive controller, not as
  // trajectory joints.
  const std::string root = urdf_root(read_text_file(cart.urdf_path));
  ASSERT_FALSE(root.empty());
  ASSERT_NE(root, "base_link");
  ASSERT_EQ(cart.output("diff_drive"), dir / "cart_out" / "cart_diff_drive.yaml");
  const fs::path packaged_drive = *cart.output("ros2") / "config" / "cart_diff_drive.yaml";
  for (const fs::path& f : {*cart.output("diff_drive"), packaged_drive})
    EXPECT_NE(read_text_file(f).find("    base_frame_id: \"" + root + "\"\n"), std::string::npos) << f;
  const std::string controllers = read_text_file(*cart.output("ros2") / "config" / "controllers.yaml");
  EXPECT_NE(controllers.find("base_frame_id: " + root + "\n"), std::string::npos) << controllers;
  EXPECT_EQ(count(controllers, "      - j_wheel_"), 4u) << controllers;
  EXPECT_EQ(controllers.find("arm_controller"), std::string::npos) << controllers;
  const std::vector<std::string> members = kinemora::testing::zip_names(dir / "cart_out" / "cart.zip");
  for (const char* member : {"cart_diff_drive.yaml", "cart_description/config/cart_diff_drive.yaml"})
    EXPECT_NE(std::find(members.begin(), members.end(), member), members.end()) << member;

  // YML: every YAML file loads, numbers that are limits load as floats, no
  // joint has two controllers; the drive file's frame reads back as text.
  // PYC: the six launch files of the MoveIt package compile.
  const std::string script = R"(
import sys, yaml, py_compile, pathlib, tempfile
out = pathlib.Path(tempfile.mkdtemp())
root, drive, frame = sys.argv[1:4]
config = pathlib.Path(root) / 'config'
for f in sorted(config.glob('*.yaml')) + [config / 'moveit.rviz']:
    yaml.safe_load(f.read_text(encoding='utf-8'))
limits = yaml.safe_load((config / 'joint_limits.yaml').read_text())['joint_limits']
for entry in limits.values():
    for k, v in entry.items():
        assert isinstance(v, bool if k.startswith('has_') else float), (root, k, v)
m = yaml.safe_load((config / 'moveit_controllers.yaml').read_text())['moveit_simple_controller_manager']
seen = [j for n in m['controller_names'] for j in m[n]['joints']]
assert len(seen) == len(set(seen)), seen
launches = sorted((pathlib.Path(root) / 'launch').glob('*.launch.py'))
assert len(launches) == 6, launches
for f in launches:
    py_compile.compile(str(f), doraise=True, cfile=str(out / (f.name + 'c')))
params = yaml.safe_load(pathlib.Path(drive).read_text())['diff_drive_controller']['ros__parameters']
assert params['base_frame_id'] == frame, params
assert len(params['left_wheel_names']) == len(params['right_wheel_names']) == 2, params
print('ok')
)";
  EXPECT_EQ(run_command({"/usr/bin/python3", "-c", script, arm.output("moveit")->string(),
                         cart.output("diff_drive")->string(), root})
                .out,
            "ok\n");

  // COL: the three zips unpacked into an empty workspace build and install
  // every package they hold (four: three description packages and the arm's
  // MoveIt package). An archive stores no empty folder.
  const fs::path ws = dir / "ws";
  fs::create_directories(ws / "src");
  const std::pair<const ConversionResult*, std::string> zips[] = {
      {&arm, "gripper_arm"}, {&sample, "sample_mechanism"}, {&cart, "cart"}};
  for (const auto& [r, name] : zips) {
    const fs::path zip = r->urdf_path.parent_path() / (r->robot_name + ".zip");
    const auto unzipped = run_command({"/usr/bin/python3", "-m", "zipfile", "-e", zip.string(),
                                       (ws / "src" / name).string()});
    ASSERT_EQ(unzipped.exit_code, 0) << zip;
  }
  ASSERT_FALSE(fs::exists(ws / "src/cart/cart_description/worlds"));
  const auto built = run_command({"/usr/bin/env", "PATH=/usr/bin:/bin", "colcon", "--log-base",
                                  (ws / "log").string(), "build", "--base-paths", (ws / "src").string(),
                                  "--build-base", (ws / "build").string(), "--install-base",
                                  (ws / "install").string()});
  ASSERT_EQ(built.exit_code, 0) << built.out;
  const fs::path arm_share = ws / "install/gripper_arm_moveit_config/share/gripper_arm_moveit_config";
  EXPECT_TRUE(fs::is_regular_file(arm_share / "config/gripper_arm.srdf"));
  EXPECT_TRUE(fs::is_regular_file(arm_share / "launch/demo.launch.py"));
  for (const auto& [r, name] : zips) {
    const fs::path share = ws / "install" / (name + "_description") / "share" / (name + "_description");
    EXPECT_TRUE(fs::is_regular_file(share / "urdf" / (r->robot_name + ".urdf"))) << share;
    EXPECT_TRUE(fs::is_regular_file(share / "package.xml")) << share;
  }
  EXPECT_TRUE(fs::is_regular_file(ws / "install/cart_description/share/cart_description/config/cart_diff_drive.yaml"));
}

}  // namespace
}  // namespace kinemora::pipeline
