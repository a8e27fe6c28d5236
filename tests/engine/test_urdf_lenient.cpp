// The lenient URDF reader: its zero-pose link transforms equal the ones
// composed from urdfdom's own reading of the same file, and it keeps what the
// strict reader would refuse.
#include <gtest/gtest.h>
#include <urdf_parser/urdf_parser.h>

#include <cmath>
#include <random>
#include <sstream>

#include "kinemora/engine/errors.hpp"
#include "kinemora/engine/urdf_lenient.hpp"

namespace kinemora::engine {
namespace {

// A branching tree of 12 links, joints with turned origins of every kind.
std::string generated_urdf() {
  // The seed is fixed, but the standard leaves the distribution's algorithm to the library, so the
  // numbers can differ between platforms. That does no harm, as both readers get the same text and
  // no stored values are compared.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-2.5, 2.5);
  std::ostringstream s;
  s.precision(17);
  s << "<robot name=\"gen\">\n";
  for (int i = 0; i < 12; ++i) s << "<link name=\"l" << i << "\"/>\n";
  const char* types[] = {"revolute", "prismatic", "fixed", "continuous"};
  for (int i = 1; i < 12; ++i) {
    // Links 0 to 3 form a chain, then i / 2 makes it branch: l4 and l5 both hang from l2, and l11
    // from l5. A parent's number is always below its child's, so there is no cycle and l0 is the
    // only root.
    const int parent = i < 4 ? i - 1 : i / 2;
    s << "<joint name=\"j" << i << "\" type=\"" << types[i % 4] << "\"><parent link=\"l" << parent
      << "\"/><child link=\"l" << i << "\"/><origin xyz=\"" << u(rng) << " " << u(rng) << " " << u(rng)
      << "\" rpy=\"" << u(rng) << " " << u(rng) << " " << u(rng)
      << "\"/><axis xyz=\"0 0 1\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>\n";
  }
  s << "</robot>\n";
  return s.str();
}

Eigen::Isometry3d from_pose(const urdf::Pose& p) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  // Eigen's constructor takes w first, so the parts are passed by name and not in x, y, z, w
  // order.
  t.linear() = Eigen::Quaterniond(p.rotation.w, p.rotation.x, p.rotation.y, p.rotation.z).toRotationMatrix();
  t.translation() = Eigen::Vector3d(p.position.x, p.position.y, p.position.z);
  return t;
}

TEST(LenientUrdf, ZeroPoseTransformsMatchUrdfdom) {
  const std::string text = generated_urdf();
  const auto model = urdf::parseURDF(text);
  ASSERT_TRUE(model);
  const auto ours = zero_pose_link_transforms(parse_urdf_loosely(text));
  ASSERT_EQ(ours.size(), 12u);
  for (const auto& [name, link] : model->links_) {
    Eigen::Isometry3d oracle = Eigen::Isometry3d::Identity();
    // Climbs from the link to the root and multiplies each joint origin on the left, so l3 gets
    // origin 1 * origin 2 * origin 3. Joint motion is the identity at zero pose and adds no
    // factor. The root has no parent joint and keeps the identity.
    for (auto l = link; l->parent_joint; l = l->getParent())
      oracle = from_pose(l->parent_joint->parent_to_joint_origin_transform) * oracle;
    EXPECT_LT((ours.at(name).matrix() - oracle.matrix()).cwiseAbs().maxCoeff(), 1e-12) << name;
  }
}

TEST(LenientUrdf, KeepsWhatTheStrictReaderRefuses) {
  const LooseUrdf u = parse_urdf_loosely(R"(<robot name="r">
    <link name="a"><visual><geometry><mesh filename="m/a.3dxml" scale="2"/></geometry></visual>
      <visual><origin xyz="1 0 0"/><geometry><box size="1 1 1"/></geometry></visual></link>
    <link/>
    <link name="b"/>
    <joint name="j" type="floating"><parent link="a"/><child link="b"/></joint>
    <joint name="k" type="revolute"><parent link="a"/><child link="c"/>
      <limit upper="2"/><mimic joint="j" offset="0.5"/></joint>
    <joint name="orphan" type="fixed"><parent link="a"/></joint>
  </robot>)");
  ASSERT_EQ(u.links.size(), 2u);  // the nameless link is skipped
  ASSERT_EQ(u.links[0].visuals.size(), 2u);
  EXPECT_EQ(*u.links[0].visuals[0].mesh_filename, "m/a.3dxml");
  // The file gives the single value 2, which has to spread to all three axes.
  EXPECT_EQ(*u.links[0].visuals[0].mesh_scale, (std::array<double, 3>{2, 2, 2}));
  EXPECT_FALSE(u.links[0].visuals[1].mesh_filename);
  EXPECT_TRUE(u.links[0].visuals[1].origin);
  // Joint k counts although its child c is not declared as a link.
  ASSERT_EQ(u.joints.size(), 2u);  // the joint without a child is skipped
  EXPECT_EQ(u.joints[0].type, "floating");
  EXPECT_FALSE(u.joints[0].axis);
  // What the file leaves out stays unset and is not filled with a default: k has an upper limit
  // but no lower one, and its mimic has an offset but no multiplier.
  EXPECT_FALSE(u.joints[1].lower);
  EXPECT_EQ(u.joints[1].upper, 2.0);
  EXPECT_EQ(u.joints[1].mimic->offset, 0.5);
  EXPECT_FALSE(u.joints[1].mimic->multiplier);
}

TEST(LenientUrdf, RefusesBrokenXmlAndNumbers) {
  // In order: elements left open, a root element other than robot, a word among the numbers of an
  // origin, and a scale of two values, where the test above accepts one.
  for (const char* text : {"<robot><link name=\"a\">", "<model/>",
                           "<robot><joint name=\"j\" type=\"fixed\"><parent link=\"a\"/><child link=\"b\"/>"
                           "<origin xyz=\"1 x 0\"/></joint></robot>",
                           "<robot><link name=\"a\"><visual><geometry><mesh filename=\"a.stl\" scale=\"1 2\"/>"
                           "</geometry></visual></link></robot>"}) {
    EXPECT_THROW(parse_urdf_loosely(text), UrdfParseError) << text;
  }
}

TEST(LenientUrdf, CycleWithoutRootHasNoTransforms) {
  const auto t = zero_pose_link_transforms(parse_urdf_loosely(R"(<robot name="r">
    <link name="a"/><link name="b"/><link name="c"/>
    <joint name="1" type="fixed"><parent link="b"/><child link="c"/></joint>
    <joint name="2" type="fixed"><parent link="c"/><child link="b"/></joint></robot>)"));
  // Link a is no joint's child, so it is a root and gets a transform. Links b and c are each
  // other's parent, so no path from a root reaches them, and the walk still has to end.
  EXPECT_EQ(t.size(), 1u);
  EXPECT_TRUE(t.count("a"));
}

}  // namespace
}  // namespace kinemora::engine
