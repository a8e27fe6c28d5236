// The rest pose of an imported URDF's links, and the template robots found
// through a package index laid out under a temporary prefix.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <unistd.h>

#include "kinemora/ros2/urdf_import/joint_names.hpp"
#include "kinemora/ros2/urdf_import/link_transforms.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"
#include "kinemora/ros2/urdf_import/template_robots.hpp"

namespace kinemora::ros2 {
namespace {

namespace fs = std::filesystem;

// Wraps the fragment in a robot element, so a test spells out only links and joints.
std::map<std::string, Eigen::Matrix4d> rest_pose(const std::string& body) {
  const formats::XmlElement root = formats::parse_xml("<robot name='r'>" + body + "</robot>", "t");
  return link_world_transforms(root, joints_from_urdf(root, false));
}

// Builds a fixed joint named after both links, so "r" and "a" give "ra". The origin is pasted in
// as raw XML, and leaving it out yields a joint with no origin element.
std::string j(const std::string& parent, const std::string& child, const std::string& origin = {}) {
  return "<joint name='" + parent + child + "' type='fixed'><parent link='" + parent + "'/><child link='" + child +
         "'/>" + origin + "</joint>";
}

TEST(LinkWorldTransforms, ComposesOriginsFromEachRoot) {
  const double pi = std::acos(-1.0);
  // Link a sits at (1, 0, 0), turned a quarter turn about z. The offset (1, 0, 0) of b is measured
  // in that turned frame and points along world y, so b lands at (1, 1, 0). Adding offsets without
  // the rotation would give (2, 0, 0).
  const auto chain = rest_pose("<link name='r'/><link name='a'/><link name='b'/><link name='c'/>" +
                               j("r", "a", "<origin xyz='1 0 0' rpy='0 0 " + std::to_string(pi / 2) + "'/>") +
                               j("a", "b", "<origin xyz='1 0 0'/>") + j("b", "c"));
  EXPECT_TRUE(chain.at("r").isIdentity());
  // std::to_string writes six decimals, so the angle is parsed as 1.570796, about 3e-7 short. A
  // tolerance much below 1e-6 would fail on the text alone.
  EXPECT_LT((Eigen::Vector3d(chain.at("b").block<3, 1>(0, 3)) - Eigen::Vector3d(1, 1, 0)).norm(), 1e-6);
  EXPECT_TRUE(chain.at("c").isApprox(chain.at("b")));  // no <origin>: the parent's frame

  // Setting the angles directly avoids that rounding, hence 1e-12. Roll is applied first and yaw
  // last, about fixed axes: x stays x, then becomes y; y becomes z and stays; z becomes -y, then
  // x. The reverse order would send x to z.
  JointPrediction turned;
  turned.origin_rpy = {pi / 2, 0.0, pi / 2};
  const Eigen::Matrix4d t = joint_transform(turned);
  EXPECT_TRUE((t.block<3, 1>(0, 0).isApprox(Eigen::Vector3d::UnitY(), 1e-12)));
  EXPECT_TRUE((t.block<3, 1>(0, 1).isApprox(Eigen::Vector3d::UnitZ(), 1e-12)));
  EXPECT_TRUE((t.block<3, 1>(0, 2).isApprox(Eigen::Vector3d::UnitX(), 1e-12)));
}

TEST(LinkWorldTransforms, FirstPlacementWinsAndUnreachedLinksAreLeftOut) {
  // A and B both lead to C without an offset, so C's position tells which was followed: (1, 0, 0)
  // through A, (0, 1, 0) through B. The later placement must not overwrite the first.
  const auto diamond = rest_pose("<link name='R'/><link name='A'/><link name='B'/><link name='C'/>" +
                                 j("R", "A", "<origin xyz='1 0 0'/>") + j("R", "B", "<origin xyz='0 1 0'/>") +
                                 j("A", "C") + j("B", "C"));
  EXPECT_EQ(Eigen::Vector3d(diamond.at("C").block<3, 1>(0, 3)), Eigen::Vector3d(0, 1, 0));  // B is expanded first

  // base is a child of world, which is not a declared link, so base is no root and nothing reaches
  // it or arm. tip is the opposite case: it has no link element, yet it is placed because its
  // parent is a root.
  const auto hanging = rest_pose("<link name='base'/><link name='arm'/><link name='other'/><link/>" +
                                 j("world", "base") + j("base", "arm") + j("other", "tip"));
  EXPECT_EQ(hanging.count("base"), 0u);
  EXPECT_EQ(hanging.count("arm"), 0u);
  EXPECT_TRUE(hanging.at("other").isIdentity());
  EXPECT_TRUE(hanging.at("tip").isIdentity());
  EXPECT_TRUE(hanging.at("").isIdentity());  // a nameless link is a root too

  // In a cycle every link is some joint's child, so there is no root to start from and the result
  // is empty.
  EXPECT_TRUE(rest_pose("<link name='a'/><link name='b'/>" + j("a", "b") + j("b", "a")).empty());
  // The result is keyed by link name, so the repeated a gives one entry beside b.
  EXPECT_EQ(rest_pose("<link name='a'/><link name='a'/><link name='b'/>").size(), 2u);
}

// gtest builds a new fixture for each test, so every test gets its own package tree and removes it
// afterwards.
class TemplateRobots : public ::testing::Test {
 protected:
  fs::path prefix = fs::temp_directory_path() / ("kinemora_ament_" + std::to_string(::getpid()));
  // Initialized from prefix, which therefore has to stay declared above it.
  fs::path share = prefix / "share" / "turtlebot3_description";
  void SetUp() override {
    fs::create_directories(prefix / "share" / "ament_index" / "resource_index" / "packages");
    // The index registers a package by the mere presence of a file with its name, so an empty one
    // is enough. The temporary stream creates and closes it in this statement.
    std::ofstream(prefix / "share" / "ament_index" / "resource_index" / "packages" / "turtlebot3_description");
    fs::create_directories(share / "urdf");
    std::ofstream(share / "urdf" / "turtlebot3_burger.urdf") << "<robot name='burger'/>";
    std::ofstream(share / "urdf" / "turtlebot3_waffle_pi.urdf") << "<robot name='waffle_pi'/>";
    fs::create_directories(share / "urdf" / "turtlebot3_waffle.urdf");  // a folder is no URDF
    std::ofstream(share / "package.xml") << "<package><name>turtlebot3_description</name></package>";
  }
  void TearDown() override { fs::remove_all(prefix); }
  // The missing first entry makes each lookup pass over a prefix that lacks the package before it
  // reaches the real one.
  AmentIndex index() const { return AmentIndex{"/nonexistent/prefix:" + prefix.string()}; }
  // Returns a fixed text when nothing is thrown, so a missing refusal appears as a readable
  // mismatch. Exceptions of other types pass through to gtest.
  static std::string message_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const ModelFromUrdfError& e) {
      return e.message();
    }
    return "(no ModelFromUrdfError)";
  }
};

TEST_F(TemplateRobots, ResolveThroughThePackageIndex) {
  EXPECT_EQ(resolve_template_urdf("turtlebot3_burger", index()), share / "urdf" / "turtlebot3_burger.urdf");
  EXPECT_EQ(resolve_template_urdf("turtlebot3_waffle_pi", index()), share / "urdf" / "turtlebot3_waffle_pi.urdf");
  EXPECT_EQ(message_of([&] { resolve_template_urdf("turtlebot3_waffle", index()); }),
            "template robot URDF not found at " + (share / "urdf" / "turtlebot3_waffle.urdf").string() +
                " (package layout changed?)");
  // The template is known by name even though resolving its file has just failed, as this lookup
  // takes no index.
  EXPECT_EQ(find_template_robot("turtlebot3_waffle"),
            (TemplateRobot{"turtlebot3_description", "urdf/turtlebot3_waffle.urdf", "diff_drive"}));
}

TEST_F(TemplateRobots, ExpansionFindsInstalledPackages) {
  // The temporary stream is destroyed at the end of the statement, which flushes the file before
  // it is read below.
  std::ofstream(prefix / "robot.xacro") << "<robot name='r' xmlns:xacro='http://www.ros.org/wiki/xacro'><link name='a'>"
                                           "<visual><geometry><mesh filename='$(find turtlebot3_description)/m.stl'/>"
                                           "</geometry></visual></link></robot>";
  const fs::path out = prepare_urdf_for_doctor(prefix / "robot.xacro", prefix / "out", index().xacro_inputs());
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The find expression must have become the package's share folder. The input uses single quotes
  // and the check looks for double ones, so it also relies on how the output is written.
  EXPECT_NE(text.find("filename=\"" + share.string() + "/m.stl\""), std::string::npos) << text;
}

TEST_F(TemplateRobots, RefusalsNameTheTemplateOrPackage) {
  // Differs from a known template only in its capitals, so the name match has to be
  // case-sensitive.
  const std::string unknown =
      "unknown template robot 'TurtleBot3_Burger' -- known templates: ['turtlebot3_burger', 'turtlebot3_waffle', "
      "'turtlebot3_waffle_pi']";
  EXPECT_EQ(message_of([&] { resolve_template_urdf("TurtleBot3_Burger", index()); }), unknown);
  // The same text with a different index shows that an unknown name is reported as such, whatever
  // the index holds.
  EXPECT_EQ(message_of([&] { resolve_template_urdf("TurtleBot3_Burger", AmentIndex{}); }), unknown);
  // An empty search path is reported as having no ROS 2 install, whereas the path below, which has
  // an entry but no package, is reported as a missing package along with the prefixes searched.
  EXPECT_EQ(message_of([&] { resolve_template_urdf("turtlebot3_burger", AmentIndex{""}); }),
            "template robot needs the 'turtlebot3_description' ROS package, but this environment has no ROS 2 "
            "install (ament_index_python unavailable): Environment variable 'AMENT_PREFIX_PATH' is not set or empty");
  EXPECT_EQ(message_of([&] { resolve_template_urdf("turtlebot3_burger", AmentIndex{"/nonexistent/prefix"}); }),
            "template robot's source package 'turtlebot3_description' is not installed in this ROS 2 environment: "
            "package 'turtlebot3_description' not found, searching: ['/nonexistent/prefix']");
}

}  // namespace
}  // namespace kinemora::ros2
