// Default conversions of a generated arm (an assembly contract) and a cart
// (an OBJ file) write the ROS 2 description package and the MoveIt
// configuration package side by side; the packages are read back by their
// consumers: check_urdf (CU), PyYAML (YML), py_compile (PYC), and colcon with
// ament_cmake (COL), which builds all four packages in one workspace.
#include <gtest/gtest.h>

#include <fstream>

#include "ingest/mesh_fixtures.hpp"
#include "joints/wheel_fixtures.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/records.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::pipeline {
namespace {
namespace fs = std::filesystem;
using kinemora::testing::run_command;

PipelineOptions defaults() {
  PipelineOptions o;
  o.collect_uploads = false;  // keep the shared upload corpus out of tests
  return o;
}

// A base, three revolute links and two prismatic fingers on the wrist, in mm.
fs::path write_arm_contract(const kinemora::testing::TempDir& dir) {
  const std::vector<std::pair<std::string, std::array<double, 3>>> cubes = {
      {"base", {-40, -40, 0}},       {"shoulder", {-15, -15, 80}}, {"upper_arm", {-15, -15, 110}},
      {"forearm", {-15, -15, 140}},  {"wrist", {-15, -15, 170}},   {"finger_a", {-15, -15, 200}},
      {"finger_b", {-15, 15, 200}}};
  Json parts = Json::array();
  for (const auto& [name, corner] : cubes) {
    const double size = name == "base" ? 80.0 : 30.0;
    dir.write("cad/" + name + ".stl", kinemora::testing::ascii_stl({{name, {corner[0], corner[1], corner[2]}, size}}));
    parts.push_back({{"name", name}, {"mesh", name + ".stl"}});
  }
  const auto joint = [](const char* parent, const char* child, const char* type, double z, Json limits) {
    return Json{{"parent", parent}, {"child", child},     {"type", type},
                {"axis", {0, 1, 0}}, {"origin", {0, 0, z}}, {"limits", std::move(limits)}};
  };
  const Json doc = {{"schema", "kinemora.assembly/1"},
                    {"units", "mm"},
                    {"parts", parts},
                    {"joints",
                     {joint("base", "shoulder", "revolute", 80, {-1.5, 1.5}),
                      joint("shoulder", "upper_arm", "revolute", 110, {-1.0, 2.0}),
                      joint("upper_arm", "forearm", "revolute", 140, {-2.0, 1.0}),
                      joint("forearm", "wrist", "fixed", 170, nullptr),
                      joint("wrist", "finger_a", "prismatic", 200, {0, 10}),
                      joint("wrist", "finger_b", "prismatic", 200, {0, 10})}}};
  return dir.write("cad/Gripper-Arm.json", doc.dump());
}

fs::path write_cart_obj(const fs::path& obj) {
  std::ofstream out(obj);
  out.precision(17);
  long offset = 1;
  for (const auto& p : joints::testing::cart()) {
    out << "o " << p.mesh.name << "\n";
    for (Eigen::Index i = 0; i < p.mesh.vertices.rows(); ++i)
      out << "v " << p.mesh.vertices(i, 0) << " " << p.mesh.vertices(i, 1) << " " << p.mesh.vertices(i, 2) << "\n";
    for (Eigen::Index i = 0; i < p.mesh.faces.rows(); ++i)
      out << "f " << p.mesh.faces(i, 0) + offset << " " << p.mesh.faces(i, 1) + offset << " "
          << p.mesh.faces(i, 2) + offset << "\n";
    offset += p.mesh.vertices.rows();
  }
  return obj;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(RosPackagesRoad, ArmAndCartGetBothPackagesThatTheirConsumersAccept) {
  kinemora::testing::TempDir dir;
  const ConversionResult arm = convert_contract(write_arm_contract(dir), dir / "arm_out", defaults());
  const ConversionResult cart = convert(write_cart_obj(dir / "cart.obj"), dir / "cart_out", defaults());

  ASSERT_EQ(arm.output("ros2"), dir / "arm_out" / "gripper_arm_description");
  ASSERT_EQ(arm.output("moveit"), dir / "arm_out" / "gripper_arm_moveit_config");
  ASSERT_EQ(cart.output("ros2"), dir / "cart_out" / "cart_description");
  ASSERT_EQ(cart.output("moveit"), dir / "cart_out" / "cart_moveit_config");
  for (const auto* r : {&arm, &cart})
    for (const auto& w : r->validation_warnings)
      for (const char* label : {"ROS 2 description package", "MoveIt configuration package"})
        EXPECT_NE(w, unavailable_line(label));

  // The arm plans as "arm" with a "gripper"; the SRDF names the robot as its URDF does.
  const fs::path arm_config = *arm.output("moveit") / "config";
  const std::string srdf = read_text_file(arm_config / "gripper_arm.srdf");
  EXPECT_NE(srdf.find("<robot name=\"Gripper-Arm\">"), std::string::npos);
  EXPECT_NE(srdf.find("<group name=\"arm\">"), std::string::npos);
  EXPECT_NE(srdf.find("<group name=\"gripper\">\n    <joint name=\"j_finger_b\" />"), std::string::npos);
  EXPECT_NE(read_text_file(arm.urdf_path).find("<robot name=\"Gripper-Arm\">"), std::string::npos);
  // The cart's wheels form only the catch-all group, which then gets the controller.
  const std::string cart_controllers = read_text_file(*cart.output("moveit") / "config" / "moveit_controllers.yaml");
  EXPECT_NE(cart_controllers.find("    - all_joints_controller\n"), std::string::npos);
  EXPECT_EQ(count(cart_controllers, "      - j_wheel_"), 4u);

  // CU on both MoveIt URDF copies, each with the one mock ros2_control block; meshes from the description package.
  const std::pair<const ConversionResult*, std::string> robots[] = {{&arm, "gripper_arm"}, {&cart, "cart"}};
  for (const auto& [r, name] : robots) {
    const fs::path copy = *r->output("moveit") / "config" / (name + ".urdf");
    EXPECT_EQ(run_command({"/usr/bin/check_urdf", copy.string()}).exit_code, 0) << copy;
    const std::string text = read_text_file(copy);
    EXPECT_EQ(count(text, "<ros2_control"), 1u);
    EXPECT_EQ(count(text, "<plugin>mock_components/GenericSystem</plugin>"), 1u);
    EXPECT_NE(text.find("package://" + name + "_description/meshes/"), std::string::npos);
  }

  // YML: every YAML file loads, numbers that are limits load as floats, no joint has two controllers.
  // PYC: the six launch files of each package compile.
  const std::string script = R"(
import sys, yaml, py_compile, pathlib, tempfile
out = pathlib.Path(tempfile.mkdtemp())
for root in sys.argv[1:]:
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
print('ok')
)";
  EXPECT_EQ(run_command({"/usr/bin/python3", "-c", script, arm.output("moveit")->string(),
                         cart.output("moveit")->string()})
                .out,
            "ok\n");

  // COL: the four packages build and install in one workspace.
  const fs::path ws = dir / "ws";
  fs::create_directories(ws / "src");
  for (const auto* r : {&arm, &cart})
    for (const auto& pkg : {*r->output("ros2"), *r->output("moveit")})
      fs::copy(pkg, ws / "src" / pkg.filename(), fs::copy_options::recursive);
  const auto built = run_command({"/usr/bin/env", "PATH=/usr/bin:/bin", "colcon", "--log-base",
                                  (ws / "log").string(), "build", "--base-paths", (ws / "src").string(),
                                  "--build-base", (ws / "build").string(), "--install-base",
                                  (ws / "install").string()});
  ASSERT_EQ(built.exit_code, 0) << built.out;
  for (const auto& [r, name] : robots) {
    const fs::path share = ws / "install" / (name + "_moveit_config") / "share" / (name + "_moveit_config");
    EXPECT_TRUE(fs::is_regular_file(share / "config" / (name + ".srdf"))) << share;
    EXPECT_TRUE(fs::is_regular_file(share / "launch" / "demo.launch.py")) << share;
    EXPECT_TRUE(fs::is_regular_file(share / "package.xml")) << share;
    EXPECT_TRUE(fs::is_directory(ws / "install" / (name + "_description") / "share" / (name + "_description")));
  }
}

}  // namespace
}  // namespace kinemora::pipeline
