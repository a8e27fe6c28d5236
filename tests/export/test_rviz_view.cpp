/*
 * Checks the RViz configuration text and the measurements that aim its camera. The root link is
 * picked from URDF text, the camera distance is scaled from the robot's diagonal, and the box
 * around the robot supplies that diagonal and a centre. The tools and view blocks are tested alone
 * first, then as the shared ending of the plain and the MoveIt configuration, which Python also
 * loads as YAML. Many checks compare exact text, so indentation and the number of decimals matter
 * as much as the values.
 */
#include "kinemora/export/rviz_view.hpp"

#include <gtest/gtest.h>

#include "kinemora/fs.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/geometry/stl.hpp"
#include "support/box_mesh.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::formats {
namespace {

using kinemora::testing::run_command;
using kinemora::testing::TempDir;

// Returns the text from the first match of key to the end of its line, or an empty string if there
// is none. "Distance: " also occurs inside "Near Clip Distance: ", so the camera test relies on
// the orbit distance being written first.
std::string line_with(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  if (at == std::string::npos) return {};
  return text.substr(at, text.find('\n', at) - at);
}

TEST(RvizView, RootLinkFromTheLinkAndChildPatterns) {
  // The root is the first link that no joint names as its child, found by text patterns rather
  // than an XML parser. Hence single quotes, or an attribute before name, hide a link and give
  // base_link. A child element that is not self-closing is not counted, so "a" stays the root.
  // When every link is a child, the first link is used.
  const std::pair<const char*, const char*> cases[] = {
      {R"(<link name="world"/><link name="base"/><link name="arm"/>
          <joint><child link="base"/></joint><joint><child link="arm" /></joint>)",
       "world"},
      {"<robot name=\"r\"></robot>", "base_link"},
      {"<link name='single'/>", "base_link"},
      {R"(<link type="x" name="late"/>)", "base_link"},
      {R"(<link name="a"/><link name="b"/>)", "a"},
      {R"(<link name="a"/><link name="b"/><joint><child link="a"></child></joint>)", "a"},
      {R"(<link name="a"/><link name="b"/><child link="a"/><child link="b"/>)", "a"},
  };
  for (const auto& [urdf, root] : cases) EXPECT_EQ(urdf_root_link(urdf), root) << urdf;
}

TEST(RvizView, OrbitCameraScalesWithTheRobot) {
  struct Case {
    std::optional<double> diagonal;
    const char* distance;
    const char* near_clip;
  };
  // The values fit a distance of 2.5 times the diagonal, held within 0.3 to 50, and a near clip of
  // 0.002 times it, held within 0.0001 to 0.01. For 1.2 that is 3.0 and 0.0024; for 30 the
  // distance of 75 is cut to 50. No diagonal, zero, a negative or NaN all act like a diagonal of
  // 1.
  const Case cases[] = {{std::nullopt, "2.5000", "0.002000"}, {0.1, "0.3000", "0.000200"},
                        {0.04, "0.3000", "0.000100"},         {1.2, "3.0000", "0.002400"},
                        {30.0, "50.0000", "0.010000"},        {0.0, "2.5000", "0.002000"},
                        {-2.0, "2.5000", "0.002000"},         {std::nan(""), "2.5000", "0.002000"}};
  for (const Case& c : cases) {
    const std::string views = orbit_view_yaml("base", c.diagonal, std::nullopt);
    EXPECT_EQ(line_with(views, "Distance: "), std::string("Distance: ") + c.distance);
    EXPECT_EQ(line_with(views, "Near Clip Distance: "), std::string("Near Clip Distance: ") + c.near_clip);
  }
  const std::string plain = orbit_view_yaml("base", std::nullopt, std::nullopt);
  EXPECT_NE(plain.find("\n        X: 0.0000\n        Y: 0.0000\n        Z: 0.0000\n"), std::string::npos);
  EXPECT_NE(orbit_view_yaml("f", 1.0, std::array{0.1, -0.25, 1.5}).find("X: 0.1000\n        Y: -0.2500\n        Z: 1.5000\n"),
            std::string::npos);
  // The link name passed in leaves no trace in the view block.
  EXPECT_EQ(orbit_view_yaml("other", std::nullopt, std::nullopt), plain);
  EXPECT_EQ(plain.rfind("  Views:\n    Current:\n", 0), 0u);
  // The block ends without a newline, so whoever joins it to other text has to add one, as the
  // tail in the next test does.
  EXPECT_EQ(plain.substr(plain.size() - 13), "\n    Saved: ~");
  const std::string wide = rviz_tools_yaml("    ");
  EXPECT_EQ(wide.rfind("    Tools:\n      - Class: rviz_default_plugins/Interact\n", 0), 0u);
  EXPECT_EQ(std::count(wide.begin(), wide.end(), '\n'), 17);
}

// Both configurations read as YAML with the keys RViz looks for; the MoveIt one ends with the shared blocks.
TEST(RvizView, ConfigurationsReadAsRvizYaml) {
  TempDir tmp;
  const std::string plain = rviz_config("bot", "world", 2.0, std::array{1.0, 2.0, 3.0});
  const std::string moveit = moveit_rviz_config("bot", "world", 2.0, std::array{1.0, 2.0, 3.0});
  // The MoveIt text does not depend on the robot's name; the plain one uses it as a display name.
  EXPECT_EQ(moveit, moveit_rviz_config("other", "world", 2.0, std::array{1.0, 2.0, 3.0}));
  const std::string tail = rviz_tools_yaml() + "\n" + orbit_view_yaml("world", 2.0, std::array{1.0, 2.0, 3.0}) + "\n";
  EXPECT_EQ(moveit.substr(moveit.size() - tail.size()), tail);
  EXPECT_EQ(plain.substr(plain.size() - tail.size()), tail);
  // Lines of the MoveIt part, the tools block and the view block. The tools block has 17 newlines
  // of its own and one added after it.
  EXPECT_EQ(std::count(moveit.begin(), moveit.end(), '\n'), 74 + 18 + 23);
  const std::string defaults = moveit_rviz_config("bot");
  EXPECT_NE(defaults.find("Reference Frame: base_link\n"), std::string::npos);
  EXPECT_NE(defaults.find("Distance: 2.5000\n"), std::string::npos);
  write_text_atomic(tmp / "plain.rviz", plain);
  write_text_atomic(tmp / "moveit.rviz", moveit);
  // Any failed assert stops the script before it prints ok, so comparing the output covers them
  // all. The distance of 5.0 is 2.5 times the diagonal of 2.0 passed above.
  const std::string script = R"(
import sys, yaml
p = yaml.safe_load(open(sys.argv[1] + '/plain.rviz'))
m = yaml.safe_load(open(sys.argv[1] + '/moveit.rviz'))
for d, panels in ((p, 2), (m, 4)):
    vm = d['Visualization Manager']
    assert len(d['Panels']) == panels
    assert vm['Fixed Frame'] == 'world' and vm['Global Options']['Fixed Frame'] == 'world'
    assert vm['Displays'][0]['Reference Frame'] == 'world'
    assert len(vm['Tools']) == 8 and vm['Views']['Current']['Distance'] == 5.0
    assert vm['Views']['Current']['Focal Point'] == {'X': 1.0, 'Y': 2.0, 'Z': 3.0}
assert p['Visualization Manager']['Displays'][1]['Name'] == 'bot'
mp = m['Visualization Manager']['Displays'][2]
assert mp['Class'] == 'moveit_rviz_plugin/MotionPlanning' and mp['Planning Request']['Planning Group'] == ''
assert mp['MoveIt_Warehouse_Host'] == '127.0.0.1' and mp['Move Group Namespace'] == ''
assert all('MotionPlanning' not in x['Class'] for x in m['Panels'])
print('ok')
)";
  const auto result = run_command({"/usr/bin/python3", "-c", script, tmp.path().string()});
  EXPECT_EQ(result.out, "ok\n");

  // A name YAML would read as something else is quoted; plain names are not.
  const std::string odd = rviz_config("on", "frame: #1");
  // Unquoted, the colon and space would start a mapping and the space and # a comment; a bare on
  // is a boolean in YAML 1.1.
  EXPECT_NE(odd.find("\n  Fixed Frame: \"frame: #1\"\n"), std::string::npos) << odd;
  EXPECT_NE(odd.find("\n      Name: \"on\"\n"), std::string::npos) << odd;
  EXPECT_NE(moveit_rviz_config("bot", "/odom_2.a-b").find("\n  Fixed Frame: /odom_2.a-b\n"), std::string::npos);
}

TEST(RvizView, RobotBoxFromLinkFramesAndStlMeshes) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "meshes");
  geometry::write_stl_binary(tmp / "meshes" / "cube.stl",
                             geometry::mesh_of(testing::box_part_mesh("cube", {-0.1, -0.1, 0.0}, {0.1, 0.1, 0.2})));
  const std::string urdf = R"(<robot name="r">
  <link name="base"><visual><geometry><mesh filename="meshes/cube.stl"/></geometry></visual></link>
  <link name="arm"><visual><origin xyz="0 0 0.5"/><geometry><mesh filename="meshes/cube.stl" scale="2 2 2"/></geometry></visual>
    <visual><geometry><mesh filename="package://elsewhere/meshes/big.stl"/></geometry></visual>
    <visual><geometry><mesh filename="meshes/missing.stl"/></geometry></visual></link>
  <link name="tip"/>
  <joint name="j_arm" type="revolute"><parent link="base"/><child link="arm"/><origin xyz="1 0 0"/>
    <limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
  <joint name="j_tip" type="fixed"><parent link="arm"/><child link="tip"/><origin xyz="0 0 -1"/></joint>
</robot>)";
  const auto box = robot_bbox(tmp.write("r.urdf", urdf));
  ASSERT_TRUE(box);
  // x from -0.1 (base cube) to 1.2 (scaled cube at x=1); y +-0.2; z from -1 (tip) to 0.9.
  EXPECT_NEAR(box->centre[0], 0.55, 1e-6);
  EXPECT_NEAR(box->centre[1], 0.0, 1e-6);
  EXPECT_NEAR(box->centre[2], -0.05, 1e-6);
  EXPECT_NEAR(box->diagonal, std::sqrt(1.3 * 1.3 + 0.4 * 0.4 + 1.9 * 1.9), 1e-6);
  EXPECT_NEAR(*robot_bbox_diagonal(tmp / "r.urdf"), box->diagonal, 1e-12);

  // A single link without meshes gives a box of one point: a result with diagonal 0, not an empty
  // one. An unreadable file, broken XML or a robot without links gives no box.
  const auto lone = robot_bbox(tmp.write("one.urdf", "<robot name=\"o\"><link name=\"only\"/></robot>"));
  ASSERT_TRUE(lone);
  EXPECT_EQ(lone->diagonal, 0.0);
  EXPECT_FALSE(robot_bbox(tmp / "absent.urdf"));
  EXPECT_FALSE(robot_bbox(tmp.write("bad.urdf", "<robot")));
  EXPECT_FALSE(robot_bbox_diagonal(tmp.write("empty.urdf", "<robot name=\"e\"/>")));
}

}  // namespace
}  // namespace kinemora::formats
